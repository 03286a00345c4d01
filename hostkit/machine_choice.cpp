#include "hostkit/machine_choice.hpp"

#include <algorithm>

#include "host/contract.hpp"
#include "host/error.hpp"

namespace mirovandel {

std::vector<LineMachine> lineMachines(VariableServer& vars, int resolution) {
    const std::int16_t count = vars.GetValue(contract::kMachineCount).toInteger();
    std::vector<LineMachine> out;
    const int n = std::clamp<int>(count, 0, kMaxLineMachines);
    for (int i = 1; i <= n; ++i) {
        LineMachine m;
        m.number = static_cast<std::int16_t>(i);
        try {
            m.designation = vars.GetValue(contract::machineDesignation(i)).toString();
        } catch (const VbError& e) {
            m.error = e.what();
        }
        if (!m.designation.empty())
            m.picture = "Standard\\Machinesymbol_" + m.designation + "_" +
                        std::to_string(resolution) + ".gif";
        out.push_back(std::move(m));
    }
    return out;
}

const char* noticeFor(MachinePick p) {
    switch (p) {
        case MachinePick::Done:
        case MachinePick::Same:
            return "";
        case MachinePick::ChangePending:
            return "Notice.MachinePending";
        case MachinePick::InputMode:
            return "Notice.MachineInputMode";
        case MachinePick::NoSuchMachine:
            return "Notice.MachineUnknown";
        case MachinePick::WriteFailed:
            return "Notice.MachineNotWritten";
    }
    return "";
}

MachinePick pickMachine(VariableServer& vars, const ControlSnapshot& s, std::int16_t machine,
                        int machineCount, std::string* error) {
    const bool pending =
        s.werteGeaendert || s.bestaetigungOffen ||
        std::any_of(s.geaendert.begin(), s.geaendert.end(), [](bool g) { return g; });
    if (pending) return MachinePick::ChangePending;
    if (s.eingabeModus) return MachinePick::InputMode;
    if (machine < 1 || machine > machineCount) return MachinePick::NoSuchMachine;
    if (machine == s.aktuelleMaschine) return MachinePick::Same;
    try {
        vars.SetValue(contract::kCurrentMachine, Variant(machine));
    } catch (const VbError& e) {
        if (error) *error = e.what();
        return MachinePick::WriteFailed;
    }
    return MachinePick::Done;
}

}  // namespace mirovandel
