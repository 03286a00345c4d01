#include "variable_backends.hpp"

#include "settings_variable_server.hpp"

namespace mirovandel {

VariableBackend makeVariableServer(const HostSettings& settings) {
    const std::string path = settings.variablesPath();
    VariableBackend b;
    b.server = std::make_shared<SettingsVariableServer>(path);
    b.remove = [path](const std::string& name) { SettingsVariableServer(path).Remove(name); };
    return b;
}

}  // namespace mirovandel
