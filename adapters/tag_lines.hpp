#pragma once
// The part of a tag map every backend shares (docs/modbus.md): one line a
// variable,
//
//   NAME = ADDRESS
//
// blank lines and lines starting with '#' or ';' skipped, a UTF-8 byte
// order mark and CR line ends taken. The first field of ADDRESS says whose
// the line is: the first backend row that claims it parses the rest, as
// its own address part.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.hpp"

namespace mirovandel {

struct TagLine {
    std::string name;
    std::size_t backend = 0;               // index into the rows given
    std::vector<std::string_view> fields;  // of ADDRESS, split at blanks
    int line = 0;
};

struct TagBackendRow {
    const char* name;
    // Whether the line whose ADDRESS starts with server is this backend's;
    // server is empty for an empty ADDRESS.
    bool (*claims)(std::string_view server);
};

// VbError(kServiceError) "Tag map 'FILE' line N: WHY", for the backend's
// parser too.
VbError tagLineError(const std::string& fileName, int line, const std::string& why);

// Hands each line to take (which parses the address part and throws
// tagLineError for a field it cannot use), then refuses a name mapped in an
// earlier line. Throws as above for a line without '=' or a name, and for
// an address no row claims.
void readTagLines(std::string_view text, const std::string& fileName,
                  std::span<const TagBackendRow> rows,
                  const std::function<void(const TagLine&)>& take);

}  // namespace mirovandel
