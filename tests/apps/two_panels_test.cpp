// Two headless hosts on one line confirming their changes at the same
// moment, over the variables file and over a Modbus controller: neither
// operator's change is lost, or the loss is reported, never silent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "adapters/modbus_peer.hpp"
#include "adapters/variables_file_server.hpp"
#include "support/shell_text.hpp"
#include "support/sim_host.hpp"

namespace mirovandel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Host = SimHost;

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";

// A null dump yields the single text "no dump" instead of an empty list, so a host that gave no
// answer fails the checks for no errors.
std::vector<std::string> errorsOf(const json& dump) {
    std::vector<std::string> out;
    if (dump.is_null()) return {"no dump"};
    for (const auto& e : dump["errors"]) out.push_back(e["description"].get<std::string>());
    return out;
}

// Each test works in its own generated copy of the example line, which both hosts share. The hosts
// are locals of the test body, so they are gone before TearDown deletes the directory.
class TwoPanels : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep tests running in parallel out of each other's
        // directory.
        dir_ = fs::temp_directory_path() /
               ("mirovandel-two-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        const std::string make = shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                                 shellQuote(MIROVANDEL_SOURCE_DIR "/examples/line") + " " +
                                 shellQuote(dir_.string());
        // A fatal failure here makes the framework skip the test body, so no host starts on a
        // half-made directory.
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Called after the peer exists, because its port is needed, and before the hosts are created
    // on the edited directory.
    void useController(int port, bool maskWrite) {
        // The timeout of 2000 ms leaves ample room for the 300 ms by which the peer delays its
        // answers.
        std::ofstream(dir_ / "mirovandel-host.conf", std::ios::app)
            << "tag_map = modbus-tags.txt\nmodbus_response_timeout_ms = 2000\n";
        // The whole map is read into memory before the same file is truncated for writing below.
        std::string map = std::regex_replace(readFile(dir_ / "modbus-tags.txt"),
                                             std::regex("127\\.0\\.0\\.1:1502"),
                                             "127.0.0.1:" + std::to_string(port));
        // Appends the option after int32 on the entries ending in _vorein_1 to _vorein_4; other
        // entries keep their text.
        if (maskWrite)
            map = std::regex_replace(map, std::regex("(_vorein_[1-4]> = [^\\n]*int32)"),
                                     "$1 mask_write");
        std::ofstream(dir_ / "modbus-tags.txt", std::ios::trunc) << map;
    }

    // Host A toggles line 1, host B line 2 of page 1; both confirm at once.
    // Returns both dumps after the OK.
    std::pair<json, json> confirmAtOnce(Host& a, Host& b) {
        a.send("create\nshow\npress 1\ndump\n");
        b.send("create\nshow\npress 2\ndump\n");
        // Waiting for both dumps ensures each host has its change pending before either one
        // confirms.
        const json da = a.nextDump(), db = b.nextDump();
        EXPECT_TRUE(errorsOf(da).empty()) << da.dump();
        EXPECT_TRUE(errorsOf(db).empty()) << db.dump();
        // Both OKs go out before either dump is awaited; reading A's dump first would let A finish
        // before B began.
        a.send("key 10\ndump\n");
        b.send("key 10\ndump\n");
        return {a.nextDump(), b.nextDump()};
    }

    fs::path dir_;
};

// One matching text from either host is enough. "no dump" matches none of these, so a silent host
// does not count as a report.
bool mentionsAnotherPanel(const std::vector<std::string>& texts) {
    for (const auto& t : texts)
        if (t.find("another panel") != std::string::npos ||
            t.find("does not hold what OK wrote") != std::string::npos ||
            // The notice in the operator's language (the sim's default is German).
            t.find("hält nicht, was OK geschrieben hat") != std::string::npos ||
            t.find("Ein anderes Bediengerät hat einen Wert inzwischen geändert") !=
                std::string::npos ||
            t.find("Read-back after OK") != std::string::npos)
            return true;
    return false;
}

TEST_F(TwoPanels, OverTheVariablesFileBothChangesArrive) {
    VariablesFileServer file((dir_ / "variables.txt").string());
    // Rounds, since two processes meet at a moment neither controls.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Puts the word back to 256 before new hosts start, so bits set in the previous round
        // cannot satisfy this one.
        file.SetValue(kPage1, Variant(std::int32_t{0x100}));
        Host a(MIROVANDEL_SIM, dir_), b(MIROVANDEL_SIM, dir_);
        const auto [da, db] = confirmAtOnce(a, b);
        EXPECT_TRUE(errorsOf(da).empty()) << da.dump();
        EXPECT_TRUE(errorsOf(db).empty()) << db.dump();
        // A separate server object opens the file for the check, after both hosts have answered.
        VariablesFileServer now((dir_ / "variables.txt").string());
        EXPECT_EQ(now.GetValue(kPage1), Variant(std::int32_t{0x103}));
    }
}

// A mask write changes just the chosen bits inside the controller, so having read a stale 256 does
// no harm: bit 0 and bit 1 both land.
TEST_F(TwoPanels, OverModbusWithMaskWriteBothChangesArrive) {
    // Each read answered 300 ms late: both OKs have read before either writes.
    ModbusPeer peer({"--hr", "0=0,256", "--delay-ms", "300"});
    useController(peer.port(), true);
    Host a(MIROVANDEL_SIM, dir_), b(MIROVANDEL_SIM, dir_);
    const auto [da, db] = confirmAtOnce(a, b);
    EXPECT_TRUE(errorsOf(da).empty()) << da.dump();
    EXPECT_TRUE(errorsOf(db).empty()) << db.dump();
    EXPECT_NE(mbpoll(peer.port(), "-t 4:int -B -r 1 -c 1").find("[1]: \t259"), std::string::npos)
        << mbpoll(peer.port(), "-t 4:int -B -r 1 -c 1");
}

// Here both hosts may read 256 and write back 257 and 258, the later one erasing the earlier. That
// outcome is allowed, provided a host says so.
TEST_F(TwoPanels, OverModbusWithoutMaskWriteALostChangeIsReported) {
    ModbusPeer peer({"--hr", "0=0,256", "--delay-ms", "300"});
    useController(peer.port(), false);
    Host a(MIROVANDEL_SIM, dir_), b(MIROVANDEL_SIM, dir_);
    const auto [da, db] = confirmAtOnce(a, b);
    const std::string word = mbpoll(peer.port(), "-t 4:int -B -r 1 -c 1");
    const bool bothArrived = word.find("[1]: \t259") != std::string::npos;
    // Errors are collected rather than expected to be empty, since an error may be the very report
    // wanted; notices count equally.
    std::vector<std::string> told = errorsOf(da);
    for (const auto& t : errorsOf(db)) told.push_back(t);
    for (const auto& t : a.notices) told.push_back(t);
    for (const auto& t : b.notices) told.push_back(t);
    // Either both lines are in the controller, or an operator was told.
    EXPECT_TRUE(bothArrived || mentionsAnotherPanel(told)) << word << "\n"
                                                           << da.dump() << "\n"
                                                           << db.dump();
}

}  // namespace
}  // namespace mirovandel::testing
