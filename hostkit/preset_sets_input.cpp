#include "hostkit/preset_sets_input.hpp"

#include <algorithm>

#include "host/error.hpp"
#include "host/error_numbers.hpp"
#include "hostkit/change_history.hpp"

namespace mirovandel {
namespace {

// The code point of the well-formed UTF-8 sequence at text[i], advancing i;
// nullopt (i unchanged) for a byte that starts none.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return k < text.size() && at(k) >= lo && at(k) <= hi;
    };
    const unsigned c = at(i);
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        n = 1;
        cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF &&
               cont(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(i + 2)) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4 &&
               cont(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(i + 2) &&
               cont(i + 3)) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (at(i + k) & 0x3Fu);
    i += n;
    return cp;
}

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string hex(char32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "U+";
    for (int d = 3; d >= 0; --d) out += kHex[(c >> (4 * d)) & 0xF];
    return out;
}

// The characters of text, or the problem.
std::string count(std::string_view text, std::size_t& characters) {
    characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = nextCodePoint(text, i);
        ++characters;
        if (!c) return "character " + std::to_string(characters) + " is no UTF-8";
        if (isControl(*c))
            return "character " + std::to_string(characters) + " is a control character (" +
                   hex(*c) + ")";
    }
    return {};
}

bool digits(std::string_view s, std::size_t from, std::size_t n, int& out) {
    out = 0;
    for (std::size_t k = from; k < from + n; ++k) {
        if (k >= s.size() || s[k] < '0' || s[k] > '9') return false;
        out = out * 10 + (s[k] - '0');
    }
    return true;
}

int daysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string setTextProblem(std::string_view text) {
    std::size_t n = 0;
    return count(text, n);
}

std::string setNameProblem(std::string_view name) {
    std::size_t n = 0;
    std::string problem = count(name, n);
    if (problem.empty() && (n == 0 || n > kMaxSetNameCharacters))
        problem = "it has " + std::to_string(n) + " characters";
    return problem;
}

std::optional<std::string> storedSetTime(std::string_view t) {
    // 2026-12-25T04:10:00[.fraction]Z
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (t.size() < 20 || !digits(t, 0, 4, year) || t[4] != '-' || !digits(t, 5, 2, month) ||
        t[7] != '-' || !digits(t, 8, 2, day) || t[10] != 'T' || !digits(t, 11, 2, hour) ||
        t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second) ||
        t.back() != 'Z')
        return std::nullopt;
    std::string_view fraction = t.substr(19, t.size() - 20);
    if (!fraction.empty()) {
        int ignored = 0;
        if (fraction.front() != '.' || fraction.size() < 2 || fraction.size() > 10 ||
            !digits(fraction, 1, fraction.size() - 1, ignored))
            return std::nullopt;
        fraction.remove_prefix(1);
    }
    if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    std::string out(t.substr(0, 19));
    out += '.';
    out += fraction.substr(0, 3);
    out.append(3 - std::min<std::size_t>(fraction.size(), 3), '0');
    out += 'Z';
    return out;
}

std::string setTimeToStore(const std::string& time, const std::string& setName) {
    if (time.empty()) return historyTimeNow();
    if (auto stored = storedSetTime(time)) return *std::move(stored);
    throw VbError(kSetError,
                  "The set '" + setName + "' was not saved: its time '" + time +
                      "' is no UTC time like 2026-12-25T04:10:00.000Z",
                  "PresetSets");
}

}  // namespace mirovandel
