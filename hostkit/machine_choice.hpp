#pragma once
// The line's machines as the operator picks one (the footer's machine key):
// each with its designation and the picture the footer shows for it. A pick
// writes the current-machine variable; the page follows at the next tick,
// as for any change of that variable from outside.
#include <cstdint>
#include <string>
#include <vector>

#include "host/control_api.hpp"
#include "host/services.hpp"

namespace mirovandel {

struct LineMachine {
    std::int16_t number = 0;  // 1, 2, ...
    std::string designation;  // empty when it cannot be read
    std::string picture;      // "Standard\Machinesymbol_<designation>_<resolution>.gif"
    std::string error;        // why the designation could not be read
};

// Machines 1 to parameter<.maschinenanzahl> (at most kMaxLineMachines).
// Throws VbError when the count cannot be read.
inline constexpr int kMaxLineMachines = 64;
std::vector<LineMachine> lineMachines(VariableServer& vars, int resolution);

enum class MachinePick {
    Done,
    Same,           // already the current machine: nothing written
    ChangePending,  // the page holds a change not yet confirmed or discarded
    InputMode,      // limits are being edited: a new page would drop them
    NoSuchMachine,
    WriteFailed,
};

// The notice key that tells the operator (empty for Done and Same).
const char* noticeFor(MachinePick p);

// Checks the page (its snapshot, taken now) and writes the machine number.
// error receives the server's message of a failed write.
MachinePick pickMachine(VariableServer& vars, const ControlSnapshot& s, std::int16_t machine,
                        int machineCount, std::string* error = nullptr);

}  // namespace mirovandel
