#pragma once
// One reader of the line for every browser: what the controllers and the
// host hold now, read in batches through the host's variable server. A word
// that could not be read has no value, never a stale one, so nothing shown
// from a snapshot can claim more than the controller answered.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/contract.hpp"
#include "host/services.hpp"

namespace mirovandel::web {

// More machines than any line has; bounds each poll's batch.
inline constexpr int kMaxMachines = 32;

struct MachineState {
    std::string designation;  // empty: could not be read
    std::array<std::optional<std::int32_t>, contract::kPages> words{};
    std::string error;  // the first word's failure, for the log and the header
    bool complete() const;
    bool operator==(const MachineState&) const = default;
};

struct LineState {
    std::vector<MachineState> machines;
    std::optional<std::int16_t> passwordLevel;
    std::optional<std::int16_t> currentMachine;
    std::string error;  // why the machine count could not be read
    bool operator==(const LineState&) const = default;
};

// Reads everything once; never throws (failures land in the state).
LineState readLine(VariableServer& vars);

// The state as one JSON object for the live script:
// {"level":2,"current":1,"machines":[{"d":"A1","w":[37,null,0,0]}]}.
std::string lineStateJson(const LineState& state);

}  // namespace mirovandel::web
