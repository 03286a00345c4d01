#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <set>

#include "../adapters/jet_reference.hpp"
#include "adapters/file_database_engine.hpp"
#include "adapters/quoted_text.hpp"
#include "support/sqlite_files.hpp"

extern char** environ;

using namespace mirovandel;
using mirovandel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kTool = MIROVANDEL_IMPORT_MDB;

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun importMdb(const TempDir& dir, const std::string& args) {
    const std::string errFile = dir.path() + "/.stderr";
    ToolRun r;
    int raw = 0;
    r.out = jetref::run(
        jetref::shellQuote(kTool) + " " + args + " 2>" + jetref::shellQuote(errFile), &raw);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(errFile);
    return r;
}

std::string q(const std::string& s) {
    return jetref::shellQuote(s);
}

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

struct Db {
    explicit Db(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    }
    ~Db() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

// One converted table beside what mdb-export prints for the source.
void expectSameTable(sqlite3* db, const std::string& table, const jetref::Export& expected) {
    SCOPED_TRACE(table);
    sqlite3_stmt* st = nullptr;
    const std::string sql =
        "SELECT * FROM " + mirovandel::quoteIdentifier(table) + " ORDER BY rowid";
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    const int columns = sqlite3_column_count(st);
    ASSERT_EQ(static_cast<std::size_t>(columns), expected.header.size());
    for (int c = 0; c < columns; ++c) EXPECT_EQ(sqlite3_column_name(st, c), expected.header[c]);
    std::size_t row = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (row >= expected.rows.size()) break;
        for (int c = 0; c < columns; ++c) {
            SCOPED_TRACE("row " + std::to_string(row + 1) + " column " + expected.header[c]);
            jetref::Actual a;
            const char* declared = sqlite3_column_decltype(st, c);
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_NULL:
                    break;
                case SQLITE_INTEGER:
                    a.kind = jetref::Actual::Number;
                    a.number = static_cast<double>(sqlite3_column_int64(st, c));
                    break;
                case SQLITE_FLOAT:
                    a.kind = jetref::Actual::Number;
                    a.number = sqlite3_column_double(st, c);
                    a.tolerance = 1e-7;  // a Single column prints with 8 digits
                    break;
                case SQLITE_TEXT:
                    a.kind = declared && std::string(declared) == "DATETIME" ? jetref::Actual::Date
                                                                             : jetref::Actual::Text;
                    a.text.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
                    break;
                case SQLITE_BLOB:
                    a.kind = jetref::Actual::Blob;
                    a.text.assign(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
                    break;
            }
            EXPECT_TRUE(jetref::matches(expected.rows[row][c], a));
        }
        ++row;
    }
    sqlite3_finalize(st);
    EXPECT_EQ(row, expected.rows.size());
}

class ConvertSharedFile : public ::testing::TestWithParam<jetref::SharedFile> {};

TEST_P(ConvertSharedFile, EveryTableAsMdbExportPrintsIt) {
    TempDir dir;
    const std::string src = jetref::sharedJet(GetParam().file);
    const std::string dst = dir.path() + "/converted.db";
    ToolRun r = importMdb(dir, q(src) + " " + q(dst));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"converted.db"});
    EXPECT_EQ(mirovandel::testing::integrityCheck(dst), "ok");

    const auto tables = jetref::mdbTables(src);
    ASSERT_FALSE(tables.empty());
    Db db(dst);
    for (const auto& table : tables) {
        const auto expected = jetref::mdbExport(src, table);
        EXPECT_NE(
            r.out.find("table " + table + ": " + std::to_string(expected.rows.size()) + " rows\n"),
            std::string::npos)
            << r.out;
        expectSameTable(db.db, table, expected);
    }
    // No table more than the source has.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.db, "SELECT count(*) FROM sqlite_master WHERE type='table'", -1,
                                 &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(static_cast<std::size_t>(sqlite3_column_int(st, 0)), tables.size());
    sqlite3_finalize(st);
}

INSTANTIATE_TEST_SUITE_P(Files, ConvertSharedFile, ::testing::ValuesIn(jetref::sharedFiles()),
                         [](const auto& testInfo) {
                             std::string n = testInfo.param.file;
                             return n.substr(0, n.find('.'));
                         });

// The converted file is what the control's engine then reads and writes.
TEST(ImportMdb, ResultOpensForReadingAndWritingWhereTheSourceWasReadOnly) {
    TempDir dir;
    const std::string src = jetref::sharedJet("testV1997.mdb");
    const std::string dst = dir.path() + "/Mirovandel.mdb";
    ASSERT_EQ(importMdb(dir, q(src) + " " + q(dst)).status, 0);

    FileDatabaseEngine engine(200);
    auto jet = engine.OpenDatabase(src);
    auto converted = engine.OpenDatabase(dst);
    auto a = jet->OpenRecordset("SELECT Table1.* FROM Table1");
    auto b = converted->OpenRecordset("SELECT Table1.* FROM Table1");
    BookmarkData second;
    for (; !a->IsEOF() && !b->IsEOF(); a->MoveNext(), b->MoveNext()) {
        for (const char* column : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
            SCOPED_TRACE(column);
            EXPECT_EQ(a->Field(column).toString(), b->Field(column).toString());
        }
        // SQLite keeps a Yes/No as 0/1.
        EXPECT_EQ(a->Field("I").toBoolean(), b->Field("I").toBoolean());
        if (a->Field("A").toString() == "abcdefg") second = b->GetBookmark();
    }
    EXPECT_TRUE(a->IsEOF() && b->IsEOF());
    EXPECT_THROW(jet->BeginTrans(), VbError);

    converted->BeginTrans();
    b->MoveTo(second);
    b->Edit();
    b->SetField("D", Variant(std::int16_t{-7}));
    b->Update();
    converted->CommitTrans();
    converted->Close();
    auto dump = mirovandel::testing::dumpTable(dst, "Table1");
    EXPECT_EQ(dump[2]["D"], "integer:-7");
    EXPECT_EQ(dump[1]["D"], "integer:0");
}

TEST(ImportMdb, ExistingDestinationNeedsForce) {
    TempDir dir;
    const std::string src = jetref::sharedJet("testUnicodeCompV2003.mdb");
    const std::string dst = dir.path() + "/Mirovandel.mdb";
    std::ofstream(dst) << "keep me";

    ToolRun r = importMdb(dir, q(src) + " " + q(dst));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dst), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    std::ifstream kept(dst);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"Mirovandel.mdb"});

    r = importMdb(dir, "--force " + q(src) + " " + q(dst));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mirovandel::testing::dumpTable(dst, "Table")[3]["Unicode"], "text:Мир");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"Mirovandel.mdb"});

    // Not even --force replaces the source with its own copy.
    const std::string copy = dir.path() + "/old.mdb";
    fs::copy_file(src, copy);
    r = importMdb(dir, "--force " + q(copy) + " " + q(copy));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(jetref::mdbTables(copy) == std::vector<std::string>{"Table"}) << r.err;
}

TEST(ImportMdb, BadSourcesFailClearlyAndLeaveNoFile) {
    TempDir dir;
    std::ifstream in(jetref::sharedJet("testV1997.mdb"), std::ios::binary);
    const std::string jet{std::istreambuf_iterator<char>(in), {}};
    auto make = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
    };
    make("notes.txt", "machine_type,var_name\nM1,Ch1.x\n");
    make("empty.mdb", "");
    make("cut_odd.mdb", jet.substr(0, jet.size() - 1000));
    make("cut_pages.mdb", jet.substr(0, 6 * 2048));  // whole pages, catalogue cut short
    std::string ace = jet;
    ace.replace(4, 15, "Standard ACE DB");
    make("new.accdb", ace);
    fs::create_directory(dir.path() + "/folder.mdb");
    const std::set<std::string> before = filesIn(dir.path());

    struct Case {
        std::string src;
        std::string says;
    };
    for (const Case& c : std::vector<Case>{{"notes.txt", "no Jet database"},
                                           {"empty.mdb", "no Jet database"},
                                           {"cut_odd.mdb", "truncated"},
                                           {"cut_pages.mdb", "damaged"},
                                           {"new.accdb", "Access 2007"},
                                           {"folder.mdb", "is a directory"},
                                           {"missing.mdb", "does not exist"}}) {
        SCOPED_TRACE(c.src);
        const std::string src = dir.path() + "/" + c.src;
        ToolRun r = importMdb(dir, q(src) + " " + q(dir.path() + "/out.db"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("mirovandel-import-mdb: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(src), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(filesIn(dir.path()), before);
    }
}

TEST(ImportMdb, HelpAndBadArguments) {
    TempDir dir;
    ToolRun r = importMdb(dir, "--help");
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"SRC", "DST", "--force", "PRESET_DEFS", "INTEGER", "REAL", "TEXT"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_EQ(importMdb(dir, "").status, 2);
    EXPECT_EQ(importMdb(dir, q(jetref::sharedJet("testV1997.mdb"))).status, 2);
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{});
}

// Names come from the source file; quoting keeps each one a plain name.
// Interrupted during the conversion, the tool removes its temporary file and
// dies of the signal. Its standard output is a pipe filled beforehand, so it
// blocks at its first progress line: after the temporary file is made and
// before it is renamed to DST.
TEST(ImportMdb, ASignalDuringTheConversionLeavesNoTemporaryFile) {
    using namespace std::chrono_literals;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
        const char block[512] = {};
        while (::write(out[1], block, sizeof block) > 0) {
        }
        ASSERT_EQ(::fcntl(out[1], F_SETFL, 0), 0);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attr, &signals);
        sigaddset(&signals, sig);
        posix_spawnattr_setsigdefault(&attr, &signals);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::string tool = kTool, src = jetref::sharedJet("testV1997.mdb"),
                    dst = dir / "Mirovandel.mdb";
        char* argv[] = {tool.data(), src.data(), dst.data(), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, tool.c_str(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        ASSERT_EQ(spawned, 0);

        bool tempSeen = false;
        for (int i = 0; i < 2000 && !tempSeen; ++i) {
            for (const auto& name : filesIn(dir.path()))
                tempSeen = tempSeen || name.rfind(".Mirovandel.mdb.import-", 0) == 0;
            if (!tempSeen) std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(tempSeen);
        ::kill(pid, sig);
        int raw = 0;
        pid_t done = 0;
        for (int i = 0; i < 2000 && done == 0; ++i) {
            done = ::waitpid(pid, &raw, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(5ms);
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            ADD_FAILURE() << "the tool did not end on the signal";
        }
        ::close(out[0]);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << raw;
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{});
    }
}

TEST(SqlIdentifier, AnyNameStaysOneName) {
    TempDir dir;
    const std::string path = dir.path() + "/names.db";
    mirovandel::testing::makeDatabase(path, "CREATE TABLE keep (x TEXT);");
    const std::vector<std::string> names{
        "a\"b",  "x\" (y TEXT); DROP TABLE keep; --", "\"", "[Table]", "with space", "Мир'",
        "select"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string id = mirovandel::quoteIdentifier(name);
        mirovandel::testing::execSql(path, "CREATE TABLE " + id + " (" + id + " TEXT);" +
                                               "INSERT INTO " + id + " (" + id + ") VALUES ('v');");
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st,
                                 nullptr),
              SQLITE_OK);
    std::set<std::string> found;
    while (sqlite3_step(st) == SQLITE_ROW)
        found.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    std::set<std::string> wanted(names.begin(), names.end());
    wanted.insert("keep");
    EXPECT_EQ(found, wanted);
    for (const auto& name : names) {
        const std::string id = mirovandel::quoteIdentifier(name);
        const std::string sql = "SELECT " + id + " FROM " + id;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << name;
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << name;
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "v") << name;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

}  // namespace
