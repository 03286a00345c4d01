#pragma once
// Personal log-in at one panel: who is logged in, and the password level
// the host writes for him into the level variable (contract::kPasswordLevel),
// which the control follows as it follows any change of the level.
//
// States:   LoggedOut --login (name, right PIN)--> LoggedIn(user)
//           LoggedIn --logout, or logout_after_s without a touch--> LoggedOut
//           LoggedIn --login of another user--> LoggedIn(other)
// Invariant: the level variable holds the logged-in user's level, or
// logged_out_level when nobody is logged in; a write that fails is tried
// again at each tick until it goes through (a level left too high is worse
// than a retry).
// Wrong PINs: login_lockout_attempts of them in a row lock that name for
// login_lockout_s, during which no PIN is even checked. The counts live in
// the session: a panel started again starts them afresh.
// Every attempt and every log-out becomes one history action (kind
// "log-in" or "log-out"); the PIN never leaves login().
//
// Time is the caller's clock, so tests drive lock-outs and automatic
// log-outs without waiting.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/services.hpp"
#include "hostkit/history_recorder.hpp"
#include "hostkit/host_settings.hpp"
#include "hostkit/user_store.hpp"

namespace mirovandel {

inline constexpr const char* kKindLogin = "log-in";
inline constexpr const char* kKindLogout = "log-out";

struct LoginOptions {
    std::int32_t logoutAfterS = 300;
    std::int16_t loggedOutLevel = 0;
    std::int32_t lockoutAttempts = 5;
    std::int32_t lockoutS = 300;
    static LoginOptions from(const HostSettings& s) {
        return {s.logoutAfterS, s.loggedOutLevel, s.loginLockoutAttempts, s.loginLockoutS};
    }
};

enum class LoginOutcome { LoggedIn, UnknownUser, Disabled, WrongPin, Locked, Failed };

struct LoginResult {
    LoginOutcome outcome = LoginOutcome::Failed;
    std::int32_t lockedForS = 0;  // Locked: how much longer
    int attemptsLeft = 0;         // WrongPin: before the lock
    std::string error;            // Failed: why (store or level variable), for the log
};

// An English sentence for the log and the headless host; the panel shows
// "Login.Outcome.<n>" in the operator's language.
std::string describe(const LoginResult& r);

class LoginSession {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // store: opened on first use (the preset database may not be known yet);
    // vars: the host's own server; recorder may be null.
    LoginSession(std::function<UserStore&()> store, std::shared_ptr<VariableServer> vars,
                 std::shared_ptr<HistoryRecorder> recorder, LoginOptions options, Clock clock = {});

    // Nobody logged in: writes logged_out_level.
    void start();
    LoginResult login(const std::string& name, const std::string& pin);
    // false when nobody was logged in.
    bool logout();
    // An operator's touch: restarts the idle time.
    void touch();
    // Logs out after logout_after_s without a touch and retries a level
    // write that failed; true when it logged out now.
    bool tick();

    const std::optional<User>& current() const { return current_; }
    std::int16_t level() const { return current_ ? current_->level : options_.loggedOutLevel; }
    // The users who may log in, by name (empty when the store fails: logged).
    std::vector<User> users();
    const LoginOptions& options() const { return options_; }

  private:
    struct Attempts {
        int wrong = 0;
        std::optional<std::chrono::steady_clock::time_point> lockedUntil;
    };
    std::chrono::steady_clock::time_point now() const;
    bool writeLevel(std::int16_t level, std::string& why);
    void record(const char* kind, const std::string& outcome, const std::string& name,
                std::optional<std::int16_t> level, const std::string& detail = {});
    void endSession(const std::string& outcome);

    std::function<UserStore&()> store_;
    std::shared_ptr<VariableServer> vars_;
    std::shared_ptr<HistoryRecorder> recorder_;
    LoginOptions options_;
    Clock clock_;
    std::optional<User> current_;
    std::chrono::steady_clock::time_point lastTouch_{};
    bool levelOwed_ = false;  // the last level write failed
    std::map<std::string, Attempts> attempts_;
};

}  // namespace mirovandel
