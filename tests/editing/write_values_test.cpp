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
        erwartet.push_back(kChangeFlag);
        EXPECT_EQ(names, erwartet) << fall;
        ASSERT_FALSE(f.reporterLog.reports.empty()) << fall;
        const Report& r = f.reporterLog.reports.back();
        EXPECT_EQ(r.procedure, "WerteSchreiben") << fall;
        EXPECT_NE(r.description.find(pageWord(tc.seite)), std::string::npos) << r.description;
        EXPECT_EQ(f.procedures().size(), tc.wert.isNull() && tc.seite == 1 ? 1u : 2u) << fall;
        EXPECT_TRUE(f.controls.footer.key(11).enabled) << fall;
    }
}

TEST_F(WriteValues, FailedWritesAreReportedAndTheRestRuns) {
    fx.rec.failOn.insert("VariableServer.SetValue");
    c.WerteSchreiben();
    EXPECT_EQ(fx.procedures(), std::vector<std::string>(5, "WerteSchreiben"));
    EXPECT_EQ(fx.callsStartingWith("VariableServer.SetValue").size(), 5u);
    EXPECT_EQ(fx.rec.calls.back(), "Fußzeile.TasteFreigabe 11,True");
    EXPECT_GE(callIndex(fx, "Beschriftung(16).Schriftfarbe 0"), 0);
}

}  // namespace
}  // namespace mirovandel::testing
