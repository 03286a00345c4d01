#include "hostkit/footer_actions.hpp"

namespace mirovandel {

bool hostOwnsKey(int key, const ControlSnapshot& s) {
    if (key < 1 || key > kFooterKeys || (key >= 4 && key <= 6)) return false;
    if (key == 10 || key == 11) return !s.bestaetigungOffen;
    return true;
}

bool actionRunnable(HostAction a, const HostAbilities& can) {
    switch (a) {
        case HostAction::Login:
        case HostAction::Sets:
        case HostAction::Exit:
            return true;
        case HostAction::Machine:
            return can.machine;
        case HostAction::Print:
            return can.print;
        case HostAction::Help:
            return can.help;
        case HostAction::None:
            break;
    }
    return false;
}

bool hostAllowsKey(const HostSettings& settings, int key, const ControlSnapshot& s,
                   const HostAbilities& can) {
    if (!hostOwnsKey(key, s)) return true;
    return actionRunnable(settings.footerKey(key), can);
}

HostAction hostActionFor(const HostSettings& settings, int key, const ControlSnapshot& before,
                         const HostAbilities& can) {
    if (!hostOwnsKey(key, before)) return HostAction::None;
    const HostAction a = settings.footerKey(key);
    return actionRunnable(a, can) ? a : HostAction::None;
}

}  // namespace mirovandel
