#include "host/text.hpp"

namespace mirovandel {
namespace {

// One code point of UTF-8 text at i, advancing i. A malformed byte stands for
// itself (as a value no valid sequence yields); overlong forms count as
// malformed, so each value has exactly one spelling and its byte length.
char32_t nextCodePoint(std::string_view s, std::size_t& i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0x110000 + b0;
    }
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0x110000 + b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF) {
        ++i;
        return 0x110000 + b0;
    }
    i += len;
    return cp;
}

}  // namespace

std::size_t matchPrefixNoCase(std::string_view text, std::string_view prefix) noexcept {
    std::size_t i = 0;
    std::size_t k = 0;
    while (k < prefix.size()) {
        if (i >= text.size()) return std::string_view::npos;
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(prefix[k]);
        if ((a | b) < 0x80) {
            if (a != b && upperLetter(a) != upperLetter(b)) return std::string_view::npos;
            ++i;
            ++k;
            continue;
        }
        if (upperLetter(nextCodePoint(text, i)) != upperLetter(nextCodePoint(prefix, k)))
            return std::string_view::npos;
    }
    return i;
}

}  // namespace mirovandel
