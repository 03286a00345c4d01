#include "hostkit/variable_backends.hpp"

#include <set>

#include "adapters/posix_file.hpp"
#include "adapters/variables_file_server.hpp"
#include "host/contract.hpp"
#include "hostkit/routing_variable_server.hpp"

namespace mirovandel {
namespace {

// A name a backend claims that nothing of the line uses: a typo in the tag
// map ("..._vorein_l>") would leave the word to the variables file without
// a word said. Used: the host's variables, the designations, and the page
// words and change flags of a designation the variables file names (of any
// designation when the file names none, as a controller may serve them).
void nameUnused(const std::vector<std::string>& claimed, VariablesFileServer& file,
                const std::string& where, std::ostream& notices) {
    using namespace contract;
    const std::set<std::string> host{kControlName,  kCurrentMachine, kPasswordLevel,    kResolution,
                                     kMachineCount, kRightToLeft,    kBackgroundPicture};
    std::set<std::string> designations;
    int count = 0;
    try {
        count = static_cast<int>(file.GetValue(kMachineCount).toLong());
    } catch (const VbError&) {
        // served elsewhere or not set: the designations found are all
    }
    for (int m = 1; m <= 999; ++m) {
        try {
            designations.insert(file.GetValue(machineDesignation(m)).toString());
        } catch (const VbError&) {
            if (m > count) break;
        }
    }
    for (const std::string& name : claimed) {
        if (host.count(name) != 0 || name.rfind("parameter<.maschinenbez_", 0) == 0) continue;
        const MachineVariable v = parseMachineVariable(name);
        const bool known =
            v.kind != MachineVariable::Other &&
            (designations.empty() || designations.count(std::string(v.designation)) != 0);
        if (!known)
            notices << where << ": '" << name
                    << "' is no page word, change flag or host variable of this line, so nothing "
                       "reads or writes it (page words end _vorein_1> to _vorein_"
                    << kPages << ">, change flags _voraender>)\n";
    }
}

}  // namespace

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
        if (posix::whyNotReadable(path).empty())
            nameUnused(made.names, *file,
                       row.setting == &HostSettings::tagMap
                           ? "Tag map '" + settings.tagMapPath() + "'"
                           : std::string(row.settingKey) + " '" + (settings.*row.setting) + "'",
                       notices);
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
