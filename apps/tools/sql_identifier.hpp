#pragma once
// An SQL identifier from any text: in double quotes with inner quotes
// doubled, so a table or column name never changes what a statement does.
#include <string>

namespace mirovandel::tools {

inline std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace mirovandel::tools
