// An operator's session on the example line in the headless host, with the
// host kit's wiring: the history afterwards holds exactly what was
// confirmed, and a history that cannot be written is noticed while the
// controller still gets the words.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "adapters/modbus_peer.hpp"
#include "adapters/variables_file_server.hpp"
#include "hostkit/change_history.hpp"
#include "support/history_rows.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::string kFlag = "Ch1.A1_T_vorein<.mA1_voraender>";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HistoryStory : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string make = std::string("'") + MIROVANDEL_MAKE_LINE + "' '" +
                                 MIROVANDEL_SOURCE_DIR + "/examples/line' '" + line() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    std::string line() const { return dir / "line"; }
    // Runs the headless host on the line with the script; its output.
    std::string sim(const std::string& script, int* status = nullptr) {
        std::ofstream(dir / "story.sim") << script;
        const std::string out = dir / "out.txt";
        const std::string cmd = std::string("'") + MIROVANDEL_SIM + "' --base '" + line() +
                                "' --script '" + (dir / "story.sim") + "' >'" + out + "' 2>&1";
        const int raw = std::system(cmd.c_str());
        if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return fileText(out);
    }

    // The line's controller words over Modbus, at port.
    void useController(int port) {
        std::ofstream(line() + "/mirovandel-host.conf", std::ios::app)
            << "tag_map = modbus-tags.txt\nmodbus_response_timeout_ms = 200\n";
        const std::string map = fileText(line() + "/modbus-tags.txt");
        std::ofstream(line() + "/modbus-tags.txt", std::ios::trunc) << std::regex_replace(
            map, std::regex("127\\.0\\.0\\.1:1502"), "127.0.0.1:" + std::to_string(port));
    }

    TempDir dir;
};

TEST_F(HistoryStory, TheHistoryHoldsExactlyTheConfirmedChanges) {
    int status = -1;
    const std::string out =
        sim("set Ch-1.intern<.passwort> 5\n"
            "create\nshow\n"
            "press 2\npress 3\nkey 10\n"                 // OK: line 2 on, line 3 off
            "press 4\nkey 11\n"                          // cancel: nothing confirmed
            "press 5\npress 5\nkey 10\n"                 // toggled back: OK changes no word
            "key 4\nmousedown 1\ninput 1 2 4\nkey 4\n",  // a limit change in input mode
            &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("notice:"), std::string::npos) << out;

    const auto rows = outcomeRows(readHistory(line() + "/log/history.sqlite", {}));
    ASSERT_EQ(rows.size(), 4u);
    // Newest first: the limit change, the second OK, the first OK's flag and word.
    const HistoryEntry& limit = rows[0];
    EXPECT_EQ(limit.kind, kKindDefinition);
    EXPECT_EQ(limit.machineType, "A1");
    EXPECT_EQ(limit.variable, kPage1);
    EXPECT_EQ(limit.bit, 0);
    EXPECT_EQ(limit.oldMin, 180);
    EXPECT_EQ(limit.newMin, 1);
    EXPECT_EQ(limit.oldMax, 240);
    EXPECT_EQ(limit.newMax, 2);
    EXPECT_EQ(limit.oldPass, 1);
    EXPECT_EQ(limit.newPass, 4);
    EXPECT_EQ(rows[1].kind, kKindFlag);
    EXPECT_EQ(rows[2].kind, kKindFlag);
    EXPECT_EQ(rows[2].variable, kFlag);
    EXPECT_EQ(rows[2].outcome, kWritten);
    EXPECT_NE(rows[1].action, rows[2].action);
    const HistoryEntry& word = rows[3];
    EXPECT_EQ(word.action, rows[2].action);
    EXPECT_EQ(word.variable, kPage1);
    EXPECT_EQ(word.oldValue, 37);
    EXPECT_EQ(word.newValue, 35);
    EXPECT_EQ(word.linesOn, "2");
    EXPECT_EQ(word.linesOff, "3");
    EXPECT_EQ(word.outcome, kWritten);
    EXPECT_EQ(word.readBack, 35);
    for (const auto& r : rows) {
        EXPECT_EQ(r.machine, 1);
        EXPECT_EQ(r.designation, "A1");
        EXPECT_EQ(r.passwordLevel, 5);
    }
    VariablesFileServer vars(line() + "/variables.txt");
    EXPECT_EQ(vars.GetValue(kPage1).toLong(), 35);

    // The listing tool shows it newest first, readable.
    const std::string listing = dir / "listing.txt";
    ASSERT_EQ(std::system((std::string("'") + MIROVANDEL_HISTORY_TOOL + "' --base '" + line() +
                           "' >'" + listing + "'")
                              .c_str()),
              0);
    const std::string text = fileText(listing);
    const auto def = text.find("Min 180 -> 1 Max 240 -> 2 Pass 1 -> 4");
    const auto w = text.find("0x00000025 -> 0x00000023  on: 2  off: 3  [written]");
    EXPECT_NE(def, std::string::npos) << text;
    EXPECT_NE(w, std::string::npos) << text;
    EXPECT_LT(def, w);
}

TEST_F(HistoryStory, AHistoryThatCannotBeWrittenIsNoticedAndOkStillWrites) {
    // Something else stands where the history file should be.
    std::filesystem::create_directories(line() + "/log/history.sqlite");
    int status = -1;
    const std::string out = sim("create\nshow\npress 2\nkey 10\n", &status);
    EXPECT_EQ(status, 0) << out;
    // In the operator's language (the sim's default is German), after its time.
    EXPECT_NE(out.find("notice: failure: Die Änderungshistorie konnte nicht geschrieben werden"),
              std::string::npos)
        << out;
    VariablesFileServer vars(line() + "/variables.txt");
    EXPECT_EQ(vars.GetValue(kPage1).toLong(), 39);
    EXPECT_EQ(vars.GetValue(kFlag).toInteger(), 1);
    const std::string log = fileText(line() + "/log/errors.log");
    EXPECT_NE(log.find("history.sqlite"), std::string::npos) << log;
    EXPECT_NE(log.find("procedure=\"OK history\""), std::string::npos) << log;
}

// Both bounds come from the host settings and apply at a session's first OK.
TEST_F(HistoryStory, TheRetentionSettingsBoundTheHistoryByAgeAndByRows) {
    const std::string conf = fileText(line() + "/mirovandel-host.conf");
    std::ofstream(line() + "/mirovandel-host.conf", std::ios::trunc)
        << conf << "history_keep_days = 30\nhistory_max_rows = 5\n";
    {
        ChangeHistory h(line() + "/log/history.sqlite", {0, 0});
        // Older than the 30 days set, younger than the default 730.
        const std::time_t then = std::time(nullptr) - 60 * 86400;
        std::tm t{};
        gmtime_r(&then, &t);
        char old[32];
        std::strftime(old, sizeof old, "%Y-%m-%dT%H:%M:%S.000Z", &t);
        for (const std::string& time :
             {std::string(old), std::string(old), std::string(), std::string()}) {
            std::vector<HistoryEntry> e(1);
            e[0].kind = kKindFlag;
            e[0].variable = time.empty() ? "recent" : "old";
            e[0].time = time;
            h.append(e);
        }
    }
    using Kept = std::vector<std::pair<std::string, std::int64_t>>;
    auto kept = [&] {
        Kept k;
        for (const auto& r : readHistory(line() + "/log/history.sqlite", {}))
            k.emplace_back(r.variable, r.action);
        return k;
    };
    int status = -1;
    std::string out = sim("create\nshow\npress 2\nkey 10\n", &status);
    ASSERT_EQ(status, 0) << out;
    // The OK's outcome rows and, oldest of its action, the row that had
    // recorded it as sent.
    EXPECT_EQ(kept(), (Kept{{kFlag, 5}, {kPage1, 5}, {kFlag, 5}, {"recent", 4}, {"recent", 3}}));

    std::ofstream(line() + "/mirovandel-host.conf", std::ios::trunc)
        << conf << "history_max_rows = 2\n";
    out = sim("create\nshow\npress 2\nkey 10\n", &status);
    ASSERT_EQ(status, 0) << out;
    // The process's first write (the sent row) wakes the trimming thread;
    // whether its pass runs before or after the outcome rows, the newest
    // rows are this OK's and no more than the rows of before remain.
    const Kept k = kept();
    ASSERT_GE(k.size(), 2u);
    EXPECT_LE(k.size(), 4u);
    EXPECT_EQ(Kept(k.begin(), k.begin() + 2), (Kept{{kFlag, 6}, {kPage1, 6}}));
}

// Over the Modbus backend: a controller that takes the word and keeps its own.
TEST_F(HistoryStory, AModbusControllerThatKeepsItsOwnWordIsAReadBackMismatch) {
    ModbusPeer peer({"--hr", "0=0,37,0,3,0,32768,0,0", "--hold", "0=0,37"});
    useController(peer.port());
    int status = -1;
    const std::string out = sim("create\nshow\npress 2\nkey 10\n", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(peer.writes(5), (std::vector<std::string>{"hr 0 0 39", "hr 2 0 3", "hr 4 0 32768",
                                                        "hr 6 0 0", "hr 8 1"}));
    EXPECT_NE(out.find("notice: failure: Die Steuerung hält nicht, was OK geschrieben hat. Bitte "
                       "die Seite prüfen. Ursache: '" +
                       kPage1 + "' holds 0x00000025 after 0x00000027 was written"),
              std::string::npos)
        << out;
    const std::string log = fileText(line() + "/log/errors.log");
    EXPECT_NE(log.find("30701"), std::string::npos) << log;
    EXPECT_NE(log.find("procedure=\"Read-back after OK\""), std::string::npos) << log;

    const auto rows = outcomeRows(readHistory(line() + "/log/history.sqlite", {}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, kKindFlag);
    EXPECT_EQ(rows[0].outcome, kWritten);
    EXPECT_EQ(rows[1].variable, kPage1);
    EXPECT_EQ(rows[1].outcome, kMismatch);
    EXPECT_EQ(rows[1].oldValue, 37);
    EXPECT_EQ(rows[1].newValue, 39);
    EXPECT_EQ(rows[1].readBack, 37);
}

}  // namespace
}  // namespace mirovandel::testing
