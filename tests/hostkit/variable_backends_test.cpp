#include "hostkit/variable_backends.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "adapters/modbus_peer.hpp"
#include "adapters/support.hpp"
#include "host/error.hpp"
#include "hostkit/host_settings.hpp"
#include "hostkit/modbus_backend.hpp"

namespace mirovandel {
namespace {

using testing::TempDir;

const std::string kWord = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::span<const VariableBackendRow> kModbus(&kModbusBackend, 1);

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.description();
    }
    return "no error";
}

TEST(ModbusHostSettings, TheTagMapAndTheTimeoutsAreSettings) {
    TempDir dir;
    HostSettings s = loadHostSettings(dir.path());
    EXPECT_EQ(s.tagMap, "");
    EXPECT_EQ(s.tagMapPath(), "");
    EXPECT_EQ(s.modbusResponseTimeoutMs, 200);
    EXPECT_EQ(s.modbusConnectTimeoutMs, 1000);
    EXPECT_EQ(s.modbusReconnectMaxMs, 2000);

    dir.write("mirovandel-host.conf",
              "tag_map = plc/tags.txt\nmodbus_response_timeout_ms = 50\n"
              "modbus_connect_timeout_ms = 300\nmodbus_reconnect_max_ms = 9000\n");
    s = loadHostSettings(dir.path());
    EXPECT_EQ(s.tagMapPath(), dir / "plc/tags.txt");
    EXPECT_EQ(s.modbusResponseTimeoutMs, 50);
    EXPECT_EQ(s.modbusConnectTimeoutMs, 300);
    EXPECT_EQ(s.modbusReconnectMaxMs, 9000);

    for (const std::string bad :
         {"modbus_response_timeout_ms = 0", "modbus_connect_timeout_ms = 1s",
          "modbus_reconnect_max_ms = 60001", "tag_map ="}) {
        dir.write("mirovandel-host.conf", "\n" + bad + "\n");
        const std::string e = errorOf([&] { loadHostSettings(dir.path()); });
        EXPECT_NE(e.find("mirovandel-host.conf' line 2: " + bad.substr(0, bad.find(' '))),
                  std::string::npos)
            << e;
    }
}

// The backend keys are parsed by their rows, with the wording the host
// settings always had; a key no row and no host setting knows is refused.
TEST(ModbusHostSettings, EachBackendKeyIsRefusedInItsOwnWords) {
    TempDir dir;
    const std::string conf = "Host settings '" + dir / "mirovandel-host.conf" + "' line 2: ";
    const std::pair<std::string, std::string> cases[] = {
        {"tag_map =", "tag_map is empty"},
        {"modbus_response_timeout_ms = 0",
         "modbus_response_timeout_ms must be a whole number of milliseconds from 1 to 60000, "
         "not '0'"},
        {"modbus_connect_timeout_ms = 1s",
         "modbus_connect_timeout_ms must be a whole number of milliseconds from 1 to 60000, "
         "not '1s'"},
        {"modbus_reconnect_max_ms = 60001",
         "modbus_reconnect_max_ms must be a whole number of milliseconds from 1 to 60000, "
         "not '60001'"},
        {"modbus_reconnect_max_ms =",
         "modbus_reconnect_max_ms must be a whole number of milliseconds from 1 to 60000, "
         "not ''"},
        {"modbus_unit = 1", "unknown setting 'modbus_unit'"},
    };
    for (const auto& [line, why] : cases) {
        dir.write("mirovandel-host.conf", "\n" + line + "\n");
        EXPECT_EQ(errorOf([&] { loadHostSettings(dir.path()); }), conf + why);
    }
    // Every row's key reaches its row: a good value is taken, not refused.
    const std::pair<std::string, std::int32_t HostSettings::*> good[] = {
        {"modbus_response_timeout_ms", &HostSettings::modbusResponseTimeoutMs},
        {"modbus_connect_timeout_ms", &HostSettings::modbusConnectTimeoutMs},
        {"modbus_reconnect_max_ms", &HostSettings::modbusReconnectMaxMs},
    };
    for (const auto& [key, field] : good) {
        dir.write("mirovandel-host.conf", key + " = 60000\n");
        EXPECT_EQ(loadHostSettings(dir.path()).*field, 60000) << key;
    }
}

TEST(ModbusBackend, MappedNamesGoToTheControllerAndAllOthersToTheVariablesFile) {
    testing::ModbusPeer peer({"--hr", "0=0,37"});
    TempDir dir;
    dir.write("mirovandel-host.conf", "tag_map = tags.txt\n");
    dir.write("tags.txt", kWord + " = 127.0.0.1:" + std::to_string(peer.port()) +
                              " 1 holding 0 int32\n" + "far = 10.0.0.1:502 1 holding 0 int16\n");
    dir.write("variables.txt", "parameter<.maschinenbez_1> = String \"A1\"\n");
    std::ostringstream notices;
    VariableBackend b = makeVariableServer(loadHostSettings(dir.path()), kModbus, notices);
    // Only the controller that is not on this machine is named (nothing is
    // sent to it here), and the name no page or host uses.
    EXPECT_EQ(notices.str(), "Tag map '" + dir / "tags.txt" +
                                 "': variables are read from and written to 10.0.0.1:502, which "
                                 "is not this machine\nTag map '" +
                                 dir / "tags.txt" +
                                 "': 'far' is no page word, change flag or host variable of this "
                                 "line, so nothing reads or writes it (page words end _vorein_1> "
                                 "to _vorein_4>, change flags _voraender>)\n");

    EXPECT_EQ(b.server->GetValue("parameter<.maschinenbez_1>"), Variant("A1"));
    EXPECT_EQ(b.server->GetValue(kWord), Variant(std::int32_t{37}));
    b.server->SetValue(kWord, Variant(std::int32_t{38}));
    b.server->SetValue("Ch-1.intern<.ocxname>", Variant("Mirovandel"));
    EXPECT_EQ(peer.writes(1), (std::vector<std::string>{"hr 0 0 38"}));
    const std::string file = dir.read("variables.txt");
    EXPECT_NE(file.find("Ch-1.intern<.ocxname> = String \"Mirovandel\""), std::string::npos);
    EXPECT_EQ(file.find("vorein"), std::string::npos) << file;
}

TEST(ModbusBackend, ANameNothingOfTheLineUsesIsNamedAtStart) {
    TempDir dir;
    dir.write("mirovandel-host.conf", "tag_map = tags.txt\n");
    dir.write("variables.txt",
              "parameter<.maschinenanzahl> = Integer 2\nparameter<.maschinenbez_1> = String "
              "\"A1\"\nparameter<.maschinenbez_2> = String \"B2\"\n");
    const std::vector<std::string> used = {
        "Ch1.A1_T_vorein<.mA1_vorein_1>", "Ch1.B2_T_vorein<.mB2_vorein_4>",
        "Ch1.B2_T_vorein<.mB2_voraender>", "Ch-1.intern<.passwort>", "parameter<.maschinenbez_1>"};
    const std::vector<std::string> unused = {
        "Ch1.A1_T_vorein<.mA1_vorein_l>",   // l for 1
        "Ch1.A1_T_vorein<.mA1_vorein_5>",   // no fifth page
        "Ch1.C3_T_vorein<.mC3_vorein_1>",   // no machine C3
        "Ch1.B2_T_vorein<.mB3_voraender>",  // the designation does not repeat
        "Ch-1.intern<.paswort>"};
    std::string tags;
    int address = 0;
    for (const auto* names : {&used, &unused})
        for (const std::string& n : *names)
            tags += n + " = 127.0.0.1:1502 1 holding " + std::to_string(address += 2) + " int16\n";
    dir.write("tags.txt", tags);
    std::ostringstream notices;
    makeVariableServer(loadHostSettings(dir.path()), kModbus, notices);
    const std::string told = notices.str();
    for (const std::string& n : unused)
        EXPECT_NE(told.find("Tag map '" + dir / "tags.txt" + "': '" + n +
                            "' is no page word, change flag or host variable of this line"),
                  std::string::npos)
            << n << " in " << told;
    for (const std::string& n : used) EXPECT_EQ(told.find("'" + n + "'"), std::string::npos) << n;
}

TEST(ModbusBackend, ABadOrMissingMapStopsTheHostNamingFileLineAndReason) {
    TempDir dir;
    dir.write("mirovandel-host.conf", "tag_map = tags.txt\n");
    const HostSettings s = loadHostSettings(dir.path());
    EXPECT_EQ(errorOf([&] {
                  makeVariableServer(s, kModbus);
              }).rfind("Tag map '" + dir / "tags.txt" + "'"),
              0u);
    dir.write("tags.txt", "# words\n" + kWord + " = 127.0.0.1:1502 1 holding 0 long\n");
    EXPECT_EQ(errorOf([&] { makeVariableServer(s, kModbus); }),
              "Tag map '" + dir / "tags.txt" +
                  "' line 2: type 'long' is not int16, int32, float32 or bool");
}

}  // namespace
}  // namespace mirovandel
