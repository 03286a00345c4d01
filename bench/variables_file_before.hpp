#pragma once
// The variables file parser as it was before the file was indexed in place
// (a copy, kept as the peer of variables_file_bench.cpp): every line copied
// into its own strings, every value converted to a Variant, names in an
// unordered_map.
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/error.hpp"
#include "host/text.hpp"
#include "host/variant.hpp"

namespace mirovandel::before {

struct VariablesLine {
    std::string text;
    std::string name;
    Variant value;
};

struct VariablesFile {
    std::vector<VariablesLine> lines;
    std::unordered_map<std::string, std::size_t> index;

    const Variant* find(const std::string& name) const {
        auto it = index.find(name);
        return it == index.end() ? nullptr : &lines[it->second].value;
    }
};

inline VbError serviceError(std::string description) {
    return VbError(kServiceError, std::move(description), "VariableServer");
}

inline std::string inQuotes(const std::string& s) {
    return "'" + s + "'";
}

inline const char* nameProblem(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (isBlank(name.front()) || isBlank(name.back()))
        return "the name starts or ends with a blank";
    if (name.front() == '#' || name.front() == ';') return "the name starts with a comment sign";
    for (char c : name) {
        if (c == '=') return "the name contains '='";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "the name contains a control character";
    }
    return nullptr;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

template <typename T>
bool parseInteger(std::string_view s, T& out) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return false;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

template <typename T>
bool parseFloat(std::string_view s, T& out) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return false;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty() && std::isfinite(out);
}

// A quoted text with escapes; error names what is wrong, empty when fine.
inline bool parseText(std::string_view s, std::string& out, std::string& error) {
    if (s.size() < 2 || s.front() != '"') {
        error = "a String value must be in double quotes";
        return false;
    }
    out.clear();
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == s.size()) break;
        switch (s[i]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                error = std::string("unknown escape '\\") + s[i] + "' in a String value";
                return false;
        }
    }
    if (i >= s.size()) {
        error = "the String value has no closing quote";
        return false;
    }
    if (!trimBlanks(s.substr(i + 1)).empty()) {
        error = "text after the closing quote of a String value";
        return false;
    }
    return true;
}

inline bool parseValue(std::string_view typed, Variant& value, std::string& error) {
    std::size_t cut = 0;
    while (cut < typed.size() && !isBlank(typed[cut])) ++cut;
    const std::string_view type = typed.substr(0, cut);
    const std::string_view rest = trimBlanks(typed.substr(cut));
    auto wants = [&](bool hasValue) {
        if (hasValue && rest.empty()) {
            error = "the type " + std::string(type) + " needs a value";
            return false;
        }
        if (!hasValue && !rest.empty()) {
            error = "the type " + std::string(type) + " takes no value";
            return false;
        }
        return true;
    };
    auto bad = [&](const char* what) {
        error = inQuotes(std::string(rest)) + " is not " + what;
        return false;
    };
    if (equalsNoCase(type, "Integer")) {
        std::int16_t v;
        if (!wants(true)) return false;
        if (!parseInteger(rest, v)) return bad("an Integer (-32768 to 32767)");
        value = v;
    } else if (equalsNoCase(type, "Long")) {
        std::int32_t v;
        if (!wants(true)) return false;
        if (!parseInteger(rest, v)) return bad("a Long (-2147483648 to 2147483647)");
        value = v;
    } else if (equalsNoCase(type, "Single")) {
        float v;
        if (!wants(true)) return false;
        if (!parseFloat(rest, v)) return bad("a Single");
        value = v;
    } else if (equalsNoCase(type, "Double")) {
        double v;
        if (!wants(true)) return false;
        if (!parseFloat(rest, v)) return bad("a Double");
        value = v;
    } else if (equalsNoCase(type, "Boolean")) {
        if (!wants(true)) return false;
        if (equalsNoCase(rest, "True"))
            value = true;
        else if (equalsNoCase(rest, "False"))
            value = false;
        else
            return bad("a Boolean (True or False)");
    } else if (equalsNoCase(type, "String")) {
        std::string v;
        if (!wants(true) || !parseText(rest, v, error)) return false;
        value = std::move(v);
    } else if (equalsNoCase(type, "Null")) {
        if (!wants(false)) return false;
        value = Variant::null();
    } else if (equalsNoCase(type, "Empty")) {
        if (!wants(false)) return false;
        value = Variant{};
    } else {
        error = type.empty() ? std::string("no type after '='")
                             : "unknown type " + inQuotes(std::string(type)) +
                                   " (Integer, Long, Single, Double, Boolean, String, Null or "
                                   "Empty)";
        return false;
    }
    return true;
}

inline VariablesFile parseVariables(std::string_view text, const std::string& fileName) {
    VariablesFile file;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t lineNo = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        auto fail = [&](const std::string& why) {
            return serviceError("Variables file " + inQuotes(fileName) + " line " +
                                std::to_string(lineNo) + ": " + why);
        };
        const std::string_view body = trimBlanks(raw);
        if (body.empty() || body.front() == '#' || body.front() == ';') {
            file.lines.push_back({std::string(raw), {}, {}});
            continue;
        }
        const std::size_t eq = body.find('=');
        if (eq == std::string_view::npos) throw fail("no '=' between name and value");
        const std::string name(trimBlanks(body.substr(0, eq)));
        if (name.empty()) throw fail("no variable name before '='");
        if (const char* problem = nameProblem(name)) throw fail(problem);
        Variant value;
        std::string error;
        if (!parseValue(trimBlanks(body.substr(eq + 1)), value, error)) throw fail(error);
        auto [it, fresh] = file.index.emplace(name, file.lines.size());
        if (!fresh)
            throw fail("variable " + inQuotes(name) + " is already defined in line " +
                       std::to_string(it->second + 1));
        file.lines.push_back({std::string(raw), name, std::move(value)});
    }
    return file;
}

}  // namespace mirovandel::before
