#pragma once
// The quoting every host part shares: names in messages, values in files,
// identifiers in SQL; and the variable servers' failure.
#include <string>
#include <string_view>

#include "host/error.hpp"

namespace mirovandel {

// A name (variable, file, server) in a message: 'name'.
std::string inQuotes(std::string_view name);

// An SQL identifier from any text: in double quotes with inner quotes
// doubled, so a table or column name never changes what a statement does.
std::string quoteIdentifier(std::string_view name);

// A variable server's failure: kServiceError, source "VariableServer".
VbError variableServerError(std::string description);

// A text in double quotes with \, ", CR, LF and tab escaped, so that it stays
// on one line of a file and reads back unchanged (the variables file's form).
std::string quoteText(const std::string& text);

// quoteText for a line people read (the error log, a terminal): every other
// control character too, C0, DEL and U+0080 to U+009F, as \u00XX, so that no
// escape sequence reaches a terminal raw.
std::string quoteLogText(const std::string& text);

}  // namespace mirovandel
