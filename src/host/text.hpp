#pragma once
// Blanks as the runtime and the INI files know them, and the one letter-case
// rule of names (INI sections and entries, page variable names).
#include <cstddef>
#include <string_view>

namespace mirovandel {

constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// s without leading and trailing blanks.
constexpr std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The upper-case form names are compared in: ASCII letters and the letters
// of Windows-1252 (à..þ without ÷, š, œ, ž, ÿ); ß and µ have no single
// upper-case letter and stay. Every fold keeps the UTF-8 length.
constexpr char32_t upperLetter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    switch (c) {
        case 0x161:
            return 0x160;
        case 0x153:
            return 0x152;
        case 0x17E:
            return 0x17D;
        case 0xFF:
            return 0x178;
        default:
            return c;
    }
}

// Length in bytes of the longest start of text that equals prefix in upper
// case, when all of prefix matches; npos otherwise. Both are UTF-8; a
// malformed byte stands for itself.
std::size_t matchPrefixNoCase(std::string_view text, std::string_view prefix) noexcept;

// Equal bytes are equal in any case: the common case skips the folding.
inline bool equalsNoCase(std::string_view a, std::string_view b) noexcept {
    return a == b || matchPrefixNoCase(a, b) == a.size();
}

}  // namespace mirovandel
