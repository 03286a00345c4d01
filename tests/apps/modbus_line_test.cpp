// The example line with its controllers over Modbus: the headless host runs
// the real library against a pymodbus server (and mirovandel-plcsim is
// checked against mbpoll), each on a line assembled afresh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "adapters/modbus_peer.hpp"
#include "adapters/variables_file_server.hpp"
#include "live_sim.hpp"

#include "support/shell_text.hpp"
#include "support/sim_output.hpp"

namespace mirovandel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using SimRun = mirovandel::testing::SimOutput;

class ModbusLine : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("mirovandel-modbus-" + std::string(info->name()) + "-" +
                                            std::to_string(::getpid()));
        fs::remove_all(dir_);
        const std::string make = shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                                 shellQuote(MIROVANDEL_SOURCE_DIR "/examples/line") + " " +
                                 shellQuote(dir_.string());
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        std::ofstream(dir_ / "mirovandel-host.conf", std::ios::app)
            << "tag_map = modbus-tags.txt\nmodbus_response_timeout_ms = 200\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The example's tag map, pointed at port.
    void useController(int port) {
        const std::string map = readFile(dir_ / "modbus-tags.txt");
        std::ofstream(dir_ / "modbus-tags.txt", std::ios::trunc) << std::regex_replace(
            map, std::regex("127\\.0\\.0\\.1:1502"), "127.0.0.1:" + std::to_string(port));
    }

    SimRun sim(const std::string& script) {
        const fs::path file = dir_ / "story.sim", out = dir_ / "out.txt", err = dir_ / "err.txt";
        std::ofstream(file) << script;
        const std::string cmd = shellQuote(MIROVANDEL_SIM) + " --json --base " +
                                shellQuote(dir_.string()) + " --script " +
                                shellQuote(file.string()) + " >" + shellQuote(out.string()) +
                                " 2>" + shellQuote(err.string());
        return mirovandel::testing::runRedirected(cmd, out, err);
    }

    static std::vector<std::string> errors(const json& dump) {
        std::vector<std::string> out;
        for (const auto& e : dump["errors"])
            out.push_back(e["procedure"].get<std::string>() + ": " +
                          e["description"].get<std::string>());
        return out;
    }

    std::string page(int p) const {
        return "Ch1.A1_T_vorein<.mA1_vorein_" + std::to_string(p) + ">";
    }
    const std::string flag_ = "Ch1.A1_T_vorein<.mA1_voraender>";
    fs::path dir_;
};

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST_F(ModbusLine, TheShownPageComesFromTheControllerAndOkWritesItBack) {
    ModbusPeer peer({"--hr", "0=0,37,0,3,0,32768,0,0"});
    useController(peer.port());
    const SimRun r = sim("create\nshow\ndump\npress 2\nkey 10\ndump\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 2u);
    EXPECT_EQ(r.dumps[0]["werte"], json::parse("[37, 3, 32768, 0]"));
    EXPECT_TRUE(errors(r.dumps[1]).empty()) << r.dumps[1]["errors"].dump();
    EXPECT_EQ(peer.writes(5), (std::vector<std::string>{"hr 0 0 39", "hr 2 0 3", "hr 4 0 32768",
                                                        "hr 6 0 0", "hr 8 1"}));
    EXPECT_HAS(mbpoll(peer.port(), "-t 4:int -B -r 1 -c 1"), "[1]: \t39");

    // The host's own variables stay in the file; the controller's are not copied there.
    VariablesFileServer file((dir_ / "variables.txt").string());
    EXPECT_EQ(file.GetValue("Ch-1.intern<.ocxname>"), Variant("Mirovandel"));
    EXPECT_EQ(file.GetValue(page(1)), Variant(std::int32_t{37}));
}

bool hasNoticeKey(const json& dump, const std::string& key) {
    for (const auto& n : dump["notices"])
        if (n["key"] == key) return true;
    return false;
}

// The controller dies with page 3's write in flight: page 3 may or may not
// have arrived and nothing can be written back, so the OK is not known to
// have happened or not; the operator is told which pages to check.
TEST_F(ModbusLine, AControllerLostDuringOkLeavesItsOutcomeNotKnownAndNamesThePages) {
    ModbusPeer peer({"--hr", "0=0,37,0,3", "--die-after-writes", "2"});
    useController(peer.port());
    const SimRun r = sim("create\nshow\npress 2\nkey 10\ndump\n");
    ASSERT_EQ(r.dumps.size(), 1u) << r.err;
    const auto e = errors(r.dumps[0]);
    ASSERT_FALSE(e.empty());
    const std::string server = "Modbus server 127.0.0.1:" + std::to_string(peer.port());
    EXPECT_HAS(e[0],
               "WerteSchreiben: It is not known whether the controller holds this OK. "
               "Page 1, 2, 3 may hold words nobody confirmed.");
    bool inFlight = false;
    for (const auto& x : e)
        inFlight =
            inFlight || x.find("Variable '" + page(3) + "': writing holding 4 of " + server +
                               " unit 1 went out, but its answer was lost") != std::string::npos;
    EXPECT_TRUE(inFlight) << r.dumps[0]["errors"].dump();
    EXPECT_EQ(r.dumps[0]["watch"]["confirm"], "not known");
    EXPECT_EQ(r.dumps[0]["watch"]["current"], false);
    EXPECT_EQ(r.dumps[0]["watch"]["pending"], 1);
    EXPECT_TRUE(hasNoticeKey(r.dumps[0], "Notice.OkOutcomeUnknown"));
    EXPECT_EQ(peer.writes(3), (std::vector<std::string>{"hr 0 0 39", "hr 2 0 3"}));
}

bool hasNotice(const json& dump, const std::string& key) {
    for (const auto& n : dump["notices"])
        if (n["key"] == key) return true;
    return false;
}

TEST_F(ModbusLine, AnOkWithTheControllerStoppedIsNoticedAndItsValuesComeBackWithIt) {
    auto peer = std::make_unique<ModbusPeer>(std::vector<std::string>{"--hr", "0=0,37,0,3"});
    const int port = peer->port();
    useController(port);
    LiveSim sim(MIROVANDEL_SIM, dir_.string());
    sim.run("create\nshow\npress 2");
    peer->stop();
    const std::string ok = sim.run("key 10");
    EXPECT_NE(ok.find("OK hat die Änderungen nicht gesendet"), std::string::npos) << ok;
    EXPECT_NE(ok.find("Die Änderungen bleiben offen"), std::string::npos) << ok;
    json d = sim.dump();
    EXPECT_TRUE(hasNotice(d, "Notice.OkNotSent")) << d["notices"];
    EXPECT_TRUE(hasNotice(d, "Notice.LinkLost")) << d["notices"];
    EXPECT_EQ(d["watch"]["current"], false);
    EXPECT_EQ(d["watch"]["pending"], 1);  // his change is kept
    EXPECT_EQ(d["watch"]["confirm"], "send failed");

    // The controller comes back on its port, holding what it held.
    peer = std::make_unique<ModbusPeer>(std::vector<std::string>{"--hr", "0=0,37,0,3"}, port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (d["watch"]["current"] == false && std::chrono::steady_clock::now() < deadline) {
        sim.run("tick");
        d = sim.dump();
    }
    EXPECT_EQ(d["watch"]["current"], true);
    EXPECT_TRUE(hasNotice(d, "Notice.LinkBack")) << d["notices"];
    EXPECT_FALSE(hasNotice(d, "Notice.LinkLost")) << d["notices"];
    EXPECT_EQ(d["werte"][0], 39);  // line 2 still as he set it, still pending
    EXPECT_EQ(d["watch"]["pending"], 1);
    EXPECT_TRUE(peer->writes().empty());

    // OK again sends it.
    sim.run("key 10");
    d = sim.dump();
    EXPECT_EQ(d["watch"]["pending"], 0);
    EXPECT_EQ(d["watch"]["confirm"], "sent");
    EXPECT_EQ(peer->writes(5), (std::vector<std::string>{"hr 0 0 39", "hr 2 0 3", "hr 4 0 0",
                                                         "hr 6 0 0", "hr 8 1"}));
}

TEST_F(ModbusLine, WithoutAControllerEveryTickReportsTheWordsAndTheHostGoesOn) {
    ModbusPeer peer;
    const int port = peer.port();
    peer.stop();  // nothing listens there now
    useController(port);
    const SimRun r = sim("create\nshow\ntick 2\ndump\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto e = errors(r.dumps.at(0));
    // The page change and two ticks: four words each, every one named.
    ASSERT_EQ(e.size(), 12u) << r.dumps[0]["errors"].dump();
    EXPECT_HAS(e[0], "WerteLesen: Variable '" + page(1) + "': no connection to Modbus server " +
                         "127.0.0.1:" + std::to_string(port) + " (Connection refused)");
    EXPECT_HAS(e[11], "WerteLesen: Variable '" + page(4) + "': no connection");
}

TEST_F(ModbusLine, ABadTagMapStopsTheHostNamingFileLineAndReason) {
    std::ofstream(dir_ / "modbus-tags.txt", std::ios::trunc)
        << "# words\n"
        << page(1) << " = 127.0.0.1:1502 1 holding 0 uint32\n";
    const SimRun r = sim("create\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_HAS(r.err, "Tag map '" + (dir_ / "modbus-tags.txt").string() +
                          "' line 2: type 'uint32' is not int16, int32, float32 or bool");
}

// The simulated controller against a client nobody here wrote.
TEST_F(ModbusLine, ThePlcSimHoldsTheLinesWordsTakesThemOnTheFlagAndFlipsABit) {
    ChildProcess plc(
        {MIROVANDEL_PLCSIM, "--base", dir_.string(), "--port", "0", "--flip", "10:3:1"});
    const std::string ready = plc.waitFor("listening on 127.0.0.1:");
    ASSERT_FALSE(ready.empty());
    const int port = std::stoi(ready.substr(ready.rfind(':') + 1));

    // The start values are the variables file's (B2: 9, 256, 1, 65535 at 10 to 17).
    EXPECT_HAS(mbpoll(port, "-t 4:int -B -r 1 -c 4"),
               "[1]: \t37\n[3]: \t3\n[5]: \t32768\n[7]: \t0");
    EXPECT_HAS(mbpoll(port, "-t 4:int -B -r 1", "39"), "Written 1 references");
    EXPECT_HAS(mbpoll(port, "-r 9", "1"), "Written 1 references");
    EXPECT_EQ(plc.waitFor("write Ch1.A1_T_vorein<.mA1_vorein_1>"),
              "write Ch1.A1_T_vorein<.mA1_vorein_1> = 39 (holding 0)");
    EXPECT_EQ(plc.waitFor("took the words"),
              "took the words of Ch1.A1_T_vorein<.mA1: 39 3 32768 0; change flag cleared");
    EXPECT_HAS(mbpoll(port, "-r 9"), "[9]: \t0");

    // Bit 3 of B2's first word (9) goes off after a second, and on again.
    EXPECT_EQ(plc.waitFor("flip "), "flip Ch1.B2_T_vorein<.mB2_vorein_1> bit 3: 0");
    EXPECT_HAS(mbpoll(port, "-t 4:int -B -r 11"), "[11]: \t1");
    EXPECT_EQ(plc.waitFor("flip Ch1.B2_T_vorein<.mB2_vorein_1> bit 3: 1"),
              "flip Ch1.B2_T_vorein<.mB2_vorein_1> bit 3: 1");
}

TEST_F(ModbusLine, ThePlcSimsCommandLine) {
    auto run = [&](const std::string& args) {
        const std::string cmd = shellQuote(MIROVANDEL_PLCSIM) + " --base " +
                                shellQuote(dir_.string()) + " " + args + " >" +
                                shellQuote((dir_ / "plc.txt").string()) + " 2>&1";
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(run("--version"), 0);
    EXPECT_EQ(readFile(dir_ / "plc.txt"), "mirovandel-plcsim " MIROVANDEL_VERSION "\n");
    for (const std::string bad : {"--port x", "--port 70000", "--flip 1:2", "--flip 0:32:1",
                                  "--flip 0:1:0", "--bogus", "--flip 400:0:1"})
        EXPECT_EQ(run(bad), 2) << bad << ": " << readFile(dir_ / "plc.txt");
    EXPECT_HAS(readFile(dir_ / "plc.txt"), "no such bit");
}

}  // namespace
}  // namespace mirovandel::testing
