#pragma once
// The variable server a host gives the control, chosen by the host settings.
// A new backend is added here; the hosts do not change.
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "host/services.hpp"
#include "host_settings.hpp"

namespace mirovandel {

struct VariableBackend {
    std::shared_ptr<VariableServer> server;
    // Removes a variable where the host keeps its own (the variables file).
    std::function<void(const std::string& name)> remove;
};

// The variables file; with a tag_map, the names of the map go to their
// controllers over Modbus TCP and all others to the variables file. Each
// controller that is not on this machine is named on notices, so that an
// operator sees where writes go. Throws VbError or std::runtime_error naming
// the file (and line) when a backend's own configuration cannot be used.
VariableBackend makeVariableServer(const HostSettings& settings, std::ostream& notices = std::cerr);

}  // namespace mirovandel
