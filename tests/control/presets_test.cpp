#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>

#include "adapters/postgresql_database.hpp"
#include "adapters/postgresql_schema.hpp"
#include "control/mirovandel.hpp"
#include "global/module_name.hpp"
#include "service/preset_table.hpp"
#include "support/child_process.hpp"
#include "support/control_access.hpp"
#include "support/pg_server.hpp"
#include "support/sqlite_files.hpp"

namespace mirovandel::testing {
namespace {

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::string kPage2 = "Ch1.A1_T_vorein<.mA1_vorein_2>";

std::string row(int id, const std::string& machine, const std::string& var, int bit, double max) {
    return "INSERT INTO PRESET_DEFS VALUES (" + std::to_string(id) + ", '" + machine + "', '" +
           var + "', " + std::to_string(bit) + ", 0, 1000, 5, " + std::to_string(max) + ", " +
           std::to_string(bit % 6) + ", 'note');\n";
}

// The control is initialised from the fixture's variables with machine A1
// on page 1; its name, and so its database, is the test program's name.
class PresetsTest : public ::testing::Test {
  protected:
    PresetsTest() : fx(dir.path()) {
        useSqlite(fx);
        fx.initialValues["parameter<.maschinenbez_1>"] = Variant("A1");
        const std::string ocx = MGlobal::HoleOCXNamen(*fx.runtime);
        file = dir.path() + "/" + ocx + "/" + ocx + ".mdb";
    }
    Mirovandel& control() {
        if (!initialised) {
            fx.control().UserControl_Initialize();
            initialised = true;
        }
        return fx.control();
    }
    // Stands in for the input field, which changes one line's limits.
    PresetDef& line(int i) { return MirovandelTestAccess{control()}.Eintraege()(i); }
    std::string fileBytes() {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> presetReports() {
        std::vector<std::string> out;
        for (const auto& r : fx.reporterLog.reports)
            if (r.procedure.rfind("Ini", 0) == 0 || r.procedure.rfind("INI_", 0) == 0)
                out.push_back(r.procedure + ": " + r.description);
        return out;
    }

    TempDir dir;
    Fixture fx;
    std::string file;
    bool initialised = false;
};

// A line the page does not define gets a fresh record, so that its lock
// and limits never come from the page the operator came from.
TEST_F(PresetsTest, APageDefiningSomeLinesFillsThoseAndGivesTheOthersFreshRecords) {
    std::string full = kPresetSchema;
    for (int bit = 0; bit < 16; ++bit) full += row(100 + bit, "A1", kPage1, bit, 100 + bit);
    makeDatabase(file, full);
    control().IniLesen();
    for (int i = 1; i <= 16; ++i)
        ASSERT_EQ(MirovandelTestAccess{control()}.Eintraege()(i).Max, 100 + i - 1) << i;
    const auto previous = MirovandelTestAccess{control()}.Eintraege();

    makeDatabase(file, std::string(kPresetSchema) + row(1, "A1", kPage1, 0, 7) +
                           row(2, "A1", kPage1, 1, 8) + row(3, "A1", kPage2, 2, 9) +
                           row(4, "B2", kPage1, 3, 9) + row(5, "A1", kPage1, 4, 11) +
                           row(6, "A1", kPage1, -1, 9) + row(7, "A1", kPage1, 16, 9));
    control().IniLesen();
    for (int i = 1; i <= 16; ++i) {
        SCOPED_TRACE(i);
        const PresetDef& d = MirovandelTestAccess{control()}.Eintraege()(i);
        if (i == 1 || i == 2 || i == 5) {
            EXPECT_EQ(rowidOf(d.Bookmark), i == 5 ? 5 : i);
            EXPECT_EQ(d.offset_or_bitno, i - 1);
            EXPECT_EQ(d.var_name, kPage1);
            EXPECT_EQ(d.Max, i == 1 ? 7 : i == 2 ? 8 : 11);
        } else {
            EXPECT_NE(d, previous(i));
            EXPECT_EQ(d, PresetDef{});
        }
    }
    EXPECT_EQ(presetReports(), std::vector<std::string>{});

    // A page with no definition of this machine at all: every line fresh.
    makeDatabase(file, std::string(kPresetSchema) + row(1, "B2", kPage1, 0, 7));
    control().IniLesen();
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(MirovandelTestAccess{control()}.Eintraege()(i), PresetDef{}) << i;
}

TEST_F(PresetsTest, ADesignationInOtherLetterCaseFindsNothing) {
    makeDatabase(file, std::string(kPresetSchema) + row(1, "A1", kPage1, 0, 7));
    fx.initialValues["parameter<.maschinenbez_1>"] = Variant("a1");
    control().IniLesen();
    EXPECT_EQ(fx.runtime->presets().PresetDefAnzahl, 0);
    for (const auto& d : MirovandelTestAccess{control()}.Eintraege()) EXPECT_EQ(d, PresetDef{});
}

TEST_F(PresetsTest, SavingBeforeAnyLoadingWritesNothing) {
    makeDatabase(file, std::string(kPresetSchema) + row(1, "A1", kPage1, 0, 7));
    const std::string bytes = fileBytes();
    control().IniSchreiben();
    EXPECT_EQ(fileBytes(), bytes);  // not even the file's change counter moved
    EXPECT_EQ(presetReports(), std::vector<std::string>{});
}

TEST_F(PresetsTest, AChangedLimitReachesOnlyItsRowAndDuplicatesGoToTheLaterRow) {
    std::string sql = kPresetSchema;
    for (int bit = 0; bit < 16; ++bit) sql += row(10 + bit, "A1", kPage1, bit, 100 + bit);
    sql += row(40, "A1", kPage1, 2, 555);  // a second definition of line 3
    sql += row(41, "A1", kPage2, 2, 666);
    sql += row(42, "B2", kPage1, 2, 777);
    makeDatabase(file, sql);
    const Dump before = dumpTable(file);

    control().IniLesen();
    ASSERT_EQ(rowidOf(line(3).Bookmark), 40);
    ASSERT_EQ(line(3).Max, 555);
    line(3).Max = 321.5;
    control().IniSchreiben();

    Dump expected = before;
    expected[40]["Max"] = "real:321.5";
    EXPECT_EQ(dumpTable(file), expected);
    EXPECT_EQ(presetReports(), std::vector<std::string>{});
}

TEST_F(PresetsTest, ASaveLeavesFieldsThatCouldNotBeReadAsTheRowHoldsThem) {
    std::string sql = kPresetSchema;
    for (int bit = 0; bit < 12; ++bit) sql += row(10 + bit, "A1", kPage1, bit, 100 + bit);
    sql +=
        "UPDATE PRESET_DEFS SET Pass = NULL WHERE id = 19;"
        "UPDATE PRESET_DEFS SET Max = NULL, Min = 'low' WHERE id = 20;";
    makeDatabase(file, sql);
    const Dump before = dumpTable(file);

    control().IniLesen();
    ASSERT_EQ(rowidOf(line(10).Bookmark), 19);
    line(1).Max = 150;
    fx.reporterLog.reports.clear();
    control().IniSchreiben();

    Dump expected = before;
    expected[10]["Max"] = "real:150.0";
    EXPECT_EQ(dumpTable(file), expected);  // line 10 stays locked for every operator
    EXPECT_EQ(presetReports(), std::vector<std::string>{});
}

TEST_F(PresetsTest, ARowWhoseBitNumberCannotBeReadTakesNoPart) {
    std::string sql = kPresetSchema;
    for (int bit = 0; bit < 3; ++bit) sql += row(1 + bit, "A1", kPage1, bit, 100 + bit);
    sql += "INSERT INTO PRESET_DEFS VALUES (4, 'A1', '" + kPage1 +
           "', 1e300, 0, 1000, 5, 999, 0, 'note');";
    makeDatabase(file, sql);
    const Dump before = dumpTable(file);

    control().IniLesen();
    EXPECT_EQ(fx.runtime->presets().PresetDefAnzahl, 3);
    EXPECT_EQ(rowidOf(line(1).Bookmark), 1);
    EXPECT_EQ(line(1).Max, 100);
    const auto reports = presetReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], ::testing::HasSubstr("offset_or_bitno"));
    EXPECT_THAT(reports[0], ::testing::HasSubstr("takes no part in the page"));

    line(1).Max = 150;
    control().IniSchreiben();
    Dump expected = before;
    expected[1]["Max"] = "real:150.0";
    EXPECT_EQ(dumpTable(file), expected);
}

TEST_F(PresetsTest, ALimitChangedBackIsWrittenBack) {
    makeDatabase(file, std::string(kPresetSchema) + row(1, "A1", kPage1, 0, 100));
    control().IniLesen();
    for (double max : {200.0, 100.0, 100.0, 300.0}) {
        SCOPED_TRACE(max);
        line(1).Max = max;
        control().IniSchreiben();
        EXPECT_EQ(dumpTable(file)[1]["Max"], "real:" + std::to_string(int(max)) + ".0");
    }
    EXPECT_EQ(presetReports(), std::vector<std::string>{});
}

// The lock as the operator meets it: which lines of the page are locked
// once the definitions are loaded and the lock is drawn.
std::vector<int> lockedLines(Fixture& fx) {
    std::vector<int> out;
    for (int i = 1; i <= 16; ++i)
        if (!fx.controls.switches[static_cast<std::size_t>(i - 1)]->Freigabe()) out.push_back(i);
    return out;
}

// Rows of page 1 whose Pass is bit % 6: at level 2 lines 4, 5, 6, 10, 11,
// 12 and 16 are locked.
const std::vector<int> kLockedAtLevel2 = {4, 5, 6, 10, 11, 12, 16};

// Definitions that cannot be read must not open lines above the
// operator's level: every line is locked, and a page change that reads
// them again gives each line its own level back.
TEST_F(PresetsTest, APageWhoseDefinitionsCannotBeReadLocksEveryLineUntilTheyAreRead) {
    std::string full = kPresetSchema;
    for (int bit = 0; bit < 16; ++bit) full += row(100 + bit, "A1", kPage1, bit, 100 + bit);
    const struct {
        const char* what;
        std::function<void()> breakIt;
    } cases[] = {
        {"file gone", [&] { std::filesystem::remove(file); }},
        {"no database", [&] { dir.write(file.substr(dir.path().size() + 1), "not a database"); }},
        {"no table", [&] { makeDatabase(file, "CREATE TABLE other (x INTEGER);"); }},
    };
    MirovandelTestAccess{control()}.PasswortStufe() = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeDatabase(file, full);
        control().IniLesen();
        control().EingabeDarstellen();
        ASSERT_EQ(lockedLines(fx), kLockedAtLevel2);

        c.breakIt();
        fx.reporterLog.reports.clear();
        control().IniLesen();
        control().EingabeDarstellen();
        std::vector<int> all(16);
        std::iota(all.begin(), all.end(), 1);
        EXPECT_EQ(lockedLines(fx), all);
        const auto said = presetReports();
        ASSERT_FALSE(said.empty());
        EXPECT_THAT(said.back(), ::testing::HasSubstr("IniLesen: The definitions of page 1 of "
                                                      "machine 'A1' could not be read"));
        EXPECT_EQ(fx.reporterLog.reports.back().number, kLinesLocked);
        // A discard draws the lock again and keeps it: only a reading opens lines.
        control().EingabeDarstellen();
        EXPECT_EQ(lockedLines(fx), all);

        makeDatabase(file, full);
        control().IniLesen();
        control().EingabeDarstellen();
        EXPECT_EQ(lockedLines(fx), kLockedAtLevel2);
    }
}

// A level that cannot be read locks its line, whichever page the operator
// came from (the slot it is read into held that page's level before). A
// line the page does not define stays open, as decided for spare lines.
TEST_F(PresetsTest, ALevelThatCannotBeReadLocksItsLineFromEveryRoute) {
    std::string sql = kPresetSchema;
    const std::string kPage3 = "Ch1.A1_T_vorein<.mA1_vorein_3>";
    for (int bit = 0; bit < 8; ++bit) {
        sql += row(1 + bit, "A1", kPage1, bit, 10);
        sql += row(20 + bit, "A1", kPage3, bit, 10);
    }
    for (int bit = 0; bit < 5; ++bit) sql += row(40 + bit, "A1", kPage2, bit, 10);
    sql +=
        "UPDATE PRESET_DEFS SET Pass = 0 WHERE var_name LIKE '%vorein_1>';"
        "UPDATE PRESET_DEFS SET Pass = 5 WHERE var_name LIKE '%vorein_3>';"
        "UPDATE PRESET_DEFS SET Pass = 1 WHERE var_name LIKE '%vorein_2>';"
        "UPDATE PRESET_DEFS SET Pass = NULL WHERE id = 42;"
        "UPDATE PRESET_DEFS SET Pass = 'high' WHERE id = 43;"
        "UPDATE PRESET_DEFS SET Pass = 99999 WHERE id = 44;";
    makeDatabase(file, sql);
    MirovandelTestAccess a{control()};
    a.PasswortStufe() = 2;
    for (int from : {1, 3}) {
        SCOPED_TRACE("from page " + std::to_string(from));
        a.AktuelleSeite() = static_cast<std::uint8_t>(from);
        control().IniLesen();
        a.AktuelleSeite() = 2;
        control().IniLesen();
        control().EingabeDarstellen();
        EXPECT_EQ(lockedLines(fx), (std::vector<int>{3, 4, 5}));
    }
    // The level given in the input field is known: the line follows it.
    a.EingabeIndex() = 3;
    fx.controls.input.PassStufe(std::int16_t{1});
    fx.controls.input.Min(0.0);
    fx.controls.input.Max(10.0);
    control().IniEingabe_EingabeFertig();
    EXPECT_EQ(lockedLines(fx), (std::vector<int>{4, 5}));
}

// Two hosts on one database, each with its own process state: both show
// page 1 of machine A1 and edit lines of it.
class TwoHostsTest : public ::testing::Test {
  protected:
    struct Host {
        explicit Host(const std::string& base) : fx(base) {
            useSqlite(fx);
            fx.initialValues["parameter<.maschinenbez_1>"] = Variant("A1");
        }
        Mirovandel& control() { return fx.control(); }
        PresetDef& line(int i) { return MirovandelTestAccess{control()}.Eintraege()(i); }
        Fixture fx;
    };
    void SetUp() override {
        const std::string ocx = MGlobal::HoleOCXNamen(*a.fx.runtime);
        file = dir.path() + "/" + ocx + "/" + ocx + ".mdb";
        std::string sql = kPresetSchema;
        for (int bit = 0; bit < 16; ++bit) sql += row(1 + bit, "A1", kPage1, bit, 100 + bit);
        makeDatabase(file, sql);
        before = dumpTable(file);
        for (Host* h : {&a, &b}) {
            h->control().UserControl_Initialize();
            h->control().IniLesen();
        }
    }
    TempDir dir;
    Host a{dir.path()}, b{dir.path()};
    std::string file;
    Dump before;
};

TEST_F(TwoHostsTest, EachSaveKeepsTheOtherHostsLine) {
    b.line(3).Max = 333;
    b.line(3).Pass = 4;
    b.control().IniSchreiben();
    a.line(5).Min = 55;
    a.control().IniSchreiben();

    Dump expected = before;
    expected[3]["Max"] = "real:333.0";
    expected[3]["Pass"] = "integer:4";
    expected[5]["Min"] = "real:55.0";
    EXPECT_EQ(dumpTable(file), expected);
    EXPECT_TRUE(a.fx.reporterLog.reports.empty());
    EXPECT_TRUE(b.fx.reporterLog.reports.empty());
}

TEST_F(TwoHostsTest, TheOperatorsValueWinsOverAnotherChangeOfTheSameFieldWithAReport) {
    b.line(3).Max = 333;
    b.control().IniSchreiben();
    a.line(3).Max = 444;  // A still shows 102
    a.line(3).Pass = 1;   // B did not change this one
    a.line(4).Max = 333;  // same value on both sides: no conflict
    b.line(4).Max = 333;
    b.control().IniSchreiben();
    a.control().IniSchreiben();

    Dump expected = before;
    expected[3]["Max"] = "real:444.0";
    expected[3]["Pass"] = "integer:1";
    expected[4]["Max"] = "real:333.0";
    EXPECT_EQ(dumpTable(file), expected);
    const auto& reports = a.fx.reporterLog.reports;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, MService::kChangedElsewhere);
    EXPECT_EQ(reports[0].procedure, "INI_Datenbank_Schreiben");
    EXPECT_EQ(reports[0].source, "Mirovandel");
    EXPECT_THAT(reports[0].description,
                ::testing::HasSubstr("Max of the definition of bit 2 of '" + kPage1 + "'"));
    EXPECT_THAT(reports[0].description, ::testing::HasSubstr("(102 then, 333 now)"));
    EXPECT_THAT(reports[0].description, ::testing::HasSubstr("the operator's 444 was written"));
    EXPECT_TRUE(b.fx.reporterLog.reports.empty());
}

// The operator's side of a refused save, on any engine: line 1's Max is
// entered while refuse() makes the database fail the save, then line 2's
// once allow() lets it. Returns what differs from a sound outcome ("" when
// nothing): the refused line must show and hold what the database holds,
// and the second save must go through. The lines' Max are 100, 101, ...
std::string refusedSaveStory(Fixture& fx, const std::function<void()>& refuse,
                             const std::function<void()>& allow, bool line1LevelUnknown = false) {
    Mirovandel& c = fx.control();
    MirovandelTestAccess a{c};
    headless::Input& feld = fx.controls.input;
    std::string problems;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok) problems += what + "; ";
    };
    const auto enter = [&](int line, double max) {
        c.Schalter_MouseDown(static_cast<std::int16_t>(line));
        expect(feld.state().aktiv, "the field did not open on line " + std::to_string(line));
        const std::string refused = feld.enter(feld.state().min, max, feld.state().pass);
        expect(refused.empty(), "the field refused " + std::to_string(max) + ": " + refused);
        c.IniEingabe_EingabeFertig();
    };
    c.UserControl_Initialize();
    c.IniLesen();
    a.PasswortStufe() = 5;
    a.EingabeModus() = kVbTrue;

    refuse();
    enter(1, 555);
    allow();
    bool told = false;
    for (const auto& r : fx.reporterLog.reports)
        told = told || r.description.find("Nothing was written") != std::string::npos;
    expect(told, "the refusal was not reported");
    expect(a.Eintraege()(1).Max == 100,
           "line 1 holds Max " + std::to_string(a.Eintraege()(1).Max) + " after the refusal");
    // A level the reading could not take, entered and refused, locks again.
    expect(fx.controls.switches[0]->Freigabe() == !line1LevelUnknown,
           std::string("line 1 is ") +
               (fx.controls.switches[0]->Freigabe() ? "operable" : "locked") +
               " after the refusal");
    c.Schalter_MouseDown(1);
    expect(feld.state().max == 100,
           "the field shows Max " + std::to_string(feld.state().max) + " after the refusal");
    c.IniEingabe_EingabeFertig();

    fx.reporterLog.reports.clear();
    enter(2, 222);
    expect(a.Eintraege()(2).Max == 222, "line 2 was not saved");
    for (const auto& r : fx.reporterLog.reports)
        expect(false, "the second save reported " + r.procedure + ": " + r.description);
    return problems;
}

// Writes past the first kilobyte of any file fail, as on a full disk.
class FullDisk {
  public:
    FullDisk() {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before_;
        small.rlim_cur = 1024;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &before_); }

  private:
    rlimit before_{};
};

TEST_F(PresetsTest, ASaveRefusedByAFullDiskLeavesNothingForTheNextSave) {
    std::string sql = kPresetSchema;
    for (int bit = 0; bit < 16; ++bit) sql += row(1 + bit, "A1", kPage1, bit, 100 + bit);
    sql += "UPDATE PRESET_DEFS SET Pass = NULL WHERE id = 1;";
    makeDatabase(file, sql);
    const Dump before = dumpTable(file);
    // The limit and the control stay in the child.
    const int code = withinSeconds(60, [&] {
        std::unique_ptr<FullDisk> full;
        const std::string problems = refusedSaveStory(
            fx, [&] { full = std::make_unique<FullDisk>(); }, [&] { full.reset(); }, true);
        if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.c_str());
        return problems.empty();
    });
    EXPECT_EQ(code, 0);
    Dump expected = before;
    expected[2]["Max"] = "real:222.0";
    EXPECT_EQ(dumpTable(file), expected);
    EXPECT_EQ(integrityCheck(file), "ok");
}

// The PostgreSQL engine, killing the server once armed when the save
// reaches the call named (before the call goes out).
class KillingEngine final : public DatabaseEngine {
  public:
    KillingEngine(PgServer& server, std::string& armedAt)
        : server_(server), armedAt_(armedAt), engine_(server.uri(), 2000) {}
    std::unique_ptr<Database> OpenDatabase(const std::string& path) override {
        return std::make_unique<Db>(*this, engine_.OpenDatabase(path));
    }

  private:
    void at(const char* call) {
        if (armedAt_ != call) return;
        armedAt_.clear();
        server_.kill();
    }
    struct Rs final : Recordset {
        Rs(KillingEngine& engine, std::unique_ptr<Recordset> rs) : e(engine), r(std::move(rs)) {}
        bool IsEOF() override { return r->IsEOF(); }
        Variant Field(const std::string& c) override { return r->Field(c); }
        BookmarkData GetBookmark() override { return r->GetBookmark(); }
        void MoveNext() override { r->MoveNext(); }
        void MoveTo(const BookmarkData& b) override {
            e.at("MoveTo");
            r->MoveTo(b);
        }
        void Edit() override { r->Edit(); }
        void SetField(const std::string& c, const Variant& v) override { r->SetField(c, v); }
        void Update() override {
            e.at("Update");
            r->Update();
        }
        void Close() override { r->Close(); }
        KillingEngine& e;
        std::unique_ptr<Recordset> r;
    };
    struct Db final : Database {
        Db(KillingEngine& engine, std::unique_ptr<Database> db) : e(engine), d(std::move(db)) {}
        std::unique_ptr<Recordset> OpenRecordset(const std::string& q) override {
            return std::make_unique<Rs>(e, d->OpenRecordset(q));
        }
        std::unique_ptr<Recordset> OpenRecordsetWhere(const std::string& q, const std::string& c,
                                                      const std::string& t) override {
            return std::make_unique<Rs>(e, d->OpenRecordsetWhere(q, c, t));
        }
        void BeginTrans() override {
            e.at("BeginTrans");
            d->BeginTrans();
        }
        void CommitTrans() override {
            e.at("CommitTrans");
            d->CommitTrans();
        }
        void Rollback() override { d->Rollback(); }
        void Close() override { d->Close(); }
        KillingEngine& e;
        std::unique_ptr<Database> d;
    };
    PgServer& server_;
    std::string& armedAt_;
    PostgresEngine engine_;
};

// kill -9 of the server at each step of a save, before the step goes out.
TEST(RefusedSaveTest, AServerKilledDuringASaveLeavesTheLineAsTheServerHoldsIt) {
    if (!PgServer::missing().empty()) GTEST_SKIP() << PgServer::missing();
    PgServer server;
    {
        PgSession s(server.uri(), 10000);
        createPlantSchema(s, kDefaultPresetSchema);
    }
    server.exec(
        "INSERT INTO mirovandel.preset_defs (machine_type, var_name, offset_or_bitno, abs_min, "
        "abs_max, \"Min\", \"Max\", \"Pass\") SELECT 'A1', '" +
        kPage1 + "', g, 0, 1000, 5, 100 + g, 1 FROM generate_series(0, 15) g");
    for (const char* moment : {"BeginTrans", "MoveTo", "Update", "CommitTrans"}) {
        SCOPED_TRACE(moment);
        server.exec("UPDATE mirovandel.preset_defs SET \"Max\" = 100 + offset_or_bitno");
        TempDir dir;
        Fixture fx(dir.path());
        fx.initialValues["parameter<.maschinenbez_1>"] = Variant("A1");
        // The file name still has to name a file, though the server holds the rows.
        const std::string ocx = MGlobal::HoleOCXNamen(*fx.runtime);
        dir.write(ocx + "/" + ocx + ".mdb", "");
        std::string armedAt;
        HostServices services = fx.runtime->host();
        services.createDatabaseEngine = [&] {
            return std::make_unique<KillingEngine>(server, armedAt);
        };
        fx.runtime = std::make_unique<Runtime>(std::move(services));

        EXPECT_EQ(refusedSaveStory(
                      fx, [&] { armedAt = moment; }, [&] { server.start(); }),
                  "");
        EXPECT_EQ(armedAt, "") << "the save never reached " << moment;
        EXPECT_EQ(
            server.scalar("SELECT string_agg(\"Max\"::text, ',' ORDER BY offset_or_bitno) FROM "
                          "mirovandel.preset_defs"),
            "100,222,102,103,104,105,106,107,108,109,110,111,112,113,114,115");
    }
}

// The example line's database, built by the delivered script from its SQL
// text, gives machine A1 a full first page with some lines above level 2.
TEST(ExampleDatabaseTest, TheExampleLineLoadsAFullPageWithLockedLines) {
    TempDir dir;
    Fixture fx(dir.path());
    useSqlite(fx);
    fx.initialValues["parameter<.maschinenbez_1>"] = Variant("A1");
    const std::string ocx = MGlobal::HoleOCXNamen(*fx.runtime);
    std::filesystem::create_directories(dir.path() + "/" + ocx);
    const std::string file = dir.path() + "/" + ocx + "/" + ocx + ".mdb";
    const std::string command = std::string(MIROVANDEL_SOURCE_DIR) +
                                "/scripts/build-example-db.sh " + MIROVANDEL_SOURCE_DIR +
                                "/examples/line/Mirovandel/presets.sql '" + file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(integrityCheck(file), "ok");

    fx.control().UserControl_Initialize();
    fx.control().IniLesen();
    int defined = 0, locked = 0;
    for (const auto& d : MirovandelTestAccess{fx.control()}.Eintraege()) {
        if (d.var_name != kPage1) continue;
        ++defined;
        locked += d.Pass > 2;
        EXPECT_LE(d.abs_min, d.Min);
        EXPECT_LE(d.Min, d.Max);
        EXPECT_LE(d.Max, d.abs_max);
        EXPECT_GE(d.Pass, 0);
        EXPECT_LE(d.Pass, 5);
    }
    EXPECT_GE(defined, 12);
    EXPECT_GT(locked, 0);
    EXPECT_LT(locked, defined);
    for (const char* machine : {"A1", "B2"})
        for (int page = 1; page <= 4; ++page) {
            const std::string var = std::string("Ch1.") + machine + "_T_vorein<.m" + machine +
                                    "_vorein_" + std::to_string(page) + ">";
            EXPECT_GT(MService::INI_Datenbank_Einlesen(*fx.runtime, ocx + "\\" + ocx + ".mdb",
                                                       machine, var),
                      0)
                << var;
        }
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

}  // namespace
}  // namespace mirovandel::testing
