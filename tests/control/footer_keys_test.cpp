/*
 * Presses footer keys through Fußzeile_TasteClick and checks the control's state against the host
 * calls it made. Key 4 switches input mode, keys 5 and 6 turn a page, and keys 10 and 11 accept or
 * discard a pending change. Each case starts from a new PageFixture, sets the private state
 * through its test access, presses the key and then reads the state, the recorded calls and the
 * reports. The call log is cleared before the press where a test has to show that nothing was
 * called.
 */
#include <gtest/gtest.h>

#include "support/control_access.hpp"

namespace mirovandel::testing {
namespace {

TEST(FußzeileTasteClick, Key4SwitchesInputModeOnlyWhenAllowed) {
    // The two unreadable rows belong together. At level 5 a failed read of the field's state does
    // not stop the switch, even with a field open. At level 2 the level still prevents it, yet the
    // failure is reported.
    struct Case {
        bool fieldOpen;
        VbBool pending;
        std::int16_t level;
        bool toggles;
        bool unreadable;  // the field's state cannot be read
    } cases[] = {
        {false, kVbFalse, 5, true, false},  {true, kVbFalse, 5, false, false},
        {false, kVbTrue, 5, false, false},  {false, kVbFalse, 4, false, false},
        {false, kVbFalse, 0, false, false}, {true, kVbFalse, 5, true, true},
        {false, kVbFalse, 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fieldOpen) + "/" + std::to_string(c.pending) + "/" +
                     std::to_string(c.level));
        PageFixture pf;
        auto& fx = pf.fx;
        auto& a = pf.a;
        a.PasswortStufe() = c.level;
        a.BestaetigungOffen() = c.pending;
        fx.controls.input.Aktiv(c.fieldOpen);
        // Only the query fails. The field was set just before, so its real state is known to the
        // test but not to the handler.
        if (c.unreadable) fx.rec.failOn.insert("IniEingabe.Aktiv?");
        fx.control().Fußzeile_TasteClick(4);
        // The vector has one entry or none, so this also proves that the readable cases report
        // nothing.
        EXPECT_EQ(fx.procedures(),
                  std::vector<std::string>(c.unreadable ? 1 : 0, "Fußzeile_TasteClick"));
        EXPECT_EQ(a.EingabeModus(), c.toggles ? kVbTrue : kVbFalse);
        EXPECT_EQ(fx.controls.footer.key(4).colour, c.toggles ? kGruen : kHellgrau);
        // The control keeps its own copy of the key colours, and it has to agree with the footer
        // bar after the switch.
        EXPECT_EQ(a.TastenFarbe()(4), c.toggles ? kGruen : kHellgrau);
        if (!c.toggles) {
            EXPECT_TRUE(fx.callsStartingWith("Fußzeile.").empty());
        }
    }
}

TEST(FußzeileTasteClick, Key4TwiceSwitchesInputModeOnAndOff) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    a.PasswortStufe() = 5;
    fx.control().Fußzeile_TasteClick(4);
    EXPECT_EQ(a.EingabeModus(), kVbTrue);
    fx.control().Fußzeile_TasteClick(4);
    EXPECT_EQ(a.EingabeModus(), kVbFalse);
    // 65280 is hexadecimal 00FF00, green, and 12632256 is C0C0C0, light grey. The first press sets
    // one and the second sets the other, with no further footer calls.
    EXPECT_EQ(fx.callsStartingWith("Fußzeile."),
              (std::vector<std::string>{"Fußzeile.TasteFarbe 4,65280",
                                        "Fußzeile.TasteFarbe 4,12632256"}));
    EXPECT_EQ(a.TastenFarbe()(4), kHellgrau);
    // A flag that is neither 0 nor -1 is left as it is.
    a.EingabeModus() = 1;
    fx.control().Fußzeile_TasteClick(4);
    EXPECT_EQ(a.EingabeModus(), 1);
}

TEST(FußzeileTasteClick, Keys5And6MoveOnePageAndShowIt) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    a.AktuelleSeite() = 2;
    fx.control().Fußzeile_TasteClick(6);
    EXPECT_EQ(a.AktuelleSeite(), 3);
    // The title key grows by 20 for each page, starting at 0: page 3 gives (3 - 1) * 20 = 40 and
    // page 1 gives 0.
    EXPECT_EQ(fx.controls.title.textKey(), "@Mirovandel.M1.40");
    EXPECT_FALSE(fx.controls.footer.key(6).enabled);
    fx.control().Fußzeile_TasteClick(5);
    fx.control().Fußzeile_TasteClick(5);
    EXPECT_EQ(a.AktuelleSeite(), 1);
    EXPECT_EQ(fx.controls.title.textKey(), "@Mirovandel.M1.0");
    // One entry for each of the three presses, since every page change stops the cyclic timer
    // first.
    EXPECT_EQ(fx.callsStartingWith("TimerZyklus.Enabled False").size(), 3u);
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

// The page number is one unsigned byte, so 0 - 1 and 255 + 1 cannot be stored. The number stays,
// and the titles follow from it: (0 - 1) * 20 = -20 and (255 - 1) * 20 = 5080.
TEST(FußzeileTasteClick, APageNumberOutOfRangeStaysAndThePageIsShownAgain) {
    struct Case {
        std::int16_t key;
        std::uint8_t page;
        std::string title;
    } cases[] = {{5, 0, "@Mirovandel.M1.-20"}, {6, 255, "@Mirovandel.M1.5080"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        PageFixture pf;
        auto& fx = pf.fx;
        auto& a = pf.a;
        a.AktuelleSeite() = c.page;
        fx.control().Fußzeile_TasteClick(c.key);
        EXPECT_EQ(a.AktuelleSeite(), c.page);
        // Further reports may follow, because showing a page outside the valid range can fail as
        // well. Only the first one must be the overflow.
        ASSERT_GE(fx.reporterLog.reports.size(), 1u);
        EXPECT_EQ(fx.reporterLog.reports[0].number, kOverflow);
        EXPECT_EQ(fx.reporterLog.reports[0].procedure, "Fußzeile_TasteClick");
        // The timer is stopped before anything else, so no cycle can run while the page is
        // changing.
        EXPECT_EQ(fx.rec.calls.front(), "TimerZyklus.Enabled False");
        EXPECT_EQ(fx.controls.title.textKey(), c.title);
    }
}

TEST(FußzeileTasteClick, Keys10And11ActOnlyOnAPendingChange) {
    const std::string flag = "Ch1.M1_T_vorein<.mM1_voraender>";
    struct Case {
        std::int16_t key;
        VbBool pending, changed;
        // Accepting needs both, since the words are read again before they are written. Discarding
        // only reads.
        bool writes, reads;
    } cases[] = {
        {10, kVbFalse, kVbTrue, false, false}, {11, kVbFalse, kVbTrue, false, false},
        {10, kVbTrue, kVbFalse, false, false}, {11, kVbTrue, kVbFalse, false, false},
        {10, kVbTrue, kVbTrue, true, true},    {11, kVbTrue, kVbTrue, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.pending) + "/" +
                     std::to_string(c.changed));
        PageFixture pf;
        auto& fx = pf.fx;
        auto& a = pf.a;
        // Gives all four words a readable value, so that no failed read can be the reason why
        // something is not written.
        for (int p = 1; p <= 4; ++p)
            fx.vars->values["Ch1.M1_T_vorein<.mM1_vorein_" + std::to_string(p) + ">"] =
                Variant(std::int32_t{0});
        a.BestaetigungOffen() = c.pending;
        a.WerteGeaendert() = c.changed;
        fx.rec.calls.clear();
        fx.control().Fußzeile_TasteClick(c.key);
        // The pending mark goes even when no value was changed, so a press without effect on the
        // machine still ends the question.
        EXPECT_EQ(a.BestaetigungOffen(), kVbFalse);
        if (c.writes) {
            ASSERT_FALSE(fx.vars->writes.empty());
            // The flag must come last, after the page words, because it tells the controller that
            // a complete set is ready.
            EXPECT_EQ(fx.vars->writes.back().first, flag);
        } else {
            EXPECT_TRUE(fx.vars->writes.empty());
        }
        EXPECT_EQ(fx.callsStartingWith("VariableServer.GetValue Ch1.M1_T_vorein").empty(),
                  !c.reads);
        // If either condition is false the press makes no host call of any kind, not even for the
        // footer.
        if (!c.reads) {
            EXPECT_TRUE(fx.rec.calls.empty());
        }
        // Cancel discards: the page is read again as the machine holds it.
        if (c.key == 11 && c.reads) {
            EXPECT_EQ(a.WerteGeaendert(), kVbFalse);
        }
    }
}

TEST(FußzeileTasteClick, OtherKeysDoNothing) {
    // The list type is written out so that the numbers are 16-bit like the handler's parameter. It
    // holds the unused keys between 1 and 11 and values just outside that range.
    for (std::int16_t key : std::initializer_list<std::int16_t>{1, 2, 3, 7, 8, 9, 0, 12, -1}) {
        SCOPED_TRACE(key);
        PageFixture pf;
        auto& fx = pf.fx;
        auto& a = pf.a;
        a.PasswortStufe() = 5;
        // With a pending change and changed values, keys 10 and 11 would act. That makes the empty
        // call log a real statement about the other keys.
        a.BestaetigungOffen() = kVbTrue;
        a.WerteGeaendert() = kVbTrue;
        fx.rec.calls.clear();
        fx.control().Fußzeile_TasteClick(key);
        EXPECT_TRUE(fx.rec.calls.empty());
        EXPECT_EQ(a.AktuelleSeite(), 1);
        EXPECT_EQ(a.EingabeModus(), kVbFalse);
        EXPECT_EQ(a.BestaetigungOffen(), kVbTrue);
        EXPECT_TRUE(fx.reporterLog.reports.empty());
    }
}

}  // namespace
}  // namespace mirovandel::testing
