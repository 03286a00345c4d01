// The PostgreSQL preset engine against a real server started for the tests.
#include "adapters/postgresql_database.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "adapters/postgresql_schema.hpp"
#include "hostkit/postgresql_history.hpp"
#include "hostkit/recording_database_engine.hpp"
#include "hostkit/recording_variable_server.hpp"
#include "support/fakes.hpp"
#include "support/pg_server.hpp"
#include "support/variant_printer.hpp"

namespace mirovandel::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kQuery = "SELECT PRESET_DEFS.* FROM PRESET_DEFS";

template <class F>
VbError errorOf(F&& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e;
    }
    ADD_FAILURE() << "no VbError thrown";
    return VbError(0, "");
}

// A schema of its own per test, so tests share the one server.
std::string freshSchema(PgServer& server) {
    static std::atomic<int> n{0};
    const std::string schema = "t" + std::to_string(::getpid()) + "_" + std::to_string(++n);
    PgSession s(server.uri(), 10000);
    createPlantSchema(s, schema);
    server.exec("INSERT INTO " + schema +
                ".preset_defs (machine_type, var_name, offset_or_bitno, abs_min, abs_max, "
                "\"Min\", \"Max\", \"Pass\", description) VALUES "
                "('A1', 'v1', 0, 0, 100, 10, 90, 1, 'first'),"
                "('B2', 'v1', 0, 0, 100, 11, 91, 1, 'other machine'),"
                "('A1', 'v1', 1, -5.5, 5.5, NULL, 4, 0, 'second'),"
                "('a1', 'v1', 2, 0, 1, 0, 1, 0, 'other letter case')");
    return schema;
}

struct Row {
    std::int64_t id;
    std::string machine;
    Variant min, max, pass;
};

// Every row of the record set, in the order delivered.
std::vector<Row> rowsOf(Recordset& rs) {
    std::vector<Row> out;
    while (!rs.IsEOF()) {
        const BookmarkData b = rs.GetBookmark();
        std::int64_t id = 0;
        for (int i = 0; i < 8; ++i)
            id |= static_cast<std::int64_t>(b[static_cast<std::size_t>(i)]) << (8 * i);
        out.push_back({id, rs.Field("machine_type").toString(), rs.Field("Min"), rs.Field("max"),
                       rs.Field("PASS")});
        rs.MoveNext();
    }
    return out;
}

TEST(PostgresDatabase, ReadsAllRowsOrOnlyOneMachinesInIdentityOrder) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    PostgresEngine engine(server->uri(), 5000, schema);
    auto db = engine.OpenDatabase("Mirovandel/Mirovandel.mdb");

    auto all = rowsOf(*db->OpenRecordset(kQuery));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].machine, "A1");
    EXPECT_EQ(all[1].machine, "B2");
    EXPECT_EQ(all[0].min, Variant(10.0));
    EXPECT_EQ(all[0].pass, Variant(std::int32_t{1}));
    EXPECT_TRUE(all[2].min.isNull());

    // Only the exact text: neither B2 nor a1.
    auto a1 = rowsOf(*db->OpenRecordsetWhere(kQuery, "machine_type", "A1"));
    ASSERT_EQ(a1.size(), 2u);
    EXPECT_EQ(a1[0].id, all[0].id);
    EXPECT_EQ(a1[1].id, all[2].id);
    // A text that would end the statement is only a value.
    EXPECT_TRUE(rowsOf(*db->OpenRecordsetWhere(kQuery, "machine_type",
                                               "A1'; DROP TABLE " + schema + ".preset_defs; --"))
                    .empty());
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + schema + ".preset_defs"), "4");
}

TEST(PostgresDatabase, RefusesWhatItCannotServeNamingWhatIsWrong) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    server->exec("CREATE TABLE " + schema + ".no_identity (machine_type text, \"Min\" float8)");
    PostgresEngine engine(server->uri(), 5000, schema);
    auto db = engine.OpenDatabase("x.mdb");
    struct Case {
        const char* name;
        std::function<void()> call;
        std::int32_t number;
        std::string says;
    } cases[] = {
        {"no row identity", [&] { db->OpenRecordset("SELECT no_identity.* FROM no_identity"); },
         kPgNoRowIdentity, "ADD COLUMN id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY"},
        {"no such table", [&] { db->OpenRecordset("SELECT nothing.* FROM nothing"); },
         kPgNoSuchTable, "No table nothing in schema " + schema},
        {"another query", [&] { db->OpenRecordset("SELECT * FROM preset_defs WHERE 1=1"); },
         kPgUnsupportedQuery, "Unsupported query"},
        {"unknown column",
         [&] {
             auto rs = db->OpenRecordset(kQuery);
             rs->Field("Min\"; DROP TABLE x; --");
         },
         kPgNoSuchColumn,
         "No column 'Min\"; DROP TABLE x; --' in table " + schema + ".preset_defs"},
        {"unknown column to write",
         [&] {
             auto rs = db->OpenRecordset(kQuery);
             rs->Edit();
             rs->SetField("nope", Variant(1.0));
         },
         kPgNoSuchColumn, "No column 'nope'"},
        {"update without edit",
         [&] {
             auto rs = db->OpenRecordset(kQuery);
             rs->Update();
         },
         kPgNotEditing, "Update without Edit"},
    };
    for (const auto& c : cases) {
        const VbError e = errorOf(c.call);
        EXPECT_EQ(e.number(), c.number) << c.name << ": " << e.description();
        EXPECT_THAT(e.description(), HasSubstr(c.says)) << c.name;
        EXPECT_THAT(e.description(), HasSubstr("PostgreSQL server")) << c.name;
    }
}

TEST(PostgresDatabase, ASaveWritesOnlyTheColumnsSetAndTextStaysText) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    PostgresEngine engine(server->uri(), 5000, schema);
    BookmarkData first;
    {
        auto db = engine.OpenDatabase("x.mdb");
        auto rs = db->OpenRecordset(kQuery);
        first = rs->GetBookmark();
    }
    // Another program changes Max meanwhile; the save of Min leaves it.
    server->exec("UPDATE " + schema + ".preset_defs SET \"Max\" = 77 WHERE description = 'first'");
    const std::string evil = "x'); DROP TABLE " + schema + ".preset_defs; --";
    auto db = engine.OpenDatabase("x.mdb");
    auto rs = db->OpenRecordset(kQuery);
    db->BeginTrans();
    rs->MoveTo(first);
    EXPECT_EQ(rs->Field("Max"), Variant(77.0));  // what the save overwrites is what is there now
    rs->Edit();
    rs->SetField("Min", Variant(12.5));
    rs->SetField("description", Variant(evil));
    rs->Update();
    EXPECT_EQ(rs->Field("Min"), Variant(12.5));  // shown as written
    db->CommitTrans();
    EXPECT_EQ(
        server->scalar("SELECT \"Min\" || '/' || \"Max\" || '/' || description FROM " + schema +
                       ".preset_defs WHERE id = (SELECT min(id) FROM " + schema + ".preset_defs)"),
        "12.5/77/" + evil);
}

// A bookmark carries the row's id and what makes it the definition it is
// (machine, variable, bit): a row that now stands for another definition is
// gone for the save, as the SQLite file's is.
TEST(PostgresDatabase, ABookmarkFindsItsRowOnlyWhileItHoldsTheDefinitionRead) {
    MIROVANDEL_REQUIRE_PG(server);
    const struct {
        const char* what;
        const char* change;  // on the row 'first', in the test's schema
        bool found;
    } cases[] = {
        {"unchanged", "", true},
        {"its limits changed", "UPDATE %s.preset_defs SET \"Max\" = 12", true},
        {"another machine", "UPDATE %s.preset_defs SET machine_type = 'C3'", false},
        {"another variable", "UPDATE %s.preset_defs SET var_name = 'v2'", false},
        {"another bit", "UPDATE %s.preset_defs SET offset_or_bitno = 7", false},
        {"its machine made empty", "UPDATE %s.preset_defs SET machine_type = NULL", false},
        {"deleted", "DELETE FROM %s.preset_defs", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string schema = freshSchema(*server);
        PostgresEngine engine(server->uri(), 5000, schema);
        BookmarkData mark;
        {
            auto db = engine.OpenDatabase("x.mdb");
            auto rs = db->OpenRecordsetWhere(kQuery, "machine_type", "A1");
            while (!rs->IsEOF() && rs->Field("description") != Variant("first")) rs->MoveNext();
            ASSERT_FALSE(rs->IsEOF());
            mark = rs->GetBookmark();
        }
        std::string change = c.change;
        if (!change.empty()) {
            change.replace(change.find("%s"), 2, schema);
            server->exec(change + " WHERE description = 'first'");
        }
        auto db = engine.OpenDatabase("x.mdb");
        auto rs = db->OpenRecordset(kQuery);
        if (c.found) {
            rs->MoveTo(mark);
            EXPECT_EQ(rs->Field("description"), Variant("first"));
        } else {
            const VbError e = errorOf([&] { rs->MoveTo(mark); });
            EXPECT_EQ(e.number(), kRowGone);
            EXPECT_THAT(e.description(), HasSubstr("the row is gone"));
        }
    }
    const std::string schema = freshSchema(*server);
    PostgresEngine engine(server->uri(), 5000, schema);
    auto db = engine.OpenDatabase("x.mdb");
    auto rs = db->OpenRecordset(kQuery);
    EXPECT_EQ(errorOf([&] { rs->MoveTo(BookmarkData{1, 2}); }).number(), kPgBadBookmark);
}

TEST(PostgresDatabase, ThePanelRoleWritesLimitsButNotTheAbsoluteBounds) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    const std::string role = PgServer::kPanelRole;
    server->createRoles(schema);
    PostgresEngine engine(server->uri(role), 5000, schema);
    auto db = engine.OpenDatabase("x.mdb");
    auto rs = db->OpenRecordset(kQuery);
    const BookmarkData first = rs->GetBookmark();

    db->BeginTrans();
    rs->MoveTo(first);
    rs->Edit();
    rs->SetField("abs_min", Variant(-1000.0));
    const VbError e = errorOf([&] { rs->Update(); });
    EXPECT_EQ(e.number(), kPgStatement);
    EXPECT_THAT(e.description(), HasSubstr("permission denied"));
    // The rest of that save fails as refused, not as a server out of reach.
    const VbError rest = errorOf([&] { rs->MoveTo(first); });
    EXPECT_EQ(rest.number(), kPgStatement);
    EXPECT_THAT(rest.description(), HasSubstr("none of it is written"));
    db->Rollback();

    db->BeginTrans();
    rs->MoveTo(first);
    rs->Edit();
    rs->SetField("Min", Variant(20.0));
    rs->Update();
    db->CommitTrans();
    EXPECT_EQ(server->scalar("SELECT abs_min || '/' || \"Min\" FROM " + schema +
                             ".preset_defs WHERE description = 'first'"),
              "0/20");

    // And a save with its history row, as the host kit wires it.
    std::vector<std::string> reports;
    auto recorder = std::make_shared<HistoryRecorder>(
        std::make_shared<PostgresHistoryStore>(server->uri(role), 5000, schema),
        [&](const VbError& err, const std::string&) { reports.push_back(err.description()); },
        std::make_shared<HostNotices>());
    RecordingDatabaseEngine recording(
        makePostgresJoinedEngine(std::make_unique<PostgresEngine>(server->uri(role), 5000, schema)),
        recorder);
    auto rdb = recording.OpenDatabase("x.mdb");
    auto rrs = rdb->OpenRecordset(kQuery);
    rdb->BeginTrans();
    rrs->MoveTo(first);
    rrs->Edit();
    rrs->SetField("Max", Variant(95.0));
    rrs->Update();
    rdb->CommitTrans();
    EXPECT_EQ(server->scalar("SELECT old_max || '>' || new_max FROM " + schema + ".changes"),
              "90>95");
    // The OK history of the words goes through the store's own transaction.
    std::vector<HistoryEntry> ok(1);
    ok[0].kind = kKindWord;
    recorder->appendOrReport(ok, "test");
    EXPECT_TRUE(reports.empty()) << reports.front();
}

// What a statement sent with the commit does when the server refuses it.
TEST(PostgresSession, AStatementSentWithTheCommitFailsItWhenRefusedAndNothingIsWritten) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    const std::string notes = schema + ".notes";
    PgSession s(server->uri(), 5000);
    const std::string update =
        "UPDATE " + schema + ".preset_defs SET \"Min\" = $1 WHERE description = 'first'";
    const std::string note = "INSERT INTO " + notes + " VALUES ($1::int)";
    const auto mapped = [](const VbError& e) {
        return VbError(kHistoryError, "mapped: " + e.description());
    };
    struct Case {
        const char* name;
        std::string setUp, min, n;
        const char* refusal;  // nullptr: committed
    } cases[] = {
        // The statement cannot even be prepared; later it can, under the same text.
        {"no table yet", "", "1", "1", "does not exist"},
        {"table made", "CREATE TABLE " + notes + " (n int CHECK (n > 0))", "2", "2", nullptr},
        {"row refused", "", "3", "-3", "violates check constraint"},
        {"accepted again", "", "4", "4", nullptr},
    };
    std::string min = "10", count = "0";
    for (const auto& c : cases) {
        if (!c.setUp.empty()) server->exec(c.setUp);
        s.begin();
        const PgParam m[] = {c.min};
        s.run(update, m);
        s.runWithNext(note, {c.n}, "Cannot note", mapped);
        if (c.refusal != nullptr) {
            const VbError e = errorOf([&] { s.commit(); });
            EXPECT_EQ(e.number(), kHistoryError) << c.name << ": " << e.description();
            EXPECT_THAT(e.description(), AllOf(HasSubstr("mapped: Cannot note (PostgreSQL server"),
                                               HasSubstr(c.refusal)))
                << c.name;
            s.rollback();
        } else {
            s.commit();
            min = c.min;
            count = std::to_string(std::stoi(count) + 1);
        }
        EXPECT_EQ(server->scalar("SELECT \"Min\" FROM " + schema +
                                 ".preset_defs WHERE description = 'first'"),
                  min)
            << c.name;
        if (server->scalar("SELECT to_regclass('" + notes + "') IS NOT NULL") == "t") {
            EXPECT_EQ(server->scalar("SELECT count(*) FROM " + notes), count) << c.name;
        }
    }
    // Outside a transaction there is nothing for it to go with.
    EXPECT_EQ(errorOf([&] { s.runWithNext(note, {"1"}, "Cannot note"); }).number(), kPgStatement);
}

// A session that ends while the server commits: the client cannot know
// whether the transaction was written, and must not say it was not.
TEST(PostgresSession, ACommitWhoseAnswerIsLostIsReportedAsNotKnown) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    const std::string flags = schema + ".flags";
    // The server ends the session from inside the COMMIT.
    server->exec("CREATE TABLE " + flags + " (n int); CREATE FUNCTION " + schema +
                 ".end_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
                 "pg_terminate_backend(pg_backend_pid()); RETURN NULL; END $$; CREATE CONSTRAINT "
                 "TRIGGER at_commit AFTER INSERT ON " +
                 flags + " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION " + schema +
                 ".end_session()");
    const std::string insert = "INSERT INTO " + flags + " VALUES ($1)";
    PgSession s(server->uri(), 5000);
    for (const bool withCommit : {false, true}) {
        SCOPED_TRACE(withCommit ? "the row sent with the COMMIT" : "the row sent before it");
        s.begin();
        if (withCommit) {
            s.runWithNext(insert, {"2"}, "Cannot note");
        } else {
            const PgParam one[] = {std::string("1")};
            s.run(insert, one);
        }
        const VbError e = errorOf([&] { s.commit(); });
        EXPECT_EQ(e.number(), kPgCommitUnknown) << e.description();
        EXPECT_THAT(e.description(),
                    AllOf(HasSubstr("is not known"), HasSubstr("PostgreSQL server"),
                          Not(HasSubstr("nothing of it"))));
        s.rollback();
        // The next operation connects again.
        EXPECT_EQ(s.run("SELECT 7", {}).text(0, 0), std::string("7"));
    }
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + flags), "0");
}

// A history row the server refuses: the save's commit fails as the history
// layer's, and nothing of the save is written until the history takes rows.
TEST(PostgresHistory, ARefusedHistoryRowFailsTheSaveAndWritesNothing) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    server->exec("CREATE FUNCTION " + schema +
                 ".refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no "
                 "history today'; END $$; CREATE TRIGGER refuse BEFORE INSERT ON " +
                 schema + ".changes FOR EACH ROW EXECUTE FUNCTION " + schema + ".refuse()");
    auto recorder = std::make_shared<HistoryRecorder>(
        std::make_shared<PostgresHistoryStore>(server->uri(), 5000, schema),
        [](const VbError&, const std::string&) {}, std::make_shared<HostNotices>());
    RecordingDatabaseEngine engine(
        makePostgresJoinedEngine(std::make_unique<PostgresEngine>(server->uri(), 5000, schema)),
        recorder);
    const auto save = [&](double min) {
        auto db = engine.OpenDatabase("x.mdb");
        auto rs = db->OpenRecordset(kQuery);
        const BookmarkData first = rs->GetBookmark();
        db->BeginTrans();
        rs->MoveTo(first);
        rs->Edit();
        rs->SetField("Min", Variant(min));
        rs->Update();
        try {
            db->CommitTrans();
        } catch (const VbError&) {
            db->Rollback();
            throw;
        }
    };
    const std::string state = "SELECT (SELECT \"Min\" FROM " + schema +
                              ".preset_defs WHERE description = 'first') || '/' || (SELECT "
                              "count(*) FROM " +
                              schema + ".changes)";
    const VbError e = errorOf([&] { save(33); });
    EXPECT_EQ(e.number(), kDefinitionHistoryError);
    EXPECT_THAT(e.description(),
                AllOf(HasSubstr("The change history cannot be written"),
                      HasSubstr("no history today"), HasSubstr("PostgreSQL server")));
    EXPECT_EQ(server->scalar(state), "10/0");
    server->exec("DROP TRIGGER refuse ON " + schema + ".changes");
    save(34);
    EXPECT_EQ(server->scalar(state), "34/1");
}

// The history rows of saves sent with their commits: each save one action
// number, never shared with another panel's save at the same time.
TEST(PostgresHistory, EverySaveOfConcurrentPanelsKeepsItsRowsUnderOneActionNumber) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    constexpr int kPanels = 4, kSaves = 10, kRows = 3;
    std::atomic<int> failures{0};
    std::vector<std::thread> panels;
    for (int p = 0; p < kPanels; ++p)
        panels.emplace_back([&, p] {
            try {
                auto recorder = std::make_shared<HistoryRecorder>(
                    std::make_shared<PostgresHistoryStore>(server->uri(), 5000, schema),
                    [&](const VbError&, const std::string&) { ++failures; },
                    std::make_shared<HostNotices>());
                RecordingDatabaseEngine engine(
                    makePostgresJoinedEngine(
                        std::make_unique<PostgresEngine>(server->uri(), 5000, schema)),
                    recorder);
                for (int i = 0; i < kSaves; ++i) {
                    auto db = engine.OpenDatabase("x.mdb");
                    auto rs = db->OpenRecordset(kQuery);
                    std::vector<BookmarkData> marks;
                    for (int r = 0; r < kRows; ++r, rs->MoveNext())
                        marks.push_back(rs->GetBookmark());
                    db->BeginTrans();
                    for (const auto& m : marks) {
                        rs->MoveTo(m);
                        rs->Edit();
                        rs->SetField("Min", Variant(1000.0 * (p + 1) + i));
                        rs->Update();
                    }
                    db->CommitTrans();
                }
            } catch (const VbError&) {
                ++failures;
            }
        });
    for (auto& t : panels) t.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string changes = schema + ".changes";
    EXPECT_EQ(server->scalar("SELECT count(*) || ' ' || count(DISTINCT action) || ' ' || "
                             "count(DISTINCT new_min) FROM " +
                             changes),
              std::to_string(kPanels * kSaves * kRows) + " " + std::to_string(kPanels * kSaves) +
                  " " + std::to_string(kPanels * kSaves));
    // One action, one save: its rows, its value.
    EXPECT_EQ(server->scalar("SELECT count(*) FROM (SELECT action FROM " + changes +
                             " GROUP BY action HAVING count(*) = " + std::to_string(kRows) +
                             " AND count(DISTINCT new_min) = 1) a"),
              std::to_string(kPanels * kSaves));
}

TEST(PostgresDatabase, APasswordAppearsInNoMessage) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string secret = "s3cr3t-Pa55";
    server->exec("CREATE ROLE pw_panel LOGIN PASSWORD 'right-one'");
    PostgresEngine engine(server->tcpUri("pw_panel", secret), 5000);
    const VbError e = errorOf([&] { engine.OpenDatabase("x.mdb"); });
    EXPECT_EQ(e.number(), kPgNoServer);
    EXPECT_THAT(e.description(),
                AllOf(HasSubstr("host '127.0.0.1'"), HasSubstr("database 'plant'"),
                      HasSubstr("password authentication failed"), Not(HasSubstr(secret))));
}

// The server's own stop and restart: a server of its own.
class PostgresOutage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PgServer::missing().empty()) GTEST_SKIP() << PgServer::missing();
        server = std::make_unique<PgServer>();
        PgSession s(server->uri(), 10000);
        createPlantSchema(s, kDefaultPresetSchema);
        server->exec(
            "INSERT INTO mirovandel.preset_defs (machine_type, var_name, offset_or_bitno, abs_min, "
            "abs_max, \"Min\", \"Max\", \"Pass\") SELECT 'A1', 'v1', g, 0, 100, 10, 90, 1 FROM "
            "generate_series(0, 15) g");
    }
    std::string limits() {
        return server->scalar(
            "SELECT string_agg(\"Min\"::text, ',' ORDER BY id) FROM mirovandel.preset_defs");
    }
    std::unique_ptr<PgServer> server;
};

TEST_F(PostgresOutage, AServerDownFailsWithinTheBoundAndTheNextOperationReconnects) {
    PostgresEngine engine(server->uri(), 1000);
    std::vector<BookmarkData> marks;
    {
        auto db = engine.OpenDatabase("x.mdb");
        auto rs = db->OpenRecordset(kQuery);
        while (!rs->IsEOF()) {
            marks.push_back(rs->GetBookmark());
            rs->MoveNext();
        }
    }
    server->stop();
    // What a page change does; the connection kept from before is found dead.
    const VbError down = errorOf([&] {
        auto db = engine.OpenDatabase("x.mdb");
        db->OpenRecordset(kQuery)->IsEOF();
    });
    EXPECT_EQ(down.number(), kPgNoServer);
    EXPECT_THAT(down.description(),
                AllOf(HasSubstr("PostgreSQL server host '" + server->socketDir() + "'"),
                      HasSubstr("database 'plant'")));
    server->start();
    auto db = engine.OpenDatabase("x.mdb");
    EXPECT_EQ(rowsOf(*db->OpenRecordset(kQuery)).size(), 16u);
}

TEST_F(PostgresOutage, AServerLostBetweenTheEditsOfASaveLeavesEveryRowAsItWas) {
    PostgresEngine engine(server->uri(), 1000);
    auto db = engine.OpenDatabase("x.mdb");
    auto rs = db->OpenRecordset(kQuery);
    std::vector<BookmarkData> marks;
    while (!rs->IsEOF()) {
        marks.push_back(rs->GetBookmark());
        rs->MoveNext();
    }
    const std::string before = limits();
    db->BeginTrans();
    rs->MoveTo(marks[0]);
    rs->Edit();
    rs->SetField("Min", Variant(1.0));
    rs->Update();
    server->stop();
    server->start();
    // The rest of the save: every step fails, none reaches the new server.
    const VbError lost = errorOf([&] {
        rs->MoveTo(marks[1]);
        rs->Edit();
        rs->SetField("Min", Variant(2.0));
        rs->Update();
    });
    EXPECT_EQ(lost.number(), kPgLost);
    EXPECT_THAT(lost.description(), HasSubstr("nothing of it was written"));
    EXPECT_EQ(errorOf([&] { rs->MoveTo(marks[2]); }).number(), kPgLost);
    EXPECT_EQ(errorOf([&] { db->CommitTrans(); }).number(), kPgLost);
    db->Rollback();
    EXPECT_EQ(limits(), before);
    // The next save goes through on a new connection.
    db->BeginTrans();
    rs->MoveTo(marks[1]);
    rs->Edit();
    rs->SetField("Min", Variant(2.0));
    rs->Update();
    db->CommitTrans();
    EXPECT_EQ(limits(), "10,2,10,10,10,10,10,10,10,10,10,10,10,10,10,10");
}

TEST_F(PostgresOutage, AStatementWaitingForTheCommitIsSentOnANewConnectionOnlyWithItsBegin) {
    PgSession s(server->uri(), 1000);
    const std::string set = "UPDATE mirovandel.preset_defs SET \"Min\" = $1 WHERE id = $2";
    const std::string first = server->scalar("SELECT min(id) FROM mirovandel.preset_defs"),
                      second = std::to_string(std::stoll(first) + 1);
    s.run("SELECT 1", {});
    // Dropped while idle: the transaction has sent nothing yet, so all of
    // it goes on the next connection.
    server->stop();
    server->start();
    s.begin();
    s.runWithNext(set, {"7", first}, "Cannot set");
    s.commit();
    EXPECT_EQ(limits().substr(0, 5), "7,10,");

    // Lost after the transaction's first statement: the waiting one is
    // never sent, not with the failed commit, nor later on its own.
    s.begin();
    const PgParam one[] = {std::string("1"), first};
    s.run(set, one);
    server->stop();
    server->start();
    s.runWithNext(set, {"2", second}, "Cannot set");
    EXPECT_EQ(errorOf([&] { s.commit(); }).number(), kPgLost);
    s.rollback();
    s.run("SELECT 1", {});
    s.begin();
    s.commit();
    EXPECT_EQ(limits().substr(0, 5), "7,10,");
}

TEST_F(PostgresOutage, ARowHeldByAnotherSaveFailsWithinTheBoundNotForEver) {
    PostgresEngine engine(server->uri(), 500);
    auto db = engine.OpenDatabase("x.mdb");
    auto rs = db->OpenRecordset(kQuery);
    const BookmarkData first = rs->GetBookmark();
    // Another panel holds the row in a transaction it does not end.
    PostgresEngine other(server->uri(), 5000);
    auto otherDb = other.OpenDatabase("x.mdb");
    auto otherRs = otherDb->OpenRecordset(kQuery);
    otherDb->BeginTrans();
    otherRs->MoveTo(first);

    db->BeginTrans();
    const VbError slow = errorOf([&] { rs->MoveTo(first); });
    EXPECT_TRUE(slow.number() == kPgStatement || slow.number() == kPgLost) << slow.description();
    EXPECT_THAT(slow.description(), HasSubstr("PostgreSQL server"));
    db->Rollback();
    otherDb->Rollback();
    // Free again: the same save goes through.
    db->BeginTrans();
    rs->MoveTo(first);
    rs->Edit();
    rs->SetField("Min", Variant(3.0));
    rs->Update();
    db->CommitTrans();
    EXPECT_EQ(limits().substr(0, 2), "3,");
}

// An OK recorded under the panel's role, which may only insert: its row as
// sent goes in before the words, its outcome joins that action after; a
// host killed in between leaves the sent row alone.
TEST(PostgresHistory, AnOkIsRecordedAsSentBeforeItsWordsAndCompletedAfter) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    server->createRoles(schema);
    const std::string uri = server->uri(PgServer::kPanelRole);
    // Dies at the write of `dieAt` (empty: never).
    class Dying final : public VariableServer {
      public:
        Dying(std::shared_ptr<VariableServer> inner, std::string dieAt)
            : inner_(std::move(inner)), dieAt_(std::move(dieAt)) {}
        Variant GetValue(const std::string& n) override { return inner_->GetValue(n); }
        std::int16_t SetValue(const std::string& n, const Variant& v) override {
            if (n == dieAt_) ::kill(::getpid(), SIGKILL);
            return inner_->SetValue(n, v);
        }

      private:
        std::shared_ptr<VariableServer> inner_;
        std::string dieAt_;
    };
    const auto ok = [&](const std::string& dieAt) {
        auto memory = std::make_shared<testing::MemoryVariableServer>(nullptr);
        OkTransaction t;
        t.flagVariable = "flag";
        for (int p = 1; p <= 4; ++p) {
            const std::string name = "word" + std::to_string(p);
            memory->values[name] = Variant(std::int32_t{0});
            t.words.push_back(testing::okWord(name, 0, p == 2 ? 4 : 0));
            t.words.back().page = p;
        }
        auto recorder = std::make_shared<HistoryRecorder>(
            std::make_shared<PostgresHistoryStore>(uri, 5000, schema),
            [](const VbError& e, const std::string&) { ADD_FAILURE() << e.description(); },
            std::make_shared<HostNotices>());
        RecordingVariableServer recording(std::make_shared<Dying>(memory, dieAt), recorder);
        runOk(recording, t);
        return t.outcome;
    };
    const auto rows = [&] {
        return server->scalar("SELECT string_agg(kind || ':' || outcome, ',' ORDER BY id) FROM " +
                              schema + ".changes GROUP BY action ORDER BY action DESC LIMIT 1");
    };
    EXPECT_EQ(ok(""), OkOutcome::Sent);
    EXPECT_EQ(rows(), "OK:sent,word:written,change flag:written");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ok("word2");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(rows(), "OK:sent");
}

TEST(PostgresHistory, RowsOfConcurrentWritersKeepTheirOwnActionNumbers) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    constexpr int kWriters = 8, kEach = 10;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            try {
                PostgresHistoryStore store(server->uri(), 5000, schema, {0, 0});
                for (int i = 0; i < kEach; ++i) {
                    std::vector<HistoryEntry> two(2);
                    for (auto& e : two) {
                        e.kind = kKindWord;
                        e.variable = 'w' + std::to_string(w);
                    }
                    store.append(two);
                }
            } catch (const VbError&) {
                ++failures;
            }
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Every action holds the two rows of one append, from one writer.
    EXPECT_EQ(server->scalar("SELECT count(*) FROM (SELECT action FROM " + schema +
                             ".changes GROUP BY action HAVING count(*) = 2 AND count(DISTINCT "
                             "variable) = 1) a"),
              std::to_string(kWriters * kEach));
    PostgresHistoryStore reader(server->uri(), 5000, schema);
    HistoryFilter f;
    f.limit = 3;
    const auto newest = reader.list(f);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_GT(newest[0].id, newest[1].id);
}

// The plant's history at its row bound: trimming keeps up with OKs of many
// rows, panels trimming at once neither fail nor wait for each other, and
// what stays is exactly the newest rows.
TEST(PostgresHistory, TrimmingKeepsUpWithTheAppendsAndKeepsTheNewestRows) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    constexpr std::int64_t kKeep = 100;
    constexpr int kRowsPerOk = 40;
    const HistoryRetention retention{0, kKeep};
    const auto ok = [&](PostgresHistoryStore& store) {
        std::vector<HistoryEntry> rows(kRowsPerOk);
        for (auto& e : rows) e.kind = kKindWord;
        store.append(rows);
    };
    const auto count = [&] {
        return std::stoll(server->scalar("SELECT count(*) FROM " + schema + ".changes"));
    };
    PostgresHistoryStore one(server->uri(), 5000, schema, retention);
    for (int i = 0; i < 100; ++i) {
        ok(one);
        // Never more behind than the appends between two passes.
        ASSERT_LE(count(), kKeep + HistoryRetention::kTrimEvery * kRowsPerOk) << "OK " << i;
    }

    std::atomic<int> failures{0};
    std::vector<std::thread> panels;
    for (int p = 0; p < 4; ++p)
        panels.emplace_back([&] {
            try {
                PostgresHistoryStore store(server->uri(), 5000, schema, retention);
                for (int i = 0; i < 30; ++i) ok(store);
            } catch (const VbError&) {
                ++failures;
            }
        });
    for (auto& t : panels) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int pass = 0; pass < 20 && count() > kKeep; ++pass) one.trim();
    EXPECT_EQ(count(), kKeep);
    EXPECT_EQ(server->scalar("SELECT (SELECT max(id) FROM " + schema +
                             ".changes) - min(id) + 1 FROM " + schema + ".changes"),
              std::to_string(kKeep));
}

}  // namespace
}  // namespace mirovandel::testing
