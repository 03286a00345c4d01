// The control's own refresh and OK running through the Modbus variable
// server against a pymodbus server, with the core's recording fakes for
// everything else.
#include <gtest/gtest.h>

#include <thread>

#include "adapters/modbus_variable_server.hpp"
#include "hostkit/routing_variable_server.hpp"
#include "modbus_peer.hpp"
#include "support/control_access.hpp"

namespace mirovandel::testing {
namespace {

struct ModbusControl : ::testing::Test {
    // Puts the Modbus server in the runtime before the control is made.
    bool useModbus() {
        std::string map;
        for (int p = 1; p <= 4; ++p)
            map += pageWord(p) + " = " + server() + " 1 holding " + std::to_string(2 * (p - 1)) +
                   " int32\n";
        map += kChangeFlag + " = " + server() + " 1 holding 8 int16\n";
        HostServices s = fx.runtime->host();
        s.createVariableServer = [this, map] {
            auto memory = std::make_unique<MemoryVariableServer>(&fx.rec);
            memory->values = fx.initialValues;
            ModbusOptions o;
            o.responseTimeout = std::chrono::milliseconds(150);
            o.reconnectMax = std::chrono::milliseconds(200);
            auto m = std::make_shared<ModbusVariableServer>(parseTagMap(map, "tags.txt"), o);
            modbus = m.get();
            std::vector<std::string> claimed;
            for (const auto& t : m->map().tags) claimed.push_back(t.name);
            auto v = std::make_unique<RoutingVariableServer>(std::move(memory));
            v->addBackend(std::move(m), claimed, "Modbus");
            return v;
        };
        fx.runtime = std::make_unique<Runtime>(s);
        return true;
    }
    void SetUp() override {
        c.UserControl_Initialize();
        MirovandelTestAccess{c}.SeitenAnzahl() = 4;
        fx.runtime->screen().AufloesungText = "1280";
        fx.runtime->screen().FaktorX = 1;
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(port); }
    void lesen(bool nurLesen) {
        VbBool n = vbBool(nurLesen);
        c.WerteLesen(n);
    }
    std::array<std::int32_t, 4> werte() { return c.Snapshot().werte; }
    std::vector<std::string> descriptions() {
        std::vector<std::string> out;
        for (const auto& r : fx.reporterLog.reports)
            out.push_back(r.procedure + ": " + r.description);
        fx.reporterLog.reports.clear();
        return out;
    }

    std::unique_ptr<ModbusPeer> peer =
        std::make_unique<ModbusPeer>(std::vector<std::string>{"--hr", "0=0,5,0,3,1,0"});
    int port = peer->port();
    Fixture fx;
    ModbusVariableServer* modbus = nullptr;
    bool usesModbus = useModbus();
    Mirovandel& c = fx.control();
};

TEST_F(ModbusControl, TheRefreshFollowsTheControllerAndOkWritesTheWordsThenTheFlag) {
    lesen(false);
    EXPECT_EQ(werte(), (std::array<std::int32_t, 4>{5, 3, 65536, 0}));
    const auto afterShow = modbus->requestsSent();

    // Another client changes the low word of page 1; the next tick shows it.
    EXPECT_NE(mbpoll(port, "-r 2", "4").find("Written 1 references"), std::string::npos);
    lesen(true);
    EXPECT_EQ(modbus->requestsSent(), afterShow + 1);  // one request a tick
    EXPECT_EQ(werte()[0], 4);
    EXPECT_EQ(fx.controls.switches[2]->zustand(), Variant(std::int32_t{4}));

    c.Schalter_SchalterGedrückt(1);
    c.WerteSchreiben();
    // mbpoll's write (function 6), then the control's, the flag last.
    EXPECT_EQ(peer->writes(6), (std::vector<std::string>{"hr 1 4", "hr 0 0 5", "hr 2 0 3",
                                                         "hr 4 1 0", "hr 6 0 0", "hr 8 1"}));
    EXPECT_TRUE(descriptions().empty());
    const std::string back = mbpoll(port, "-t 4:int -B -r 1 -c 4");
    EXPECT_NE(back.find("[1]: \t5"), std::string::npos) << back;
    EXPECT_NE(back.find("[5]: \t65536"), std::string::npos) << back;
}

TEST_F(ModbusControl, ALostControllerIsReportedNoPageIsWrittenAndTheNextTickReadsAgain) {
    lesen(false);
    peer->stop();

    lesen(true);
    const auto reports = descriptions();
    ASSERT_EQ(reports.size(), 4u);
    for (int p = 1; p <= 4; ++p)
        EXPECT_NE(
            reports[p - 1].find("WerteLesen: Variable '" + pageWord(p) + "': reading holding " +
                                std::to_string(2 * (p - 1)) + " of Modbus server " + server()),
            std::string::npos)
            << reports[p - 1];

    // OK now: the words were not read, so none is written, nor the flag;
    // the change stays pending for the operator to send again.
    c.Schalter_SchalterGedrückt(3);
    const auto sent = modbus->requestsSent();
    c.WerteSchreiben();
    EXPECT_EQ(modbus->requestsSent(), sent);
    const auto ok = descriptions();
    // The four failed reads at OK, what it means, each word, the flag.
    ASSERT_EQ(ok.size(), 10u);
    EXPECT_NE(ok[4].find("WerteSchreiben: Nothing of this OK was written"), std::string::npos)
        << ok[4];
    EXPECT_NE(ok[5].find("WerteSchreiben: '" + pageWord(1) + "' is not written"), std::string::npos)
        << ok[5];
    EXPECT_NE(ok[9].find("WerteSchreiben: not written"), std::string::npos) << ok[9];
    EXPECT_TRUE(c.Snapshot().werteGeaendert);

    // The controller comes back with other words; a later tick shows them.
    peer = std::make_unique<ModbusPeer>(std::vector<std::string>{"--hr", "0=0,1,0,2"}, port);
    bool again = false;
    for (int tick = 0; tick < 100 && !again; ++tick) {
        lesen(true);
        again = descriptions().empty();
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(again);
    EXPECT_EQ(werte()[1], 2);
}

}  // namespace
}  // namespace mirovandel::testing
