#include "service/preset_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "adapters/sqlite_database.hpp"
#include "host/text.hpp"
#include "support/sqlite_files.hpp"

namespace mirovandel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kName = "Mirovandel\\Mirovandel.mdb";
const std::string kP1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::string kP2 = "Ch1.A1_T_vorein<.mA1_vorein_2>";

std::string row(int id, const char* type, const std::string& var, int bit, double max = 10) {
    auto text = [](const char* s) { return s ? "'" + std::string(s) + "'" : std::string("NULL"); };
    return "INSERT INTO PRESET_DEFS VALUES (" + std::to_string(id) + ", " + text(type) + ", " +
           (var == "NULL" ? var : "'" + var + "'") + ", " + std::to_string(bit) + ", 0, 100, 1, " +
           std::to_string(max) + ", 2, 'keep " + std::to_string(id) + "');\n";
}

class PresetTableTest : public ::testing::Test {
  protected:
    PresetTableTest() : fx(dir.path()) {
        useSqlite(fx, 300);
        file = dir.path() + "/Mirovandel/Mirovandel.mdb";
    }
    Runtime& rt() { return *fx.runtime; }
    std::vector<long long> takenRowids() {
        std::vector<long long> ids;
        for (int p = 1; p <= rt().presets().PresetDefAnzahl; ++p)
            ids.push_back(rowidOf(rt().presets().PresetDefTable[p].Bookmark));
        return ids;
    }
    std::vector<Report> reportsOf(const std::string& procedure) {
        std::vector<Report> out;
        for (const auto& r : fx.reporterLog.reports)
            if (r.procedure == procedure) out.push_back(r);
        return out;
    }

    TempDir dir;
    Fixture fx;
    std::string file;
};

TEST_F(PresetTableTest, SelectionByMachineAndPageVariable) {
    makeDatabase(file, std::string(kPresetSchema) + row(1, "A1", kP1, 0) + row(2, "A1", kP2, 0) +
                           row(3, "B2", kP1, 0) + row(4, "A1", kP1, 1) + row(5, "a1", kP1, 2) +
                           row(6, nullptr, kP1, 3) + row(7, "A1", "NULL", 4) +
                           row(8, "A1", "ch1.a1_t_vorein<.ma1_vorein_1>", 5) +
                           row(9, "A1", "Alle", 6) + row(10, "A1 ", kP1, 7));
    struct Case {
        std::string machine, var;
        std::vector<long long> rows;
    } cases[] = {
        {"A1", kP1, {1, 4}},
        {"A1", kP2, {2}},
        {"A1", "alle", {1, 2, 4, 7, 8, 9}},  // a null var_name only with "alle"
        {"A1", "Alle", {9}},                 // an ordinary name with a capital
        {"a1", kP1, {5}},                    // letter case of the machine counts
        {"A1", "ch1.a1_t_vorein<.ma1_vorein_1>", {8}},
        {"B2", "alle", {3}},
        {"C3", "alle", {}},
        {"", "alle", {}},  // a null machine_type is never taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine + " / " + c.var);
        const std::int16_t n = MService::INI_Datenbank_Einlesen(rt(), kName, c.machine, c.var);
        EXPECT_EQ(n, static_cast<std::int16_t>(c.rows.size()));
        EXPECT_EQ(rt().presets().PresetDefAnzahl, n);
        EXPECT_EQ(takenRowids(), c.rows);
    }
    // Only the null var_name that "alle" took failed to convert.
    ASSERT_EQ(fx.reporterLog.reports.size(), 1u);
    EXPECT_EQ(fx.reporterLog.reports[0].number, kInvalidUseOfNull);
    EXPECT_TRUE(fx.messages.texts.empty());
}

TEST_F(PresetTableTest, FieldsAreConvertedAndAFailedOneKeepsTheSlotsValue) {
    makeDatabase(
        file, std::string(kPresetSchema) +
                  "INSERT INTO PRESET_DEFS VALUES (1, 'A1', 'v', 2.5, -1, 99, '12.5', 50, 3.5, '');"
                  "INSERT INTO PRESET_DEFS VALUES (2, 'A1', 'v', 7, NULL, 'x', 1, 2, -32769, '');"
                  "INSERT INTO PRESET_DEFS VALUES (3, 'A1', NULL, 1, 0, 1, 0, 1, 0, '');"
                  "INSERT INTO PRESET_DEFS VALUES (4, 'A1', 'v', 1e300, 0, 1, 0, 1, 0, '');"
                  "INSERT INTO PRESET_DEFS VALUES (5, 'A1', 'v', NULL, 0, 1, 0, 1, 0, '');"
                  "INSERT INTO PRESET_DEFS VALUES (6, 'A1', 'v', 70000, 0, 1, 0, 1, 0, '');"
                  "INSERT INTO PRESET_DEFS VALUES (7, 'A1', 'v', 15, 0, 1, 0, 1, 0, '');");
    PresetDef old;
    old.var_name = "old";
    old.offset_or_bitno = 11;
    old.abs_min = -7;
    old.abs_max = 7;
    old.Min = -3;
    old.Max = 3;
    old.Pass = 9;
    for (int p = 1; p <= 7; ++p) rt().presets().PresetDefTable[p] = old;

    // Rows without a bit number take no part: the count holds only the others.
    ASSERT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "A1", "alle"), 4);
    EXPECT_EQ(takenRowids(), (std::vector<long long>{1, 2, 3, 7}));
    const auto& t = rt().presets().PresetDefTable;
    // Rounding halves to even: 2.5 gives 2, 3.5 gives 4; numeric text is a number.
    EXPECT_EQ(t[1].offset_or_bitno, 2);
    EXPECT_EQ(t[1].Pass, 4);
    EXPECT_EQ(t[1].Min, 12.5);
    EXPECT_EQ(t[1].abs_min, -1);
    EXPECT_EQ(t[1].var_name, "v");
    // Overflow, Null and a text that is no number fail field by field.
    EXPECT_EQ(t[2].offset_or_bitno, 7);
    EXPECT_EQ(t[2].abs_min, -7);
    EXPECT_EQ(t[2].abs_max, 7);
    EXPECT_EQ(t[2].Pass, 9);
    EXPECT_EQ(t[2].Min, 1);
    EXPECT_EQ(t[2].Max, 2);
    EXPECT_EQ(t[3].var_name, "old");
    EXPECT_EQ(t[4].offset_or_bitno, 15);
    std::vector<double> numbers;
    std::vector<std::string> leftOut;
    for (const auto& r : reportsOf("INI_Datenbank_Einlesen")) {
        numbers.push_back(r.number);
        if (r.description.find("takes no part") != std::string::npos)
            leftOut.push_back(r.description);
    }
    EXPECT_THAT(numbers, ElementsAre(kTypeMismatch, kInvalidUseOfNull, kOverflow, kInvalidUseOfNull,
                                     kOverflow, kInvalidUseOfNull, kOverflow));
    EXPECT_EQ(fx.reporterLog.reports.size(), numbers.size());
    ASSERT_EQ(leftOut.size(), 3u);
    EXPECT_THAT(leftOut[0], HasSubstr("offset_or_bitno of a row for machine 'A1' in '" + file));
}

// A row left out for its bit number leaves nothing in the slot for the next
// row's unreadable fields: they keep what the slot held before.
TEST_F(PresetTableTest, ARowThatTakesNoPartLeavesTheSlotAsItWas) {
    makeDatabase(
        file, std::string(kPresetSchema) +
                  "INSERT INTO PRESET_DEFS VALUES (1, 'A1', 'v', 40000, -5, 50, 1, 2, 9, '');"
                  "INSERT INTO PRESET_DEFS VALUES (2, 'A1', 'v', 5, NULL, 60, NULL, 3, 99999, '');"
                  "INSERT INTO PRESET_DEFS VALUES (3, 'A1', 'w', NULL, -1, 1, 0, 1, 4, '');");
    PresetDef held;
    held.var_name = "held";
    held.abs_min = -7;
    held.Min = -3;
    held.Pass = 6;
    struct Case {
        const char* what;
        PresetDef before;
    } cases[] = {{"a fresh slot", PresetDef{}}, {"a slot of an earlier reading", held}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rt().presets().PresetDefTable[1] = c.before;
        rt().presets().PresetDefTable[2] = c.before;
        ASSERT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "A1", "alle"), 1);
        const auto& t = rt().presets().PresetDefTable;
        EXPECT_EQ(rowidOf(t[1].Bookmark), 2);
        EXPECT_EQ(t[1].offset_or_bitno, 5);
        EXPECT_EQ(t[1].abs_max, 60);
        EXPECT_EQ(t[1].Max, 3);
        EXPECT_EQ(t[1].Pass, c.before.Pass);
        EXPECT_EQ(t[1].abs_min, c.before.abs_min);
        EXPECT_EQ(t[1].Min, c.before.Min);
        // The last row was left out too: its slot is as it was, name and all.
        EXPECT_EQ(t[2], c.before);
    }
}

TEST_F(PresetTableTest, MoreThanAThousandRowsKeepTheFirstThousandWithOneReport) {
    std::string sql = std::string(kPresetSchema) + "BEGIN;";
    for (int id = 1; id <= 1003; ++id) sql += row(id, "A1", kP1, id % 16);
    makeDatabase(file, sql + "COMMIT;");
    EXPECT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "A1", kP1), 1000);
    EXPECT_EQ(rt().presets().PresetDefAnzahl, 1000);
    EXPECT_EQ(rowidOf(rt().presets().PresetDefTable[1000].Bookmark), 1000);
    const auto reports = reportsOf("INI_Datenbank_Einlesen");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0].description, HasSubstr("3 further rows"));
}

TEST_F(PresetTableTest, WhatCannotBeOpenedEndsTheRoutineWithNoDefinitions) {
    makeDatabase(file, std::string(kPresetSchema) + row(1, "A1", kP1, 0));
    ASSERT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "A1", kP1), 1);
    struct Case {
        std::string name;
        const char* setup;
        std::vector<std::string> messages;
    } cases[] = {
        {"Mirovandel\\Missing.mdb",
         nullptr,
         {"File '" + dir.path() + "/Mirovandel/Missing.mdb' can not be loaded !"}},
        {kName, "DROP TABLE PRESET_DEFS; CREATE TABLE other (x);", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setup) execSql(file, c.setup);
        fx.reporterLog.reports.clear();
        fx.messages.texts.clear();
        EXPECT_EQ(MService::INI_Datenbank_Einlesen(rt(), c.name, "A1", kP1), 0);
        EXPECT_EQ(rt().presets().PresetDefAnzahl, 0);
        EXPECT_EQ(fx.messages.texts, c.messages);
        EXPECT_EQ(fx.procedures(), std::vector<std::string>{"INI_Datenbank_Einlesen"});
        rt().presets().PresetDefAnzahl = 1;
        fx.reporterLog.reports.clear();
        MService::INI_Datenbank_Schreiben(rt(), c.name, "alle");
        EXPECT_EQ(fx.procedures(), std::vector<std::string>{"INI_Datenbank_Schreiben"});
    }
}

TEST(LetterCaseTest, PresetLookUpAndIniReaderFoldTheSameLetters) {
    Fixture fx;
    // Latin-1, the four further Windows-1252 letters, and what stays apart.
    struct Case {
        std::string stored, asked;
        bool same;
    } cases[] = {
        {"Ch1.ÄÖÜ_x", "ch1.äöü_X", true},
        {"Þ_À", "þ_à", true},
        {"Š1", "š1", true},
        {"Œ1", "œ1", true},
        {"Ž1", "ž1", true},
        {"Ÿ1", "ÿ1", true},
        {"ß", "SS", false},
        {"×", "÷", false},
        {"µ", "Μ", false},
        {"A1", "A1 ", false},
        {"\xC3", "\xE3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + " / " + c.asked);
        fx.runtime->presets().PresetDefTable[1].var_name = c.stored;
        fx.runtime->presets().PresetDefTable[1].offset_or_bitno = 4;
        fx.runtime->presets().PresetDefAnzahl = 1;
        EXPECT_EQ(MService::INI_Daten_Lesen(*fx.runtime, c.asked, 4), c.same ? 1 : -1);
        EXPECT_EQ(equalsNoCase(c.stored, c.asked), c.same);
        EXPECT_EQ(equalsNoCase(c.asked, c.stored), c.same);
    }
}

TEST_F(PresetTableTest, LookUpIgnoresLetterCaseAndTheLastMatchWins) {
    EXPECT_EQ(MService::INI_Daten_Lesen(rt(), kP1, 0), -1);  // empty table
    makeDatabase(file, std::string(kPresetSchema) + row(1, "A1", kP1, 0) + row(2, "A1", kP1, 3) +
                           row(3, "A1", kP1, 3) + row(4, "A1", kP2, 5) + row(5, "A1", kP1, 6) +
                           row(6, "A1", kP1, 7) + row(7, "A1", kP1, 8) + row(8, "A1", kP1, 9));
    ASSERT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "A1", "alle"), 8);
    EXPECT_EQ(MService::INI_Daten_Lesen(rt(), kP1, 3), 3);
    EXPECT_EQ(MService::INI_Daten_Lesen(rt(), "CH1.A1_T_VOREIN<.MA1_VOREIN_2>", 5), 4);
    EXPECT_EQ(MService::INI_Daten_Lesen(rt(), kP1, 5), -1);
    // A shorter reading leaves the older slots in place but out of reach.
    execSql(file, "DELETE FROM PRESET_DEFS WHERE id > 5");
    ASSERT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "A1", "alle"), 5);
    EXPECT_EQ(rowidOf(rt().presets().PresetDefTable[8].Bookmark), 8);
    EXPECT_EQ(MService::INI_Daten_Lesen(rt(), kP1, 9), -1);
    EXPECT_EQ(MService::INI_Daten_Lesen(rt(), kP1, 6), 5);
}

// A page of machine A1 among rows of other machines and pages, changed in
// every writable field.
class WriteBackTest : public PresetTableTest {
  protected:
    static std::string pageRows() {
        std::string sql;
        for (int id = 1; id <= 12; ++id)
            sql += row(id, id % 3 == 0 ? "B2" : "A1", id % 4 == 0 ? kP2 : kP1, id);
        return sql;
    }
    // The file's tables; an index on machine_type lets the reading select by it.
    virtual std::string schema() const { return kPresetSchema; }
    void SetUp() override {
        makeDatabase(file, schema() + pageRows());
        before = dumpTable(file);
        ASSERT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "A1", kP1), 6);  // 1 2 5 7 10 11
        edit();
    }
    // The operator's changes of every writable field of every slot, and the
    // file they make.
    void edit() {
        expected = before;
        for (int p = 1; p <= rt().presets().PresetDefAnzahl; ++p) {
            PresetDef& d = rt().presets().PresetDefTable[p];
            d.abs_max += 1000;
            d.abs_min -= 0.5;
            d.offset_or_bitno = static_cast<std::int16_t>(20 + p);
            d.Max = 50.25;
            d.Min = p;
            d.Pass = 5;
            d.var_name = "never written";
            auto& r = expected[rowidOf(d.Bookmark)];
            r["abs_max"] = "real:1100.0";
            r["abs_min"] = "real:-0.5";
            r["offset_or_bitno"] = "integer:" + std::to_string(20 + p);
            r["Max"] = "real:50.25";
            r["Min"] = "real:" + std::to_string(p) + ".0";
            r["Pass"] = "integer:5";
        }
    }
    Dump before, expected;
};

TEST_F(WriteBackTest, WritesTheSixColumnsOfExactlyTheRowsRead) {
    MService::INI_Datenbank_Schreiben(rt(), kName, "alle");
    EXPECT_TRUE(fx.reporterLog.reports.empty());
    EXPECT_EQ(dumpTable(file), expected);
    EXPECT_EQ(integrityCheck(file), "ok");
}

// The rows read by the index are written back by their bookmarks like those
// of a reading of every row, on the same kept connection, and read again.
class IndexedWriteBackTest : public WriteBackTest {
  protected:
    std::string schema() const override {
        return std::string(kPresetSchema) + "CREATE INDEX m ON PRESET_DEFS(machine_type);";
    }
};

TEST_F(IndexedWriteBackTest, WritesTheRowsReadByTheIndexAndReadsThemAgain) {
    MService::INI_Datenbank_Schreiben(rt(), kName, "alle");
    EXPECT_TRUE(fx.reporterLog.reports.empty());
    EXPECT_EQ(dumpTable(file), expected);
    ASSERT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "A1", kP1), 6);
    EXPECT_EQ(takenRowids(), (std::vector<long long>{1, 2, 5, 7, 10, 11}));
    for (int p = 1; p <= 6; ++p) EXPECT_EQ(rt().presets().PresetDefTable[p].Max, 50.25);
    EXPECT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "B2", "alle"), 4);
    EXPECT_EQ(takenRowids(), (std::vector<long long>{3, 6, 9, 12}));
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST_F(WriteBackTest, ANamedVariableWritesOnlyItsDefinitionsInAnyLetterCase) {
    rt().presets().PresetDefTable[2].var_name = "OTHER";
    for (const auto& [id, r] : expected)
        if (id != rowidOf(rt().presets().PresetDefTable[2].Bookmark)) expected[id] = before[id];
    MService::INI_Datenbank_Schreiben(rt(), kName, "other");
    EXPECT_EQ(dumpTable(file), expected);
}

TEST_F(WriteBackTest, AFailureInTheMiddleLeavesEveryRowAsItWas) {
    const std::string third = std::to_string(rowidOf(rt().presets().PresetDefTable[3].Bookmark));
    std::string checked = kPresetSchema;
    checked.replace(checked.find("Min REAL"), 8, "Min REAL CHECK (Min <= 2)");  // slot 3 sets 3
    struct Case {
        std::string name, schema, trigger, mentions;
    } cases[] = {
        {"trigger aborts", kPresetSchema,
         "CREATE TRIGGER t BEFORE UPDATE ON PRESET_DEFS WHEN OLD.id = " + third +
             " BEGIN SELECT RAISE(ABORT, 'row locked'); END;",
         "row locked"},
        {"trigger rolls back", kPresetSchema,
         "CREATE TRIGGER t BEFORE UPDATE ON PRESET_DEFS WHEN OLD.id = " + third +
             " BEGIN SELECT RAISE(ROLLBACK, 'row locked'); END;",
         "row locked"},
        {"check constraint", checked, "", "CHECK constraint failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeDatabase(file, c.schema + pageRows() + c.trigger);
        ASSERT_EQ(dumpTable(file), before);
        fx.reporterLog.reports.clear();
        MService::INI_Datenbank_Schreiben(rt(), kName, "alle");
        EXPECT_EQ(dumpTable(file), before);
        EXPECT_EQ(integrityCheck(file), "ok");
        const auto reports = reportsOf("INI_Datenbank_Schreiben");
        ASSERT_GE(reports.size(), 2u);
        EXPECT_THAT(reports.front().description, HasSubstr(c.mentions));
        EXPECT_THAT(reports.front().description, HasSubstr("rowid " + third));
        EXPECT_THAT(reports.back().description, HasSubstr("Nothing was written"));
        EXPECT_THAT(reports.back().description, HasSubstr(file));
        EXPECT_EQ(reports.back().source, "Mirovandel");
        // The table holds what the file holds: a save of nothing changed
        // writes nothing, not the refused values.
        for (int p = 1; p <= rt().presets().PresetDefAnzahl; ++p) {
            const PresetDef& d = rt().presets().PresetDefTable[p];
            EXPECT_EQ(d.Max, 10);
            EXPECT_EQ(d.Min, 1);
            EXPECT_EQ(d.abs_max, 100);
            EXPECT_EQ(d.Pass, 2);
        }
        fx.reporterLog.reports.clear();
        MService::INI_Datenbank_Schreiben(rt(), kName, "alle");
        EXPECT_TRUE(fx.reporterLog.reports.empty());
        EXPECT_EQ(dumpTable(file), before);
        edit();
    }
    // Entered again, the same save goes through once the file lets it.
    makeDatabase(file, kPresetSchema + pageRows());
    fx.reporterLog.reports.clear();
    MService::INI_Datenbank_Schreiben(rt(), kName, "alle");
    EXPECT_TRUE(fx.reporterLog.reports.empty());
    EXPECT_EQ(dumpTable(file), expected);
}

TEST_F(WriteBackTest, AVanishedRowIsReportedAndTheOthersAreWritten) {
    const long long gone = rowidOf(rt().presets().PresetDefTable[2].Bookmark);
    execSql(file, "DELETE FROM PRESET_DEFS WHERE id = " + std::to_string(gone));
    expected.erase(gone);
    MService::INI_Datenbank_Schreiben(rt(), kName, "alle");
    EXPECT_EQ(dumpTable(file), expected);
    const auto reports = reportsOf("INI_Datenbank_Schreiben");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, kRowGone);
    EXPECT_THAT(reports[0].description, HasSubstr("rowid " + std::to_string(gone)));
}

// A second process that holds the database; it says when it has the lock
// and lets it go when told to or after holdMs.
class LockHolder {
  public:
    LockHolder(const std::string& file, const char* begin, int holdMs) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK)
                _exit(2);
            char c = 'L';
            if (write(ready[1], &c, 1) != 1) _exit(3);
            if (holdMs > 0)
                usleep(static_cast<useconds_t>(holdMs) * 1000);
            else if (read(release[0], &c, 1) < 0)
                _exit(4);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char c = 0;
        locked_ = read(ready[0], &c, 1) == 1 && c == 'L';
        close(ready[0]);
    }
    ~LockHolder() {
        close(release_);
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }
    bool locked() const { return locked_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

TEST_F(WriteBackTest, AnotherProcessHoldingTheDatabaseIsWaitedForThenReported) {
    using std::chrono::milliseconds;
    {
        LockHolder other(file, "BEGIN IMMEDIATE", 0);
        ASSERT_TRUE(other.locked());
        const auto start = std::chrono::steady_clock::now();
        MService::INI_Datenbank_Schreiben(rt(), kName, "alle");
        EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(290));
        const auto reports = reportsOf("INI_Datenbank_Schreiben");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].number, kDatabaseError + SQLITE_BUSY);
        EXPECT_THAT(reports[0].description, HasSubstr("in use by another program (waited 300 ms)"));
        EXPECT_THAT(reports[0].description, HasSubstr(file));
    }
    EXPECT_EQ(dumpTable(file), before);
    EXPECT_EQ(rt().presets().PresetDefTable[1].Max, 10);
    edit();

    const std::int16_t count = rt().presets().PresetDefAnzahl;
    fx.reporterLog.reports.clear();
    {
        LockHolder other(file, "BEGIN EXCLUSIVE", 0);
        ASSERT_TRUE(other.locked());
        EXPECT_EQ(MService::INI_Datenbank_Einlesen(rt(), kName, "A1", kP1), 0);
        const auto reports = reportsOf("INI_Datenbank_Einlesen");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].number, kDatabaseError + SQLITE_BUSY);
    }
    rt().presets().PresetDefAnzahl = count;

    // A reader elsewhere lets the writing begin but keeps it from committing.
    fx.reporterLog.reports.clear();
    {
        LockHolder other(file, "BEGIN; SELECT count(*) FROM PRESET_DEFS;", 0);
        ASSERT_TRUE(other.locked());
        MService::INI_Datenbank_Schreiben(rt(), kName, "alle");
        const auto reports = reportsOf("INI_Datenbank_Schreiben");
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].number, kDatabaseError + SQLITE_BUSY);
        EXPECT_THAT(reports[0].description, HasSubstr("commit"));
        EXPECT_THAT(reports[1].description, HasSubstr("Nothing was written"));
    }
    EXPECT_EQ(dumpTable(file), before);
    EXPECT_EQ(rt().presets().PresetDefTable[1].Max, 10);
    edit();

    // A lock let go within the wait is no failure.
    fx.reporterLog.reports.clear();
    {
        LockHolder other(file, "BEGIN EXCLUSIVE", 100);
        ASSERT_TRUE(other.locked());
        MService::INI_Datenbank_Schreiben(rt(), kName, "alle");
    }
    EXPECT_TRUE(fx.reporterLog.reports.empty());
    EXPECT_EQ(dumpTable(file), expected);
}

// The write-back of a thousand definitions, killed at random moments and
// right after it started writing, never leaves a damaged file or a part of
// the changes.
TEST(PresetTableCrashTest, AWriteBackKilledAnywhereLeavesAllOrNothing) {
    TempDir dir;
    Fixture fx(dir.path());
    useSqlite(fx);
    const std::string file = dir.path() + "/Mirovandel/Mirovandel.mdb";
    const std::string pristine = dir.path() + "/pristine.mdb";
    std::string sql = std::string(kPresetSchema) + "BEGIN;";
    for (int id = 1; id <= 3000; ++id) sql += row(id, id % 3 == 0 ? "A1" : "B2", kP1, id % 16);
    makeDatabase(pristine, sql + "COMMIT;");
    std::filesystem::create_directories(dir.path() + "/Mirovandel");
    std::filesystem::copy_file(pristine, file);
    ASSERT_EQ(MService::INI_Datenbank_Einlesen(*fx.runtime, kName, "A1", kP1), 1000);
    const Dump before = dumpTable(file);
    Dump after = before;
    for (int p = 1; p <= 1000; ++p) {
        PresetDef& d = fx.runtime->presets().PresetDefTable[p];
        d.Max = 7777;
        after[rowidOf(d.Bookmark)]["Max"] = "real:7777.0";
    }

    auto writeInChild = [&] {
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");  // never kill(-1)
        if (pid == 0) {
            MService::INI_Datenbank_Schreiben(*fx.runtime, kName, "alle");
            _exit(fx.reporterLog.reports.empty() ? 0 : 1);
        }
        return pid;
    };
    auto fresh = [&] {
        std::filesystem::remove(file + "-journal");
        std::filesystem::copy_file(pristine, file,
                                   std::filesystem::copy_options::overwrite_existing);
    };

    // How long an undisturbed write-back takes, at the most of three.
    std::chrono::microseconds full{0};
    for (int k = 0; k < 3; ++k) {
        fresh();
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        waitpid(writeInChild(), &status, 0);
        full = std::max(full, std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - start));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(dumpTable(file), after);
    }

    std::mt19937 random(4711);
    std::uniform_int_distribution<long> delay(0, full.count() * 6 / 5);
    int none = 0, all = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        fresh();
        int status = 0;
        const pid_t pid = writeInChild();
        bool reaped = false;
        if (round % 2 == 1) {
            // The seam: the journal appears with the first page written.
            while (!reaped && !std::filesystem::exists(file + "-journal"))
                reaped = waitpid(pid, &status, WNOHANG) == pid;
        }
        usleep(static_cast<useconds_t>(delay(random) / (round % 2 == 1 ? 4 : 1)));
        // Once reaped, the number may belong to another process.
        if (!reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_EQ(integrityCheck(file), "ok");
        const Dump now = dumpTable(file);
        EXPECT_TRUE(now == before || now == after);
        (now == before ? none : all) += 1;
    }
    std::printf("write-back %ld us; killed: %d left nothing, %d left everything\n",
                static_cast<long>(full.count()), none, all);
}

}  // namespace
}  // namespace mirovandel::testing

namespace mirovandel::testing {
namespace {

TEST(PresetTableMemoryTest, ARowThatCannotBeEditedTakesNoValues) {
    TempDir dir;
    Fixture fx(dir.path());
    dir.write("Mirovandel/Mirovandel.mdb", "");  // the name resolves only to a file
    MemoryTable& t = fx.databases[dir.path() + "/Mirovandel/Mirovandel.mdb"];
    for (int bit = 0; bit < 2; ++bit)
        t.rows.push_back({{"machine_type", Variant("A1")},
                          {"var_name", Variant(kP1)},
                          {"offset_or_bitno", Variant(static_cast<std::int16_t>(bit))},
                          {"abs_min", Variant(0.0)},
                          {"abs_max", Variant(100.0)},
                          {"Min", Variant(1.0)},
                          {"Max", Variant(50.0)},
                          {"Pass", Variant(std::int16_t{1})}});
    const auto before = t.rows;
    Runtime& rt = *fx.runtime;
    ASSERT_EQ(MService::INI_Datenbank_Einlesen(rt, kName, "A1", kP1), 2);
    rt.presets().PresetDefTable[1].Max = 60;
    rt.presets().PresetDefTable[1].Pass = 2;
    fx.rec.failOn.insert("Recordset.Edit");
    fx.rec.calls.clear();
    MService::INI_Datenbank_Schreiben(rt, kName, "alle");
    EXPECT_TRUE(fx.callsStartingWith("Recordset.SetField").empty());
    EXPECT_TRUE(fx.callsStartingWith("Recordset.Update").empty());
    ASSERT_EQ(fx.reporterLog.reports.size(), 2u);
    EXPECT_THAT(fx.reporterLog.reports[0].description, HasSubstr("Recordset.Edit failed"));
    EXPECT_THAT(fx.reporterLog.reports[1].description, HasSubstr("Nothing was written"));
    EXPECT_EQ(t.rows, before);
}

// The SQLite engine around which it counts the reading's steps; without the
// hint it is asked for every row, as an engine that has no index would be.
class SteppedEngine final : public DatabaseEngine {
  public:
    SteppedEngine(bool hint, long* steps) : hint_(hint), steps_(steps) {}
    std::unique_ptr<Database> OpenDatabase(const std::string& path) override {
        return std::make_unique<Db>(inner_.OpenDatabase(path), *this);
    }

  private:
    struct Rs final : Recordset {
        Rs(std::unique_ptr<Recordset> inner, long* counter)
            : in(std::move(inner)), steps(counter) {}
        bool IsEOF() override { return in->IsEOF(); }
        Variant Field(const std::string& c) override { return in->Field(c); }
        BookmarkData GetBookmark() override { return in->GetBookmark(); }
        void FieldInto(const std::string& c, Variant& v) override { in->FieldInto(c, v); }
        void GetBookmarkInto(BookmarkData& b) override { in->GetBookmarkInto(b); }
        void MoveNext() override {
            ++*steps;
            in->MoveNext();
        }
        void MoveTo(const BookmarkData& b) override { in->MoveTo(b); }
        void Edit() override { in->Edit(); }
        void SetField(const std::string& c, const Variant& v) override { in->SetField(c, v); }
        void Update() override { in->Update(); }
        void Close() override { in->Close(); }
        std::unique_ptr<Recordset> in;
        long* steps;
    };
    struct Db final : Database {
        Db(std::unique_ptr<Database> inner, SteppedEngine& engine)
            : in(std::move(inner)), e(engine) {}
        std::unique_ptr<Recordset> OpenRecordset(const std::string& q) override {
            return std::make_unique<Rs>(in->OpenRecordset(q), e.steps_);
        }
        std::unique_ptr<Recordset> OpenRecordsetWhere(const std::string& q, const std::string& c,
                                                      const std::string& v) override {
            if (!e.hint_) return OpenRecordset(q);
            return std::make_unique<Rs>(in->OpenRecordsetWhere(q, c, v), e.steps_);
        }
        void BeginTrans() override { in->BeginTrans(); }
        void CommitTrans() override { in->CommitTrans(); }
        void Rollback() override { in->Rollback(); }
        void Close() override { in->Close(); }
        std::unique_ptr<Database> in;
        SteppedEngine& e;
    };
    SqliteEngine inner_{300};
    bool hint_;
    long* steps_;
};

// What a reading leaves behind: the count, every slot taken (also the ones
// beyond the count, which a failed row may have written) and the reports.
struct Reading {
    std::int16_t count = 0;
    std::vector<PresetDef> slots;
    std::vector<std::pair<PresetDef, std::uint8_t>> asRead;
    std::vector<std::string> reports;
    long steps = 0;
};

Reading readWith(const std::string& base, bool hint, const std::string& machine,
                 const std::string& var) {
    Fixture fx(base);
    Reading r;
    HostServices s = fx.runtime->host();
    s.createDatabaseEngine = [hint, &r] { return std::make_unique<SteppedEngine>(hint, &r.steps); };
    fx.runtime = std::make_unique<Runtime>(std::move(s));
    r.count = MService::INI_Datenbank_Einlesen(*fx.runtime, kName, machine, var);
    const PresetState& p = fx.runtime->presets();
    for (std::size_t k = 1; k < p.PresetDefTable.size(); ++k) {
        r.slots.push_back(p.PresetDefTable[k]);
        r.asRead.emplace_back(p.PresetDefWieGelesen[k].Wert, p.PresetDefWieGelesen[k].Spalten);
    }
    for (const auto& e : fx.reporterLog.reports)
        r.reports.push_back(e.procedure + " " + std::to_string(e.number) + " " + e.description);
    return r;
}

// The rows an index on machine_type leaves out are only those the reading
// passes over anyway: whatever the table holds, the reading by the hint and
// the one over every row end alike, and the hint saves the steps over other
// machines' rows wherever it may be used.
TEST(PresetSelection, TheHintGivesWhatTheFullScanGives) {
    const std::string text = kPresetSchema;
    const auto schemaWith = [&](const std::string& type) {
        std::string s = text;
        s.replace(s.find("machine_type TEXT"), 17, "machine_type " + type);
        return s;
    };
    const std::string index = "CREATE INDEX pd_machine ON PRESET_DEFS(machine_type);";
    // Other machines between, in other letter case, with a trailing blank,
    // Null, empty, and rows that fail to convert.
    std::string mixed = "BEGIN;";
    for (int id = 1; id <= 60; ++id) {
        const char* types[] = {"A1", "B2", "a1", "A1 ", nullptr, "", " A1"};
        mixed += row(id, types[id % 7], id % 3 ? kP1 : kP2, id % 16, id);
    }
    mixed +=
        "INSERT INTO PRESET_DEFS VALUES (61, 'A1', 'v', 'x', 0, 1, 0, 1, 0, '');"
        "INSERT INTO PRESET_DEFS VALUES (62, 'A1', NULL, 3, 0, 1, 'y', 1, 0, '');"
        "COMMIT;";
    // More rows taken than the table holds, with other machines between.
    std::string many = "BEGIN;";
    for (int id = 1; id <= 1700; ++id) many += row(id, id % 3 ? "A1" : "B2", kP1, id % 16);
    many += "COMMIT;";
    struct Case {
        const char* what;
        std::string sql, machine, var;
        bool selects;  // whether the hint may be used
    };
    const Case cases[] = {
        {"others between, Null, empty", text + index + mixed, "A1", "alle", true},
        {"one page variable", text + index + mixed, "A1", kP2, true},
        {"another letter case", text + index + mixed, "a1", kP1, true},
        {"a trailing blank", text + index + mixed, "A1 ", "alle", true},
        {"the empty machine type", text + index + mixed, "", "alle", true},
        {"no row of the machine", text + index + mixed, "C3", "alle", true},
        {"over a thousand taken", text + index + many, "A1", kP1, true},
        {"an index of two columns",
         text + "CREATE INDEX two ON PRESET_DEFS(machine_type, var_name);" + mixed, "A1", "alle",
         true},
        {"no index", text + mixed, "A1", "alle", false},
        {"a partial index",
         text + "CREATE INDEX part ON PRESET_DEFS(machine_type) WHERE machine_type <> 'B2';" +
             mixed,
         "A1", "alle", false},
        {"an index that ignores case",
         text + "CREATE INDEX nc ON PRESET_DEFS(machine_type COLLATE NOCASE);" + mixed, "A1",
         "alle", false},
        {"a column that ignores case", schemaWith("TEXT COLLATE NOCASE") + index + mixed, "a1",
         "alle", false},
        // Without text affinity a number stays a number, which the reading
        // takes by its text form.
        {"a column without a type",
         schemaWith("") + index + mixed +
             "INSERT INTO PRESET_DEFS VALUES (70, 5, 'v', 1, 0, 1, 0, 1, 0, '');"
             "INSERT INTO PRESET_DEFS VALUES (71, '5', 'v', 2, 0, 1, 0, 1, 0, '');",
         "5", "alle", false},
        {"numbers in a text column",
         text + index + mixed +
             "INSERT INTO PRESET_DEFS VALUES (70, 5, 'v', 1, 0, 1, 0, 1, 0, '');"
             "INSERT INTO PRESET_DEFS VALUES (71, '5', 'v', 2, 0, 1, 0, 1, 0, '');",
         "5", "alle", true},
        // A binary value cannot be read; the reading reports it row by row.
        {"a binary machine type",
         text + index + mixed +
             "INSERT INTO PRESET_DEFS VALUES (70, x'4131', 'v', 1, 0, 1, 0, 1, 0, '');",
         "A1", "alle", false},
        {"no machine_type column",
         "CREATE TABLE PRESET_DEFS (id INTEGER PRIMARY KEY, var_name TEXT, offset_or_bitno "
         "INTEGER, abs_min REAL, abs_max REAL, Min REAL, Max REAL, Pass INTEGER);"
         "INSERT INTO PRESET_DEFS VALUES (1, 'v', 1, 0, 1, 0, 1, 0);",
         "A1", "alle", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        makeDatabase(dir.path() + "/Mirovandel/Mirovandel.mdb", c.sql);
        const Reading all = readWith(dir.path(), false, c.machine, c.var);
        const Reading hinted = readWith(dir.path(), true, c.machine, c.var);
        EXPECT_EQ(hinted.count, all.count);
        EXPECT_EQ(hinted.slots, all.slots);
        EXPECT_EQ(hinted.asRead, all.asRead);
        EXPECT_EQ(hinted.reports, all.reports);
        if (c.selects)
            EXPECT_LT(hinted.steps, all.steps);
        else
            EXPECT_EQ(hinted.steps, all.steps);
    }
}

}  // namespace
}  // namespace mirovandel::testing
