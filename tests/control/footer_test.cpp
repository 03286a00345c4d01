/*
 * Tests how FußzeileFreigabe locks and unlocks the eleven footer keys. Locking saves the colour of
 * each key, disables it and paints it grey; unlocking enables the keys whose conditions hold and
 * restores the colours of keys 1 to 10. Because unlocking does not disable a key, the tests on
 * conditions lock first and unlock second. The fixture starts the control, sets four pages and
 * clears the call log, after which each test sets its own state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "editing/editing_fixture.hpp"

namespace mirovandel::testing {
namespace {

struct FooterFixture : ::testing::Test {
    void SetUp() override {
        // The page count is set after start-up, because start-up determines a count of its own and
        // would overwrite it.
        c.UserControl_Initialize();
        a.SeitenAnzahl() = 4;
        fx.rec.calls.clear();
    }
    // The method takes its flag as a VbBool variable by reference, so a literal cannot simply be
    // passed through.
    void freigabe(bool on) {
        VbBool f = vbBool(on);
        c.FußzeileFreigabe(f);
    }
    const headless::FooterKey& key(int k) { return fx.controls.footer.key(k); }

    // The order of these three members counts: c refers to the control inside fx, and a refers to
    // c.
    Fixture fx;
    Mirovandel& c = fx.control();
    MirovandelTestAccess a{c};
};

TEST_F(FooterFixture, LockSavesColoursAndUnlockGivesThemBack) {
    a.PasswortStufe() = 5;
    // A different colour for each key, 1001 to 1011, shows up any mix-up between keys when they
    // are saved or restored.
    for (int k = 1; k <= 11; ++k)
        fx.controls.footer.TasteFarbe(static_cast<std::uint8_t>(k), 1000 + k);
    fx.controls.footer.TasteFarbe(4, kGruen);  // input mode on
    fx.rec.calls.clear();

    freigabe(false);
    // Eleven keys with three calls each: read the colour, disable, paint grey. The read has to
    // come first, or grey would be saved in place of the real colour.
    EXPECT_EQ(fx.rec.calls.size(), 33u);
    EXPECT_EQ(fx.rec.calls[0], "Fußzeile.HoleTasteFarbe 1");
    EXPECT_EQ(fx.rec.calls[1], "Fußzeile.TasteFreigabe 1,False");
    EXPECT_EQ(fx.rec.calls[2], "Fußzeile.TasteFarbe 1,12632256");
    for (int k = 1; k <= 11; ++k) {
        EXPECT_FALSE(key(k).enabled) << k;
        EXPECT_EQ(key(k).colour, kHellgrau) << k;
        EXPECT_EQ(MirovandelTestAccess{c}.TastenFarbe()(k), k == 4 ? kGruen : 1000 + k) << k;
    }

    freigabe(true);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(key(k).colour, k == 4 ? kGruen : 1000 + k) << k;
    // Key 11 is enabled but stays grey, although its colour 1011 was saved with the others.
    EXPECT_EQ(key(11).colour, kHellgrau);
    EXPECT_TRUE(key(4).enabled);
    EXPECT_TRUE(key(11).enabled);
    EXPECT_EQ(fx.rec.calls.back(), "Fußzeile.TasteFreigabe 11,True");
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST_F(FooterFixture, EachKeyByItsOwnCondition) {
    struct Case {
        int seite, seiten;
        std::int16_t passwort;
        std::vector<int> konfiguriert;
        std::vector<int> frei;  // enabled after lock and unlock
    };
    // Key 4 needs level 5, since level 4 in the last row is not enough. Key 5 needs a page before
    // the current one and key 6 a page after it: page 3 of 4 has both, page 4 of 4 only key 5. The
    // keys listed as configured follow their own setting, and key 11 is free in every row.
    const Case cases[] = {
        {1, 3, 2, {}, {6, 11}},
        {3, 4, 2, {}, {5, 6, 11}},
        {4, 4, 5, {}, {4, 5, 11}},
        {2, 3, 4, {1, 2, 3, 7, 8, 10}, {1, 2, 3, 5, 6, 7, 8, 10, 11}},
    };
    for (const auto& tc : cases) {
        a.AktuelleSeite() = static_cast<std::uint8_t>(tc.seite);
        a.SeitenAnzahl() = static_cast<std::int16_t>(tc.seiten);
        a.PasswortStufe() = tc.passwort;
        for (int k = 1; k <= 10; ++k) a.Tasten()(k).Freigegeben = kVbFalse;
        for (int k : tc.konfiguriert) a.Tasten()(k).Freigegeben = kVbTrue;
        // Without this lock, keys enabled by the previous case would still be enabled and the
        // result would be wrong.
        freigabe(false);
        freigabe(true);
        for (int k = 1; k <= 11; ++k) {
            const bool erwartet = std::find(tc.frei.begin(), tc.frei.end(), k) != tc.frei.end();
            EXPECT_EQ(key(k).enabled, erwartet)
                << "page " << tc.seite << " of " << tc.seiten << " key " << k;
        }
    }
}

TEST_F(FooterFixture, MachineKeyByMachineCount) {
    struct Case {
        Variant anzahl;
        bool fehlt;
        bool frei;
        std::vector<std::string> meldungen;
    };
    // More than one machine frees key 9, and the comparison is numeric: the text "3" and the value
    // 1.25 both count as more than 1. Null does not. A text that is no number gives a type
    // mismatch, and execution then goes on inside the branch, so the key is freed and the error is
    // reported.
    const Case cases[] = {
        {Variant(std::int16_t{1}), false, false, {}},
        {Variant(std::int16_t{2}), false, true, {}},
        {Variant("3"), false, true, {}},
        {Variant(1.25), false, true, {}},
        {Variant::null(), false, false, {}},
        {Variant("viele"), false, true, {"FußzeileFreigabe:13"}},
        // A failed read is followed by the statement that enables the key.
        {Variant(std::int16_t{1}), true, true, {"FußzeileFreigabe:30000"}},
    };
    for (const auto& tc : cases) {
        fx.reporterLog.reports.clear();
        fx.vars->values["parameter<.maschinenanzahl>"] = tc.anzahl;
        if (tc.fehlt)
            fx.vars->failing.insert("parameter<.maschinenanzahl>");
        else
            fx.vars->failing.clear();
        freigabe(false);
        freigabe(true);
        EXPECT_EQ(key(9).enabled, tc.frei) << headless::describe(tc.anzahl);
        EXPECT_EQ(reports(fx), tc.meldungen) << headless::describe(tc.anzahl);
        // Key 10 is not configured here and key 11 has no condition, so neither may react to the
        // machine count.
        EXPECT_TRUE(!key(10).enabled && key(11).enabled);
    }
}

TEST_F(FooterFixture, UnlockNeverLocksAKey) {
    for (int k = 1; k <= 10; ++k)
        fx.controls.footer.TasteFreigabe(static_cast<std::uint8_t>(k), true);
    fx.rec.calls.clear();
    freigabe(true);  // page 1 of 4, level 2, nothing configured, one machine
    for (int k = 1; k <= 11; ++k) EXPECT_TRUE(key(k).enabled) << k;
    // No call with False may appear. A key whose condition does not hold is simply left as it is.
    for (const auto& call : fx.rec.calls) EXPECT_EQ(call.find(",False"), std::string::npos) << call;
}

TEST_F(FooterFixture, FailingBarIsReportedPerStatementAndTheRestRuns) {
    fx.rec.failOn.insert("Fußzeile.HoleTasteFarbe");
    freigabe(false);
    // One report for each key, since every failed statement is reported and the next one still
    // runs. The keys are therefore disabled all the same.
    EXPECT_EQ(fx.procedures(), std::vector<std::string>(11, "FußzeileFreigabe"));
    for (int k = 1; k <= 11; ++k) {
        EXPECT_FALSE(key(k).enabled);
        EXPECT_EQ(MirovandelTestAccess{c}.TastenFarbe()(k), kHellgrau);  // kept from start-up
    }
}

}  // namespace
}  // namespace mirovandel::testing
