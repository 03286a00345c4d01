#include "hostkit/modbus_backend.hpp"

#include "adapters/modbus_variable_server.hpp"

namespace mirovandel {
namespace {

// Each controller that is not on this machine is named on notices, so that
// an operator sees where writes go.
ClaimingBackend makeModbus(const HostSettings& settings, std::ostream& notices) {
    TagMap map = loadTagMap(settings.tagMapPath());
    for (const auto& server : map.servers)
        if (!server.loopback())
            notices << "Tag map '" << map.file << "': variables are read from and written to "
                    << server.text() << ", which is not this machine\n";
    ModbusOptions options;
    options.responseTimeout = std::chrono::milliseconds(settings.modbusResponseTimeoutMs);
    options.connectTimeout = std::chrono::milliseconds(settings.modbusConnectTimeoutMs);
    options.reconnectMax = std::chrono::milliseconds(settings.modbusReconnectMaxMs);
    ClaimingBackend b;
    b.names.reserve(map.tags.size());
    for (const auto& t : map.tags) b.names.push_back(t.name);
    b.server = std::make_shared<ModbusVariableServer>(std::move(map), options);
    return b;
}

}  // namespace

const VariableBackendRow kModbusBackend{"tag_map", &HostSettings::tagMap, "Modbus", makeModbus};

}  // namespace mirovandel
