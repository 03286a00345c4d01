#pragma once
// What a host does after the watch (page_watch.hpp) found a new password
// level or machine: the control reads both only when it starts, so the host
// ends it and creates it again, and then brings the new one back to where
// the operator was. His unsent changes are pressed again on the new control
// and stay pending, unless the machine changed or a line he changed is
// locked at the new level: then all of them are discarded. The notice says
// what the new control took and which of the two happened.
#include "host/control_api.hpp"
#include "hostkit/notices.hpp"
#include "hostkit/page_watch.hpp"

namespace mirovandel {

// Call once the new control has been shown. before: the old control's
// snapshot just before it ended; parts: the new control's children (their
// locks are what the operator meets).
void resumePage(ControlInstance& control, const ControlParts& parts, HostNotices& notices,
                PageWatch& watch, const ControlSnapshot& before, Restart why);

}  // namespace mirovandel
