#pragma once
// How a host runs what the operator does, so that every host tells him the
// same: each event on the page is one action of the notices (notices.hpp),
// a failed OK is never shown as sent (the control itself reads the page
// again after an OK that left a word unwritten, so the page shows what the
// controller holds), and the watch (page_watch.hpp) sees the page after it.
#include <functional>
#include <optional>
#include <string>

#include "host/control_api.hpp"
#include "hostkit/notices.hpp"
#include "hostkit/page_watch.hpp"

namespace mirovandel {

// Runs routine (the control's handler of event) as one operator action and
// returns whether it failed. routine may throw; the action still ends (the
// exception goes on to the caller).
bool runOperatorAction(ControlInstance& control, HostNotices& notices, PageWatch& watch,
                       HostEvent event, int key, const std::function<void()>& routine);

// The lead of an OK's notice for the outcome the watch took from it.
const char* okNoticeKey(ConfirmState c);

// The text key of a line's label, as the control gives it to the line: a
// notice about lines names them by these (HostNotices::post's lines).
std::string lineLabelKey(const ControlSnapshot& s, int page, int line);

// After the control's own tick: the watch's look at the page and its batch
// read. Restart::No unless the host must end and re-create the control.
Restart watchTick(ControlInstance& control, PageWatch& watch);

// While the values shown are not current the control would still toggle a
// line and send what it shows: the host refuses both. A switch press
// outside input mode is refused, and so is key 10 while it is Send; each
// refusal is told as a short hint: the press's at the line (the text
// returned, "" when the press may go to the control), the key's as a
// notice that goes by itself.
std::string switchPressRefused(const PageWatch& watch, const HostNotices& notices,
                               const ControlSnapshot& s, int line);
bool footerKeyAllowed(const PageWatch& watch, HostNotices& notices, const ControlSnapshot& s,
                      int key);
// Whether the host holds key 10 back (drawn disabled) now.
bool sendHeldBack(const PageWatch& watch, const ControlSnapshot& s);

// The language key a footer key's caption is taken from. The control gives
// OK and discard one text number after a change; their pictures tell them
// apart, so each says what it does.
std::string footerCaptionKey(std::optional<std::int16_t> textNr,
                             const std::optional<std::string>& picture);

}  // namespace mirovandel
