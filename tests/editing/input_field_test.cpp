#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "editing/editing_fixture.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

// The page's 16 definitions stand in the control's database, so that closing
// the field saves them there.
struct InputFieldTest : EditingFixture {
    void SetUp() override {
        fx.base = dir.path();
        EditingFixture::SetUp();
        const std::string name = c.Snapshot().ocxName;
        const std::filesystem::path file = dir.path() + "/" + name + "/" + name + ".mdb";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file.string()).put('\n');
        MemoryTable& table = fx.databases[file.string()];
        for (int i = 1; i <= 16; ++i)
            table.rows.push_back({{"machine_type", Variant("M1")},
                                  {"var_name", Variant(pageWord(1))},
                                  {"offset_or_bitno", Variant(std::int16_t(i - 1))},
                                  {"abs_min", Variant(-10.0 * i)},
                                  {"abs_max", Variant(100.0 + i)},
                                  {"Min", Variant(double(i))},
                                  {"Max", Variant(50.0 + i)},
                                  {"Pass", Variant(std::int16_t{2})}});  // the operator's level
        c.IniLesen();
        ASSERT_EQ(MirovandelTestAccess{c}.Eintraege()(16).Max, 66);
        a.EingabeModus() = kVbTrue;
        a.PasswortStufe() = 5;
        fx.rec.calls.clear();
    }
    headless::Input& feld() { return fx.controls.input; }
    MemoryTable& table() { return fx.databases.begin()->second; }
    TempDir dir;
};

TEST_F(InputFieldTest, LockByPasswordLevel) {
    a.PasswortStufe() = 2;
    a.Eintraege()(4).Pass = 3;
    a.Eintraege()(9).Pass = -1;
    c.EingabeDarstellen();
    ASSERT_EQ(fx.rec.calls.size(), 32u);
    for (int i = 1; i <= 16; ++i) {
        const std::string s = "Schalter(" + std::to_string(i) + ").Freigabe ";
        const std::string b = "Beschriftung(" + std::to_string(i) + ").Schriftfarbe ";
        const bool gesperrt = i == 4;
        EXPECT_EQ(fx.rec.calls[static_cast<std::size_t>(2 * i - 2)],
                  s + (gesperrt ? "False" : "True"));
        EXPECT_EQ(fx.rec.calls[static_cast<std::size_t>(2 * i - 1)],
                  b + (gesperrt ? "8421504" : "0"));
    }
}

TEST_F(InputFieldTest, OpensAtItsColumnWithTheLinesDefinition) {
    fx.runtime->screen().FaktorX = 0.8f;
    struct Case {
        std::int16_t zeile;
        float links;
    };
    for (const auto& tc : {Case{1, 9600 * 0.8f}, Case{8, 9600 * 0.8f}, Case{9, 2085 * 0.8f},
                           Case{16, 2085 * 0.8f}}) {
        feld().Aktiv(false);
        fx.rec.calls.clear();
        c.Schalter_MouseDown(tc.zeile);
        const std::string i = std::to_string(tc.zeile);
        const std::vector<std::string> erwartet = {
            "IniEingabe.Aktiv?",
            "IniEingabe.Bezugsobjekt Schalter(" + i + ")",
            "IniEingabe.Left " + formatNumber(static_cast<double>(tc.links)),
            "IniEingabe.AbsMin " + formatNumber(-10.0 * tc.zeile),
            "IniEingabe.AbsMax " + std::to_string(100 + tc.zeile),
            "IniEingabe.Min " + i,
            "IniEingabe.Max " + std::to_string(50 + tc.zeile),
            "IniEingabe.PassStufe 2",
            "IniEingabe.Kennung1 param_i1",
            "IniEingabe.Kennung2 param_i2",
            "IniEingabe.Aktiv True",
            "IniEingabe.Visible True",
            "IniEingabe.SetFocus",
            "Fußzeile.HoleTasteFarbe 1",
        };
        ASSERT_GE(fx.rec.calls.size(), erwartet.size());
        EXPECT_EQ(std::vector<std::string>(fx.rec.calls.begin(), fx.rec.calls.begin() + 14),
                  erwartet);
        EXPECT_EQ(feld().state().bezugsobjekt,
                  fx.controls.switches[static_cast<std::size_t>(tc.zeile - 1)].get());
        EXPECT_EQ(c.Snapshot().eingabeIndex, tc.zeile);
        for (int k = 1; k <= 11; ++k) EXPECT_FALSE(fx.controls.footer.key(k).enabled);
    }
}

// A line the page does not define has no row to store an edit in: the field
// stays closed and the operator reads why, in his language.
TEST_F(InputFieldTest, ALineWithoutADefinitionSaysSoInsteadOfOpening) {
    table().rows.erase(table().rows.begin() + 4);  // line 5
    c.IniLesen();
    EXPECT_EQ(MirovandelTestAccess{c}.Eintraege()(5), PresetDef{});
    fx.controls.texts.texts["Standard.15001"] = "Zeile ohne Definition";
    fx.rec.calls.clear();
    c.Schalter_MouseDown(5);
    EXPECT_FALSE(feld().state().aktiv);
    EXPECT_EQ(fx.messages.texts, std::vector<std::string>{"Zeile ohne Definition"});
    EXPECT_TRUE(fx.callsStartingWith("Fußzeile.").empty());
    EXPECT_EQ(c.Snapshot().eingabeIndex, 0);
    // Its neighbour opens as before.
    c.Schalter_MouseDown(6);
    EXPECT_TRUE(feld().state().aktiv);
    EXPECT_EQ(c.Snapshot().eingabeIndex, 6);
}

// Definitions that could not be read are no missing definition: the
// operator is told which it is.
TEST_F(InputFieldTest, ALineWhoseDefinitionsCannotBeReadIsNotToldAsHavingNone) {
    const std::string name = c.Snapshot().ocxName;
    fx.files->refused.insert(name + "\\" + name + ".mdb");
    c.IniLesen();
    fx.controls.texts.texts["Standard.15001"] = "Zeile ohne Definition";
    fx.controls.texts.texts["Standard.15002"] = "Definitionen nicht lesbar";
    fx.messages.texts.clear();
    c.Schalter_MouseDown(5);
    EXPECT_FALSE(feld().state().aktiv);
    EXPECT_EQ(fx.messages.texts, std::vector<std::string>{"Definitionen nicht lesbar"});
    // Read again, a line without one is told as before.
    fx.files->refused.clear();
    table().rows.erase(table().rows.begin() + 4);  // line 5
    c.IniLesen();
    fx.messages.texts.clear();
    c.Schalter_MouseDown(5);
    EXPECT_EQ(fx.messages.texts, std::vector<std::string>{"Zeile ohne Definition"});
}

TEST_F(InputFieldTest, FinishingStoresHidesSavesLocksAndUnlocksTheFooter) {
    a.PasswortStufe() = 2;
    c.Schalter_MouseDown(3);
    ASSERT_EQ(feld().enter(-5, 60, 4), "");
    fx.rec.calls.clear();
    c.IniEingabe_EingabeFertig();

    const PresetDef& d = MirovandelTestAccess{c}.Eintraege()(3);
    EXPECT_EQ(d.Min, -5);
    EXPECT_EQ(d.Max, 60);
    EXPECT_EQ(d.Pass, 4);
    EXPECT_EQ(d.abs_min, -30);
    EXPECT_EQ(d.abs_max, 103);
    EXPECT_EQ(
        std::vector<std::string>(fx.rec.calls.begin(), fx.rec.calls.begin() + 5),
        (std::vector<std::string>{"IniEingabe.Min?", "IniEingabe.Max?", "IniEingabe.PassStufe?",
                                  "IniEingabe.Aktiv False", "IniEingabe.Visible False"}));
    // The new level takes effect at once, then the footer is unlocked.
    const long gesperrt = callIndex(fx, "Schalter(3).Freigabe False");
    EXPECT_GT(gesperrt, 4);
    EXPECT_EQ(callIndex(fx, "Beschriftung(3).Schriftfarbe 8421504"), gesperrt + 1);
    EXPECT_GT(callIndex(fx, "Fußzeile.TasteFreigabe 11,True"), gesperrt);
    EXPECT_EQ(fx.rec.calls.back(), "Fußzeile.TasteFreigabe 11,True");
    EXPECT_TRUE(c.Snapshot().eingabeModus);  // the next line can be opened at once
    EXPECT_TRUE(fx.reporterLog.reports.empty());
    // Saved: the edited line's row holds the new values, the others theirs.
    EXPECT_EQ(table().rows[2].at("Min"), Variant(-5.0));
    EXPECT_EQ(table().rows[2].at("Max"), Variant(60.0));
    EXPECT_EQ(table().rows[2].at("Pass").toInteger(), 4);
    EXPECT_EQ(table().rows[2].at("abs_max").toDouble(), 103);
    EXPECT_EQ(table().rows[15].at("Max").toDouble(), 66);
}

TEST_F(InputFieldTest, FinishingANeverOpenedFieldChangesNoDefinition) {
    const auto vorher = MirovandelTestAccess{c}.Eintraege();
    c.IniEingabe_EingabeFertig();
    EXPECT_EQ(reports(fx), std::vector<std::string>(3, "IniEingabe_EingabeFertig:9"));
    EXPECT_TRUE(MirovandelTestAccess{c}.Eintraege()(1) == vorher(1) &&
                MirovandelTestAccess{c}.Eintraege()(16) == vorher(16));
    EXPECT_GE(callIndex(fx, "IniEingabe.Visible False"), 0);
    EXPECT_GE(callIndex(fx, "Beschriftung(16).Schriftfarbe 0"), 0);
    EXPECT_EQ(fx.rec.calls.back(), "Fußzeile.TasteFreigabe 11,True");
}

TEST_F(InputFieldTest, AValueThatCannotBeReadBackKeepsTheField) {
    c.Schalter_MouseDown(2);
    ASSERT_EQ(feld().enter(-1, 70, 3), "");
    fx.rec.failOn.insert("IniEingabe.Max?");
    c.IniEingabe_EingabeFertig();
    EXPECT_EQ(MirovandelTestAccess{c}.Eintraege()(2).Min, -1);
    EXPECT_EQ(MirovandelTestAccess{c}.Eintraege()(2).Max, 52);
    EXPECT_EQ(MirovandelTestAccess{c}.Eintraege()(2).Pass, 3);
    EXPECT_EQ(fx.procedures(), std::vector<std::string>{"IniEingabe_EingabeFertig"});
    EXPECT_FALSE(feld().state().aktiv);
}

TEST_F(InputFieldTest, FocusReturnsOnlyWhileTheFieldIsOpen) {
    c.IniEingabe_LostFocus();
    EXPECT_TRUE(fx.callsStartingWith("IniEingabe.SetFocus").empty());
    c.Schalter_MouseDown(5);
    feld().loseFocus();
    fx.rec.calls.clear();
    c.IniEingabe_LostFocus();
    EXPECT_EQ(fx.rec.calls, (std::vector<std::string>{"IniEingabe.Aktiv?", "IniEingabe.SetFocus"}));
    EXPECT_TRUE(feld().focused());
}

}  // namespace
}  // namespace mirovandel::testing
