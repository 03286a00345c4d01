#pragma once
// Blanks as the runtime and the INI files know them: space and tab.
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

}  // namespace mirovandel
