#pragma once
// The password level a line of the shown page needs, read by the host from
// the preset database as the control reads its definitions: for telling the
// operator why a line is locked. Read on such a press only, never a tick.
#include <cstdint>
#include <optional>
#include <string>

#include "host/control_api.hpp"
#include "hostkit/host_adapters.hpp"

namespace mirovandel {

// What the preset database says of the level line (1 to 16) of the page s
// shows needs (never throws).
struct LineLevel {
    enum State : std::uint8_t {
        Known,         // level holds the line's Pass
        NoDefinition,  // no row for the line
        NoLevel,       // its row's Pass is Null or cannot be converted
        Unread,        // the database or its table cannot be read
    } state;
    int level;
};
LineLevel readLineLevel(const HostAdapters& adapters, const ControlSnapshot& s, int line);
// The Pass of the line when it is known.
std::optional<int> lineLevel(const HostAdapters& adapters, const ControlSnapshot& s, int line);

// What a press on a locked line tells the operator at the line, in his
// language: the level it needs where that is known, that its definitions
// cannot be read where they cannot. A hint, not a notice: nothing failed.
std::string lockedLineHint(const HostAdapters& adapters, const ControlSnapshot& s, int line);

}  // namespace mirovandel
