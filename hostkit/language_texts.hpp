#pragma once
// Language texts of a visualisation directory: Language/<code>.txt, UTF-8,
// one "key = text" a line. Keys are text keys ("@Mirovandel.A1.1",
// "Standard.15000") or text numbers ("1101", "10000"). Blank lines and lines
// starting with '#' are skipped; blanks around key and text are dropped; the
// first '=' separates them; a key given twice keeps its last text.
#include <map>
#include <optional>
#include <string>

namespace mirovandel {

struct LanguageTexts {
    std::map<std::string, std::string> texts;
    // The text of a key, else its built-in text, else the key itself so
    // that a missing text shows.
    std::string lookup(const std::string& key) const;
};

// The English text of a key the control or the host kit shows to the
// operator, for a line whose files lack it ("Standard.15001",
// "Standard.15002" and every notice); nothing for any other key.
std::optional<std::string> builtInText(const std::string& key);
// texts with the built-in text of each such key they lack.
std::map<std::string, std::string> withBuiltInTexts(std::map<std::string, std::string> texts);

// Reads <base>/Language/<code>.txt; throws std::runtime_error naming the file
// when it cannot be read, and naming file and line for a line without '='.
LanguageTexts loadLanguageTexts(const std::string& base, const std::string& code);

}  // namespace mirovandel
