#include "hostkit/line_help.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "adapters/posix_file.hpp"
#include "host/error.hpp"

namespace mirovandel {
namespace {

bool plainCode(const std::string& code) {
    return !code.empty() && code.size() <= 32 && std::all_of(code.begin(), code.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    });
}

// Well-formed UTF-8 without overlong forms or surrogates.
bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(n) >= s.size()) return false;
        for (int k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

}  // namespace

LineHelp readLineHelp(FileNameService& names, const std::string& code) {
    LineHelp h;
    if (!plainCode(code)) {
        h.error = "no help for the language code '" + code + "'";
        return h;
    }
    try {
        h.path = names.ResolvePath("Help\\" + code + ".txt");
    } catch (const VbError& e) {
        h.error = e.what();
        return h;
    }
    std::string bytes;
    const posix::OpenedFile f = posix::readRegularFile(h.path, bytes);
    if (!f.ok()) {
        h.error = "cannot read '" + h.path + "': " + f.why();
        return h;
    }
    if (bytes.size() > kMaxHelpBytes) {
        h.error = "'" + h.path + "' is larger than " + std::to_string(kMaxHelpBytes) + " bytes";
        return h;
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    if (!validUtf8(bytes)) {
        h.error = "'" + h.path + "' is not UTF-8 text";
        return h;
    }
    h.text = std::move(bytes);
    return h;
}

}  // namespace mirovandel
