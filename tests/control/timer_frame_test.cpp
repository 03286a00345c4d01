/*
 * Checks drawing and timer handling through the calls that the fixture records as text. The Rahmen
 * tests pass four coordinates, compare the recorded Surface calls with those built by frameAt and
 * look at the reports of figures that failed. The TimerZyklus tests trigger a tick, a page change
 * or the termination; the first two clear the record beforehand, so that calls made by the set-up
 * do not count.
 */
#include <gtest/gtest.h>

#include "support/control_access.hpp"

namespace mirovandel::testing {
namespace {

std::vector<std::string> surfaceCalls(const Fixture& fx) {
    return fx.callsStartingWith("Surface.");
}

// Returns the six calls in drawing order. The derived coordinates arrive as finished text, so the
// expectation does not repeat the control's arithmetic: for Y1 2235 and Y2 13695 the caller passes
// 2250, 2265 and 13680.
std::vector<std::string> frameAt(const std::string& x1, const std::string& y1,
                                 const std::string& x2, const std::string& y2,
                                 const std::string& y1p15, const std::string& y1p30,
                                 const std::string& y2m15, const std::string& x1p15,
                                 const std::string& x2m15, const std::string& x2m30) {
    const std::string w = ",16777215", g = ",8421504";
    return {
        "Surface.Box " + x1 + "," + y1 + "," + x2 + "," + y1p15 + w,
        "Surface.Box " + x1 + "," + y2m15 + "," + x2 + "," + y2 + g,
        "Surface.Line " + x1 + "," + y1 + "," + x1 + "," + y2 + w,
        "Surface.Line " + x1p15 + "," + y1 + "," + x1p15 + "," + y2m15 + w,
        "Surface.Line " + x2m15 + "," + y1p15 + "," + x2m15 + "," + y2 + g,
        "Surface.Line " + x2m30 + "," + y1p30 + "," + x2m30 + "," + y2 + g,
    };
}

TEST(Rahmen, DrawsTheSixFiguresOfTheLineArea) {
    Fixture fx;
    Variant x1(std::int16_t{0}), y1(2235.0f), x2(19200.0f);
    std::int16_t y2 = 13695;
    fx.control().Rahmen(x1, y1, x2, y2);
    EXPECT_EQ(surfaceCalls(fx), frameAt("0", "2235", "19200", "13695", "2250", "2265", "13680",
                                        "15", "19185", "19170"));
    EXPECT_TRUE(fx.reporterLog.reports.empty());
    // The parameters are not changed.
    EXPECT_EQ(x1, Variant(std::int16_t{0}));
    EXPECT_EQ(y2, 13695);
}

// The addition must be numeric: X1 "100" gives 115, not the joined text 10015. Blanks around a
// number are accepted, so " 200 " is drawn as 200.
TEST(Rahmen, TextsHoldingNumbersAreConvertedByVariantArithmetic) {
    Fixture fx;
    Variant x1("100"), y1(" 200 "), x2("1000");
    std::int16_t y2 = 900;
    fx.control().Rahmen(x1, y1, x2, y2);
    EXPECT_EQ(surfaceCalls(fx),
              frameAt("100", "200", "1000", "900", "215", "230", "885", "115", "985", "970"));
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

// The figures fail one by one, and a failure does not stop those after it. X1 enters figures 1 to
// 4, Y1 all but figure 2, and X2 figures 1, 2, 5 and 6. Each failed figure gives one report, so a
// bad Y1 leaves one figure drawn and five reports.
TEST(Rahmen, AValueThatIsNoNumberFailsEveryFigureThatUsesIt) {
    struct Case {
        int bad;                 // 0: X1, 1: Y1, 2: X2
        std::vector<int> drawn;  // figures 1..6 still drawn
    } cases[] = {{0, {5, 6}}, {1, {2}}, {2, {3, 4}}};
    const auto all =
        frameAt("0", "2235", "19200", "13695", "2250", "2265", "13680", "15", "19185", "19170");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad);
        Fixture fx;
        Variant v[3] = {Variant(std::int16_t{0}), Variant(2235.0f), Variant(19200.0f)};
        v[c.bad] = Variant("abc");
        std::int16_t y2 = 13695;
        fx.control().Rahmen(v[0], v[1], v[2], y2);
        std::vector<std::string> expected;
        // Figures count from 1, the vector from 0.
        for (int f : c.drawn) expected.push_back(all[static_cast<std::size_t>(f - 1)]);
        EXPECT_EQ(surfaceCalls(fx), expected);
        ASSERT_EQ(fx.reporterLog.reports.size(), 6 - c.drawn.size());
        for (const auto& r : fx.reporterLog.reports) {
            EXPECT_EQ(r.number, kTypeMismatch);
            EXPECT_EQ(r.procedure, "Rahmen");
        }
    }
}

// Y2 - 15 is computed as a 16-bit integer. From -32754 it would be -32769, one below the minimum,
// so figures 2 and 4, which use it, are reported and not drawn. From -32753 it is exactly -32768,
// which still fits.
TEST(Rahmen, BottomBelowMinus32753OverflowsFiguresTwoAndFour) {
    {
        Fixture fx;
        Variant x1(std::int16_t{0}), y1(std::int16_t{0}), x2(std::int16_t{300});
        std::int16_t y2 = -32754;
        fx.control().Rahmen(x1, y1, x2, y2);
        EXPECT_EQ(surfaceCalls(fx), (std::vector<std::string>{
                                        "Surface.Box 0,0,300,15,16777215",
                                        "Surface.Line 0,0,0,-32754,16777215",
                                        "Surface.Line 285,15,285,-32754,8421504",
                                        "Surface.Line 270,30,270,-32754,8421504",
                                    }));
        ASSERT_EQ(fx.reporterLog.reports.size(), 2u);
        EXPECT_EQ(fx.reporterLog.reports[0].number, kOverflow);
        EXPECT_EQ(fx.reporterLog.reports[1].number, kOverflow);
        EXPECT_EQ(fx.procedures(), (std::vector<std::string>{"Rahmen", "Rahmen"}));
    }
    {
        Fixture fx;
        Variant x1(std::int16_t{0}), y1(std::int16_t{0}), x2(std::int16_t{300});
        std::int16_t y2 = -32753;
        fx.control().Rahmen(x1, y1, x2, y2);
        EXPECT_EQ(surfaceCalls(fx).size(), 6u);
        EXPECT_EQ(surfaceCalls(fx)[1], "Surface.Box 0,-32768,300,-32753,8421504");
        EXPECT_TRUE(fx.reporterLog.reports.empty());
    }
}

// The page words of machine M1 that a read of the values fetches.
std::vector<std::string> pageWordReads(const Fixture& fx) {
    std::vector<std::string> out;
    for (const auto& c :
         fx.callsStartingWith("VariableServer.GetValue Ch1.M1_T_vorein<.mM1_vorein_"))
        out.push_back(c);
    return out;
}

// Page 1 holds 5, binary 101, so bit 0 is set and the first switch must be on after the tick. The
// flags of an unfinished change are set beforehand to show that reading new values does not reset
// them.
TEST(TimerZyklus, ATickRefreshesTheValuesOnlyAndLeavesFooterAndTimerAlone) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    for (int p = 1; p <= 4; ++p)
        fx.vars->values["Ch1.M1_T_vorein<.mM1_vorein_" + std::to_string(p) + ">"] =
            Variant(std::int32_t{p == 1 ? 5 : 0});
    a.Geaendert()(2) = kVbTrue;  // a pending change survives a refresh
    a.BestaetigungOffen() = kVbTrue;
    a.WerteGeaendert() = kVbTrue;
    fx.rec.calls.clear();
    fx.control().TimerZyklus_Timer();
    EXPECT_EQ(pageWordReads(fx).size(), 4u);
    EXPECT_TRUE(fx.callsStartingWith("Fußzeile.").empty());
    EXPECT_TRUE(fx.callsStartingWith("TimerZyklus.").empty());
    EXPECT_TRUE(fx.callsStartingWith("IniEingabe.").empty());
    EXPECT_EQ(a.Geaendert()(2), kVbTrue);
    EXPECT_EQ(a.BestaetigungOffen(), kVbTrue);
    EXPECT_EQ(a.WerteGeaendert(), kVbTrue);
    EXPECT_EQ(fx.controls.switches[0]->zustand().toLong() != 0, true);  // bit 0 of page 1
}

// Runs once with working calls and once with failing reads and a failing label. In both runs the
// timer goes off as the very first call and on again exactly once, so an error on the way must not
// skip the restart.
TEST(TimerZyklus, NoTickFallsInsideAPageChangeAndLoadingFailuresStillRestartIt) {
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        PageFixture pf;
        auto& fx = pf.fx;
        auto& a = pf.a;
        for (int p = 1; p <= 4; ++p) {
            const auto name = "Ch1.M1_T_vorein<.mM1_vorein_" + std::to_string(p) + ">";
            fx.vars->values[name] = Variant(std::int32_t{0});
            if (failing) fx.vars->failing.insert(name);
        }
        if (failing) fx.rec.failOn.insert("Beschriftung(1).TextSchluessel");
        fx.controls.timer.Enabled(true);  // running since an earlier Show
        fx.rec.calls.clear();
        fx.control().SeiteWechseln();

        ASSERT_FALSE(fx.rec.calls.empty());
        EXPECT_EQ(fx.rec.calls.front(), "TimerZyklus.Enabled False");
        EXPECT_EQ(fx.callsStartingWith("TimerZyklus.").size(), 2u);
        const int on = callIndex(fx, "TimerZyklus.Enabled True");
        ASSERT_GE(on, 0);
        // Definitions (the database file name) and values are read while it is off.
        const auto reads = pageWordReads(fx);
        ASSERT_FALSE(reads.empty());
        // Finds the last access to the variable server or the file name service. The restart has
        // to come later, or a tick could fall between loading the definitions and reading the
        // values.
        int lastRead = -1;
        for (int i = 0; i < static_cast<int>(fx.rec.calls.size()); ++i)
            if (fx.rec.calls[static_cast<std::size_t>(i)].rfind("VariableServer.", 0) == 0 ||
                fx.rec.calls[static_cast<std::size_t>(i)].rfind("FileNameService.", 0) == 0)
                lastRead = i;
        EXPECT_LT(lastRead, on);
        EXPECT_TRUE(fx.controls.timer.Enabled());
        (void)a;
    }
}

TEST(TimerZyklus, TerminateStopsTheTimerSoNoTickFollows) {
    PageFixture pf;
    auto& fx = pf.fx;
    fx.control().SeiteWechseln();
    // Makes sure the timer runs, so that the later False can only come from the termination.
    ASSERT_TRUE(fx.controls.timer.Enabled());
    fx.control().UserControl_Terminate();
    EXPECT_FALSE(fx.controls.timer.Enabled());
    EXPECT_EQ(fx.controls.timer.Interval(), 500);
}

}  // namespace
}  // namespace mirovandel::testing
