#pragma once
// The line's own help text for the operator: Help/<code>.txt in the
// visualisation directory, one file per language code of Language/
// (docs/help.md). Plain UTF-8 text, shown as written.
#include <string>

#include "host/services.hpp"

namespace mirovandel {

inline constexpr std::size_t kMaxHelpBytes = 1 << 20;

struct LineHelp {
    std::string text;   // empty when there is none
    std::string path;   // the file looked for
    std::string error;  // why there is none: missing, unreadable, too large, not UTF-8
    bool found() const { return error.empty(); }
};

// The help of language code (letters, digits, '-' and '_' only) through the
// line's file-name service, which keeps the name inside the directory.
LineHelp readLineHelp(FileNameService& names, const std::string& code);

}  // namespace mirovandel
