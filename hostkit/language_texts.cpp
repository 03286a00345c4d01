#include "hostkit/language_texts.hpp"

#include <sstream>
#include <stdexcept>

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

}  // namespace

std::string builtInText(const std::string& key) {
    // The message boxes of the control: a line whose files lack them still
    // tells the operator why nothing happened.
    if (key == "Standard.15000") return "No operating permission: presets must not be changed.";
    if (key == "Standard.15001") return "This line has no definition: its limits cannot be set.";
    if (key == "Standard.15002")
        return "The definitions of this page could not be read: the line's limits cannot be set.";
    if (key.starts_with("Notice.")) {
        const std::string t = HostNotices().text(key);
        if (t != key) return t;
    }
    return {};
}

std::string LanguageTexts::lookup(const std::string& key) const {
    auto it = texts.find(key);
    if (it != texts.end()) return it->second;
    std::string t = builtInText(key);
    return t.empty() ? key : t;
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
