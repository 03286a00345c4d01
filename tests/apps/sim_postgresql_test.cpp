// The example line on the plant's PostgreSQL database, through the headless
// host and the real library: the same pages and saves as on the line's own
// SQLite file, many panels saving at once, and a server that goes away.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "adapters/postgresql_conninfo.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/postgresql_history.hpp"
#include "hostkit/preset_sets.hpp"
#include "support/pg_server.hpp"
#include "support/shell_text.hpp"
#include "support/sqlite_files.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::int32_t kChangedElsewhereNumber = 31300;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int run(const std::string& cmd) {
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The dumps (--json) a run printed, in order.
std::vector<json> dumpsOf(const std::string& out) {
    std::vector<json> dumps;
    std::size_t from = 0;
    while (from < out.size()) {
        const std::size_t end = out.find('\n', from);
        const std::string line = out.substr(from, end - from);
        if (!line.empty() && line[0] == '{') dumps.push_back(json::parse(line));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return dumps;
}

class SimOnPostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        server = sharedPgServer();
        if (server == nullptr) GTEST_SKIP() << PgServer::missing();
        static std::atomic<int> n{0};
        schema = "sim" + std::to_string(::getpid()) + "_" + std::to_string(++n);
        sqliteLine = makeLine("sqlite");
        pgLine = makeLine("pg");
        // The documented copy: the line's file into the plant database.
        ASSERT_EQ(presets("init --database " + shellQuote(adminUri()) + " --schema " + schema), 0);
        ASSERT_EQ(presets("export " + shellQuote(sqliteLine + "/Mirovandel/Mirovandel.mdb") +
                          " -o " + shellQuote(dir / "copy.csv")),
                  0);
        ASSERT_EQ(presets("import --database " + shellQuote(adminUri()) + " --schema " + schema +
                          " " + shellQuote(dir / "copy.csv")),
                  0);
        // A line on the server needs no file where the control's database was.
        std::filesystem::remove(pgLine + "/Mirovandel/Mirovandel.mdb");
        std::ofstream(pgLine + "/mirovandel-host.conf", std::ios::app)
            << "preset_database = " << uri() << "\ndatabase_schema = " << schema
            << "\ndb_busy_timeout_ms = 1000\n";
    }
    virtual std::string uri() const { return server->uri(); }
    // Who makes the schema and copies the line's file in: the line's own
    // role unless it is a panel's, which may do neither.
    virtual std::string adminUri() const { return uri(); }
    std::string makeLine(const std::string& name) {
        const std::string line = dir / name;
        EXPECT_EQ(run(shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                      shellQuote(std::string(MIROVANDEL_SOURCE_DIR) + "/examples/line") + " " +
                      shellQuote(line) + " >/dev/null"),
                  0);
        // The level comes from the variables file, as on a line without
        // log-in: a host started with log-in would write its logged-out
        // level there, over another host's.
        std::ofstream(line + "/mirovandel-host.conf", std::ios::app) << "footer_key_3 = none\n";
        return line;
    }
    int presets(const std::string& args) {
        return run(shellQuote(MIROVANDEL_PRESETS_TOOL) + " " + args + " >>" +
                   shellQuote(dir / "tool.log") + " 2>&1");
    }
    // Runs the headless host on line with the script; its output.
    std::string sim(const std::string& line, const std::string& script, const std::string& tag,
                    int* status = nullptr) {
        const std::string scriptFile = dir / (tag + ".sim"), out = dir / (tag + ".out");
        std::ofstream(scriptFile) << script;
        const int rc =
            run("timeout 120 " + shellQuote(MIROVANDEL_SIM) + " --json --base " + shellQuote(line) +
                " --script " + shellQuote(scriptFile) + " >" + shellQuote(out) + " 2>&1");
        if (status != nullptr) *status = rc;
        return fileText(out);
    }
    std::string table() const { return schema + ".preset_defs"; }

    PgServer* server = nullptr;
    TempDir dir;
    std::string schema, sqliteLine, pgLine;
};

// What the control shows of a page and its definitions, and the reports.
json shown(const json& dump) {
    json out;
    for (const char* key : {"machine", "designation", "page", "pages", "title", "switches",
                            "labels", "input", "werte", "errors"})
        if (dump.contains(key)) out[key] = dump[key];
    return out;
}

TEST_F(SimOnPostgres, PagesAndLimitSavesGiveWhatTheFileGives) {
    const std::string start = "set Ch-1.intern<.passwort> 5\ncreate\nshow\n";
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"first page", "dump\n"},
        {"two pages down", "key 6\nkey 6\ndump\n"},
        {"second machine", "set Ch-1.intern<.aktuelle_maschine> 2\nkey 9\ndump\nkey 6\ndump\n"},
        {"a limit of line 1", "key 4\nmousedown 1\ndump\ninput 181 239 2\nkey 4\ndump\n"},
        {"two limits on page 2, read again after a page change",
         "key 6\nkey 4\nmousedown 5\ninput 4 9 1\nmousedown 6\ninput 6 19 3\nkey "
         "4\ndump\nkey 5\nkey 6\nkey 4\nmousedown 6\ndump\n"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = "case" + std::to_string(++k);
        int fileStatus = -1, serverStatus = -1;
        const std::string onFile = sim(sqliteLine, start + c.script, tag + "f", &fileStatus);
        const std::string onServer = sim(pgLine, start + c.script, tag + "s", &serverStatus);
        ASSERT_EQ(fileStatus, 0) << onFile.substr(0, 400);
        ASSERT_EQ(serverStatus, 0) << onServer.substr(0, 400);
        EXPECT_THAT(onServer, Not(HasSubstr("notice:")));
        const auto a = dumpsOf(onFile), b = dumpsOf(onServer);
        ASSERT_EQ(a.size(), b.size()) << onServer.substr(0, 400);
        ASSERT_FALSE(a.empty());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_TRUE(b[i]["errors"].empty()) << b[i]["errors"].dump();
            EXPECT_EQ(shown(a[i]), shown(b[i])) << "dump " << i;
        }
    }
    // Both hold the same definitions afterwards, column for column.
    ASSERT_EQ(presets("export " + shellQuote(sqliteLine + "/Mirovandel/Mirovandel.mdb") + " -o " +
                      shellQuote(dir / "file.csv")),
              0);
    ASSERT_EQ(presets("export --database " + shellQuote(uri()) + " --schema " + schema + " -o " +
                      shellQuote(dir / "server.csv")),
              0);
    EXPECT_EQ(fileText(dir / "file.csv"), fileText(dir / "server.csv"));
    // And the same history of definitions.
    auto definitions = [](std::vector<HistoryEntry> rows) {
        std::vector<std::string> out;
        for (const auto& e : rows)
            if (e.kind == kKindDefinition && e.program != "mirovandel-presets import")
                out.push_back(e.variable + " bit " + std::to_string(e.bit.value_or(-1)) + " " +
                              std::to_string(e.oldMin.value_or(0)) + ">" +
                              std::to_string(e.newMin.value_or(0)) + " " +
                              std::to_string(e.newPass.value_or(0)));
        return out;
    };
    const auto fromFile = definitions(readHistory(sqliteLine + "/log/history.sqlite", {}));
    const auto fromServer = definitions(PostgresHistoryStore(uri(), 5000, schema).list({}));
    EXPECT_EQ(fromFile.size(), 3u);
    EXPECT_EQ(fromFile, fromServer);
    // The listing tool reads it from the server, named by the URI or by the
    // line's settings.
    for (const std::string& from : {"--database " + shellQuote(uri()) + " --schema " + schema,
                                    "--base " + shellQuote(pgLine)}) {
        ASSERT_EQ(run(shellQuote(MIROVANDEL_HISTORY_TOOL) + " --csv --limit 3 " + from + " >" +
                      shellQuote(dir / "history.csv") + " 2>&1"),
                  0)
            << fileText(dir / "history.csv");
        const std::string listed = fileText(dir / "history.csv");
        // The header and the three saves, newest first.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 4) << listed;
        EXPECT_NE(listed.find(",definition,Ch1.B2_T_vorein<.mB2_vorein_2>,saved,"),
                  std::string::npos)
            << listed;
    }
}

// A line on the roles as shipped, made by init --roles (twice: a second run
// changes nothing): the panel's OK, set save and load and a limit save each
// keep their history rows, and engineering imports.
TEST_F(SimOnPostgres, TheShippedRolesRunAPanelAndAnImport) {
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(
            presets("init --roles --database " + shellQuote(adminUri()) + " --schema " + schema), 0)
            << fileText(dir / "tool.log");
    EXPECT_THAT(
        fileText(dir / "tool.log"),
        HasSubstr("roles mirovandel_panel and mirovandel_engineering granted on schema " + schema));
    const std::string conf = pgLine + "/mirovandel-host.conf";
    std::string settings = fileText(conf);
    const std::string asAdmin = "preset_database = " + uri() + "\n";
    ASSERT_NE(settings.find(asAdmin), std::string::npos) << settings;
    settings.replace(settings.find(asAdmin), asAdmin.size(),
                     "preset_database = " + server->uri(PgServer::kPanelRole) + "\n");
    std::ofstream(conf, std::ios::trunc) << settings;

    struct Case {
        const char* what;
        std::string script, kind;
        int rows;  // history rows of that kind
    } cases[] = {
        {"an OK", "press 2\nkey 10\n", kKindWord, 1},
        {"a set save", "sets save first\n", kKindSetSaved, 1},
        {"a set load", "sets load first\n", kKindSetLoaded, 1},
        {"a limit save", "key 4\nmousedown 1\ninput 181 239 2\nkey 4\n", kKindDefinition, 1},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = server->scalar("SELECT count(*) FROM " + schema +
                                                  ".changes WHERE kind = '" + c.kind + "'");
        int status = -1;
        const std::string out =
            sim(pgLine, "set Ch-1.intern<.passwort> 5\ncreate\nshow\n" + c.script + "dump\n",
                "role" + std::to_string(++k), &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_THAT(out, Not(HasSubstr("notice:")));
        EXPECT_THAT(out, Not(HasSubstr("permission denied")));
        const auto dumps = dumpsOf(out);
        ASSERT_FALSE(dumps.empty()) << out;
        EXPECT_TRUE(dumps.back()["errors"].empty()) << dumps.back()["errors"].dump();
        EXPECT_EQ(std::stoi(server->scalar("SELECT count(*) FROM " + schema +
                                           ".changes WHERE kind = '" + c.kind + "'")),
                  std::stoi(before) + c.rows)
            << out;
    }
    EXPECT_EQ(server->scalar("SELECT \"Min\" || '/' || \"Max\" || '/' || \"Pass\" FROM " + table() +
                             " WHERE machine_type = 'A1' AND var_name LIKE '%vorein_1>' AND "
                             "offset_or_bitno = 0"),
              "181/239/2");

    // Engineering copies the line's file onto the server, ids and all.
    server->exec("TRUNCATE " + table());
    EXPECT_EQ(presets("import --database " + shellQuote(server->uri(PgServer::kEngineeringRole)) +
                      " --schema " + schema + " " + shellQuote(dir / "copy.csv")),
              0)
        << fileText(dir / "tool.log");
    EXPECT_EQ(server->scalar("SELECT count(*) > 0 FROM " + table()), "t");
}

// A schema that is not there: the tools say so in one line, without the SQL
// that found it missing.
TEST_F(SimOnPostgres, AMissingSchemaIsToldWithoutTheStatement) {
    const std::string at = " --database " + shellQuote(uri()) + " --schema nope";
    for (const std::string& cmd : {shellQuote(MIROVANDEL_HISTORY_TOOL) + at,
                                   shellQuote(MIROVANDEL_PRESETS_TOOL) + " export" + at,
                                   shellQuote(MIROVANDEL_PRESETS_TOOL) + " sets list" + at}) {
        SCOPED_TRACE(cmd);
        const int status = run(cmd + " >" + shellQuote(dir / "said.txt") + " 2>&1");
        const std::string said = fileText(dir / "said.txt");
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_THAT(said, HasSubstr("nope"));
        EXPECT_THAT(said, Not(HasSubstr("SELECT")));
        EXPECT_THAT(said, Not(HasSubstr("LINE 1")));
    }
}

// The headless host driven line by line, so the test can act between commands.
class SimProcess {
  public:
    SimProcess(const std::string& line) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(MIROVANDEL_SIM, MIROVANDEL_SIM, "--json", "--base", line.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~SimProcess() {
        ::close(to_);
        ::close(from_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Sends the commands and a marker; the output up to the marker (at most 20 s).
    std::string send(const std::string& commands) {
        const std::string mark = "sync_" + std::to_string(++marks_);
        const std::string text = commands + "set " + mark + " 1\nget " + mark + "\n";
        if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "(write failed)";
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.find(mark + " = 1") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{from_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return got + "(no answer within 20 s)";
            char buf[4096];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) return got + "(ended)";
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1, marks_ = 0;
};

// hosts headless hosts on one page: all read it, then all save at once,
// host i line i % 16 + 1 (so with more than 16 two save the same line).
// Round r writes Min r * 1000 + i, Max r * 5000 + i, no value of an earlier round.
void saveTogether(int round, int hosts, const std::string& line, PgServer& server,
                  const std::string& schema) {
    const int lo = round * 1000, hi = round * 5000;
    server.exec("UPDATE " + schema +
                ".preset_defs SET abs_min = 0, abs_max = 100000, \"Pass\" = 1 WHERE var_name = "
                "'Ch1.A1_T_vorein<.mA1_vorein_1>'");
    std::vector<std::unique_ptr<SimProcess>> panels;
    for (int i = 0; i < hosts; ++i) {
        panels.push_back(std::make_unique<SimProcess>(line));
        // Opening the input field reads the line's definition again.
        const std::string out =
            panels.back()->send("set Ch-1.intern<.passwort> 5\ncreate\nshow\nkey 4\nmousedown " +
                                std::to_string(i % 16 + 1) + "\n");
        ASSERT_THAT(out, Not(HasSubstr("(no answer"))) << out;
    }
    std::vector<std::string> outs(static_cast<std::size_t>(hosts));
    std::vector<std::thread> saves;
    for (int i = 0; i < hosts; ++i)
        saves.emplace_back([&, i] {
            outs[static_cast<std::size_t>(i)] = panels[static_cast<std::size_t>(i)]->send(
                "input " + std::to_string(lo + i) + " " + std::to_string(hi + i) + " 2\ndump\n");
        });
    for (auto& t : saves) t.join();

    // Per line: the hosts that saved it, and which of them reported another's change.
    std::map<int, std::vector<int>> byLine;
    std::set<int> reportedOverwrite;
    for (int i = 0; i < hosts; ++i) {
        const auto& out = outs[static_cast<std::size_t>(i)];
        const auto dumps = dumpsOf(out);
        ASSERT_FALSE(dumps.empty()) << out.substr(0, 400);
        for (const auto& e : dumps.back()["errors"]) {
            EXPECT_EQ(e["number"], kChangedElsewhereNumber) << e.dump();
            reportedOverwrite.insert(i);
        }
        byLine[i % 16].push_back(i);
    }
    const std::string table = schema + ".preset_defs";
    for (const auto& [bit, writers] : byLine) {
        const std::string held = server.scalar(
            "SELECT \"Min\" || ' ' || \"Max\" FROM " + table +
            " WHERE var_name = 'Ch1.A1_T_vorein<.mA1_vorein_1>' AND machine_type = 'A1' AND "
            "offset_or_bitno = " +
            std::to_string(bit));
        std::vector<std::string> candidates;
        for (int w : writers)
            candidates.push_back(std::to_string(lo + w) + " " + std::to_string(hi + w));
        ASSERT_THAT(candidates, ::testing::Contains(held)) << "bit " << bit;
        if (writers.size() == 2) {
            // The later save stands and reports the change it overwrote; the
            // earlier one had nothing to overwrite.
            const int later = held == candidates[0] ? writers[0] : writers[1];
            const int earlier = later == writers[0] ? writers[1] : writers[0];
            EXPECT_EQ(reportedOverwrite.count(later), 1u) << "bit " << bit;
            EXPECT_EQ(reportedOverwrite.count(earlier), 0u) << "bit " << bit;
        }
    }
    EXPECT_EQ(reportedOverwrite.size(), static_cast<std::size_t>(std::max(0, hosts - 16)));
    // Every save is in the history, none twice.
    EXPECT_EQ(server.scalar(
                  "SELECT count(*) || ' ' || count(DISTINCT new_min) FROM " + schema +
                  ".changes WHERE kind = 'definition' AND program <> 'mirovandel-presets import' "
                  "AND new_min >= " +
                  std::to_string(lo)),
              std::to_string(hosts) + " " + std::to_string(hosts));
}

TEST_F(SimOnPostgres, TwoThenTwentyPanelsSavingLinesOfOnePageLoseNothing) {
    saveTogether(1, 2, pgLine, *server, schema);
    saveTogether(2, 20, pgLine, *server, schema);
}

// The output with every UTC time of a set (saved_at) and every notice's
// local time blanked: the two runs happen at different times.
std::string timeless(const std::string& out) {
    static const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    static const std::regex local(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(std::regex_replace(out, utc, "<utc>"), local, "<local>");
}

TEST_F(SimOnPostgres, PresetSetsOnTheServerGiveWhatTheFileGives) {
    const std::string evil = "'; DROP TABLE " + table() + "; --";
    const std::string script =
        "set Ch-1.intern<.passwort> 5\ncreate\nshow\n"
        "sets save \"PE 80\" \"black, 80 mm\"\n"
        "sets save \"PE 80\" \"again\"\n"
        "set Ch1.A1_T_vorein<.mA1_vorein_1> 0\n"
        "set Ch1.A1_T_vorein<.mA1_vorein_3> 1\n"
        "sets save \"" +
        evil + "\" \"" + evil +
        "\"\n"
        "sets\nsets diff \"PE 80\"\nsets load \"PE 80\"\ndump\n";
    int fileStatus = -1, serverStatus = -1;
    const std::string onFile = sim(sqliteLine, script, "setsf", &fileStatus);
    const std::string onServer = sim(pgLine, script, "setss", &serverStatus);
    ASSERT_EQ(fileStatus, 0) << onFile;
    ASSERT_EQ(serverStatus, 0) << onServer;
    EXPECT_THAT(onServer, HasSubstr("replaced set PE 80 of machine A1"));
    EXPECT_THAT(onServer, HasSubstr("Sets (2, newest first):\n  " + evil + "  "));
    EXPECT_THAT(onServer, HasSubstr("set PE 80: 5 line(s) differ, 0 of them locked"));
    EXPECT_THAT(onServer, HasSubstr("loaded set PE 80"));
    EXPECT_THAT(onServer, Not(HasSubstr("notice:")));
    EXPECT_EQ(timeless(onFile), timeless(onServer));
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + table()), "118");
    EXPECT_EQ(
        server->scalar("SELECT comment FROM " + schema + ".preset_sets WHERE name = " + "'PE 80'"),
        "again");
    EXPECT_EQ(
        server->scalar("SELECT count(*) FROM " + schema + ".changes WHERE kind = 'set saved'"),
        "3");
    EXPECT_EQ(
        server->scalar("SELECT count(*) FROM " + schema + ".changes WHERE kind = 'set loaded'"),
        "1");

    // The engineer's tool on the server: the file's sets imported give the
    // file's export byte for byte; show, delete and list.
    const std::string plant = "--database " + shellQuote(uri()) + " --schema " + schema;
    const std::string fileDb = shellQuote(sqliteLine + "/Mirovandel/Mirovandel.mdb");
    ASSERT_EQ(presets("sets export " + fileDb + " -o " + shellQuote(dir / "file-sets.csv")), 0);
    ASSERT_EQ(presets("sets import " + plant + " " + shellQuote(dir / "file-sets.csv")), 0)
        << fileText(dir / "tool.log");
    ASSERT_EQ(presets("sets export " + plant + " -o " + shellQuote(dir / "server-sets.csv")), 0);
    EXPECT_EQ(fileText(dir / "server-sets.csv"), fileText(dir / "file-sets.csv"));
    std::filesystem::remove(dir / "tool.log");
    EXPECT_EQ(presets("sets show " + plant + " A1 \"PE 80\""), 0);
    EXPECT_EQ(presets("sets delete " + plant + " A1 \"PE 80\""), 0);
    EXPECT_EQ(presets("sets delete " + plant + " A1 \"PE 80\""), 1);
    EXPECT_EQ(presets("sets list " + plant), 0);
    EXPECT_EQ(presets("sets list " + fileDb + " " + plant), 2);
    const std::string said = fileText(dir / "tool.log");
    EXPECT_THAT(said, HasSubstr("page 1: 1=on 2=off 3=on 4=off 5=off 6=on"));
    EXPECT_THAT(said, HasSubstr("deleted set PE 80 of machine A1"));
    EXPECT_THAT(said, HasSubstr("There is no set 'PE 80' of machine A1 in schema " + schema +
                                " of " + redactConnectionString(uri())));
    EXPECT_THAT(said, HasSubstr("1 set(s)"));
    EXPECT_THAT(said, HasSubstr("name a database file or --database URI, one of them"));
}

TEST_F(SimOnPostgres, TwoPanelsSavingSetsAtOnceLoseNothing) {
    constexpr int kEach = 15;
    SimProcess a(pgLine), b(pgLine);
    for (SimProcess* p : {&a, &b})
        ASSERT_THAT(p->send("set Ch-1.intern<.passwort> 5\ncreate\nshow\n"),
                    Not(HasSubstr("(no answer")));
    std::string outs[2];
    std::thread ta([&] {
        std::string script;
        for (int i = 0; i < kEach; ++i)
            script += "sets save a-" + std::to_string(i) + "\nsets save shared\n";
        outs[0] = a.send(script);
    });
    std::thread tb([&] {
        std::string script;
        for (int i = 0; i < kEach; ++i)
            script += "sets save b-" + std::to_string(i) + "\nsets save shared\n";
        outs[1] = b.send(script);
    });
    ta.join();
    tb.join();
    for (const auto& out : outs) {
        EXPECT_THAT(out, Not(HasSubstr("(no answer")));
        EXPECT_THAT(out, Not(HasSubstr("notice:")));
        const std::string lines = "\n" + out;
        int done = 0;
        for (const char* said : {"\nsaved set ", "\nreplaced set "})
            for (std::size_t at = lines.find(said); at != std::string::npos;
                 at = lines.find(said, at + 1))
                ++done;
        EXPECT_EQ(done, 2 * kEach) << out;
    }
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + schema + ".preset_sets"),
              std::to_string(2 * kEach + 1));
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + schema +
                             ".preset_sets WHERE name LIKE 'a-%' OR name LIKE 'b-%'"),
              std::to_string(2 * kEach));
    // Every save is in the history, as its own action.
    EXPECT_EQ(server->scalar("SELECT count(DISTINCT action) FROM " + schema +
                             ".changes WHERE kind = 'set saved'"),
              std::to_string(4 * kEach));
}

// Four headless hosts saving a new set of one name at once, on the file and
// on the server, a few rounds: one is told it saved the set, the others that
// they replaced it, and one set of that name remains.
TEST_F(SimOnPostgres, FourHostsSavingOneNewNameAtOnceAreToldOneSavedItAndThreeReplacedIt) {
    constexpr int kHosts = 4, kRounds = 5;
    for (const std::string* line : {&sqliteLine, &pgLine}) {
        const bool onServer = line == &pgLine;
        SCOPED_TRACE(onServer ? "server" : "file");
        std::vector<std::unique_ptr<SimProcess>> hosts;
        for (int h = 0; h < kHosts; ++h) {
            hosts.push_back(std::make_unique<SimProcess>(*line));
            ASSERT_THAT(hosts.back()->send("set Ch-1.intern<.passwort> 5\ncreate\nshow\n"),
                        Not(HasSubstr("(no answer")));
        }
        for (int r = 0; r < kRounds; ++r) {
            const std::string name = "race-" + std::to_string(r);
            std::vector<std::string> outs(kHosts);
            std::barrier start(kHosts);
            std::vector<std::thread> threads;
            for (int h = 0; h < kHosts; ++h)
                threads.emplace_back([&, h] {
                    start.arrive_and_wait();
                    outs[static_cast<std::size_t>(h)] =
                        hosts[static_cast<std::size_t>(h)]->send("sets save " + name + "\n");
                });
            for (auto& t : threads) t.join();
            int saved = 0, replaced = 0;
            for (const auto& out : outs) {
                EXPECT_THAT(out, Not(HasSubstr("(no answer")));
                EXPECT_THAT(out, Not(HasSubstr("sets save: ")));
                saved += out.find("saved set " + name + " ") != std::string::npos;
                replaced += out.find("replaced set " + name + " ") != std::string::npos;
            }
            EXPECT_EQ(saved, 1) << "round " << r;
            EXPECT_EQ(replaced, kHosts - 1) << "round " << r;
        }
        const std::string count =
            onServer ? server->scalar("SELECT count(*) FROM " + schema + ".preset_sets")
                     : std::to_string(
                           dumpTable(*line + "/Mirovandel/Mirovandel.mdb", "PRESET_SETS").size());
        EXPECT_EQ(count, std::to_string(kRounds));
    }
}

TEST_F(SimOnPostgres, TextThatLooksLikeSqlReachesTheTableAsText) {
    const std::string evil = "A1'; DROP TABLE " + table() + "; --";
    // A machine designation (a setting of the controller) holding SQL.
    int status = -1;
    const std::string out = sim(pgLine,
                                "set parameter<.maschinenbez_1> \"" + evil +
                                    "\"\nset Ch-1.intern<.passwort> 5\ncreate\nshow\ndump\n",
                                "evil", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + table()), "118");
    // A definition holding SQL, imported and read back.
    ASSERT_EQ(presets("export --database " + shellQuote(uri()) + " --schema " + schema + " -o " +
                      shellQuote(dir / "e.csv")),
              0);
    std::string csv = fileText(dir / "e.csv");
    const std::size_t at = csv.find("\"Heater zone 1 (°C)\"");
    ASSERT_NE(at, std::string::npos);
    csv.replace(at, std::string("\"Heater zone 1 (°C)\"").size(),
                "\"x'); DROP TABLE " + table() + "; --\"");
    std::ofstream(dir / "e.csv", std::ios::trunc) << csv;
    ASSERT_EQ(presets("import --database " + shellQuote(uri()) + " --schema " + schema + " " +
                      shellQuote(dir / "e.csv")),
              0)
        << fileText(dir / "tool.log");
    EXPECT_EQ(server->scalar("SELECT description FROM " + table() + " WHERE id = 1"),
              "x'); DROP TABLE " + table() + "; --");
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + table()), "118");
}

// The legacy file straight into the plant database. The Jet files at hand
// hold no PRESET_DEFS: the run must end in a clear refusal that leaves the
// plant's rows and history as they were, whatever else the file holds.
TEST_F(SimOnPostgres, ImportMdbOfAJetFileWithoutPresetDefsLeavesThePlantAsItWas) {
    const std::string rows =
        "SELECT string_agg(id || '/' || \"Min\" || '/' || \"Max\" || '/' || "
        "\"Pass\", ',' ORDER BY id) FROM " +
        table();
    const std::string history = "SELECT count(*) FROM " + schema + ".changes";
    const std::string rowsBefore = server->scalar(rows), historyBefore = server->scalar(history);
    for (const char* file : {"testV1997.mdb", "test2V2000.mdb"}) {
        SCOPED_TRACE(file);
        const std::string dst = dir / (std::string(file) + ".sqlite"), log = dir / "import.log";
        const int rc =
            run(shellQuote(MIROVANDEL_IMPORT_MDB) + " " +
                shellQuote(std::string(MIROVANDEL_SOURCE_DIR) + "/tests/data/jet/" + file) + " " +
                shellQuote(dst) + " --database " + shellQuote(uri()) + " --schema " + schema +
                " >" + shellQuote(log) + " 2>&1");
        const std::string out = fileText(log);
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find("PRESET_DEFS"), std::string::npos) << out;
        EXPECT_NE(out.find("plant database is unchanged"), std::string::npos) << out;
        EXPECT_EQ(out.find("applied to the plant database"), std::string::npos) << out;
        EXPECT_EQ(server->scalar(rows), rowsBefore);
        EXPECT_EQ(server->scalar(history), historyBefore);
    }
}

// The legacy file straight onto a fresh plant database, end to end: a Jet 4
// file written for the test (tests/data/jet/make_jet4.py), read by the real
// Jet reader, converted, and applied to the server.
TEST_F(SimOnPostgres, ImportMdbAppliesPresetDefsToTheServerWithItsHistoryAndIds) {
    const std::string plant = schema + "_jet", table = plant + ".preset_defs";
    ASSERT_EQ(presets("init --database " + shellQuote(uri()) + " --schema " + plant), 0);
    const std::string src = dir / "legacy.mdb";
    const std::string evil = "x'); DROP TABLE " + table + "; --";
    // The old file's columns and types; a column the plant table lacks
    // (Remark) is left out, another table (Notes) only goes to the file.
    const auto jetFile = [&](double firstMax) {
        json spec = json::parse(R"json({"tables": [
            {"name": "PRESET_DEFS",
             "columns": [["machine_type", "Text"], ["var_name", "Text"],
                         ["offset_or_bitno", "Integer"], ["abs_min", "Double"],
                         ["abs_max", "Double"], ["Min", "Double"], ["Max", "Double"],
                         ["Pass", "Integer"], ["description", "Text"], ["Remark", "Text"]],
             "rows": [["A1", "Ch1.A1_T_vorein<.mA1_vorein_1>", 0, 0, 300, 180, 0, 2,
                       "Heater zone 1 (°C)", "old"],
                      ["A1", "Ch1.A1_T_vorein<.mA1_vorein_1>", 1, -5.5, 5.5, -1.25, 4.25, 0,
                       "", null],
                      ["B2", "Ch1.B2_T_vorein<.mB2_vorein_1>", 0, 0, 100, 10, 90, 5,
                       "Pressure \"bar\"", null]]},
            {"name": "Notes", "columns": [["text", "Text"]], "rows": [["hello"]]}]
})json");
        spec["tables"][0]["rows"][0][6] = firstMax;
        spec["tables"][0]["rows"][1][8] = evil;
        std::ofstream(dir / "spec.json", std::ios::trunc) << spec.dump();
        return run("python3 " +
                   shellQuote(std::string(MIROVANDEL_SOURCE_DIR) + "/tests/data/jet/make_jet4.py") +
                   " " + shellQuote(src) + " <" + shellQuote(dir / "spec.json"));
    };
    const auto import = [&](double firstMax, std::string& out) {
        if (jetFile(firstMax) != 0) {
            out = "make_jet4.py failed";
            return -1;
        }
        const std::string log = dir / "import.log";
        const int rc = run(shellQuote(MIROVANDEL_IMPORT_MDB) + " --force " + shellQuote(src) + " " +
                           shellQuote(dir / "converted.mdb") + " --database " + shellQuote(uri()) +
                           " --schema " + plant + " >" + shellQuote(log) + " 2>&1");
        out = fileText(log);
        return rc;
    };
    const std::string rows =
        "SELECT string_agg(concat_ws('|', id, machine_type, var_name, offset_or_bitno, abs_min, "
        "abs_max, \"Min\", \"Max\", \"Pass\", description), E'\\n' "
        "ORDER BY id) FROM " +
        table;
    const std::string history =
        "SELECT string_agg(concat_ws('|', machine_type, variable, bit, outcome, program, old_max, "
        "new_max), E'\\n' ORDER BY id) FROM " +
        plant + ".changes";

    std::string out;
    ASSERT_EQ(import(240, out), 0) << out;
    EXPECT_THAT(out, HasSubstr("table PRESET_DEFS: 3 rows"));
    EXPECT_THAT(out, HasSubstr("table Notes: 1 rows"));
    EXPECT_THAT(out, HasSubstr("applied to the plant database: 3 record(s), 3 changed"));
    // The rows in the file's order, ids given by the server from 1.
    EXPECT_EQ(server->scalar(rows),
              "1|A1|Ch1.A1_T_vorein<.mA1_vorein_1>|0|0|300|180|240|2|Heater zone 1 (°C)\n"
              "2|A1|Ch1.A1_T_vorein<.mA1_vorein_1>|1|-5.5|5.5|-1.25|4.25|0|" +
                  evil +
                  "\n"
                  "3|B2|Ch1.B2_T_vorein<.mB2_vorein_1>|0|0|100|10|90|5|Pressure \"bar\"");
    // One action of the converter in the history, a row per definition.
    EXPECT_EQ(server->scalar(history),
              "A1|Ch1.A1_T_vorein<.mA1_vorein_1>|0|added|mirovandel-import-mdb|240\n"
              "A1|Ch1.A1_T_vorein<.mA1_vorein_1>|1|added|mirovandel-import-mdb|4.25\n"
              "B2|Ch1.B2_T_vorein<.mB2_vorein_1>|0|added|mirovandel-import-mdb|90");
    EXPECT_EQ(server->scalar("SELECT count(DISTINCT action) FROM " + plant + ".changes"), "1");

    // The same file again changes nothing; one changed limit changes that
    // row alone, which keeps its id.
    ASSERT_EQ(import(240, out), 0) << out;
    EXPECT_THAT(out, HasSubstr("3 record(s), 0 changed"));
    ASSERT_EQ(import(250, out), 0) << out;
    EXPECT_THAT(out, HasSubstr("3 record(s), 1 changed"));
    EXPECT_EQ(server->scalar("SELECT id || '/' || \"Max\" FROM " + table + " WHERE \"Max\" = 250"),
              "1/250");
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + plant + ".changes"), "4");
    EXPECT_EQ(server->scalar("SELECT concat_ws('|', outcome, old_max, new_max) FROM " + plant +
                             ".changes ORDER BY id DESC LIMIT 1"),
              "saved|240|250");

    // A limit the control would refuse: nothing reaches the server.
    const std::string before = server->scalar(rows);
    EXPECT_EQ(import(170, out), 1) << out;
    EXPECT_THAT(out, HasSubstr("PRESET_DEFS of " + src));
    EXPECT_THAT(out, HasSubstr("the plant database is unchanged"));
    EXPECT_EQ(server->scalar(rows), before);
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + plant + ".changes"), "4");

    // The page read's index is there, and the identity goes on after the rows.
    EXPECT_EQ(server->scalar("SELECT indexdef FROM pg_indexes WHERE schemaname = '" + plant +
                             "' AND indexname = 'preset_defs_machine_type'"),
              "CREATE INDEX preset_defs_machine_type ON " + table + " USING btree (machine_type)");
    EXPECT_EQ(server->scalar("SELECT attidentity FROM pg_attribute WHERE attrelid = '" + table +
                             "'::regclass AND attname = 'id'"),
              "a");
    EXPECT_EQ(server->scalar("INSERT INTO " + table + " (machine_type) VALUES ('C3') RETURNING id"),
              "4");
}

// The server's stop and restart: a server of its own, reached over TCP as
// the shipped panel role, with a password that must never show.
class SimServerOutage : public SimOnPostgres {
  protected:
    void SetUp() override {
        if (!PgServer::missing().empty()) GTEST_SKIP() << PgServer::missing();
        own = std::make_unique<PgServer>();
        SimOnPostgres::SetUp();
        server = own.get();
        own->createRoles(schema);
        own->exec(std::string("ALTER ROLE ") + PgServer::kPanelRole + " PASSWORD '" + kSecret +
                  "'");
    }
    std::string uri() const override { return own->tcpUri(PgServer::kPanelRole, kSecret); }
    std::string adminUri() const override { return own->uri(); }
    static constexpr const char* kSecret = "Very-Secret-42";
    std::unique_ptr<PgServer> own;
};

std::vector<json> errorsOf(const std::string& out) {
    const auto dumps = dumpsOf(out);
    return dumps.empty() ? std::vector<json>{} : dumps.back()["errors"].get<std::vector<json>>();
}

TEST_F(SimServerOutage, PageChangesAndSavesReportTheServerAndRecoverWhenItIsBack) {
    own->exec("UPDATE " + table() + " SET \"Pass\" = 1");
    SimProcess host(pgLine);
    std::string out =
        host.send("set Ch-1.intern<.passwort> 5\ncreate\nshow\nkey 4\nmousedown 2\ndump\n");
    ASSERT_TRUE(errorsOf(out).empty()) << out;
    const std::string before =
        own->scalar("SELECT string_agg(\"Min\"::text, ',' ORDER BY id) FROM " + table());

    // Down during a save: a report naming the server, nothing written.
    own->stop();
    out = host.send("input 1 2 3\ndump\n");
    auto errors = errorsOf(out);
    ASSERT_FALSE(errors.empty()) << out;
    // The save's own summary comes last; the failure naming the server before it.
    std::string said = errors.front()["description"];
    EXPECT_THAT(said, HasSubstr("PostgreSQL server host '127.0.0.1'"));
    EXPECT_THAT(said, HasSubstr("database 'plant'"));
    EXPECT_THAT(out, Not(HasSubstr(kSecret)));
    // The operator sees it once, through the host's notices, in his language.
    EXPECT_THAT(
        out,
        HasSubstr("notice: warning: Die Voreinstellungsdatenbank ist nicht erreichbar. Ursache: "));

    // Down before a page change: reported, the page runs on.
    out = host.send("key 4\nkey 6\ndump\n");
    const auto later = errorsOf(out);
    ASSERT_GT(later.size(), errors.size() + 1) << out;
    said = later[later.size() - 2]["description"];
    EXPECT_THAT(said, HasSubstr("PostgreSQL server host '127.0.0.1'"));
    const auto dumps = dumpsOf(out);  // kept: the loop below walks into it
    EXPECT_EQ(dumps.back()["page"], 2);
    // Its definitions unread, the page fails closed: every line is locked.
    for (const auto& sw : dumps.back()["switches"]) EXPECT_EQ(sw["freigabe"], false);
    EXPECT_THAT(out,
                HasSubstr("notice: warning: Die Definitionen dieser Seite konnten nicht gelesen"));
    EXPECT_THAT(out, Not(HasSubstr(kSecret)));
    EXPECT_THAT(
        out, Not(HasSubstr("notice: warning: Die Voreinstellungsdatenbank ist nicht erreichbar")));

    // Back: the next operation reconnects.
    own->start();
    EXPECT_EQ(own->scalar("SELECT string_agg(\"Min\"::text, ',' ORDER BY id) FROM " + table()),
              before);
    const std::size_t reported = later.size();
    out = host.send("key 5\nkey 4\nmousedown 2\ninput 1 2 3\nkey 4\ndump\n");
    EXPECT_EQ(errorsOf(out).size(), reported) << out;
    EXPECT_THAT(
        out, HasSubstr("notice: information: Die Voreinstellungsdatenbank ist wieder erreichbar"));
    EXPECT_EQ(own->scalar("SELECT \"Min\" || '/' || \"Max\" || '/' || \"Pass\" FROM " + table() +
                          " WHERE machine_type = 'A1' AND var_name LIKE '%vorein_1>' AND "
                          "offset_or_bitno = 1"),
              "1/2/3");
    // Nothing the host logged holds the password either.
    std::string logs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pgLine + "/log"))
        if (e.is_regular_file()) logs += fileText(e.path().string());
    EXPECT_THAT(logs, HasSubstr("PostgreSQL server"));
    EXPECT_THAT(logs, Not(HasSubstr(kSecret)));
}

TEST_F(SimServerOutage, PresetSetsReportTheServerOnceAndWorkAgainWhenItIsBack) {
    SimProcess host(pgLine);
    std::string out =
        host.send("set Ch-1.intern<.passwort> 5\ncreate\nshow\nsets save before\nsets\n");
    ASSERT_THAT(out, HasSubstr("saved set before")) << out;

    own->stop();
    out = host.send("sets\nsets save during\nsets diff before\n");
    EXPECT_THAT(out, HasSubstr("Sets: Cannot connect (PostgreSQL server host '127.0.0.1'"));
    EXPECT_THAT(out, HasSubstr("sets save: "));
    EXPECT_THAT(out, HasSubstr("database 'plant'"));
    EXPECT_THAT(out, Not(HasSubstr(kSecret)));
    // Told once, in the operator's language, however many commands fail.
    const std::string lost =
        "notice: warning: Die Voreinstellungsdatenbank ist nicht erreichbar. Ursache: ";
    ASSERT_THAT(out, HasSubstr(lost));
    EXPECT_EQ(out.find(lost), out.rfind(lost)) << out;
    EXPECT_THAT(out.substr(out.find(lost)), HasSubstr("PostgreSQL server host '127.0.0.1'"));
    // The page meeting the same outage tells nothing new.
    out = host.send("key 4\nkey 6\ndump\n");
    EXPECT_FALSE(errorsOf(out).empty()) << out;
    EXPECT_THAT(out, Not(HasSubstr(lost)));

    own->start();
    out = host.send("sets save after\nsets\nkey 5\nkey 4\n");
    EXPECT_THAT(out, HasSubstr("saved set after"));
    EXPECT_THAT(out, HasSubstr("Sets (2, newest first)"));
    // Back once, though the sets and the page each reached the server again.
    const std::string back =
        "notice: information: Die Voreinstellungsdatenbank ist wieder erreichbar";
    ASSERT_THAT(out, HasSubstr(back));
    EXPECT_EQ(out.find(back), out.rfind(back)) << out;
    EXPECT_EQ(
        own->scalar("SELECT string_agg(name, ',' ORDER BY name) FROM " + schema + ".preset_sets"),
        "after,before");
    std::string logs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pgLine + "/log"))
        if (e.is_regular_file()) logs += fileText(e.path().string());
    EXPECT_THAT(logs, HasSubstr("procedure=\"Preset sets\""));
    EXPECT_THAT(logs, HasSubstr("PostgreSQL server host '127.0.0.1'"));
    EXPECT_THAT(logs, Not(HasSubstr(kSecret)));
}

TEST_F(SimServerOutage, ASaveCutOffBeforeItsHistoryLeavesTheDefinitionAsItWas) {
    // The server drops the connection at the history row, after the update.
    own->exec("CREATE FUNCTION " + schema +
              ".cut() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
              "pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$; CREATE TRIGGER cut "
              "BEFORE INSERT ON " +
              schema + ".changes FOR EACH ROW EXECUTE FUNCTION " + schema + ".cut()");
    const std::string row =
        " WHERE machine_type = 'A1' AND var_name LIKE '%vorein_1>' AND "
        "offset_or_bitno = 0";
    const std::string before =
        own->scalar("SELECT \"Min\" || '/' || \"Max\" FROM " + table() + row);
    SimProcess host(pgLine);
    std::string out = host.send(
        "set Ch-1.intern<.passwort> 5\ncreate\nshow\nkey 4\nmousedown 1\ninput 181 239 2\nkey "
        "4\ndump\n");
    EXPECT_FALSE(errorsOf(out).empty()) << out;
    EXPECT_EQ(own->scalar("SELECT \"Min\" || '/' || \"Max\" FROM " + table() + row), before);
    // With the history writable again, the same save goes through with its row.
    own->exec("DROP TRIGGER cut ON " + schema + ".changes");
    const std::size_t reported = errorsOf(out).size();
    out = host.send("key 4\nmousedown 1\ninput 182 238 2\nkey 4\ndump\n");
    EXPECT_EQ(errorsOf(out).size(), reported) << out;
    EXPECT_EQ(own->scalar("SELECT \"Min\" || '/' || \"Max\" FROM " + table() + row), "182/238");
    EXPECT_EQ(own->scalar("SELECT count(*) FROM " + schema + ".changes WHERE new_min = 182"), "1");
}

// A server that takes connections and never answers (frozen, always
// resumed): every page change and save costs the operator no more than the
// deadline (1000 ms here) and a margin, and he is told in his language.
TEST_F(SimServerOutage, AFrozenServerHoldsNoPageChangeOrSaveBeyondTheDeadline) {
    own->exec("UPDATE " + table() + " SET \"Pass\" = 1");
    SimProcess host(pgLine);
    std::string out =
        host.send("set Ch-1.intern<.passwort> 5\ncreate\nshow\nkey 4\nmousedown 2\ndump\n");
    ASSERT_TRUE(errorsOf(out).empty()) << out;
    const std::string before =
        own->scalar("SELECT string_agg(\"Min\"::text, ',' ORDER BY id) FROM " + table());
    const struct {
        const char* what;
        std::string commands;
    } steps[] = {
        {"a save", "input 1 2 3\n"},
        {"a page change", "key 4\nkey 6\n"},
        {"the sets", "sets\n"},
    };
    {
        FrozenPgServer frozen(*own, std::chrono::seconds(15));
        std::string all;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            const auto start = std::chrono::steady_clock::now();
            out = host.send(step.commands);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500))
                << out;
            all += out;
        }
        // The page runs on what it has.
        out = host.send("dump\n");
        EXPECT_EQ(dumpsOf(out).back()["page"], 2) << out;
        const auto errors = errorsOf(out);
        ASSERT_FALSE(errors.empty()) << out;
        EXPECT_THAT(errors.front()["description"].get<std::string>(),
                    HasSubstr("no answer within 1000 ms (db_busy_timeout_ms)"));
        EXPECT_THAT(all, HasSubstr("notice: warning: Die Voreinstellungsdatenbank ist nicht "
                                   "erreichbar. Ursache: "));
        EXPECT_THAT(all, Not(HasSubstr(kSecret)));
    }
    // Resumed: nothing of the save was written, and it goes through now.
    EXPECT_EQ(own->scalar("SELECT string_agg(\"Min\"::text, ',' ORDER BY id) FROM " + table()),
              before);
    out = host.send("key 5\nkey 4\nmousedown 2\ninput 1 2 3\nkey 4\ndump\n");
    EXPECT_THAT(
        out, HasSubstr("notice: information: Die Voreinstellungsdatenbank ist wieder erreichbar"));
    EXPECT_EQ(own->scalar("SELECT \"Min\" || '/' || \"Max\" || '/' || \"Pass\" FROM " + table() +
                          " WHERE machine_type = 'A1' AND var_name LIKE '%vorein_1>' AND "
                          "offset_or_bitno = 1"),
              "1/2/3")
        << out;
}

// Synchronous replication with the standby gone: the host's setting
// db_replication_wait_ms, not db_busy_timeout_ms, bounds the save's commit,
// and past it the operator is told the outcome is not known.
TEST_F(SimServerOutage, ASaveWaitingForAGoneStandbyIsNotKnownAfterTheReplicationWait) {
    std::ofstream(pgLine + "/mirovandel-host.conf", std::ios::app)
        << "db_replication_wait_ms = 2500\n";
    own->exec("UPDATE " + table() + " SET \"Pass\" = 1");
    SimProcess host(pgLine);
    std::string out =
        host.send("set Ch-1.intern<.passwort> 5\ncreate\nshow\nkey 4\nmousedown 2\ndump\n");
    ASSERT_TRUE(errorsOf(out).empty()) << out;
    own->exec("ALTER SYSTEM SET synchronous_standby_names = 'standby_gone'");
    own->exec("SELECT pg_reload_conf()");
    for (int i = 0; i < 100 && own->scalar("SHOW synchronous_standby_names") != "standby_gone"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    out = host.send("input 1 2 3\ndump\n");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(2400));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    std::string said;
    for (const auto& e : errorsOf(out)) said += e["description"].get<std::string>() + "\n";
    EXPECT_THAT(said, HasSubstr("no answer within 2500 ms (db_replication_wait_ms)"));
    EXPECT_THAT(said, Not(HasSubstr("Nothing was written")));
    EXPECT_THAT(out, HasSubstr("notice: failure: Ob die Voreinstellungsdatenbank die Änderung "
                               "übernommen hat, ist nicht bekannt"));
    // A server waiting for its standby answers, late: it is not out of reach.
    EXPECT_THAT(out, HasSubstr("notice: warning: Die Voreinstellungsdatenbank antwortet nicht "
                               "rechtzeitig"));
    EXPECT_THAT(out, Not(HasSubstr("nicht erreichbar")));
    // The server holds the save back until the standby, or the plant, lets it go.
    EXPECT_EQ(own->scalar("SELECT \"Min\" FROM " + table() +
                          " WHERE machine_type = 'A1' AND var_name LIKE '%vorein_1>' AND "
                          "offset_or_bitno = 1"),
              "185");
    own->exec("ALTER SYSTEM RESET synchronous_standby_names");
    own->exec("SELECT pg_reload_conf()");
}

// The server ends the session while it commits the save (a deferred
// trigger): the host cannot know whether it was written, and neither the
// log nor the operator is told that nothing was, nor of a file not in use.
TEST_F(SimOnPostgres, ASaveWhoseCommitIsCutOffIsToldAsNotKnownNamingTheServer) {
    server->exec("CREATE FUNCTION " + schema +
                 ".cut() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
                 "pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$; CREATE CONSTRAINT "
                 "TRIGGER cut AFTER UPDATE ON " +
                 table() + " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION " +
                 schema + ".cut()");
    const std::string out = sim(pgLine,
                                "set Ch-1.intern<.passwort> 5\ncreate\nshow\nkey 4\nmousedown "
                                "1\ninput 181 239 2\nkey 4\ndump\n",
                                "cut");
    const auto errors = errorsOf(out);
    ASSERT_FALSE(errors.empty()) << out;
    std::string logs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pgLine + "/log"))
        if (e.is_regular_file()) logs += fileText(e.path().string());
    std::string said;
    for (const auto& e : errors) said += e["description"].get<std::string>() + "\n";
    for (const std::string& text : {said, logs}) {
        EXPECT_THAT(text, HasSubstr("is not known"));
        EXPECT_THAT(text, HasSubstr("table " + schema + ".preset_defs of the PostgreSQL server"));
        EXPECT_THAT(text, Not(HasSubstr("Nothing was written")));
        EXPECT_THAT(text, Not(HasSubstr("keeps its previous values")));
        EXPECT_THAT(text, Not(HasSubstr(".mdb")));
    }
    EXPECT_THAT(out, HasSubstr("notice: failure: Ob die Voreinstellungsdatenbank die Änderung "
                               "übernommen hat, ist nicht bekannt"));
    // A commit whose answer is lost is no server out of reach.
    EXPECT_THAT(out, Not(HasSubstr("ist nicht erreichbar")));
}

}  // namespace
}  // namespace mirovandel::testing
