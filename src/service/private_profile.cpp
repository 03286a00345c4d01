/*
 * Looks up one entry in the bytes of an INI file held in memory and turns its text into an
 * unsigned number. The lookup goes through the lines once, keeping only whether the wanted section
 * has begun, and returns a view into the caller's bytes, so these must outlive the result. Number
 * parsing is a separate step that reports no errors, and the integer lookup joins the two, using
 * the default where there is no value text.
 */
#include "service/private_profile.hpp"

#include <string>

#include "host/text.hpp"
#include "service/ini_text.hpp"

namespace mirovandel::MService {
namespace {

// The next line from pos on, moving pos past its end; nullopt at the end.
std::optional<std::string_view> nextLine(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    const std::size_t start = pos;
    bool high = false;
    const std::size_t end = findLineEnd(text, start, high);
    if (end == text.size()) {
        pos = end;
        return text.substr(start);
    }
    // CR LF is one line end: in "a\r\nb" the CR is at 1 and reading goes on at 3, without an empty
    // line in between. A lone CR or LF takes one character.
    pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    return text.substr(start, end - start);
}

// Names in the file are Windows-1252, the wanted name is UTF-8.
bool sameName(Windows1252Decoder& decoder, std::string& scratch, std::string_view inFile,
              std::string_view wanted) {
    decoder.decode(inFile, scratch);
    return equalsNoCase(scratch, wanted);
}

}  // namespace

std::optional<std::string_view> privateProfileValue(std::string_view file, std::string_view section,
                                                    std::string_view key) {
    section = trimBlanks(section);
    key = trimBlanks(key);
    Windows1252Decoder decoder;
    std::string scratch;
    bool inSection = false;
    std::size_t pos = 0;
    while (auto raw = nextLine(file, pos)) {
        const std::string_view line = trimBlanks(*raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (inSection) return std::nullopt;  // only the first such section counts
            std::string_view name = line.substr(1);
            // Without a "]" find gives npos and substr takes the whole rest, so "[abc" names the
            // section abc.
            name = trimBlanks(name.substr(0, name.find(']')));
            inSection = sameName(decoder, scratch, name, section);
            continue;
        }
        if (!inSection) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!sameName(decoder, scratch, trimBlanks(line.substr(0, eq)), key)) continue;
        std::string_view value = trimBlanks(line.substr(eq + 1));
        // A single quote character is its own front and back; the size check keeps it as the value
        // instead of taking it for a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return std::nullopt;
}

std::uint32_t privateProfileNumber(std::string_view value) noexcept {
    std::size_t i = 0;
    while (i < value.size() && isBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    std::uint32_t base = 10;
    if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    std::uint32_t result = 0;  // unsigned: wraps modulo 2^32 by definition
    for (; i < value.size(); ++i) {
        const char c = value[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            break;
        // For "0x1F" the steps are 1 and 1 * 16 + 15 = 31.
        result = result * base + digit;
    }
    // Negation wraps as well, so "-1" gives 0xFFFFFFFF, the bits of a signed -1.
    return negative ? 0u - result : result;
}

std::uint32_t privateProfileInt(std::string_view file, std::string_view section,
                                std::string_view key, std::uint32_t defaultValue) {
    const auto value = privateProfileValue(file, section, key);
    // Only missing or empty text takes the default; "abc" is a value and goes on to the parser,
    // which gives 0.
    if (!value || value->empty()) return defaultValue;
    return privateProfileNumber(*value);
}

}  // namespace mirovandel::MService
