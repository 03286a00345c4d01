/*
 * Checks the text log that LogErrorReporter keeps: the form of a line, escaping, rotation by size,
 * and the errors for a log that cannot be opened or written. Reports go in through ErrMessage and
 * are read back from the file as text. They can be read before CloseMe, which gives up the
 * descriptor until the next report opens the file again. An unusable folder or log file makes the
 * constructor throw a VbError, while a failed write throws from ErrMessage.
 */
#include "adapters/log_error_reporter.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "host/error.hpp"
#include "support.hpp"

namespace mirovandel {
namespace {

using testing::TempDir;

// A final newline adds no empty element, so the size equals the number of reports as long as no
// raw newline gets into one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// "2026-12-22 16:40:01.123 "
bool isTimestamp(const std::string& s) {
    // A 'd' stands for a digit, other characters for themselves. The shape is 24 characters long
    // with its final space, which is where the tests cut a line. Only the form is checked: a month
    // of 99 would pass.
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
    if (s.size() != shape.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
            return false;
    return true;
}

// Whether this process holds a descriptor on path.
bool isOpen(const std::string& path) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // Compares the link's target as text, so path must be absolute and free of symbolic links.
        // An unreadable entry gives an empty target through ec, which matches nothing, instead of
        // throwing.
        if (std::filesystem::read_symlink(e.path(), ec) == path) return true;
    }
    return false;
}

TEST(LogErrorReporter, OneLinePerReportWithEveryField) {
    TempDir dir;
    LogErrorReporter reporter(dir / "log");  // the folder does not exist yet
    const std::string file = dir / "log/errors.log";
    EXPECT_EQ(reporter.filePath(), file);
    reporter.ErrMessage(6, "Overflow", "Mirovandel", "WerteLesen", true);
    reporter.ErrMessage(30000, "Variable 'Ch1.A1_T_vorein<.mA1_vorein_1>' \"x\"\nnext",
                        "VariableServer", "TimerZyklus_Timer", false);
    // Written through: readable before any close.
    const auto got = lines(dir.read("log/errors.log"));
    ASSERT_EQ(got.size(), 2u) << dir.read("log/errors.log");
    // Stops the test here on a short line, since substr throws when its start lies past the end.
    ASSERT_GT(got[0].size(), 24u);
    EXPECT_TRUE(isTimestamp(got[0].substr(0, 24))) << got[0];
    EXPECT_EQ(got[0].substr(24),
              "number=6 description=\"Overflow\" source=\"Mirovandel\" procedure=\"WerteLesen\" "
              "first=True");
    EXPECT_TRUE(isTimestamp(got[1].substr(0, 24))) << got[1];
    // Double quotes and the newline come out as backslash sequences, which keeps the report on one
    // line; single quotes and angle brackets stay as they are.
    EXPECT_NE(got[1].find("number=30000 description=\"Variable "
                          "'Ch1.A1_T_vorein<.mA1_vorein_1>' \\\"x\\\"\\nnext\" "
                          "source=\"VariableServer\" procedure=\"TimerZyklus_Timer\" first=False"),
              std::string::npos)
        << got[1];

    EXPECT_TRUE(isOpen(file));
    reporter.CloseMe();
    EXPECT_FALSE(isOpen(file));
    EXPECT_EQ(lines(dir.read("log/errors.log")).size(), 2u);
    // A report after closing opens the file again and appends.
    reporter.ErrMessage(9, "Subscript out of range", "Mirovandel", "Rahmen", true);
    reporter.CloseMe();
    const auto after = lines(dir.read("log/errors.log"));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], got[0]);
    EXPECT_NE(after[2].find("procedure=\"Rahmen\""), std::string::npos);
}

TEST(LogErrorReporter, EveryControlCharacterIsEscaped) {
    TempDir dir;
    // The description below is split after \x9B because a hex escape takes in all hex digits that
    // follow: unsplit, the 31 would become part of it.
    LogErrorReporter reporter(dir / "log");
    // A designation that clears the operator's terminal, rings, and carries
    // the one-byte CSI of U+009B; umlauts and other text stay as they are.
    reporter.ErrMessage(13,
                        "Typ\x1b[2J\x07 unverträglich\x7f\xC2\x9B"
                        "31m\x01",
                        "M\x1b]0;x\x07", "Größe\x1f", false);
    reporter.CloseMe();
    const std::string text = dir.read("log/errors.log");
    const auto got = lines(text);
    ASSERT_EQ(got.size(), 1u) << text;
    EXPECT_NE(got[0].find("description=\"Typ\\u001b[2J\\u0007 unverträglich\\u007f\\u009b31m"
                          "\\u0001\" source=\"M\\u001b]0;x\\u0007\" procedure=\"Größe\\u001f\""),
              std::string::npos)
        << got[0];
    // The bound leaves out the last byte, the newline that ends the report, and keeps text[i + 1]
    // in range. The mask matches second bytes 0x80 to 0x9F, so C2 9B (U+009B) is caught while C2
    // A0 and above pass.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        EXPECT_FALSE(c < 0x20 || c == 0x7f || (c == 0xC2 && (text[i + 1] & 0xE0) == 0x80))
            << "raw control character at " << i;
    }
}

TEST(LogErrorReporter, RotatesAndKeepsTheNewestReports) {
    TempDir dir;
    // A report here takes about 114 bytes, so three fit into 400 (342) and a fourth would not
    // (456). Forty reports would need 14 files, of which the current one and two older ones may
    // remain.
    LogErrorReporter reporter(dir.path(), "errors.log", 400, 2);
    for (int i = 1; i <= 40; ++i)
        reporter.ErrMessage(i, "failure " + std::to_string(i), "Mirovandel", "WerteLesen", false);
    reporter.CloseMe();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files.push_back(e.path().filename().string());
    // The directory is listed in no fixed order. Digits sort before letters, which puts errors.log
    // last.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"errors.1.log", "errors.2.log", "errors.log"}));
    for (const auto& f : files) EXPECT_LE(std::filesystem::file_size(dir / f), 400u) << f;
    EXPECT_NE(dir.read("errors.log").find("number=40 description=\"failure 40\""),
              std::string::npos);
}

TEST(LogErrorReporter, AFullDiskIsAnErrorNamingTheFile) {
    TempDir dir;
    // The size limit goes into a child because an unprivileged process cannot raise a lowered hard
    // limit again, and later tests would inherit it.
    const pid_t child = ::fork();
    // Passing the limit raises SIGXFSZ, which ends a process by default. With the signal ignored,
    // writing beyond byte 64 fails with EFBIG, which the reporter can turn into an error.
    if (child == 0) {
        // A real write failure: no file of this process may pass 64 bytes.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        // _exit keeps the child from running the test program's exit handlers or flushing its
        // copied buffers. The codes tell the outcomes apart: 2 no limit set, 3 error without the
        // file's name, 4 no error, 0 as expected.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        LogErrorReporter reporter(dir.path());
        try {
            reporter.ErrMessage(6, std::string(200, 'x'), "Mirovandel", "WerteLesen", true);
        } catch (const VbError& e) {
            // The / binds tighter than +, so the path is joined before the quotes are put around
            // it.
            const bool named =
                e.description().find("log file '" + dir / "errors.log" + "'") != std::string::npos;
            ::_exit(named ? 0 : 3);
        }
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code means something only if the child ended by itself and not by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LogErrorReporter, UnusableDirectoryIsAClearError) {
    TempDir dir;
    // A plain file as parent stops the folder from being made even for root, whom permission bits
    // would not hold back.
    dir.write("taken", "a file, not a folder");
    try {
        LogErrorReporter reporter(dir / "taken/log");
        ADD_FAILURE() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kServiceError);
        EXPECT_NE(e.description().find("log directory '" + dir / "taken/log" + "'"),
                  std::string::npos)
            << e.description();
    }
}

// A FIFO made the first open wait for a reader for ever; a directory was
// already refused.
TEST(LogErrorReporter, AFifoOrADirectoryInPlaceOfTheLogIsRefusedAtOnce) {
    for (const bool fifo : {true, false}) {
        TempDir dir;
        const std::string log = dir / "log/errors.log";
        std::filesystem::create_directories(dir / "log");
        ASSERT_EQ(fifo ? ::mkfifo(log.c_str(), 0600) : ::mkdir(log.c_str(), 0700), 0);
        // The time bound turns an open that blocks into a failed test instead of a hanging run. No
        // report is made: the constructor itself must refuse.
        EXPECT_EQ(testing::withinSeconds(10,
                                         [&] {
                                             try {
                                                 LogErrorReporter reporter(dir / "log");
                                             } catch (const VbError& e) {
                                                 // Only the beginning is fixed, as the reason after
                                                 // the colon may differ between a FIFO and a
                                                 // directory.
                                                 return e.description().starts_with(
                                                     "Cannot open the log file '" + log + "': ");
                                             }
                                             return false;
                                         }),
                  0)
            << (fifo ? "FIFO" : "directory");
    }
}

}  // namespace
}  // namespace mirovandel
