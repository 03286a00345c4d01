/*
 * Checks that FileDatabaseEngine picks the Jet or the SQLite side from a file's contents, and that
 * files it cannot serve are refused with a text the user can act on. The tests build their files
 * in a TempDir: copied Jet samples, a sample with patched header bytes, a new SQLite database,
 * plain text or a FIFO. They then open them through the engine and look either at the rows or at
 * the VbError text that errorOf hands back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "adapters/file_database_engine.hpp"
#include "adapters/jet_database.hpp"
#include "jet_reference.hpp"
#include "support/child_process.hpp"
#include "support/sqlite_files.hpp"

using namespace mirovandel;
using mirovandel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives an empty string when f does not throw, so a missing error fails the searches for expected
// words. Exceptions other than VbError pass through to the test framework.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.description();
    }
    return {};
}

// The engine goes by what the file holds, not by its name.
TEST(FileDatabaseEngine, PicksJetOrSqliteByHeader) {
    TempDir dir;
    const std::string jetNamedDb = dir.path() + "/presets.sqlite";
    fs::copy_file(jetref::sharedJet("testV1997.mdb"), jetNamedDb);
    // copy_file takes over the sample's permission bits. With owner write added, a read-only
    // checkout cannot be the reason this copy refuses changes.
    fs::permissions(jetNamedDb, fs::perms::owner_write, fs::perm_options::add);
    const std::string sqliteNamedMdb = dir.path() + "/Mirovandel.mdb";
    mirovandel::testing::makeDatabase(sqliteNamedMdb,
                                      "CREATE TABLE Table1 (A TEXT, D INTEGER);"
                                      "INSERT INTO Table1 VALUES ('sqlite', 7);");
    FileDatabaseEngine engine(200);

    for (const std::string& path : {jetNamedDb, jetref::sharedJet("test2V2003.mdb")}) {
        SCOPED_TRACE(path);
        auto db = engine.OpenDatabase(path);
        std::string table = path == jetNamedDb ? "Table1" : "MSP_PROJECTS";
        auto rs = db->OpenRecordset("SELECT " + table + ".* FROM " + table);
        ASSERT_FALSE(rs->IsEOF());
        std::string why = errorOf([&] { db->BeginTrans(); });
        EXPECT_NE(why.find("legacy (Jet) database"), std::string::npos) << why;
        EXPECT_NE(why.find("mirovandel-import-mdb"), std::string::npos) << why;
        // The recordset opened before the failed BeginTrans is still there; editing it must be
        // refused as well, with the same pointer to the import program.
        why = errorOf([&] { rs->Edit(); });
        EXPECT_NE(why.find("mirovandel-import-mdb"), std::string::npos) << why;
    }
    {
        auto db = engine.OpenDatabase(jetNamedDb);
        auto rs = db->OpenRecordset("SELECT Table1.* FROM Table1");
        // Both databases have a Table1 with a column A, so the value tells them apart: "a" comes
        // from the Jet sample, "sqlite" from the other file.
        EXPECT_EQ(rs->Field("A").toString(), "a");
    }

    auto db = engine.OpenDatabase(sqliteNamedMdb);
    auto rs = db->OpenRecordset("SELECT Table1.* FROM Table1");
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->Field("A").toString(), "sqlite");
    db->BeginTrans();
    rs->Edit();
    rs->SetField("D", Variant(std::int16_t{8}));
    rs->Update();
    db->CommitTrans();
    db->Close();
    // Read back from the file after commit and close: D went from 7 to 8 and is still stored as an
    // integer.
    EXPECT_EQ(mirovandel::testing::dumpTable(sqliteNamedMdb, "Table1")[1]["D"], "integer:8");
}

TEST(FileDatabaseEngine, RefusesAceAndUnknownJetVersionsClearly) {
    TempDir dir;
    std::ifstream in(jetref::sharedJet("test2V2003.mdb"), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::string ace = bytes;
    // The new name has 15 characters like the range it replaces (offsets 4 to 18), so nothing
    // after it moves and 0x14 still addresses the version byte.
    ace.replace(4, 15, "Standard ACE DB");
    ace[0x14] = 3;
    std::string later = bytes;
    // The name in the header stays as it was, so the refusal can come from the version byte alone.
    later[0x14] = 9;
    const std::string acePath = dir.path() + "/new.accdb";
    const std::string laterPath = dir.path() + "/later.mdb";
    // The temporary streams end with their statements, which flushes and closes both files before
    // the engine opens them.
    std::ofstream(acePath, std::ios::binary) << ace;
    std::ofstream(laterPath, std::ios::binary) << later;

    FileDatabaseEngine engine;
    std::string why = errorOf([&] { engine.OpenDatabase(acePath); });
    EXPECT_NE(why.find("Access 2007"), std::string::npos) << why;
    EXPECT_NE(why.find(acePath), std::string::npos) << why;
    why = errorOf([&] { engine.OpenDatabase(laterPath); });
    EXPECT_NE(why.find("unknown version"), std::string::npos) << why;
}

TEST(FileDatabaseEngine, OtherFilesFailAsSqliteDoesAndNameTheFile) {
    TempDir dir;
    const std::string text = dir.path() + "/notes.mdb";
    std::ofstream(text) << "this is no database of any kind, just a long enough line of text\n";
    FileDatabaseEngine engine;
    for (const std::string& path : {text, dir.path() + "/missing.mdb"}) {
        SCOPED_TRACE(path);
        // Open and query share one lambda because the failure may come from either; the test asks
        // just that the text names the file.
        std::string why = errorOf([&] {
            auto db = engine.OpenDatabase(path);
            db->OpenRecordset("SELECT PRESET_DEFS.* FROM PRESET_DEFS");
        });
        EXPECT_NE(why.find(path), std::string::npos) << why;
    }
    // SQLite creates a missing file by default, so a mistyped path must not leave an empty
    // database behind.
    EXPECT_FALSE(fs::exists(dir.path() + "/missing.mdb"));
}

// A FIFO in place of the database made the look at its header wait for a
// writer for ever, freezing the page change.
TEST(FileDatabaseEngine, AFifoInPlaceOfTheDatabaseIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.path() + "/Mirovandel.mdb";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(mirovandel::testing::withinSeconds(
                  10,
                  [&] {
                      FileDatabaseEngine engine;
                      const std::string why = errorOf([&] { engine.OpenDatabase(fifo); });
                      return why.find("not an ordinary file") != std::string::npos;
                  }),
              0);
}

}  // namespace
