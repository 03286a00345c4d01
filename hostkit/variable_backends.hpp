#pragma once
// The variable server a host gives the control, chosen by the host settings.
// A new backend is added here; the hosts do not change.
#include <functional>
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

// Throws VbError or std::runtime_error naming the file when a backend's own
// configuration cannot be used.
VariableBackend makeVariableServer(const HostSettings& settings);

}  // namespace mirovandel
