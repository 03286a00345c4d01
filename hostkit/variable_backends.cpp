#include "variable_backends.hpp"

#include "modbus_variable_server.hpp"
#include "settings_variable_server.hpp"

namespace mirovandel {

VariableBackend makeVariableServer(const HostSettings& settings, std::ostream& notices) {
    const std::string path = settings.variablesPath();
    VariableBackend b;
    b.remove = [path](const std::string& name) { SettingsVariableServer(path).Remove(name); };
    auto file = std::make_unique<SettingsVariableServer>(path);
    if (settings.tagMap.empty()) {
        b.server = std::move(file);
        return b;
    }
    TagMap map = loadTagMap(settings.tagMapPath());
    for (const auto& server : map.servers)
        if (!server.loopback())
            notices << "Tag map '" << map.file << "': variables are read from and written to "
                    << server.text() << ", which is not this machine\n";
    ModbusOptions options;
    options.responseTimeout = std::chrono::milliseconds(settings.modbusResponseTimeoutMs);
    options.connectTimeout = std::chrono::milliseconds(settings.modbusConnectTimeoutMs);
    options.reconnectMax = std::chrono::milliseconds(settings.modbusReconnectMaxMs);
    b.server = std::make_shared<ModbusVariableServer>(std::move(map), options, std::move(file));
    return b;
}

}  // namespace mirovandel
