#include "hostkit/footer_actions.hpp"

namespace mirovandel {

bool hostOwnsKey(int key, const ControlSnapshot& s) {
    if (key < 1 || key > kFooterKeys || (key >= 4 && key <= 6)) return false;
    if (key == 10 || key == 11) return !s.bestaetigungOffen;
    return true;
}

bool actionRunnable(HostAction a) {
    return a == HostAction::Login || a == HostAction::Sets || a == HostAction::Exit;
}

bool hostAllowsKey(const HostSettings& settings, int key, const ControlSnapshot& s) {
    if (!hostOwnsKey(key, s)) return true;
    return actionRunnable(settings.footerKey(key));
}

HostAction hostActionFor(const HostSettings& settings, int key, const ControlSnapshot& before) {
    if (!hostOwnsKey(key, before)) return HostAction::None;
    const HostAction a = settings.footerKey(key);
    return actionRunnable(a) ? a : HostAction::None;
}

}  // namespace mirovandel
