#include "adapters/quoted_text.hpp"

#include <cstdio>

namespace mirovandel {
namespace {

std::string quote(const std::string& text, bool allControls) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        const auto b = static_cast<unsigned char>(c);
        unsigned control = 0x100;  // none
        if (b < 0x20 || b == 0x7f) {
            control = b;
        } else if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) control = next;  // UTF-8 of U+0080 to U+009F
        }
        if (!allControls || control == 0x100) {
            out += c;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", control);
        out += escaped;
        if (control >= 0x80) ++i;
    }
    return out + "\"";
}

}  // namespace

std::string quoteText(const std::string& text) {
    return quote(text, false);
}

std::string quoteLogText(const std::string& text) {
    return quote(text, true);
}

std::string inQuotes(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '\'';
    out += name;
    out += '\'';
    return out;
}

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

VbError variableServerError(std::string description) {
    return VbError(kServiceError, std::move(description), "VariableServer");
}

}  // namespace mirovandel
