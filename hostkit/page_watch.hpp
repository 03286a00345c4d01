#pragma once
// The host's watch over the page, shared by every host: whether the values
// shown are current, which lines the operator has changed and not yet sent,
// whether the controller has taken an OK, and whether the password level or
// the machine changed under the running control (which reads both only when
// it starts).
//
// It sees what the control reads and writes through the variable server it
// puts around the control's (wrap()); what it needs besides it reads itself,
// once a tick, in one batch read (tick()): the level, the machine and, while
// an OK waits to be taken, the change flag.
//
// Values:   Unknown --good read of the shown page's word--> Current
//           any --failed read of it, or no number--> NotCurrent(since), and a
//               "link lost" notice with that condition
//           NotCurrent --good read--> Current: the notice goes, "link back" comes
// Confirm:  from the end of each OK (the control's or a set load, seen as
//           the OK's own description, host/ok_transaction.hpp):
//           any --OK sent--> Sent(at) --flag read as 0--> Taken
//           Sent --not 0 after confirmTimeout--> NotTaken, with a notice
//           NotTaken --flag read as 0--> Taken (the notice goes)
//           any --OK not sent--> SendFailed
//           any --OK outcome not known--> Unknown, and the values NotCurrent
//               until the shown page's word is read again
// Lines:    a line is Pending while the control marks it changed; the
//           controller's bit at the moment it became pending is kept, and a
//           pending line whose bit the controller has changed since is
//           ControllerChanged.
// Restart:  tick() says Level or Machine when the value read, converted as
//           the control converts it at start-up (one it cannot convert is its
//           0), differs from the one the control started with; the host then
//           ends and re-creates the control (page_restart.hpp), which tells
//           the operator. A value the control still does not take after one
//           restart does not restart it again.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/control_api.hpp"
#include "host/services.hpp"
#include "hostkit/notices.hpp"

namespace mirovandel {

enum class LineMark : std::uint8_t { None, Pending, ControllerChanged };
enum class ConfirmState : std::uint8_t { None, Sent, Taken, NotTaken, SendFailed, Unknown };
enum class Restart : std::uint8_t { No, Level, Machine };

// The events a host delivers to the control, for the action they stand for.
enum class HostEvent : std::uint8_t { FooterKey, Switch, SwitchDown, Label, InputDone, InputBlur };
// What the operator does with event (key: the footer key) on the page as before shows it.
OperatorAction classifyAction(HostEvent event, int key, const ControlSnapshot& before);

inline constexpr const char* kLevelVariable = "Ch-1.intern<.passwort>";
inline constexpr const char* kMachineVariable = "Ch-1.intern<.aktuelle_maschine>";

struct WatchOptions {
    // How long the controller may take to clear the change flag after OK.
    std::chrono::milliseconds confirmTimeout{10000};
};

class PageWatch {
  public:
    using Clock = std::chrono::system_clock;

    PageWatch(std::shared_ptr<VariableServer> hostServer, std::shared_ptr<HostNotices> notices,
              WatchOptions options = {});
    ~PageWatch();
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

    // The control's server, seen by the watch; valid while the watch lives.
    std::shared_ptr<VariableServer> wrap(std::shared_ptr<VariableServer> controlServer);

    // After each routine of the control, with its snapshot: the lines' marks,
    // the values' state, the confirmation.
    void update(const ControlSnapshot& s);
    // Once a tick, after the control's: the one batch read; says whether the
    // host must re-create the control (page_restart.hpp).
    Restart tick(const ControlSnapshot& s);
    // The control was ended and created again: nothing of the old one is pending.
    void restarted();

    bool current() const { return !notCurrentSince_; }
    const std::optional<Clock::time_point>& notCurrentSince() const { return notCurrentSince_; }
    LineMark mark(int line) const { return marks_.at(static_cast<std::size_t>(line - 1)); }
    int pendingCount() const { return pending_; }
    ConfirmState confirm() const { return confirm_; }
    Clock::time_point confirmAt() const { return confirmAt_; }
    // The batch reads tick() has made (one a tick).
    long batchReads() const { return batchReads_; }
    // Changes whenever something the page shows of the watch changes: a host
    // redraws only then.
    std::uint64_t version() const { return version_; }

    struct Seen;  // what the wrapped server saw, shared with it

  private:
    void setConfirm(ConfirmState c, Clock::time_point at);
    void bump() { ++version_; }

    std::shared_ptr<VariableServer> host_;
    std::shared_ptr<HostNotices> notices_;
    WatchOptions options_;
    std::shared_ptr<Seen> seen_;
    std::optional<Clock::time_point> notCurrentSince_;
    bool everRead_ = false;
    std::array<LineMark, 16> marks_{};
    std::array<bool, 16> wasPending_{};
    std::array<std::optional<bool>, 16> baseBit_{};
    int pending_ = 0;
    ConfirmState confirm_ = ConfirmState::None;
    Clock::time_point confirmAt_{};
    std::optional<std::int32_t> restartedForLevel_, restartedForMachine_;
    std::vector<std::string> names_;
    std::string flagFor_;               // the designation names_[2] was built for
    std::string shownWord_, shownFor_;  // the shown page's word, for that designation
    int shownPage_ = 0;
    std::vector<ReadResult> results_;
    long batchReads_ = 0;
    std::uint64_t version_ = 0;
};

}  // namespace mirovandel
