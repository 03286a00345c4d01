#pragma once
// The password level a line of the shown page needs, read by the host from
// the preset database as the control reads its definitions: for telling the
// operator why a line is locked. Read on such a press only, never a tick.
#include <optional>

#include "host/control_api.hpp"
#include "hostkit/host_adapters.hpp"

namespace mirovandel {

// The Pass of line (1 to 16) of the page s shows, or nothing when the line
// has no definition or the database cannot be read (never throws).
std::optional<int> lineLevel(const HostAdapters& adapters, const ControlSnapshot& s, int line);

// Posts the notice of a press on a locked line: the level it needs where
// that is known.
void noticeLockedLine(const HostAdapters& adapters, const ControlSnapshot& s, int line);

}  // namespace mirovandel
