#include <gtest/gtest.h>

#include "editing/editing_fixture.hpp"

namespace mirovandel::testing {
namespace {

struct WriteValues : EditingFixture {
    // The values written, in order, as "name=value".
    std::vector<std::string> geschrieben() {
        std::vector<std::string> out;
        for (const auto& [name, v] : fx.vars->writes)
            out.push_back(name + "=" + headless::describe(v));
        return out;
    }
    static std::string w(int p, std::int64_t v) { return pageWord(p) + "=" + std::to_string(v); }
};

TEST_F(WriteValues, OkWritesFourWordsThenTheFlagWithTheValuesJustRead) {
    setWort(1, Variant(std::int32_t{0x0001}));
    setWort(2, Variant(std::int32_t{20}));
    lesen(false);
    c.Schalter_SchalterGedrückt(2);
    setWort(2, Variant(std::int32_t{21}));  // the controller moves on before OK
    setWort(3, Variant(std::int32_t{-3}));
    fx.rec.calls.clear();

    c.WerteSchreiben();
    EXPECT_EQ(geschrieben(),
              (std::vector<std::string>{w(1, 3), w(2, 21), w(3, -3), w(4, 0), kChangeFlag + "=1"}));
    EXPECT_EQ(fx.vars->writes.back().second.type(), Variant::Type::Integer);
    EXPECT_EQ(fx.vars->writes.front().second.type(), Variant::Type::Long);

    // Keys reset first, then the refresh, the writes, the lock and the footer.
    EXPECT_EQ(fx.rec.calls.front(), "Fußzeile.TasteFarbe 10,12632256");
    const long gelesen = callIndex(fx, "VariableServer.GetValue " + pageWord(1));
    const long schreiben = callIndex(fx, "VariableServer.SetValue " + w(1, 3));
    const long flag = callIndex(fx, "VariableServer.SetValue " + kChangeFlag + "=1");
    const long sperre = callIndex(fx, "Schalter(1).Freigabe True");
    EXPECT_TRUE(callIndex(fx, "Fußzeile.TasteTextNr 11,1111") < gelesen && gelesen < schreiben &&
                schreiben < flag && flag < sperre &&
                sperre < callIndex(fx, "Fußzeile.TasteFreigabe 11,True"));
    const auto s = c.Snapshot();
    EXPECT_FALSE(s.werteGeaendert);
    for (bool g : s.geaendert) EXPECT_FALSE(g);
    EXPECT_TRUE(fx.reporterLog.reports.empty());

    // Afterwards the refresh shows whatever the controller then holds.
    setWort(1, Variant(std::int32_t{0x0001}));
    lesen(true);
    EXPECT_EQ(zustand(2), Variant(std::int32_t{0}));
}

TEST_F(WriteValues, WithoutAChangeEverythingIsStillWritten) {
    setWort(4, Variant(std::int32_t{4}));
    c.WerteSchreiben();
    EXPECT_EQ(geschrieben(),
              (std::vector<std::string>{w(1, 0), w(2, 0), w(3, 0), w(4, 4), kChangeFlag + "=1"}));
}

TEST_F(WriteValues, ALineToggledTwiceIsWrittenWithItsOldBit) {
    setWort(1, Variant(std::int32_t{0x0001}));
    lesen(false);
    c.Schalter_SchalterGedrückt(1);
    c.Schalter_SchalterGedrückt(1);
    setWort(1, Variant(std::int32_t{0x0000}));
    c.WerteSchreiben();
    EXPECT_EQ(geschrieben().front(), w(1, 1));
    EXPECT_EQ(geschrieben().back(), kChangeFlag + "=1");
}

TEST_F(WriteValues, UpperBitsAreWrittenAsTheControllerHoldsThem) {
    setWort(1, Variant(std::int32_t{0x00010000}));
    setWort(2, Variant(static_cast<std::int32_t>(0x80000001u)));
    lesen(false);
    c.Schalter_SchalterGedrückt(16);
    setWort(1, Variant(std::int32_t{0x00030000}));
    c.WerteSchreiben();
    EXPECT_EQ(geschrieben()[0], w(1, 0x00038000));
    EXPECT_EQ(geschrieben()[1], w(2, static_cast<std::int32_t>(0x80000001u)));
}

TEST_F(WriteValues, APageWhoseReadGaveNoNumberIsNotWritten) {
    struct Case {
        int seite;
        Variant wert;  // Empty: the read fails
    };
    const Case cases[] = {{2, Variant()},    {2, Variant::null()}, {2, Variant("abc")},
                          {1, Variant()},    {1, Variant::null()}, {1, Variant("abc")},
                          {4, Variant(3e10)}};
    for (const auto& tc : cases) {
        Fixture f;
        for (int p = 1; p <= 4; ++p) f.initialValues[pageWord(p)] = Variant(std::int32_t{p});
        Mirovandel& ctl = f.control();
        ctl.UserControl_Initialize();
        VbBool voll = kVbFalse;
        ctl.WerteLesen(voll);
        ctl.Schalter_SchalterGedrückt(3);
        if (tc.wert.isEmpty())
            f.vars->failing.insert(pageWord(tc.seite));
        else
            f.vars->values[pageWord(tc.seite)] = tc.wert;
        f.vars->writes.clear();
        f.reporterLog.reports.clear();

        ctl.WerteSchreiben();
        const std::string fall =
            "page " + std::to_string(tc.seite) + " " + headless::describe(tc.wert);
        std::vector<std::string> names;
        for (const auto& wr : f.vars->writes) names.push_back(wr.first);
        std::vector<std::string> erwartet;
        for (int p = 1; p <= 4; ++p)
            if (p != tc.seite) erwartet.push_back(pageWord(p));
        // Without that word the controller is not told to take the others.
        EXPECT_EQ(names, erwartet) << fall;
        std::vector<std::string> eigene;
        for (const auto& r : f.reporterLog.reports)
            if (r.procedure == "WerteSchreiben") eigene.push_back(r.description);
        ASSERT_EQ(eigene.size(), 2u) << fall;
        EXPECT_NE(eigene[0].find(pageWord(tc.seite)), std::string::npos) << eigene[0];
        EXPECT_NE(eigene[1].find(kChangeFlag), std::string::npos) << eigene[1];
        EXPECT_NE(eigene[1].find("page " + std::to_string(tc.seite)), std::string::npos)
            << eigene[1];
        EXPECT_TRUE(f.controls.footer.key(11).enabled) << fall;
    }
}

TEST_F(WriteValues, FailedWritesAreReportedAndTheRestRuns) {
    fx.rec.failOn.insert("VariableServer.SetValue");
    c.WerteSchreiben();
    // Four failed words and the flag withheld, one report each.
    EXPECT_EQ(fx.procedures(), std::vector<std::string>(5, "WerteSchreiben"));
    EXPECT_EQ(fx.callsStartingWith("VariableServer.SetValue").size(), 4u);
    EXPECT_TRUE(fx.callsStartingWith("VariableServer.SetValue " + kChangeFlag).empty());
    EXPECT_EQ(fx.rec.calls.back(), "Fußzeile.TasteFreigabe 11,True");
    EXPECT_GE(callIndex(fx, "Beschriftung(16).Schriftfarbe 0"), 0);
}

// One word refused: the flag stays alone, the operator is told which lines
// did not reach the controller, and the page shows what the controller holds.
TEST_F(WriteValues, AFailedWordWithholdsTheFlag) {
    struct Case {
        int failing;        // the page whose write fails
        const char* lines;  // what the report says of the operator's lines
    } cases[] = {
        {1, "Lines not written on page 1: 3, 5."},
        {2, "Lines written on page 1 but not taken by the controller: 3, 5."},
        {4, "Lines written on page 1 but not taken by the controller: 3, 5."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.failing);
        Fixture f;
        for (int p = 1; p <= 4; ++p) f.initialValues[pageWord(p)] = Variant(std::int32_t{0x100});
        Mirovandel& ctl = f.control();
        ctl.UserControl_Initialize();
        VbBool voll = kVbFalse;
        ctl.WerteLesen(voll);
        ctl.Schalter_SchalterGedrückt(3);
        ctl.Schalter_SchalterGedrückt(5);
        f.vars->refusedWrites.insert(pageWord(tc.failing));
        f.reporterLog.reports.clear();
        f.vars->writes.clear();

        ctl.WerteSchreiben();
        for (const auto& wr : f.vars->writes) EXPECT_NE(wr.first, kChangeFlag);
        ASSERT_EQ(f.reporterLog.reports.size(), 2u);
        const std::string& d = f.reporterLog.reports[1].description;
        EXPECT_EQ(f.reporterLog.reports[1].procedure, "WerteSchreiben");
        EXPECT_NE(d.find("'" + kChangeFlag + "' is not written"), std::string::npos) << d;
        EXPECT_NE(d.find("page " + std::to_string(tc.failing) + " was not written"),
                  std::string::npos)
            << d;
        EXPECT_NE(d.find(tc.lines), std::string::npos) << d;
        // The controller's word is shown again (it took what arrived, so a
        // failing page 1 keeps its 0x100).
        const std::int32_t held = f.vars->values[pageWord(1)].toLong();
        EXPECT_EQ(held, tc.failing == 1 ? 0x100 : 0x100 | 4 | 16);
        for (int j = 1; j <= 16; ++j)
            EXPECT_EQ(f.controls.switches[static_cast<std::size_t>(j - 1)]->zustand(),
                      Variant(std::int32_t{held & (1 << (j - 1))}))
                << "line " << j;
        EXPECT_EQ(MirovandelTestAccess{ctl}.WerteGeaendert(), kVbFalse);
    }
}

}  // namespace
}  // namespace mirovandel::testing
