#include "hostkit/language_texts.hpp"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "adapters/posix_file.hpp"
#include "hostkit/notices.hpp"

namespace mirovandel {
namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The control's own messages: a line whose files lack them still tells the
// operator why nothing happened.
constexpr std::pair<const char*, const char*> kControlTexts[] = {
    {"Standard.15001", "This line has no definition: its limits cannot be set."},
    {"Standard.15002",
     "The definitions of this page could not be read: the line's limits cannot be set."},
};

}  // namespace

std::string LanguageTexts::lookup(const std::string& key) const {
    auto it = texts.find(key);
    if (it != texts.end()) return it->second;
    return builtInText(key).value_or(key);
}

std::optional<std::string> builtInText(const std::string& key) {
    for (const auto& [k, t] : kControlTexts)
        if (key == k) return t;
    if (const char* t = builtInNoticeText(key)) return t;
    return std::nullopt;
}

std::map<std::string, std::string> withBuiltInTexts(std::map<std::string, std::string> texts) {
    for (const auto& [k, t] : kControlTexts) texts.emplace(k, t);
    for (const std::string& key : builtInNoticeKeys()) texts.emplace(key, builtInNoticeText(key));
    return texts;
}

LanguageTexts loadLanguageTexts(const std::string& base, const std::string& code) {
    const std::string path = base + "/Language/" + code + ".txt";
    std::string bytes;
    // A FIFO or a directory is refused at once, not waited on or read as empty.
    const posix::OpenedFile f = posix::readRegularFile(path, bytes);
    if (!f.ok())
        throw std::runtime_error("cannot read the language texts '" + path + "': " + f.why());
    std::istringstream in(bytes);
    LanguageTexts result;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A byte-order mark would otherwise become part of the first key.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error(path + ":" + std::to_string(number) + ": no '=' in the line");
        result.texts[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
    }
    return result;
}

}  // namespace mirovandel
