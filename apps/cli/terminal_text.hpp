#pragma once
// Text from files, scripts and the database as a terminal shows it.
#include <string>
#include <string_view>

namespace mirovandel::cli {

// s for a terminal: control characters (C0, DEL, C1) and bytes that are no
// UTF-8 become escapes (\n, \x1B, \u009B, \xFF), so that no text from the
// control or its files can break a line, move the cursor or clear the screen.
inline std::string printable(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    const auto hex = [&](const char* prefix, unsigned v, int digits) {
        out += prefix;
        for (int d = digits - 1; d >= 0; --d) out += kHex[(v >> (4 * d)) & 0xF];
    };
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i < s.size() && at(i) >= lo && at(i) <= hi;
    };
    for (std::size_t i = 0; i < s.size();) {
        const unsigned c = at(i);
        if (c < 0x80) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (c < 0x20 || c == 0x7F)
                hex("\\x", c, 2);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t n = 0;
        if (c >= 0xC2 && c <= 0xDF && cont(i + 1))
            n = 2;
        else if (c >= 0xE0 && c <= 0xEF &&
                 cont(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(i + 2))
            n = 3;
        else if (c >= 0xF0 && c <= 0xF4 &&
                 cont(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(i + 2) &&
                 cont(i + 3))
            n = 4;
        if (n == 0) {
            hex("\\x", c, 2);  // a byte that is no UTF-8
            ++i;
        } else if (n == 2 && c == 0xC2 && at(i + 1) <= 0x9F) {
            hex("\\u", at(i + 1), 4);  // C1 control, U+0080 to U+009F
            i += 2;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace mirovandel::cli
