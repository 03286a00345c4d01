#pragma once
#include <string>

namespace mirovandel {

// A text in double quotes with \, ", CR, LF and tab escaped, so that it stays
// on one line of a file and reads back unchanged.
std::string quoteText(const std::string& text);

}  // namespace mirovandel
