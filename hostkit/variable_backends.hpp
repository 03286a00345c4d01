#pragma once
// The variable server a host gives the control, made from the host settings
// and the backends the host links. Each backend is one row of a table: the
// host setting that switches it on, and a factory that makes it and says
// which names it claims. The variables file serves every other name. A host
// links a backend's row (and with it the backend's library) only when it
// asks for it; a new protocol is a new adapter and a row, and the hosts that
// want it pass the row.
#include <functional>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/services.hpp"
#include "hostkit/host_settings.hpp"

namespace mirovandel {

struct VariableBackend {
    std::shared_ptr<VariableServer> server;
    // Removes a variable where the host keeps its own (the variables file).
    std::function<void(const std::string& name)> remove;
};

// A backend as its factory made it: the server and every name it serves.
struct ClaimingBackend {
    std::shared_ptr<VariableServer> server;
    std::vector<std::string> names;
};

struct VariableBackendRow {
    const char* settingKey;              // in mirovandel-host.conf, e.g. "tag_map"
    std::string HostSettings::*setting;  // its value; empty: the backend is off
    const char* what;                    // for messages, e.g. "Modbus (TCP and RTU)"
    // Makes the backend; may name on notices what an operator should know
    // (a controller that is not on this machine). Throws VbError or
    // std::runtime_error naming its configuration file (and line).
    ClaimingBackend (*make)(const HostSettings& settings, std::ostream& notices);
};

// The variables file, with every backend of linked whose setting is given in
// front of it. Throws VbError naming the setting when it is given but no
// row of linked serves it, or when two backends claim one name; a backend's
// own failure as its factory throws it.
VariableBackend makeVariableServer(const HostSettings& settings,
                                   std::span<const VariableBackendRow> linked,
                                   std::ostream& notices = std::cerr);

// Every setting a backend may have, parsed by its backend's row of this
// table rather than by the host settings reader, and known to every host so
// that one without that backend can say what is missing. The rows live in
// the host kit, not in the backend's library: no protocol is linked for them.
struct BackendSetting {
    const char* key;
    // The value that switches the backend on; nullptr for a tuning key.
    std::string HostSettings::*setting;
    const char* backend;
    // Stores value in settings; empty when fine, else why it is refused.
    std::string (*parse)(const std::string& value, HostSettings& settings);
};
std::span<const BackendSetting> backendSettings();

}  // namespace mirovandel
