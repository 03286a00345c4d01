#include "adapters/tag_lines.hpp"

#include <unordered_map>

#include "adapters/quoted_text.hpp"
#include "host/text.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "VariableServer";

std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !isBlank(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

}  // namespace

VbError tagLineError(const std::string& fileName, int line, const std::string& why) {
    return VbError(kServiceError,
                   "Tag map " + inQuotes(fileName) + " line " + std::to_string(line) + ": " + why,
                   kSource);
}

void readTagLines(std::string_view text, const std::string& fileName,
                  std::span<const TagBackendRow> rows,
                  const std::function<void(const TagLine&)>& take) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::unordered_map<std::string, int> seen;  // name -> its line
    int lineNo = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view body = trimBlanks(raw);
        if (body.empty() || body.front() == '#' || body.front() == ';') continue;
        const std::size_t eq = body.find('=');
        if (eq == std::string_view::npos)
            throw tagLineError(fileName, lineNo, "no '=' between variable name and address");
        TagLine line;
        line.line = lineNo;
        line.name = std::string(trimBlanks(body.substr(0, eq)));
        if (line.name.empty()) throw tagLineError(fileName, lineNo, "no variable name before '='");
        line.fields = fields(body.substr(eq + 1));
        const std::string_view server = line.fields.empty() ? std::string_view{} : line.fields[0];
        std::size_t r = 0;
        while (r < rows.size() && !rows[r].claims(server)) ++r;
        if (r == rows.size())
            throw tagLineError(fileName, lineNo,
                               "no backend takes the address " + inQuotes(server));
        line.backend = r;
        take(line);
        // After the address, so a line wrong twice reports its field first.
        auto [it, fresh] = seen.emplace(line.name, lineNo);
        if (!fresh)
            throw tagLineError(fileName, lineNo,
                               "variable " + inQuotes(line.name) + " is already mapped in line " +
                                   std::to_string(it->second));
    }
}

}  // namespace mirovandel
