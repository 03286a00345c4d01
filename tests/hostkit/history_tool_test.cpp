// mirovandel-history on a small history: --since in UTC and in local time,
// --machine, --limit, the CSV form, and texts that would steer a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "hostkit/change_history.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

HistoryEntry word(const std::string& time, int machine, const std::string& variable) {
    HistoryEntry e;
    e.time = time;
    e.host = "panel1";
    e.osUser = "operator";
    e.program = "Mirovandel";
    e.machine = machine;
    e.designation = machine == 1 ? "A1" : "B2";
    e.passwordLevel = 5;
    e.kind = kKindWord;
    e.variable = variable;
    e.outcome = kWritten;
    e.oldValue = 0x25;
    e.newValue = 0x23;
    e.linesOn = "2";
    e.linesOff = "3";
    return e;
}

class HistoryTool : public ::testing::Test {
  protected:
    void SetUp() override {
        ChangeHistory h(path, {0, 0});
        std::vector<HistoryEntry> a = {word("2026-01-01T10:00:00.000Z", 1, "first")};
        std::vector<HistoryEntry> b = {word("2026-02-01T10:00:00.000Z", 2, "second, \"B2\"")};
        std::vector<HistoryEntry> c = {word("2026-03-01T10:00:00.000Z", 1, "third\x1b[2J")};
        h.append(a);
        h.append(b);
        h.append(c);
    }
    // The tool's standard output, with the time zone given (a POSIX rule,
    // so that no zone database is needed); status in *status.
    std::string run(const std::string& args, int* status, const std::string& tz = "UTC0") {
        const std::string out = dir / "out.txt";
        const std::string cmd = "TZ='" + tz + "' '" + MIROVANDEL_HISTORY_TOOL + "' --file '" +
                                path + "' " + args + " >'" + out + "' 2>&1";
        const int raw = std::system(cmd.c_str());
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return fileText(out);
    }
    // The variables listed, in order, from the terminal form.
    static std::vector<std::string> listed(const std::string& out) {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("    word ", 0) == 0) v.push_back(line.substr(9, line.find(':') - 9));
        return v;
    }

    TempDir dir;
    std::string path = dir / "history.sqlite";
};

TEST_F(HistoryTool, FiltersBySinceInUtcAndLocalTimeByMachineAndLimitNewestFirst) {
    int status = -1;
    std::string out = run("", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(listed(out), (std::vector<std::string>{"third\\x1B[2J", "second, \"B2\"", "first"}));
    EXPECT_NE(out.find("2026-03-01 10:00:00  #3  machine 1 A1 level 5 operator@panel1\n"
                       "    word third\\x1B[2J: 0x00000025 -> 0x00000023  on: 2  off: 3  "
                       "[written]\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);

    struct Case {
        std::string args, tz;
        std::vector<std::string> variables;
    } cases[] = {
        {"--since '2026-02-01 10:00Z'", "UTC0", {"third\\x1B[2J", "second, \"B2\""}},
        {"--since '2026-02-01 10:00:01Z'", "UTC0", {"third\\x1B[2J"}},
        {"--since 2026-02-01T10:00Z", "UTC0", {"third\\x1B[2J", "second, \"B2\""}},
        // 11:00 an hour east of Greenwich is 10:00 UTC.
        {"--since '2026-02-01 11:00'", "CET-1", {"third\\x1B[2J", "second, \"B2\""}},
        {"--since '2026-02-01 11:00:01'", "CET-1", {"third\\x1B[2J"}},
        {"--since 2026-02-02", "UTC0", {"third\\x1B[2J"}},
        {"--machine 2", "UTC0", {"second, \"B2\""}},
        {"--machine 1 --since 2026-02-01Z", "UTC0", {"third\\x1B[2J"}},
        {"--machine 3", "UTC0", {}},
        {"--limit 2", "UTC0", {"third\\x1B[2J", "second, \"B2\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " TZ=" + c.tz);
        out = run(c.args, &status, c.tz);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(listed(out), c.variables) << out;
        if (c.variables.empty()) {
            EXPECT_EQ(out, "(no changes recorded)\n");
        }
    }
    // Local time on the terminal too.
    out = run("--machine 2", &status, "CET-1");
    EXPECT_NE(out.find("2026-02-01 11:00:00  #2  machine 2 B2"), std::string::npos) << out;
}

TEST_F(HistoryTool, TheCsvFormHasEveryColumnQuotedWhereNeededAndUtcTimes) {
    int status = -1;
    const std::string out = run("--csv --machine 2", &status, "CET-1");
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "id,time,action,host,os_user,program,machine,designation,password_level,kind,"
              "variable,outcome,detail,old_value,new_value,read_back,lines_on,lines_off,"
              "machine_type,bit,old_min,new_min,old_max,new_max,old_pass,new_pass,operator\r\n"
              "2,2026-02-01T10:00:00.000Z,2,panel1,operator,Mirovandel,2,B2,5,word,"
              "\"second, \"\"B2\"\"\",written,,37,35,,2,3,,,,,,,,,\r\n");
}

TEST_F(HistoryTool, AMissingHistoryIsAFailureNotAnEmptyList) {
    int status = -1;
    const std::string out = "'" + std::string(MIROVANDEL_HISTORY_TOOL) + "' --file '" +
                            (dir / "none.sqlite") + "' >'" + (dir / "o.txt") + "' 2>&1";
    const int raw = std::system(out.c_str());
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    EXPECT_EQ(status, 1);
    EXPECT_NE(fileText(dir / "o.txt").find("none.sqlite"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.sqlite"));
}

}  // namespace
}  // namespace mirovandel::testing
