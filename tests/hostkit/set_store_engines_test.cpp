// The preset sets' two stores, the line's SQLite file and the plant's
// PostgreSQL database (a real server started for the tests), given the same
// operations: both must give the same results, and the expected ones. Then
// what only the server has: hosts saving at once, a server that goes away,
// a table not made yet, and the panel role's grants.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <climits>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "adapters/postgresql_schema.hpp"
#include "hostkit/postgresql_sets.hpp"
#include "hostkit/preset_sets.hpp"
#include "support/pg_server.hpp"
#include "support/preset_set_fixture.hpp"
#include "support/sqlite_files.hpp"

namespace mirovandel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kT1 = "2026-01-01T00:00:00.000Z", kT2 = "2026-02-01T00:00:00.000Z",
                  kT3 = "2026-03-01T00:00:00.000Z";

std::string names(const std::vector<PresetSet>& sets) {
    std::string out;
    for (const auto& s : sets) out += (out.empty() ? "" : " ") + s.machineType + "/" + s.name;
    return out;
}

// Every field, so that a field lost on the way shows.
std::string whole(const std::optional<PresetSet>& s) {
    if (!s) return "none";
    std::ostringstream o;
    o << s->machineType << "|" << s->name << "|" << s->words[0] << "," << s->words[1] << ","
      << s->words[2] << "," << s->words[3] << "|" << s->host << "|" << s->osUser << "|"
      << (s->passwordLevel ? std::to_string(*s->passwordLevel) : "null") << "|" << s->time << "|"
      << s->comment;
    return o.str();
}

// The number of the failure, or "ok".
std::string outcome(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const VbError& e) {
        return std::to_string(e.number());
    }
}

// A store to run the cases on, and a way to make it refuse to store a set
// named "bad" (a trigger), for the all-or-nothing case.
struct Engine {
    std::string name;
    std::function<std::unique_ptr<SetStore>()> open;
    std::function<void()> refuseBad;
};

struct Case {
    const char* what;
    std::function<std::string(const Engine&)> run;
    std::string expected;
};

const std::string kEvilName = "x'); DROP TABLE PRESET_DEFS; --";
const std::string kEvilComment = "'; DROP TABLE preset_sets; DELETE FROM changes; --";

std::vector<Case> cases() {
    return {
        {"listed per machine, newest first, a tie by machine type and name byte by byte",
         [](const Engine& e) {
             auto s = e.open();
             std::string out = names(s->list("A1")) + "|";
             s->save(makeSet("A1", "old", 1, kT1), false);
             s->save(makeSet("A1", "new", 7, kT2), false);
             s->save(makeSet("B2", "other", 9, kT3), false);
             s->save(makeSet("A1", "a", 1, kT2), false);
             s->save(makeSet("A1", "B", 1, kT2), false);
             s->save(makeSet("A1", "_z", 1, kT2), false);
             return out + names(s->list("A1")) + "|" + names(e.open()->list("")) + "|" +
                    names(s->list("a1"));
         },
         "|A1/B A1/_z A1/a A1/new A1/old|B2/other A1/B A1/_z A1/a A1/new A1/old|"},
        {"found by exact machine type and name, every field as saved",
         [](const Engine& e) {
             auto s = e.open();
             s->save(makeSet("A1", "new", 7, kT2), false);
             PresetSet bare = makeSet("A1", "Süß – 80 ✓", INT32_MIN, kT1);
             bare.words = {INT32_MIN, INT32_MAX, 0, -1};
             bare.passwordLevel.reset();
             bare.host.clear();
             bare.osUser.clear();
             bare.comment.clear();
             s->save(bare, false);
             auto fresh = e.open();  // another connection
             return whole(fresh->find("A1", "new")) + "\n" +
                    whole(fresh->find("A1", "Süß – 80 ✓")) + "\n" +
                    whole(fresh->find("a1", "new")) + " " + whole(fresh->find("A1", "new "));
         },
         "A1|new|7,2,3,-1|panel-7|op|5|" + kT2 +
             "|for 'PE 80'; \"quoted\"\nA1|Süß – 80 ✓|-2147483648,2147483647,0,-1|||null|" + kT1 +
             "|\nnone none"},
        {"a taken name is replaced only when asked; delete says whether it found one",
         [](const Engine& e) {
             auto s = e.open();
             s->save(makeSet("A1", "PE 80", 1, kT1), false);
             std::string out = outcome([&] { s->save(makeSet("A1", "PE 80", 2, kT2), false); });
             out += " " + std::to_string(s->find("A1", "PE 80")->words[0]);
             out += " " + outcome([&] { s->save(makeSet("B2", "PE 80", 3, kT2), false); });
             out += " " + outcome([&] { s->save(makeSet("A1", "PE 80", 4, kT3), true); });
             out += " " + std::to_string(s->find("A1", "PE 80")->words[0]);
             out += " " + std::to_string(s->list("A1").size());
             out += std::string(" ") + (s->remove("A1", "PE 80") ? "removed" : "none");
             out += std::string(" ") + (s->remove("A1", "PE 80") ? "removed" : "none");
             out += std::string(" ") + (s->remove("C3", "PE 80") ? "removed" : "none");
             return out + " " + names(s->list(""));
         },
         "30801 1 ok ok 4 1 removed none none B2/PE 80"},
        {"a save tells a new name from a taken one by the key, per machine type",
         [](const Engine& e) {
             auto s = e.open();
             const auto said = [](SetSaved v) {
                 return std::string(v == SetSaved::New ? "new" : "replaced");
             };
             std::string out = said(s->save(makeSet("A1", "x", 1, kT1), false));
             out += " " + said(s->save(makeSet("A1", "x", 2, kT2), true));
             out += " " + said(e.open()->save(makeSet("A1", "x", 3, kT2), true));
             out += " " + said(s->save(makeSet("B2", "x", 4, kT2), true));
             out += " " + said(s->save(makeSet("A1", "X", 5, kT2), true));
             return out + " " + std::to_string(s->find("A1", "x")->words[0]) + " " +
                    std::to_string(s->list("").size());
         },
         "new replaced replaced new new 3 3"},
        {"a set saved without a time gets the time of the save",
         [](const Engine& e) {
             auto s = e.open();
             s->save(makeSet("A1", "now", 1, ""), false);
             const std::string t = s->find("A1", "now")->time;
             static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
             return std::regex_match(t, form) ? std::string("a UTC time") : "'" + t + "'";
         },
         "a UTC time"},
        {"text that looks like SQL is stored as text",
         [](const Engine& e) {
             auto s = e.open();
             PresetSet evil = makeSet(kEvilComment, kEvilName, 1, kT1);
             evil.comment = kEvilComment;
             evil.host = kEvilName;
             s->save(evil, false);
             s->save(makeSet("A1", "plain", 1, kT1), false);
             const auto back = e.open()->find(kEvilComment, kEvilName);
             std::string out = back && whole(back) == whole(evil) ? "same" : whole(back);
             out += " " + std::to_string(s->list("").size());
             out += s->remove(kEvilComment, kEvilName) ? " removed " : " none ";
             return out + names(s->list(""));
         },
         "same 2 removed A1/plain"},
        {"saveAll replaces sets of the same name, adds the others, keeps the rest",
         [](const Engine& e) {
             auto s = e.open();
             s->save(makeSet("A1", "kept", 1, kT1), false);
             s->save(makeSet("A1", "untouched", 2, kT1), false);
             s->saveAll({makeSet("A1", "kept", 5, kT2), makeSet("B2", "added", 6, kT3)});
             std::string out;
             for (const auto& x : e.open()->list(""))
                 out += x.name + "=" + std::to_string(x.words[0]) + " ";
             return out;
         },
         "added=6 kept=5 untouched=2 "},
        {"saveAll stores nothing when one set is refused",
         [](const Engine& e) {
             auto s = e.open();
             s->save(makeSet("A1", "kept", 1, kT1), false);
             e.refuseBad();
             const std::string failed = outcome([&] {
                 e.open()->saveAll({makeSet("A1", "one", 1, kT2), makeSet("A1", "kept", 5, kT2),
                                    makeSet("A1", "bad", 1, kT2)});
             });
             // The same store goes on after its failed transaction.
             s->save(makeSet("A1", "after", 3, kT3), false);
             std::string out = failed == "ok" ? "stored" : "refused";
             for (const auto& x : e.open()->list("A1"))
                 out += " " + x.name + "=" + std::to_string(x.words[0]);
             return out;
         },
         "refused after=3 kept=1"},
    };
}

// A schema of its own per engine run, made as mirovandel-presets init makes it.
std::string freshSchema(PgServer& server) {
    static std::atomic<int> n{0};
    const std::string schema = "sets" + std::to_string(::getpid()) + "_" + std::to_string(++n);
    PgSession s(server.uri(), 10000);
    createPlantSchema(s, schema);
    return schema;
}

TEST(SetStoreEngines, TheFileAndThePlantDatabaseGiveTheSameResults) {
    MIROVANDEL_REQUIRE_PG(server);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir / "Mirovandel/Mirovandel.mdb";
        makeDatabase(file, kPresetSchema);
        const std::string schema = freshSchema(*server);
        const Engine sqlite{
            "SQLite", [file] { return openSetStore(file); },
            [file] {
                execSql(file,
                        "CREATE TRIGGER no_bad BEFORE INSERT ON PRESET_SETS WHEN NEW.name = 'bad' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
            }};
        const Engine postgres{
            "PostgreSQL",
            [&] { return std::make_unique<PostgresSetStore>(server->uri(), 5000, schema); },
            [&] {
                server->exec("CREATE FUNCTION " + schema +
                             ".no_bad() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.name "
                             "= 'bad' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$; "
                             "CREATE TRIGGER no_bad BEFORE INSERT ON " +
                             schema + ".preset_sets FOR EACH ROW EXECUTE FUNCTION " + schema +
                             ".no_bad()");
            }};
        std::string onFile, onServer;
        try {
            onFile = c.run(sqlite);
        } catch (const VbError& e) {
            onFile = "failed: " + e.description();
        }
        try {
            onServer = c.run(postgres);
        } catch (const VbError& e) {
            onServer = "failed: " + e.description();
        }
        EXPECT_EQ(onFile, c.expected) << "SQLite";
        EXPECT_EQ(onServer, c.expected) << "PostgreSQL";
    }
}

TEST(SetStoreEngines, ATakenNameIsRefusedNamingTheSetAndWhereItIs) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    PostgresSetStore store(server->uri(), 5000, schema);
    store.save(makeSet("A1", "PE 80", 1, kT1), false);
    try {
        store.save(makeSet("A1", "PE 80", 2, kT2), false);
        FAIL() << "no refusal";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kSetExists);
        EXPECT_THAT(e.description(),
                    HasSubstr("A set named 'PE 80' of machine A1 exists already in table " +
                              schema + ".preset_sets of PostgreSQL server"));
        EXPECT_THAT(e.description(), HasSubstr("database 'plant'"));
    }
}

// A plant database made before the sets had a table: nothing to list, and a
// save says how to make it; once made, the same store uses it.
TEST(SetStoreEngines, WithoutItsTableTheServerListsNothingAndASaveNamesInit) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    server->exec("DROP TABLE " + schema + ".preset_sets");
    PostgresSetStore store(server->uri(), 5000, schema);
    EXPECT_TRUE(store.list("A1").empty());
    EXPECT_FALSE(store.find("A1", "x"));
    EXPECT_FALSE(store.remove("A1", "x"));
    try {
        store.save(makeSet("A1", "x", 1, kT1), false);
        FAIL() << "saved without a table";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kSetError);
        EXPECT_THAT(e.description(), HasSubstr("There is no table " + schema + ".preset_sets"));
        EXPECT_THAT(e.description(), HasSubstr("mirovandel-presets init --database"));
    }
    EXPECT_EQ(server->scalar("SELECT to_regclass('" + schema + ".preset_sets') IS NULL"), "t")
        << "the store made the table";
    // init again (idempotent) makes the one table missing, and keeps its sets after.
    PgSession admin(server->uri(), 10000);
    createPlantSchema(admin, schema);
    store.save(makeSet("A1", "x", 1, kT1), false);
    createPlantSchema(admin, schema);
    EXPECT_EQ(whole(store.find("A1", "x")), whole(makeSet("A1", "x", 1, kT1)));
}

// A sets table made without the key of machine type and name (by hand, or
// before the key): the file's store adds it on the first save, init adds it
// on the server; a name held twice keeps it from being added, and nothing
// is deleted for it.
TEST(SetStoreEngines, ATableWithoutItsKeyGetsItUnlessANameIsHeldTwice) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string columns =
        " (id INTEGER PRIMARY KEY, machine_type TEXT NOT NULL, name TEXT NOT NULL, word_1 INTEGER "
        "NOT NULL, word_2 INTEGER NOT NULL, word_3 INTEGER NOT NULL, word_4 INTEGER NOT NULL, "
        "saved_host TEXT, os_user TEXT, password_level INTEGER, saved_at TEXT NOT NULL, comment "
        "TEXT)";
    const std::string row =
        " (machine_type, name, word_1, word_2, word_3, word_4, saved_at) "
        "VALUES ('A1', 'twice', 1, 0, 0, 0, '" +
        kT1 + "')";
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "a name held twice" : "no name held twice");
        TempDir dir;
        const std::string file = dir / "Mirovandel/Mirovandel.mdb";
        makeDatabase(file, std::string(kPresetSchema) + "CREATE TABLE PRESET_SETS" + columns +
                               ";INSERT INTO PRESET_SETS" + row + ";" +
                               (twice ? "INSERT INTO PRESET_SETS" + row + ";" : ""));
        auto store = openSetStore(file);
        const std::string saved = outcome([&] { store->save(makeSet("A1", "x", 1, kT2), false); });
        const std::string again = outcome([&] { store->save(makeSet("A1", "x", 2, kT2), false); });
        const std::string count = std::to_string(dumpTable(file, "PRESET_SETS").size());
        if (twice) {
            EXPECT_EQ(saved + " " + again + " " + count, "30800 30800 2") << "SQLite";
            try {
                store->save(makeSet("A1", "x", 1, kT2), true);
            } catch (const VbError& e) {
                EXPECT_THAT(e.description(),
                            HasSubstr("holds the set 'twice' of machine A1 more than once"));
            }
        } else {
            EXPECT_EQ(saved + " " + again + " " + count, "ok 30801 2") << "SQLite";
        }

        const std::string schema = freshSchema(*server);
        server->exec("DROP TABLE " + schema + ".preset_sets; CREATE TABLE " + schema +
                     ".preset_sets (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                     "machine_type text COLLATE \"C\" NOT NULL, name text COLLATE \"C\" NOT "
                     "NULL, word_1 integer NOT NULL, word_2 integer NOT NULL, word_3 integer NOT "
                     "NULL, word_4 integer NOT NULL, saved_host text, os_user text, "
                     "password_level integer, saved_at text COLLATE \"C\" NOT NULL, comment text)");
        server->exec("INSERT INTO " + schema + ".preset_sets" + row);
        if (twice) server->exec("INSERT INTO " + schema + ".preset_sets" + row);
        PgSession admin(server->uri(), 10000);
        const std::string init = outcome([&] { createPlantSchema(admin, schema); });
        PostgresSetStore panel(server->uri(), 5000, schema);
        const std::string first = outcome([&] { panel.save(makeSet("A1", "x", 1, kT2), false); });
        const std::string second = outcome([&] { panel.save(makeSet("A1", "x", 2, kT2), false); });
        const std::string rows = server->scalar("SELECT count(*) FROM " + schema + ".preset_sets");
        EXPECT_EQ(init + " " + first + " " + second + " " + rows,
                  twice ? "31407 31407 31407 2" : "ok ok 30801 2")
            << "PostgreSQL";
    }
}

// Hosts saving at once, each on its connection: every set of each is there;
// a name both replace holds one of theirs; a name both take without
// replace is taken by one, and the other is told.
TEST(SetStoreEngines, HostsSavingAtOnceLoseNothing) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    constexpr int kHosts = 4, kEach = 40;
    std::barrier start(kHosts);
    std::vector<std::string> taken(kHosts);
    std::vector<std::string> failures(kHosts);
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHosts; ++h)
        hosts.emplace_back([&, h] {
            try {
                PostgresSetStore store(server->uri(), 10000, schema);
                store.list("A1");  // connected before the race
                start.arrive_and_wait();
                taken[static_cast<std::size_t>(h)] =
                    outcome([&] { store.save(makeSet("A1", "first", h, kT1), false); });
                for (int i = 0; i < kEach; ++i) {
                    store.save(makeSet("A1", "host" + std::to_string(h) + "-" + std::to_string(i),
                                       h * 1000 + i, kT2),
                               false);
                    store.save(makeSet("A1", "shared-" + std::to_string(i % 5), h, kT3), true);
                }
            } catch (const VbError& e) {
                failures[static_cast<std::size_t>(h)] = e.description();
            }
        });
    for (auto& t : hosts) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(std::count(taken.begin(), taken.end(), "ok"), 1);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), std::to_string(kSetExists)), kHosts - 1);

    PostgresSetStore store(server->uri(), 5000, schema);
    const auto all = store.list("A1");
    EXPECT_EQ(all.size(), static_cast<std::size_t>(1 + kHosts * kEach + 5));
    for (int h = 0; h < kHosts; ++h)
        for (int i = 0; i < kEach; ++i) {
            const auto s = store.find("A1", "host" + std::to_string(h) + "-" + std::to_string(i));
            ASSERT_TRUE(s) << h << " " << i;
            EXPECT_EQ(s->words[0], h * 1000 + i);
        }
    for (int i = 0; i < 5; ++i) {
        const auto s = store.find("A1", "shared-" + std::to_string(i));
        ASSERT_TRUE(s);
        EXPECT_GE(s->words[0], 0);
        EXPECT_LT(s->words[0], kHosts);
    }
    // The winner of "first" is the one that was told "ok".
    const auto first = store.find("A1", "first");
    ASSERT_TRUE(first);
    EXPECT_EQ(taken[static_cast<std::size_t>(first->words[0])], "ok");
}

// A server of its own, stopped and started, reached over TCP with a
// password that must never show.
TEST(SetStoreOutage, AStoppedServerFailsNamingItAndTheNextOperationReconnects) {
    if (!PgServer::missing().empty()) GTEST_SKIP() << PgServer::missing();
    PgServer own;
    const std::string secret = "Sets-Secret-77";
    own.exec("CREATE ROLE line_panel LOGIN SUPERUSER PASSWORD '" + secret + "'");
    {
        PgSession admin(own.uri(), 10000);
        createPlantSchema(admin, kDefaultPresetSchema);
    }
    PostgresSetStore store(own.tcpUri("line_panel", secret), 1000);
    store.save(makeSet("A1", "before", 1, kT1), false);

    own.stop();
    struct Step {
        const char* what;
        std::function<void()> call;
    } steps[] = {
        {"list", [&] { store.list("A1"); }},
        {"find", [&] { store.find("A1", "before"); }},
        {"save", [&] { store.save(makeSet("A1", "during", 2, kT2), false); }},
        {"saveAll", [&] { store.saveAll({makeSet("A1", "during", 2, kT2)}); }},
        {"remove", [&] { store.remove("A1", "before"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto t0 = std::chrono::steady_clock::now();
        try {
            step.call();
            ADD_FAILURE() << "no failure with the server down";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), kPgNoServer) << e.description();
            EXPECT_THAT(e.description(), HasSubstr("PostgreSQL server host '127.0.0.1'"));
            EXPECT_THAT(e.description(), HasSubstr("database 'plant'"));
            EXPECT_THAT(e.description(), Not(HasSubstr(secret)));
        }
        // Bounded by the deadline, with room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    }

    own.start();
    EXPECT_EQ(names(store.list("A1")), "A1/before");
    store.save(makeSet("A1", "after", 3, kT3), false);
    EXPECT_EQ(names(PostgresSetStore(own.uri(), 5000).list("A1")), "A1/after A1/before");
    EXPECT_EQ(own.scalar("SELECT count(*) FROM mirovandel.preset_sets WHERE name = 'during'"), "0");
}

// The panel role of the shipped roles: it lists, saves and replaces sets,
// and may not delete them (an engineer's tool does that).
TEST(SetStoreEngines, ThePanelRoleSavesAndReplacesSetsButCannotDeleteThem) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = freshSchema(*server);
    server->createRoles(schema);
    server->exec(std::string("ALTER ROLE ") + PgServer::kPanelRole + " PASSWORD 'pw'");
    const std::string role = PgServer::kPanelRole;
    PostgresSetStore panel(server->tcpUri(role, "pw"), 5000, schema);
    panel.save(makeSet("A1", "PE 80", 1, kT1), false);
    panel.save(makeSet("A1", "PE 80", 2, kT2), true);
    EXPECT_EQ(panel.find("A1", "PE 80")->words[0], 2);
    EXPECT_EQ(panel.list("A1").size(), 1u);
    try {
        panel.remove("A1", "PE 80");
        ADD_FAILURE() << "the panel role deleted a set";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kPgStatement);
        EXPECT_THAT(e.description(), HasSubstr("permission denied"));
    }
    EXPECT_EQ(panel.list("A1").size(), 1u);
}

}  // namespace
}  // namespace mirovandel::testing
