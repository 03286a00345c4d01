#pragma once
#include <string>

namespace mirovandel {

// A text in double quotes with \, ", CR, LF and tab escaped, so that it stays
// on one line of a file and reads back unchanged (the variables file's form).
std::string quoteText(const std::string& text);

// quoteText for a line people read (the error log, a terminal): every other
// control character too, C0, DEL and U+0080 to U+009F, as \u00XX, so that no
// escape sequence reaches a terminal raw.
std::string quoteLogText(const std::string& text);

}  // namespace mirovandel
