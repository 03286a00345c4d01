/*
 * Checks the error handling that stands in for VB's On Error Resume Next. A Procedure runs one
 * statement at a time, turns an exception into a report with error number and routine name, and
 * lets the routine continue. Reporter and counter live in the runtime: the reporter is created
 * when a report needs one and can be closed, while the counter runs on.
 */
#include "global/error_reporting.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace mirovandel {
namespace {

using testing::Fixture;

TEST(FailureConventionTest, EachFailedStatementIsOneReportAndTheRoutineGoesOn) {
    Fixture fx;
    Procedure proc(*fx.runtime, "WerteLesen");
    int reached = 0;
    proc([] { throw VbError::overflow(); });
    proc([&] { ++reached; });
    proc([] { Variant::null().toInteger(); });
    proc([&] { ++reached; });
    // An exception that is not a VbError must be caught and reported as well.
    proc([] { throw std::runtime_error("adapter broke"); });

    EXPECT_EQ(reached, 2);
    ASSERT_EQ(fx.reporterLog.reports.size(), 3u);
    EXPECT_EQ(fx.reporterLog.reports[0].number, 6.0);
    EXPECT_EQ(fx.reporterLog.reports[1].number, 94.0);
    EXPECT_EQ(fx.reporterLog.reports[1].description, "Invalid use of Null");
    for (const auto& r : fx.reporterLog.reports) EXPECT_EQ(r.procedure, "WerteLesen");
    // The mark belongs to the first report a reporter receives; the later ones share that
    // reporter, so only one is created.
    EXPECT_TRUE(fx.reporterLog.reports[0].first);
    EXPECT_FALSE(fx.reporterLog.reports[1].first);
    EXPECT_EQ(fx.reporterLog.created, 1);
    EXPECT_EQ(fx.runtime->errors().FehlerZaehler, 3);
}

TEST(FailureConventionTest, AFailedConditionRunsTheThenBranch) {
    Fixture fx;
    Procedure proc(*fx.runtime, "FußzeileFreigabe");
    bool thenBranch = false;
    // As under Resume Next, a condition that fails lets execution fall into the Then branch, so
    // test returns true after reporting the type mismatch.
    if (proc.test([] { return Variant("zwei").toDouble() > 1; })) thenBranch = true;
    EXPECT_TRUE(thenBranch);
    EXPECT_EQ(fx.reporterLog.reports.size(), 1u);
    EXPECT_EQ(fx.reporterLog.reports[0].number, 13.0);

    bool elseTaken = true;
    // 1 > 1 is simply false, so test returns false and adds no report.
    if (proc.test([] { return Variant(std::int16_t{1}).toDouble() > 1; })) elseTaken = false;
    EXPECT_TRUE(elseTaken);
    EXPECT_EQ(fx.reporterLog.reports.size(), 1u);
}

TEST(FailureConventionTest, CounterStopsAtItsMaximumAndReportingGoesOn) {
    Fixture fx;
    // One below the 16-bit maximum: the first error reaches 32767, and the next two must neither
    // overflow nor go unreported.
    fx.runtime->errors().FehlerZaehler = 32766;
    fx.runtime->errors().reporter = std::make_unique<testing::RecordingReporter>(&fx.reporterLog);
    Procedure proc(*fx.runtime, "TimerZyklus_Timer");
    for (int i = 0; i < 3; ++i) proc([] { throw VbError::overflow(); });
    EXPECT_EQ(fx.runtime->errors().FehlerZaehler, 32767);
    EXPECT_EQ(fx.reporterLog.reports.size(), 3u);
}

TEST(FailureConventionTest, TerminationClosesOnlyAfterReportsAndNeverResetsTheCounter) {
    Fixture fx;
    // Nothing has been reported yet, so there is no reporter to close.
    MGlobal::FehlerMelderSchliessen(*fx.runtime);
    EXPECT_EQ(fx.reporterLog.closed, 0);

    MGlobal::FehlerMelden(*fx.runtime, 5, "x", "src", "Rahmen");
    MGlobal::FehlerMelderSchliessen(*fx.runtime);
    EXPECT_EQ(fx.reporterLog.closed, 1);
    EXPECT_EQ(fx.runtime->errors().reporter, nullptr);
    EXPECT_EQ(fx.runtime->errors().FehlerZaehler, 1);

    // A report after another instance released the reporter gets a new one.
    MGlobal::FehlerMelden(*fx.runtime, 6, "y", "src", "SeiteWechseln");
    EXPECT_EQ(fx.reporterLog.created, 2);
    ASSERT_EQ(fx.reporterLog.reports.size(), 2u);
    // First again, although the counter already stood at 1: the mark follows the new reporter, not
    // the count.
    EXPECT_TRUE(fx.reporterLog.reports[1].first);
    EXPECT_EQ(fx.runtime->errors().FehlerZaehler, 2);
}

TEST(FailureConventionTest, ABrokenReporterNeverEndsTheHost) {
    Fixture fx;
    fx.reporterLog.failCreate = true;
    ::testing::internal::CaptureStderr();
    Procedure proc(*fx.runtime, "UserControl_Show");
    proc([] { throw VbError(53, "File not found"); });
    // This also ends the capture; GoogleTest allows only one stderr capture at a time.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("File not found"), std::string::npos);
    EXPECT_NE(err.find("UserControl_Show"), std::string::npos);

    // Now the reporter can be created but fails on the message. The text must reach stderr this
    // way too, and both errors are counted.
    fx.reporterLog.failCreate = false;
    fx.reporterLog.failMessage = true;
    ::testing::internal::CaptureStderr();
    proc([] { throw VbError(9, "Subscript out of range"); });
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Subscript out of range"), std::string::npos);
    EXPECT_EQ(fx.runtime->errors().FehlerZaehler, 2);
}

}  // namespace
}  // namespace mirovandel
