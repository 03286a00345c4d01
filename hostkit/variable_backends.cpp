#include "hostkit/variable_backends.hpp"

#include "adapters/posix_file.hpp"
#include "adapters/variables_file_server.hpp"
#include "hostkit/routing_variable_server.hpp"

namespace mirovandel {

VariableBackend makeVariableServer(const HostSettings& settings,
                                   std::span<const VariableBackendRow> linked,
                                   std::ostream& notices) {
    const std::string path = settings.variablesPath();
    VariableBackend b;
    b.remove = [path](const std::string& name) { VariablesFileServer(path).Remove(name); };
    auto file = std::make_shared<VariablesFileServer>(path);

    for (const BackendSetting& s : backendSettings()) {
        if (s.setting == nullptr || (settings.*s.setting).empty()) continue;
        bool served = false;
        for (const auto& row : linked) served = served || row.setting == s.setting;
        if (!served)
            throw VbError(kServiceError,
                          std::string("Host settings of '") + settings.base + "' set " + s.key +
                              ", but this host is built without the " + s.backend + " backend",
                          "HostSettings");
    }
    std::shared_ptr<RoutingVariableServer> routing;
    for (const auto& row : linked) {
        if ((settings.*row.setting).empty()) continue;
        ClaimingBackend made = row.make(settings, notices);
        if (!routing) routing = std::make_shared<RoutingVariableServer>(file);
        routing->addBackend(std::move(made.server), made.names, row.what);
    }
    // Without it every variable would be reported missing, one by one, as if
    // the file were there and lacked them.
    if (const std::string why = posix::whyNotReadable(path); !why.empty())
        throw VbError(kServiceError,
                      "The variables file '" + path + "' " + why +
                          " (variables_file of the host settings names it; default "
                          "variables.txt in the visualisation directory)",
                      "HostSettings");
    // Without a backend the file is all there is: no routing in between.
    if (routing)
        b.server = std::move(routing);
    else
        b.server = std::move(file);
    return b;
}

}  // namespace mirovandel
