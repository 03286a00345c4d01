#include "web_login.hpp"

#include <sodium.h>

#include <stdexcept>

#include "hostkit/pin_hash.hpp"

namespace mirovandel::web {

WebLogin::WebLogin(std::function<UserStore&()> store, Options options)
    : store_(std::move(store)), options_(options) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

WebLogin::Attempt WebLogin::login(const std::string& name, const std::string& pin,
                                  Clock::time_point now) {
    Attempt a;
    auto& f = failures_[name];
    if (f.lockedUntil > now) {
        a.result.outcome = LoginOutcome::Locked;
        a.result.lockedForS = static_cast<std::int32_t>(
            std::chrono::ceil<std::chrono::seconds>(f.lockedUntil - now).count());
        return a;
    }
    std::optional<UserRecord> record;
    try {
        record = store_().find(name);
    } catch (const std::exception& e) {
        a.result.outcome = LoginOutcome::Failed;
        a.result.error = e.what();
        return a;
    }
    if (!record) {
        failures_.erase(name);  // no entry kept for names nobody has
        a.result.outcome = LoginOutcome::UnknownUser;
        return a;
    }
    if (record->user.disabled) {
        a.result.outcome = LoginOutcome::Disabled;
        return a;
    }
    if (!verifyPin(record->pinHash, pin)) {
        ++f.count;
        if (options_.lockoutAttempts > 0 && f.count >= options_.lockoutAttempts) {
            f.count = 0;
            f.lockedUntil = now + std::chrono::seconds(options_.lockoutS);
            a.result.outcome = LoginOutcome::Locked;
            a.result.lockedForS = options_.lockoutS;
        } else {
            a.result.outcome = LoginOutcome::WrongPin;
            a.result.attemptsLeft = options_.lockoutAttempts - f.count;
        }
        return a;
    }
    failures_.erase(name);
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    a.token = hex;
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = it->second.expires <= now ? sessions_.erase(it) : std::next(it);
    sessions_[a.token] = {record->user.name, now + std::chrono::seconds(options_.sessionS)};
    a.result.outcome = LoginOutcome::LoggedIn;
    return a;
}

std::string WebLogin::tokenOf(const std::string& cookieHeader) {
    const std::string key = std::string(kSessionCookie) + "=";
    std::size_t pos = 0;
    while (pos < cookieHeader.size()) {
        while (pos < cookieHeader.size() && (cookieHeader[pos] == ' ' || cookieHeader[pos] == ';'))
            ++pos;
        const std::size_t end = std::min(cookieHeader.find(';', pos), cookieHeader.size());
        if (cookieHeader.compare(pos, key.size(), key) == 0)
            return cookieHeader.substr(pos + key.size(), end - pos - key.size());
        pos = end;
    }
    return {};
}

std::optional<std::string> WebLogin::user(const std::string& cookieHeader, Clock::time_point now) {
    const std::string token = tokenOf(cookieHeader);
    if (token.empty()) return std::nullopt;
    const auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    if (it->second.expires <= now) {
        sessions_.erase(it);
        return std::nullopt;
    }
    return it->second.user;
}

void WebLogin::logout(const std::string& cookieHeader) {
    const std::string token = tokenOf(cookieHeader);
    if (!token.empty()) sessions_.erase(token);
}

std::string WebLogin::cookie(const std::string& token, std::int32_t maxAgeS) {
    return std::string(kSessionCookie) + "=" + token +
           "; Path=/; Max-Age=" + std::to_string(token.empty() ? 0 : maxAgeS) +
           "; HttpOnly; Secure; SameSite=Strict";
}

}  // namespace mirovandel::web
