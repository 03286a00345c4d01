// Preset sets below the hosts: the store in a real SQLite file (and a Jet
// file refusing it), the password levels read from PRESET_DEFS, the
// comparison, and a load over a controller that refuses a word.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "adapters/file_database_engine.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/history_recorder.hpp"
#include "hostkit/preset_sets.hpp"
#include "hostkit/recording_variable_server.hpp"
#include "hostkit/sqlite_history_store.hpp"
#include "support/history_rows.hpp"
#include "support/preset_set_fixture.hpp"
#include "support/sqlite_files.hpp"
#include "support/variant_printer.hpp"

namespace mirovandel::testing {
namespace {

class SetStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { makeDatabase(path_, kPresetSchema); }
    TempDir dir_;
    std::string path_ = dir_ / "Mirovandel/Mirovandel.mdb";
};

TEST_F(SetStoreTest, SavesFindsAndListsNewestFirstPerMachineWithTheTableMadeOnFirstSave) {
    auto store = openSetStore(path_);
    EXPECT_TRUE(store->list("A1").empty());  // no table yet, no error
    for (auto& [id, row] : dumpTable(path_, "sqlite_master"))
        EXPECT_NE(row["name"], "text:PRESET_SETS") << "reading made the table";

    store->save(makeSet("A1", "old", 1, "2026-01-01T00:00:00.000Z"), false);
    store->save(makeSet("A1", "new", 7, "2026-02-01T00:00:00.000Z"), false);
    store->save(makeSet("B2", "other", 9, "2026-03-01T00:00:00.000Z"), false);

    const auto a1 = store->list("A1");
    ASSERT_EQ(a1.size(), 2u);
    EXPECT_EQ(a1[0].name, "new");
    EXPECT_EQ(a1[1].name, "old");
    EXPECT_EQ(store->list("").size(), 3u);

    const auto found = openSetStore(path_)->find("A1", "new");  // a fresh connection
    ASSERT_TRUE(found);
    EXPECT_EQ(found->words, (std::array<std::int32_t, 4>{7, 2, 3, -1}));
    EXPECT_EQ(found->comment, "for 'PE 80'; \"quoted\"");
    EXPECT_EQ(found->host, "panel-7");
    EXPECT_EQ(found->osUser, "op");
    EXPECT_EQ(found->passwordLevel, 5);
    EXPECT_EQ(found->time, "2026-02-01T00:00:00.000Z");
    EXPECT_FALSE(store->find("a1", "new")) << "the machine type is compared exactly";
    EXPECT_EQ(integrityCheck(path_), "ok");
}

TEST_F(SetStoreTest, AnExistingNameIsReplacedOnlyWhenAskedAndDeleteSaysWhetherItFoundOne) {
    auto store = openSetStore(path_);
    store->save(makeSet("A1", "PE 80", 1, "2026-01-01T00:00:00.000Z"), false);
    try {
        store->save(makeSet("A1", "PE 80", 2, "2026-01-02T00:00:00.000Z"), false);
        FAIL() << "no refusal";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kSetExists);
        EXPECT_NE(e.description().find("PE 80"), std::string::npos) << e.description();
    }
    EXPECT_EQ(store->find("A1", "PE 80")->words[0], 1);
    store->save(makeSet("A1", "PE 80", 2, "2026-01-02T00:00:00.000Z"), true);
    EXPECT_EQ(store->find("A1", "PE 80")->words[0], 2);
    EXPECT_EQ(store->list("A1").size(), 1u);
    EXPECT_TRUE(store->remove("A1", "PE 80"));
    EXPECT_FALSE(store->remove("A1", "PE 80"));
}

// Each failure keeps its number and its wording (hosts show it), and a
// refused write leaves no transaction open behind it.
TEST_F(SetStoreTest, FailuresNameTheTableAndTheFileAndLeaveTheStoreUsable) {
    const std::string garbage = dir_ / "not-a-database.mdb";
    std::ofstream(garbage) << "this is not a database file, only text long enough to be read";
    const std::string missing = dir_ / "missing.mdb";

    struct Case {
        const char* what;
        std::string path;
        bool write;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"not a database, read", garbage, false,
         "Cannot read the sets (table PRESET_SETS of '" + garbage + "'): file is not a database"},
        {"not a database, written", garbage, true,
         "Cannot lock the preset database for writing (table PRESET_SETS of '" + garbage +
             "'): file is not a database"},
        {"missing, written", missing, true,
         "The preset database '" + missing +
             "' does not exist; the sets are kept beside its PRESET_DEFS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            auto store = openSetStore(c.path);
            if (c.write)
                store->save(makeSet("A1", "x", 1, ""), false);
            else
                store->list("A1");
            FAIL() << "no failure";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), kSetError);
            EXPECT_EQ(e.description(), c.message);
        }
    }
    EXPECT_TRUE(openSetStore(missing)->list("A1").empty()) << "reading a missing file is empty";
    EXPECT_FALSE(std::filesystem::exists(missing)) << "the store made the file";

    // Another program holds the write lock: the wait is bounded and said.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        openSetStore(path_, 50)->save(makeSet("A1", "x", 1, ""), false);
        ADD_FAILURE() << "no failure while locked";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kSetError);
        EXPECT_EQ(e.description(),
                  "Cannot lock the preset database for writing (table "
                  "PRESET_SETS of '" +
                      path_ + "'): database is locked");
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);

    // A refused name rolls its transaction back: the same store saves again,
    // and another connection can still take the write lock.
    auto store = openSetStore(path_);
    store->save(makeSet("A1", "PE 80", 1, ""), false);
    EXPECT_THROW(store->save(makeSet("A1", "PE 80", 2, ""), false), VbError);
    EXPECT_NO_THROW(store->save(makeSet("A1", "PE 90", 3, ""), false));
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    EXPECT_EQ(openSetStore(path_)->list("A1").size(), 2u);
}

TEST_F(SetStoreTest, ANameThatLooksLikeSqlIsStoredAsText) {
    auto store = openSetStore(path_);
    const std::string evil = "x'); DROP TABLE PRESET_DEFS; --";
    store->save(makeSet("A1", evil, 1, "2026-01-01T00:00:00.000Z"), false);
    EXPECT_EQ(store->find("A1", evil)->name, evil);
    EXPECT_NO_THROW(dumpTable(path_));  // PRESET_DEFS is still there
}

TEST_F(SetStoreTest, SaveAllIsAllOrNothing) {
    auto store = openSetStore(path_);
    store->save(makeSet("A1", "kept", 1, "2026-01-01T00:00:00.000Z"), false);
    // A database that refuses the third row: nothing of the batch lands.
    execSql(path_,
            "CREATE TABLE IF NOT EXISTS PRESET_SETS (id INTEGER PRIMARY KEY);"
            "CREATE TRIGGER no_bad BEFORE INSERT ON PRESET_SETS WHEN NEW.name = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::vector<PresetSet> batch = {makeSet("A1", "one", 1, "2026-01-02T00:00:00.000Z"),
                                    makeSet("A1", "kept", 5, "2026-01-02T00:00:00.000Z"),
                                    makeSet("A1", "bad", 1, "2026-01-02T00:00:00.000Z")};
    EXPECT_THROW(openSetStore(path_)->saveAll(batch), VbError);
    auto fresh = openSetStore(path_);
    EXPECT_FALSE(fresh->find("A1", "one"));
    EXPECT_EQ(fresh->find("A1", "kept")->words[0], 1);
}

TEST(SetStoreFiles, AJetFileIsReadOnlyAndAMissingFileListsNothingAndRefusesToSave) {
    TempDir dir;
    auto jet = openSetStore(std::string(MIROVANDEL_JET_DIR) + "/testV1997.mdb");
    EXPECT_TRUE(jet->list("A1").empty());
    try {
        jet->save(makeSet("A1", "x", 1, ""), false);
        FAIL() << "a Jet file took a set";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kSetReadOnly);
        EXPECT_NE(e.description().find("mirovandel-import-mdb"), std::string::npos);
    }
    auto missing = openSetStore(dir / "none.mdb");
    EXPECT_TRUE(missing->list("A1").empty());
    EXPECT_THROW(missing->save(makeSet("A1", "x", 1, ""), false), VbError);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.mdb")) << "a missing database was made";
}

// ---- levels and comparison ----

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::string kPage2 = "Ch1.A1_T_vorein<.mA1_vorein_2>";

TEST(LineLevelsTest, FoundTheWayTheControlFindsALinesDefinition) {
    TempDir dir;
    const std::string db = dir / "p.mdb";
    makeDatabase(
        db, std::string(kPresetSchema) + "INSERT INTO PRESET_DEFS VALUES (1, 'A1', '" + kPage1 +
                "', 0, 0, 1, 0, 1, 3, '');"
                // the later row of a bit wins
                "INSERT INTO PRESET_DEFS VALUES (2, 'A1', '" +
                kPage1 +
                "', 1, 0, 1, 0, 1, 1, '');"
                "INSERT INTO PRESET_DEFS VALUES (3, 'A1', '" +
                kPage1 +
                "', 1, 0, 1, 0, 1, 4, '');"
                // other letter case of machine or variable: not this line's
                "INSERT INTO PRESET_DEFS VALUES (4, 'a1', '" +
                kPage1 +
                "', 2, 0, 1, 0, 1, 9, '');"
                "INSERT INTO PRESET_DEFS VALUES (5, 'A1', 'ch1.A1_T_vorein<.mA1_vorein_1>',"
                " 3, 0, 1, 0, 1, 9, '');"
                // a level that cannot be read, and a bit beyond the page
                "INSERT INTO PRESET_DEFS VALUES (6, 'A1', '" +
                kPage2 +
                "', 4, 0, 1, 0, 1, NULL, '');"
                "INSERT INTO PRESET_DEFS VALUES (7, 'A1', '" +
                kPage2 +
                "', 16, 0, 1, 0, 1, 9, '');"
                // 2.5 rounds to even, as the control converts
                "INSERT INTO PRESET_DEFS VALUES (8, 'A1', '" +
                kPage2 + "', 5, 0, 1, 0, 1, 2.5, '');");
    FileDatabaseEngine engine;
    const LineLevels l = readLineLevels(engine, db, "A1");
    EXPECT_EQ(l.at(1, 1), std::optional<std::int16_t>(3));
    EXPECT_EQ(l.at(1, 2), std::optional<std::int16_t>(4));
    EXPECT_EQ(l.at(1, 3), std::optional<std::int16_t>(0));
    EXPECT_EQ(l.at(1, 4), std::optional<std::int16_t>(0));
    EXPECT_EQ(l.at(2, 5), std::nullopt);
    EXPECT_EQ(l.at(2, 6), std::optional<std::int16_t>(2));
    EXPECT_EQ(l.at(3, 1), std::optional<std::int16_t>(0));
}

TEST(CompareTest, ListsEveryDifferingLineWithItsPermissionAndLoadsOnlyThePermittedOnes) {
    PresetSet set;
    set.machineType = "A1";
    set.name = "s";
    // page 1: lines 1 and 2 on; page 2: line 16 on and bit 20 (no line);
    // page 4 differs but the machine has three pages.
    set.words = {0x3, static_cast<std::int32_t>(0x8000 | 0x100000), 0, 0x1};
    MachineWords now;
    now.words = {std::int32_t{0x4}, std::int32_t{0}, std::int32_t{0}, std::int32_t{0}};
    LineLevels levels;
    for (auto& p : levels.pass) p = std::int16_t{0};
    levels.pass[0] = std::int16_t{3};     // page 1 line 1 above level 2
    levels.pass[16 + 15] = std::nullopt;  // page 2 line 16 unreadable
    const Comparison c = compareSet(set, now, levels, 2, 3, [](int p, int i) {
        return "L" + std::to_string(p) + "." + std::to_string(i);
    });
    ASSERT_TRUE(c.complete);
    struct Want {
        int page, line;
        bool current, wanted, permitted;
    };
    const std::vector<Want> want = {{1, 1, false, true, false},
                                    {1, 2, false, true, true},
                                    {1, 3, true, false, true},
                                    {2, 16, false, true, false}};
    ASSERT_EQ(c.lines.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(c.lines[k].page, want[k].page);
        EXPECT_EQ(c.lines[k].line, want[k].line);
        EXPECT_EQ(c.lines[k].current, want[k].current);
        EXPECT_EQ(c.lines[k].wanted, want[k].wanted);
        EXPECT_EQ(c.lines[k].permitted, want[k].permitted);
        EXPECT_EQ(c.lines[k].label,
                  "L" + std::to_string(want[k].page) + "." + std::to_string(want[k].line));
    }
    EXPECT_EQ(c.lockedCount(), 2);
    // Line 1 keeps the machine's 0, line 2 comes, line 3 goes; the high bit
    // and page 4 stay the machine's.
    EXPECT_EQ(c.result, (std::array<std::int32_t, 4>{0x2, 0, 0, 0}));
}

TEST(CompareTest, AWordThatCannotBeReadMakesTheComparisonIncomplete) {
    PresetSet set;
    MachineWords now;
    now.words = {std::int32_t{1}, std::nullopt, std::int32_t{0}, std::int32_t{0}};
    now.errors[1] = "gone";
    LineLevels levels;
    const Comparison c = compareSet(set, now, levels, 5, 4, nullptr);
    EXPECT_FALSE(c.complete);
    EXPECT_NE(c.error.find("page 2: gone"), std::string::npos) << c.error;
}

// ---- load ----

// The controller refuses writes of the names in `refused` (reads work).
class RefusingServer final : public VariableServer {
  public:
    Variant GetValue(const std::string& name) override { return inner.GetValue(name); }
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override {
        inner.GetValues(names, out);
    }
    std::int16_t SetValue(const std::string& name, const Variant& value) override {
        order.push_back(name);
        if (refused.count(name)) throw VbError(kServiceError + 7, "refused " + name, "test");
        return inner.SetValue(name, value);
    }
    MemoryVariableServer inner{nullptr};
    std::set<std::string> refused;
    std::vector<std::string> order;
};

struct LoadFixture {
    LoadFixture() {
        for (int p = 1; p <= 4; ++p)
            vars.inner.values[contract::pageWord("A1", p)] = Variant(p * 0x10);
        vars.inner.values[contract::changeFlag("A1")] = Variant(std::int16_t{0});
        set.machineType = "A1";
        set.name = "PE 80";
        set.words = {0x11, 0x21, 0x31, 0x41};
        for (auto& p : levels.pass) p = std::int16_t{0};
    }
    Comparison compare() {
        return compareSet(set, readMachineWords(vars, "A1"), levels, 5, 4, nullptr);
    }
    std::vector<HistoryEntry> history() { return outcomeRows(recorder->history().list({})); }

    TempDir dir;
    RefusingServer vars;
    PresetSet set;
    LineLevels levels;
    std::shared_ptr<HostNotices> notices = std::make_shared<HostNotices>();
    std::vector<std::string> reports;
    std::shared_ptr<HistoryRecorder> recorder = std::make_shared<HistoryRecorder>(
        std::make_shared<SqliteHistoryStore>(
            std::make_shared<ChangeHistory>(dir / "log/history.sqlite")),
        [this](const VbError& e, const std::string& p) {
            reports.push_back(p + ": " + e.description());
        },
        notices);
};

TEST(LoadTest, WritesEveryWordThenTheFlagAndRecordsOneActionNamingTheSet) {
    LoadFixture f;
    const LoadReport r = writeSet(f.vars, f.recorder.get(), f.set, f.compare());
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.flagWritten);
    EXPECT_EQ(f.vars.order,
              (std::vector<std::string>{contract::pageWord("A1", 1), contract::pageWord("A1", 2),
                                        contract::pageWord("A1", 3), contract::pageWord("A1", 4),
                                        contract::changeFlag("A1")}));
    EXPECT_EQ(f.vars.inner.values[contract::pageWord("A1", 3)], Variant(std::int32_t{0x31}));
    EXPECT_TRUE(f.notices->take().empty());

    auto rows = f.history();  // newest first
    ASSERT_EQ(rows.size(), 6u);
    std::reverse(rows.begin(), rows.end());
    EXPECT_EQ(rows[0].kind, kKindSetLoaded);
    EXPECT_EQ(rows[0].variable, "PE 80");
    EXPECT_EQ(rows[0].outcome, kWritten);
    for (int p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        const HistoryEntry& w = rows[static_cast<std::size_t>(p)];
        EXPECT_EQ(w.action, rows[0].action);
        EXPECT_EQ(w.kind, kKindWord);
        EXPECT_EQ(w.variable, contract::pageWord("A1", p));
        EXPECT_EQ(w.oldValue, p * 0x10);
        EXPECT_EQ(w.newValue, p * 0x10 + 1);
        EXPECT_EQ(w.readBack, p * 0x10 + 1);
        EXPECT_EQ(w.linesOn, "1");
    }
    EXPECT_EQ(rows[5].kind, kKindFlag);
    EXPECT_EQ(rows[5].outcome, kWritten);
}

// A load is an OK: a refused word stops it, the words before it are written
// back, the flag is not sent.
TEST(LoadTest, ARefusedSecondWordWritesTheFirstBackAndSendsNoFlag) {
    LoadFixture f;
    f.vars.refused.insert(contract::pageWord("A1", 2));
    const LoadReport r = writeSet(f.vars, f.recorder.get(), f.set, f.compare());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.outcome, OkOutcome::NotSent);
    EXPECT_FALSE(r.flagWritten);
    EXPECT_EQ(f.vars.order,
              (std::vector<std::string>{contract::pageWord("A1", 1), contract::pageWord("A1", 2),
                                        contract::pageWord("A1", 1)}));
    for (int p = 1; p <= 4; ++p)
        EXPECT_EQ(f.vars.inner.values[contract::pageWord("A1", p)], Variant(p * 0x10)) << p;
    EXPECT_EQ(f.vars.inner.values[contract::changeFlag("A1")], Variant(std::int16_t{0}));
    EXPECT_NE(r.message.find("the machine holds what it held before"), std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find("refused " + contract::pageWord("A1", 2)), std::string::npos)
        << r.message;
    ASSERT_EQ(f.notices->shown().size(), 1u);
    EXPECT_EQ(f.notices->shown()[0].key, "Notice.SetLoadFailed");
    ASSERT_EQ(f.reports.size(), 1u);

    auto rows = f.history();
    std::reverse(rows.begin(), rows.end());
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].kind, kKindSetLoaded);
    EXPECT_EQ(rows[0].outcome, kFailed);
    EXPECT_EQ(rows[1].outcome, "written back");
    EXPECT_EQ(rows[2].outcome, kFailed);
    EXPECT_NE(rows[2].detail.find("refused " + contract::pageWord("A1", 2)), std::string::npos);
    EXPECT_EQ(rows[3].outcome, "not sent");
    EXPECT_EQ(rows[5].kind, kKindFlag);
    EXPECT_EQ(rows[5].outcome, "not sent");
}

TEST(LoadTest, AReadBackThatDiffersIsAMismatchInHistoryAndNotice) {
    LoadFixture f;
    // Another writer puts page 3 back between the write and the read-back:
    // simulated by a server that loses that word.
    Comparison c = f.compare();
    struct Losing final : VariableServer {
        explicit Losing(RefusingServer& server) : s(server) {}
        Variant GetValue(const std::string& n) override { return s.GetValue(n); }
        void GetValues(std::span<const std::string> n, std::span<ReadResult> o) override {
            s.GetValues(n, o);
        }
        std::int16_t SetValue(const std::string& n, const Variant& v) override {
            return s.SetValue(n, n == contract::pageWord("A1", 3) ? Variant(std::int32_t{0}) : v);
        }
        RefusingServer& s;
    } losing(f.vars);
    const LoadReport r = writeSet(losing, f.recorder.get(), f.set, c);
    EXPECT_TRUE(r.flagWritten);
    EXPECT_EQ(r.outcome, OkOutcome::Sent);
    ASSERT_EQ(f.notices->shown().size(), 1u);
    EXPECT_EQ(f.notices->shown()[0].key, "Notice.ReadBackMismatch");
    EXPECT_NE(f.notices->shown()[0].detail.find("holds 0x00000000 after 0x00000031"),
              std::string::npos);
    auto rows = f.history();
    std::reverse(rows.begin(), rows.end());
    EXPECT_EQ(rows[3].outcome, kMismatch);
}

TEST(LoadTest, AMachineWordThatCannotBeReadWritesNothing) {
    LoadFixture f;
    f.vars.inner.failing.insert(contract::pageWord("A1", 4));
    const LoadReport r = writeSet(f.vars, f.recorder.get(), f.set, f.compare());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(f.vars.order.empty());
    const auto rows = f.history();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().kind, kKindSetLoaded);
    EXPECT_EQ(rows.back().outcome, kFailed);
    for (const auto& row : rows) {
        EXPECT_NE(row.outcome, kWritten) << row.variable;
        EXPECT_NE(row.outcome, kSent) << row.variable;
    }
}

}  // namespace
}  // namespace mirovandel::testing
