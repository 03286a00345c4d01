#pragma once
// Log-in to the browser view with the line's users (user_store.hpp): a name
// and PIN checked against the stored hash give a session, held only in this
// process and named by a random token in a cookie (HttpOnly, Secure,
// SameSite=Strict). The view changes nothing at the line, so a log-in here
// never writes the line's password level.
//
// Wrong PINs: lockoutAttempts in a row lock that name for lockoutS, during
// which no PIN is even checked (as at the panel). Sessions end sessionS
// after their log-in, or at log-out. Time is the caller's clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hostkit/login_session.hpp"
#include "hostkit/user_store.hpp"

namespace mirovandel::web {

inline constexpr const char* kSessionCookie = "mirovandel_session";

class WebLogin {
  public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        std::int32_t lockoutAttempts = 5;
        std::int32_t lockoutS = 300;
        std::int32_t sessionS = 12 * 3600;
    };
    // store(): the line's users, opened when a log-in needs them.
    WebLogin(std::function<UserStore&()> store, Options options);

    struct Attempt {
        LoginResult result;
        std::string token;  // LoggedIn: the session's token
    };
    Attempt login(const std::string& name, const std::string& pin, Clock::time_point now);
    // The user of the session the Cookie header names, if it is still valid.
    std::optional<std::string> user(const std::string& cookieHeader, Clock::time_point now);
    void logout(const std::string& cookieHeader);

    // The Set-Cookie value for a token (empty: one that removes the cookie).
    static std::string cookie(const std::string& token, std::int32_t maxAgeS);
    const Options& options() const { return options_; }

  private:
    static std::string tokenOf(const std::string& cookieHeader);
    std::function<UserStore&()> store_;
    Options options_;
    struct Session {
        std::string user;
        Clock::time_point expires;
    };
    std::map<std::string, Session> sessions_;
    struct Failures {
        int count = 0;
        Clock::time_point lockedUntil{};
    };
    std::map<std::string, Failures> failures_;
};

}  // namespace mirovandel::web
