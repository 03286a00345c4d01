#pragma once
// The one query form the preset engines take: "SELECT <T>.* FROM <T>", the
// same table <T> twice (ASCII letter case ignored), keywords in any letter
// case, blanks between the words, an optional ";" at the end. What a table
// name may look like differs between the engines.
#include <optional>
#include <string>
#include <string_view>

namespace mirovandel {

enum class TableNameForm {
    Identifier,  // SQL: a letter or "_", then letters, digits and "_"
    Jet,         // a name in brackets, or a run of anything but blanks and ". [ ] ;"
};

// The table's name (without brackets); nothing when the query is not of the form.
std::optional<std::string> parseSelectAllQuery(std::string_view query, TableNameForm form);

// ASCII letters in either case, as SQL and Jet compare names.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace mirovandel
