#pragma once
// The password level a line of the shown page needs, read by the host from
// the preset database as the control reads its definitions: for telling the
// operator why a line is locked. Read on such a press only, never a tick.
#include <string>

#include "host/control_api.hpp"
#include "hostkit/host_adapters.hpp"

namespace mirovandel {

struct LineLevel {
    // Known: level is the line's Pass. NotGiven: no definition, or one
    // without a usable Pass. Unreadable: the definitions cannot be read.
    enum class State { Known, NotGiven, Unreadable } state = State::NotGiven;
    int level = 0;
};

// The Pass of line (1 to 16) of the page s shows (never throws).
LineLevel lineLevel(const HostAdapters& adapters, const ControlSnapshot& s, int line);

// What a press on a locked line tells the operator at the line, in his
// language: the level it needs where that is known, that its definition
// cannot be read where it cannot. A hint, not a notice: nothing failed.
std::string lockedLineHint(const HostAdapters& adapters, const ControlSnapshot& s, int line);

}  // namespace mirovandel
