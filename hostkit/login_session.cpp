#include "hostkit/login_session.hpp"

#include "host/contract.hpp"
#include "hostkit/pin_hash.hpp"

namespace mirovandel {

std::string describe(const LoginResult& r) {
    switch (r.outcome) {
        case LoginOutcome::LoggedIn:
            return "logged in";
        case LoginOutcome::UnknownUser:
            return "there is no such user";
        case LoginOutcome::Disabled:
            return "the user is disabled";
        case LoginOutcome::WrongPin:
            return "wrong PIN (" + std::to_string(r.attemptsLeft) + " more before a lock)";
        case LoginOutcome::Locked:
            return "locked after wrong PINs for another " + std::to_string(r.lockedForS) + " s";
        case LoginOutcome::Failed:
            break;
    }
    return "the log-in failed: " + r.error;
}

LoginSession::LoginSession(std::function<UserStore&()> store, std::shared_ptr<VariableServer> vars,
                           std::shared_ptr<HistoryRecorder> recorder, LoginOptions options,
                           Clock clock)
    : store_(std::move(store)),
      vars_(std::move(vars)),
      recorder_(std::move(recorder)),
      options_(options),
      clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point LoginSession::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool LoginSession::writeLevel(std::int16_t level, std::string& why) {
    try {
        vars_->SetValue(contract::kPasswordLevel, Variant(level));
        levelOwed_ = false;
        return true;
    } catch (const VbError& e) {
        why = e.description();
    } catch (const std::exception& e) {
        why = e.what();
    }
    levelOwed_ = true;
    return false;
}

void LoginSession::record(const char* kind, const std::string& outcome, const std::string& name,
                          std::optional<std::int16_t> level, const std::string& detail) {
    if (!recorder_) return;
    std::vector<HistoryEntry> rows{recorder_->stamped(kind)};
    HistoryEntry& e = rows.front();
    e.outcome = outcome;
    e.detail = detail.empty() ? "user " + name : "user " + name + ": " + detail;
    e.variable = contract::kPasswordLevel;
    if (level) e.newPass = *level;
    recorder_->appendOrReport(rows, "LoginSession");
}

void LoginSession::start() {
    current_.reset();
    if (recorder_) recorder_->setOperator({});
    std::string why;
    if (!writeLevel(options_.loggedOutLevel, why) && recorder_)
        recorder_->fail(VbError(kUserError, "The password level cannot be set: " + why, "Login"),
                        "LoginSession", "Notice.LevelNotWritten", why);
}

LoginResult LoginSession::login(const std::string& name, const std::string& pin) {
    LoginResult r;
    const auto t = now();
    Attempts& a = attempts_[name];
    if (a.lockedUntil && t < *a.lockedUntil) {
        r.outcome = LoginOutcome::Locked;
        r.lockedForS = static_cast<std::int32_t>(
            std::chrono::ceil<std::chrono::seconds>(*a.lockedUntil - t).count());
        record(kKindLogin, "locked", name, std::nullopt);
        return r;
    }
    if (a.lockedUntil) a = Attempts{};  // the lock is over: a fresh count
    std::optional<UserRecord> found;
    try {
        found = store_().find(name);
    } catch (const VbError& e) {
        r.error = e.description();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    if (!r.error.empty()) {
        record(kKindLogin, "failed", name, std::nullopt, r.error);
        return r;
    }
    if (!found) {
        r.outcome = LoginOutcome::UnknownUser;
        record(kKindLogin, "unknown user", name, std::nullopt);
        return r;
    }
    if (found->user.disabled) {
        r.outcome = LoginOutcome::Disabled;
        record(kKindLogin, "disabled", name, std::nullopt);
        return r;
    }
    if (!verifyPin(found->pinHash, pin)) {
        ++a.wrong;
        if (a.wrong >= options_.lockoutAttempts) {
            a.lockedUntil = t + std::chrono::seconds(options_.lockoutS);
            r.outcome = LoginOutcome::Locked;
            r.lockedForS = options_.lockoutS;
            record(kKindLogin, "wrong PIN, locked", name, std::nullopt,
                   std::to_string(a.wrong) + " wrong PINs in a row");
        } else {
            r.outcome = LoginOutcome::WrongPin;
            r.attemptsLeft = options_.lockoutAttempts - a.wrong;
            record(kKindLogin, "wrong PIN", name, std::nullopt);
        }
        return r;
    }
    a = Attempts{};
    if (!writeLevel(found->user.level, r.error)) {
        // The level is not his: he is not logged in, and nobody else is.
        r.error = "the password level cannot be set: " + r.error;
        record(kKindLogin, "failed", name, std::nullopt, r.error);
        if (current_) endSession("logged out");
        return r;
    }
    if (current_ && current_->name != name) {
        record(kKindLogout, "logged out", current_->name, std::nullopt, "another user logged in");
    }
    current_ = found->user;
    lastTouch_ = t;
    if (recorder_) recorder_->setOperator(name);
    record(kKindLogin, "logged in", name, found->user.level);
    r.outcome = LoginOutcome::LoggedIn;
    return r;
}

void LoginSession::endSession(const std::string& outcome) {
    const std::string name = current_->name;
    current_.reset();
    std::string why;
    const bool written = writeLevel(options_.loggedOutLevel, why);
    record(kKindLogout, outcome, name, options_.loggedOutLevel,
           written ? std::string() : "the password level cannot be set: " + why);
    if (recorder_) {
        recorder_->setOperator({});
        if (!written)
            recorder_->fail(
                VbError(kUserError, "The password level cannot be set: " + why, "Login"),
                "LoginSession", "Notice.LevelNotWritten", why);
    }
}

bool LoginSession::logout() {
    if (!current_) return false;
    endSession("logged out");
    return true;
}

void LoginSession::touch() {
    lastTouch_ = now();
}

bool LoginSession::tick() {
    if (levelOwed_) {
        std::string why;
        writeLevel(level(), why);
    }
    if (!current_ || options_.logoutAfterS <= 0) return false;
    if (now() - lastTouch_ < std::chrono::seconds(options_.logoutAfterS)) return false;
    endSession("automatic log-out");
    return true;
}

std::vector<User> LoginSession::users() {
    std::vector<User> out;
    try {
        for (User& u : store_().list())
            if (!u.disabled) out.push_back(std::move(u));
    } catch (const VbError& e) {
        if (recorder_) recorder_->fail(e, "LoginSession");
    }
    return out;
}

}  // namespace mirovandel
