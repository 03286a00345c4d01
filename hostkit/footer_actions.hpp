#pragma once
// Which footer key press is the host's to act on, and what the host lets a
// key show. The control acts on keys 4, 5 and 6 always and on 10 and 11
// while a change waits for OK or discard; every other press does nothing in
// the control and is the host's, by its footer_key_<k> binding. A host key
// bound to none, or to an action this host cannot run, is drawn and acts
// disabled whatever the control enabled.
#include "host/control_api.hpp"
#include "hostkit/host_settings.hpp"

namespace mirovandel {

// True when the control does nothing on key k in state s.
bool hostOwnsKey(int key, const ControlSnapshot& s);

// What a host can run beside login, sets and exit, which every host can:
// the machine picker needs a line of more than one machine, help the line's
// help text in the operator's language.
struct HostAbilities {
    bool machine = false;
    bool print = false;
    bool help = false;
};

bool actionRunnable(HostAction a, const HostAbilities& can = {});

// Whether key k may be live now: the control's keys as the control says,
// the host's only when bound to a runnable action.
bool hostAllowsKey(const HostSettings& settings, int key, const ControlSnapshot& s,
                   const HostAbilities& can = {});

// The action a press of key k in state s (read before the press) asks of
// the host; None for the control's presses.
HostAction hostActionFor(const HostSettings& settings, int key, const ControlSnapshot& before,
                         const HostAbilities& can = {});

}  // namespace mirovandel
