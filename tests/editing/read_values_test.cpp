#include <gtest/gtest.h>

#include "editing/editing_fixture.hpp"

namespace mirovandel::testing {
namespace {

using ReadValues = EditingFixture;

TEST_F(ReadValues, FullReadResetsKeysReadsAllWordsThenUpdatesSwitches) {
    a.Tasten()(10).Freigegeben = kVbTrue;
    a.Tasten()(10).Bild = "Standard\\K10.gif";
    setWort(1, Variant(std::int32_t{0x00030005}));
    setWort(2, Variant(std::int32_t{-2}));
    setWort(3, Variant(2.5));  // halves to even
    setWort(4, Variant("77"));
    lesen(false);

    // Six footer calls, four reads and three switch states, in exactly this order. The text
    // numbers are 100 x machine + 1010 and + 1011, which gives 1110 and 1111 for machine 1.
    const std::vector<std::string> anfang = {
        "Fußzeile.TasteFarbe 10,12632256",
        "Fußzeile.TasteFreigabe 10,False",
        "Fußzeile.TasteBild 10,Standard\\K10.gif",
        "Fußzeile.TasteBild 11,Standard\\F_Exit_1280.gif",
        "Fußzeile.TasteTextNr 10,1110",
        "Fußzeile.TasteTextNr 11,1111",
        "VariableServer.GetValue " + pageWord(1),
        "VariableServer.GetValue " + pageWord(2),
        "VariableServer.GetValue " + pageWord(3),
        "VariableServer.GetValue " + pageWord(4),
        "Schalter(1).Zustand 1",
        "Schalter(2).Zustand 0",
        "Schalter(3).Zustand 4",
    };
    ASSERT_GE(fx.rec.calls.size(), anfang.size());
    EXPECT_EQ(std::vector<std::string>(fx.rec.calls.begin(), fx.rec.calls.begin() + 13), anfang);
    // Four GetValue calls are recorded, yet they must go to the server as a single batch.
    EXPECT_EQ(fx.vars->batchReads, 1);
    EXPECT_EQ(fx.callsStartingWith("Schalter(16).Zustand"),
              std::vector<std::string>{"Schalter(16).Zustand 0"});
    // Then the lock by password level, then the footer unlocked.
    const long letzterSchalter = callIndex(fx, "Schalter(16).Zustand 0");
    const long sperre = callIndex(fx, "Schalter(1).Freigabe True");
    const long fuss = callIndex(fx, "Fußzeile.TasteFreigabe 11,True");
    EXPECT_TRUE(letzterSchalter < sperre && sperre < fuss)
        << letzterSchalter << " " << sperre << " " << fuss;
    EXPECT_TRUE(fx.controls.footer.key(10).enabled);
    EXPECT_EQ(MirovandelTestAccess{c}.TastenFarbe()(10), kHellgrau);

    EXPECT_EQ(werte(1), 0x00030005);
    EXPECT_EQ(werte(2), -2);
    EXPECT_EQ(werte(3), 2);
    EXPECT_EQ(werte(4), 77);
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST_F(ReadValues, SwitchesReceiveZeroOrAPowerOfTwo) {
    for (std::int32_t wort : {std::int32_t{-1}, std::int32_t{0}, std::int32_t{0x5A5A}}) {
        setWort(1, Variant(wort));
        lesen(true);
        for (int j = 1; j <= 16; ++j) {
            const std::int32_t m = std::int32_t{1} << (j - 1);
            EXPECT_EQ(zustand(j), Variant(std::int32_t{wort & m})) << wort << " line " << j;
            EXPECT_EQ(zustand(j).type(), Variant::Type::Long);
        }
    }
}

TEST_F(ReadValues, RefreshKeepsAToggledLineAndFullReadDiscardsIt) {
    setWort(1, Variant(std::int32_t{0}));
    lesen(false);
    c.Schalter_SchalterGedrückt(3);
    for (std::int32_t controller : {0x0001, 0x0005, 0x0000, 0x0004}) {
        setWort(1, Variant(controller));
        lesen(true);
        EXPECT_EQ(zustand(3), Variant(std::int32_t{4})) << controller;
        EXPECT_EQ(zustand(1), Variant(std::int32_t{controller & 1})) << controller;
        EXPECT_TRUE(c.Snapshot().geaendert[2]);
        EXPECT_TRUE(c.Snapshot().werteGeaendert);
    }
    setWort(1, Variant(std::int32_t{0x0001}));
    lesen(false);
    EXPECT_EQ(zustand(3), Variant(std::int32_t{0}));
    EXPECT_EQ(werte(1), 0x0001);
    const auto s = c.Snapshot();
    EXPECT_FALSE(s.geaendert[2]);
    EXPECT_FALSE(s.werteGeaendert);
}

TEST_F(ReadValues, UpperBitsOfThePageOnScreenFollowTheController) {
    setWort(1, Variant(std::int32_t{0x00010000}));
    lesen(false);
    c.Schalter_SchalterGedrückt(1);
    // Only bit 0 was toggled, so it alone survives the refresh: 0xABCD0000 becomes 0xABCD0001. In
    // the next step bit 15 comes from the controller too, which gives 0x7FFF8001.
    setWort(1, Variant(static_cast<std::int32_t>(0xABCD0000u)));
    lesen(true);
    EXPECT_EQ(static_cast<std::uint32_t>(werte(1)), 0xABCD0001u);
    setWort(1, Variant(std::int32_t{0x7FFF8000}));
    lesen(true);
    EXPECT_EQ(static_cast<std::uint32_t>(werte(1)), 0x7FFF8001u);
}

TEST_F(ReadValues, NullClearsTheUnchangedBitsOnly) {
    setWort(1, Variant(std::int32_t{0x00010005}));
    lesen(false);
    c.Schalter_SchalterGedrückt(4);
    setWort(1, Variant::null());
    lesen(true);
    EXPECT_EQ(werte(1), 0x00010008);
    EXPECT_EQ(zustand(1), Variant(std::int32_t{0}));
    EXPECT_EQ(zustand(4), Variant(std::int32_t{8}));
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST_F(ReadValues, AValueThatIsNoNumberChangesNoBitAndIsReportedOnce) {
    struct Case {
        Variant wert;
        int fehler;
    };
    // Text without a number is a type mismatch (13); 1e12 exceeds a 32-bit Long and is an overflow
    // (6). Unlike Null, both leave the word as it was.
    const Case cases[] = {{Variant("abc"), 13}, {Variant(1e12), 6}};
    for (const auto& tc : cases) {
        setWort(1, Variant(std::int32_t{0x00020005}));
        lesen(false);
        fx.reporterLog.reports.clear();
        setWort(1, tc.wert);
        lesen(true);
        EXPECT_EQ(werte(1), 0x00020005) << headless::describe(tc.wert);
        EXPECT_EQ(zustand(1), Variant(std::int32_t{1}));
        EXPECT_EQ(zustand(3), Variant(std::int32_t{4}));
        EXPECT_EQ(reports(fx), std::vector<std::string>{"WerteLesen:" + std::to_string(tc.fehler)});
    }
}

TEST_F(ReadValues, EachPageFailsOnItsOwn) {
    setWort(1, Variant(std::int32_t{0x0006}));
    setWort(2, Variant(std::int32_t{22}));
    setWort(3, Variant(std::int32_t{33}));
    setWort(4, Variant(std::int32_t{44}));
    lesen(false);
    fx.reporterLog.reports.clear();
    fx.rec.calls.clear();

    // The server now holds 1 for page 1, so the 6 expected below can only be the old word. On a
    // full read Null counts as an error (94) and page 2 keeps its 22, whereas a refresh accepts
    // Null for page 1.
    setWort(1, Variant(std::int32_t{0x0001}));
    fx.vars->failing = {pageWord(1), pageWord(3)};
    setWort(2, Variant::null());
    setWort(4, Variant("x"));
    lesen(false);
    // Failed read of the page on screen: its lines keep what they showed.
    EXPECT_EQ(werte(1), 0x0006);
    EXPECT_EQ(zustand(2), Variant(std::int32_t{2}));
    EXPECT_EQ(werte(2), 22);
    EXPECT_EQ(werte(3), 33);
    EXPECT_EQ(werte(4), 44);
    EXPECT_EQ(reports(fx), (std::vector<std::string>{"WerteLesen:30000", "WerteLesen:94",
                                                     "WerteLesen:30000", "WerteLesen:13"}));
    // A failure on page 1 must not stop the other pages from being evaluated, nor the switches
    // from being drawn.
    EXPECT_EQ(fx.callsStartingWith("VariableServer.GetValue Ch1.").size(), 4u);
    EXPECT_EQ(fx.callsStartingWith("Schalter(").size(), 32u);  // 16 states, 16 locks
    EXPECT_EQ(fx.rec.calls.back(), "Fußzeile.TasteFreigabe 11,True");
}

TEST(ReadValuesAlone, TextNumberBeyondSixteenBitsIsReportedAndNotSet) {
    // 100 x machine must itself fit 16 bits, also where the sum would.
    struct Case {
        std::int16_t machine;
        std::vector<std::string> calls, reports;
    } cases[] = {
        {400, {}, {"WerteLesen:6", "WerteLesen:6"}},
        {-337, {}, {"WerteLesen:6", "WerteLesen:6"}},
        {-328, {}, {"WerteLesen:6", "WerteLesen:6"}},
        {-327, {"Fußzeile.TasteTextNr 10,-31690", "Fußzeile.TasteTextNr 11,-31689"}, {}},
        {317, {"Fußzeile.TasteTextNr 10,32710", "Fußzeile.TasteTextNr 11,32711"}, {}},
    };
    // For -328 the product -32800 is already below -32768, although adding 1010 would bring it
    // back into range. The cases -327 and 317 are the outermost machines that work; 318 would give
    // 32810. The two keys fail separately, hence two reports.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.machine);
        Fixture fx;
        const std::string n = std::to_string(k.machine);
        fx.initialValues["Ch-1.intern<.aktuelle_maschine>"] = Variant(k.machine);
        fx.initialValues["parameter<.maschinenbez_" + n + ">"] = Variant("M1");
        for (int p = 1; p <= 4; ++p) fx.initialValues[pageWord(p)] = Variant(std::int32_t{0});
        Mirovandel& c = fx.control();
        c.UserControl_Initialize();
        fx.reporterLog.reports.clear();
        fx.rec.calls.clear();
        VbBool nurLesen = kVbFalse;
        c.WerteLesen(nurLesen);
        EXPECT_EQ(fx.callsStartingWith("Fußzeile.TasteTextNr"), k.calls);
        EXPECT_EQ(reports(fx), k.reports);
    }
}

TEST_F(ReadValues, NamesFollowANewDesignation) {
    // This read uses the old designation first, so a name kept from it would show up after the
    // second UserControl_Initialize.
    lesen(true);
    fx.vars->values["parameter<.maschinenbez_1>"] = Variant("B7");
    c.UserControl_Initialize();
    fx.rec.calls.clear();
    lesen(true);
    EXPECT_EQ(fx.callsStartingWith("VariableServer.GetValue")[3],
              "VariableServer.GetValue Ch1.B7_T_vorein<.mB7_vorein_4>");
}

}  // namespace
}  // namespace mirovandel::testing
