// mirovandel-sim as a person meets it: on a pseudo-terminal it starts with
// the control created and its page shown; from a pipe it keeps to the
// script's own commands. Every read is bounded, and the child is killed
// when a test gives up on it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mirovandel::testing::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kPrompt = "mirovandel> ";

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The sim on a pseudo-terminal: standard input and output are the terminal.
class TerminalSim {
  public:
    explicit TerminalSim(const std::string& base) {
        pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execl(MIROVANDEL_SIM, "mirovandel-sim", "--base", base.c_str(), "--lang", "en",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TerminalSim() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return pid_ > 0; }

    // What the sim wrote until it prompts again (or ends), at most 20 s.
    std::string untilPrompt() {
        std::string got;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline && got.find(kPrompt) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;  // the sim ended
            got.append(buf, static_cast<std::size_t>(n));
        }
        // The terminal echoes the typed line and turns \n into \r\n.
        return std::regex_replace(got, std::regex("\r\n"), "\n");
    }
    std::string type(const std::string& line) {
        const std::string typed = line + "\n";
        if (write(fd_, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) return {};
        return untilPrompt();
    }
    // The exit status once the sim ends, at most 20 s; -1 if it does not.
    int exitStatus() {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return status_;
            }
            untilPrompt();  // keeps the terminal drained
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
};

class SimTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string make = std::string(MIROVANDEL_MAKE_LINE) + " '" + MIROVANDEL_SOURCE_DIR +
                                 "/examples/line' '" + line_.string() + "' >/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    TempDir dir_;
    fs::path line_ = fs::path(dir_.path()) / "line";
};

TEST_F(SimTerminal, ASessionStartsOnThePageAndDrawsItOncePerCommand) {
    TerminalSim sim(line_.string());
    ASSERT_TRUE(sim.started());
    const std::string start = sim.untilPrompt();
    // Created and shown: the page with its title before the first prompt.
    EXPECT_EQ(count(start, "\nFooter:"), 1u) << start;
    EXPECT_NE(start.find("== Extruder A1 – Heating =="), std::string::npos) << start;
    EXPECT_EQ(start.find("no control"), std::string::npos) << start;

    const std::string dump = sim.type("dump");
    EXPECT_EQ(count(dump, "\nFooter:"), 1u) << dump;
    const std::string press = sim.type("press 2");
    EXPECT_NE(press.find(" 2  *[x] Heater zone 2"), std::string::npos) << press;
    EXPECT_EQ(count(press, "\nFooter:"), 1u) << press;
    // A mistyped line is answered, and does not fail the session.
    const std::string wrong = sim.type("presss 2");
    EXPECT_NE(wrong.find("unknown command 'presss'"), std::string::npos) << wrong;
    EXPECT_EQ(count(wrong, "\nFooter:"), 0u) << wrong;
    const std::string quit = sim.type("quit");
    EXPECT_EQ(count(quit, "\nFooter:"), 0u) << quit;
    EXPECT_EQ(sim.exitStatus(), 0);
}

// From a pipe nothing is done unasked: a command that needs the control
// fails until the script creates it, and the failure is the exit status.
TEST_F(SimTerminal, APipeKeepsToTheScriptsOwnCommands) {
    struct Case {
        std::string script;
        int status;
        std::size_t pages;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"press 2\nquit\n", 1, 0, "there is no control yet: run create first"},
        {"dump\n", 1, 0, "there is no control yet"},
        {"create\nshow\ndump\nquit\n", 0, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const fs::path script = fs::path(dir_.path()) / "story.sim";
        const fs::path out = fs::path(dir_.path()) / "out", err = fs::path(dir_.path()) / "err";
        std::ofstream(script) << c.script;
        const std::string cmd = "timeout 60 '" + std::string(MIROVANDEL_SIM) + "' --base '" +
                                line_.string() + "' <'" + script.string() + "' >'" + out.string() +
                                "' 2>'" + err.string() + "'";
        const int raw = std::system(cmd.c_str());
        std::ifstream o(out), e(err);
        std::stringstream os, es;
        os << o.rdbuf();
        es << e.rdbuf();
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << es.str();
        EXPECT_EQ(count(os.str(), "Footer:"), c.pages) << os.str();
        EXPECT_EQ(os.str().find(kPrompt), std::string::npos) << os.str();
        if (c.err.empty())
            EXPECT_EQ(es.str(), "");
        else
            EXPECT_NE(es.str().find(c.err), std::string::npos) << es.str();
    }
}

// A label longer than its column ends in "…", so it is not taken for the
// whole text; one that fits is padded, not marked.
TEST_F(SimTerminal, ACutLabelEndsInAMarker) {
    const fs::path en = line_ / "Language/en.txt";
    std::stringstream texts;
    texts << std::ifstream(en).rdbuf();
    std::string changed =
        std::regex_replace(texts.str(), std::regex("(@Mirovandel\\.A1\\.1 = )[^\n]*"),
                           "$1Heater zone 1 with a name far longer than its column");
    changed = std::regex_replace(changed, std::regex("(@Mirovandel\\.A1\\.2 = )[^\n]*"),
                                 "$1Exactly thirty columns wide ÄÖ");
    ASSERT_NE(changed, texts.str());
    std::ofstream(en, std::ios::trunc) << changed;
    const fs::path out = fs::path(dir_.path()) / "out";
    const std::string cmd = "printf 'create\\nshow\\ndump\\n' | '" + std::string(MIROVANDEL_SIM) +
                            "' --lang en --base '" + line_.string() + "' >'" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream o(out);
    std::stringstream os;
    os << o.rdbuf();
    const std::string page = os.str();
    EXPECT_NE(page.find("[x] Heater zone 1 with a name far…  "), std::string::npos) << page;
    EXPECT_NE(page.find("[ ] Exactly thirty columns wide ÄÖ  "), std::string::npos) << page;
}

// The demo shows what its OK did on the page it changed, and puts the
// line's variables back (the control's own name, which it writes on every
// start, was written by the first run).
TEST_F(SimTerminal, TheDemoShowsItsResultAndLeavesTheLineAsItFoundIt) {
    const auto sim = [&](const std::string& input) {
        const fs::path out = fs::path(dir_.path()) / "out";
        const std::string cmd = "timeout 60 '" + std::string(MIROVANDEL_SIM) +
                                "' --lang en --base '" + line_.string() + "' " + input + " >'" +
                                out.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::stringstream os;
        os << std::ifstream(out).rdbuf();
        return os.str();
    };
    const auto variables = [&] {
        std::stringstream v;
        v << std::ifstream(line_ / "variables.txt").rdbuf();
        return v.str();
    };
    const fs::path create = fs::path(dir_.path()) / "create.sim";
    std::ofstream(create) << "create\n";
    sim("--script '" + create.string() + "'");
    const std::string before = variables();
    const std::string page =
        sim("--script '" + std::string(MIROVANDEL_SOURCE_DIR) + "/scripts/demo.sim'");
    ASSERT_EQ(count(page, "\nFooter:"), 2u) << page;
    const std::string result = page.substr(page.find("\nFooter:") + 1);
    EXPECT_NE(result.find(" 2   [x] Heater zone 2"), std::string::npos) << result;
    EXPECT_NE(result.find(" 5   [x] Die heater"), std::string::npos) << result;
    EXPECT_NE(result.find("page 1/4"), std::string::npos) << result;
    EXPECT_EQ(variables(), before);
}

}  // namespace
