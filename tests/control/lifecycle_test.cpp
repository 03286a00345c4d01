/*
 * Runs the control's start-up and shut-down in a fixture and checks what the control, its child
 * controls and the shared error state hold afterwards. Each test fills or erases initialValues
 * before it calls fx.control(), because start-up takes the machine, its designation and the
 * password level from there. A value that can't be read is reported and start-up carries on. The
 * error reporter and the variable server belong to the fixture's runtime rather than to one
 * control, so two tests add a second instance to see the sharing.
 */
#include <gtest/gtest.h>

#include "support/control_access.hpp"

namespace mirovandel {
namespace {

using testing::callIndex;
using testing::Fixture;

TEST(LifecycleTest, StartUpReadsTheHostAndSetsTheStartValues) {
    Fixture fx;
    fx.initialValues["Ch-1.intern<.aktuelle_maschine>"] = Variant("3");
    fx.initialValues["parameter<.maschinenbez_3>"] = Variant("M7");
    fx.initialValues["Ch-1.intern<.passwort>"] = Variant(4.5);  // halves to even
    fx.operatingAllowed = 0;
    auto& c = fx.control();
    c.UserControl_Initialize();

    const auto s = c.Snapshot();
    EXPECT_EQ(s.ocxName, "control_tests");  // the file this code is linked into
    EXPECT_EQ(fx.vars->values["Ch-1.intern<.ocxname>"], Variant("control_tests"));
    EXPECT_EQ(s.aktuelleMaschine, 3);
    EXPECT_EQ(s.maschinenBez, "M7");
    EXPECT_EQ(s.passwortStufe, 4);
    EXPECT_EQ(s.bedienberechtigung, 0);
    EXPECT_EQ(s.aktuelleSeite, 1);
    EXPECT_FALSE(s.werteGeaendert || s.eingabeModus || s.bestaetigungOffen);
    for (auto w : s.werte) EXPECT_EQ(w, 0);
    for (auto g : s.geaendert) EXPECT_FALSE(g);
    for (auto colour : MirovandelTestAccess{c}.TastenFarbe()) EXPECT_EQ(colour, 0xC0C0C0);
    EXPECT_FALSE(fx.controls.input.state().aktiv);
    EXPECT_FALSE(fx.controls.input.visible());
    const int aktiv = callIndex(fx, "IniEingabe.Aktiv False");
    // A call that was not logged has a negative index, which would pass the comparison below, so
    // this one must be found first. If the second call is absent, its negative index fails the
    // comparison by itself.
    ASSERT_GE(aktiv, 0);
    EXPECT_LT(aktiv, callIndex(fx, "IniEingabe.Visible False"));
    EXPECT_FALSE(fx.controls.timer.Enabled());
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST(LifecycleTest, AnUnreadableMachineReadsDesignationZeroAndGoesOn) {
    Fixture fx;
    fx.initialValues.erase("Ch-1.intern<.aktuelle_maschine>");
    fx.initialValues["parameter<.maschinenbez_0>"] = Variant("X0");
    // This entry exists but holds Null, unlike the erased machine number. Both numbers end up as
    // 0.
    fx.initialValues["Ch-1.intern<.passwort>"] = Variant::null();
    auto& c = fx.control();
    c.UserControl_Initialize();

    EXPECT_EQ(c.Snapshot().aktuelleMaschine, 0);
    EXPECT_EQ(c.Snapshot().maschinenBez, "X0");
    EXPECT_EQ(c.Snapshot().passwortStufe, 0);
    EXPECT_GE(callIndex(fx, "VariableServer.GetValue parameter<.maschinenbez_0>"), 0);
    const auto procs = fx.procedures();
    // Entries 0 and 1 are read next, so fewer than two reports must stop the test here.
    ASSERT_GE(procs.size(), 2u);
    EXPECT_EQ(procs[0], "UserControl_Initialize");
    EXPECT_EQ(procs[1], "UserControl_Initialize");
    EXPECT_EQ(fx.reporterLog.reports[1].number, 94.0);
    // Start-up ran to its end.
    EXPECT_EQ(MirovandelTestAccess{c}.TastenFarbe()(11), 0xC0C0C0);
}

TEST(LifecycleTest, TerminateClosesTheReporterOnlyAfterAReport) {
    {
        Fixture fx;
        auto& c = fx.control();
        c.UserControl_Initialize();
        fx.controls.timer.Enabled(true);
        c.UserControl_Terminate();
        EXPECT_FALSE(fx.controls.timer.Enabled());
        EXPECT_EQ(fx.reporterLog.created, 0);
        EXPECT_EQ(fx.reporterLog.closed, 0);
    }
    {
        Fixture fx;
        // The missing level makes start-up report an error, so this time there is a reporter to
        // close.
        fx.initialValues.erase("Ch-1.intern<.passwort>");
        auto& c = fx.control();
        c.UserControl_Initialize();
        ASSERT_GT(fx.runtime->errors().FehlerZaehler, 0);
        // Terminating drops the reporter but keeps the error count, so the count is taken before
        // and compared after.
        const auto count = fx.runtime->errors().FehlerZaehler;
        c.UserControl_Terminate();
        EXPECT_EQ(fx.reporterLog.closed, 1);
        EXPECT_EQ(fx.runtime->errors().reporter, nullptr);
        EXPECT_EQ(fx.runtime->errors().FehlerZaehler, count);
        // A second instance terminating finds the reporter already released.
        headless::ControlSet second;
        auto other = fx.makeControl(second);
        other->UserControl_Terminate();
        EXPECT_EQ(fx.reporterLog.closed, 1);
    }
}

TEST(LifecycleTest, InstancesShareTheModuleState) {
    Fixture fx;
    fx.control().UserControl_Initialize();
    headless::ControlSet second;
    // It has child controls of its own but the same fixture, so writes from both instances land in
    // one list.
    auto other = fx.makeControl(second);
    other->UserControl_Initialize();
    // One variable server for the process: both instances wrote their name to it.
    EXPECT_EQ(fx.vars->writes.size(), 2u);
}

}  // namespace
}  // namespace mirovandel
