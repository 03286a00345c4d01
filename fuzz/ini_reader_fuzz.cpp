// OpenIni and the look-ups on arbitrary file bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "service/ini_reader.hpp"
#include "service/ini_text.hpp"

using namespace mirovandel;

namespace {

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Lines split byte by byte, the plain way, to hold the fast splitter to.
std::vector<std::string_view> referenceLines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r' && s[i] != '\n') continue;
        out.push_back(s.substr(start, i - start));
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // One runtime for all inputs: lines left by an earlier, longer input stay
    // in the slots above the count, as in the control's own life.
    static fuzz::FuzzRuntime f;
    Runtime& rt = f.rt;
    rt.ini().IniGeoeffnet = false;
    fuzz::BytesSource files;
    files.bytes = bytes;

    // A Unicode file is read as its Windows-1252 text.
    std::string text(bytes);
    MService::unicodeFileToWindows1252(text);
    const auto expected = referenceLines(text);
    bool opened = false;
    try {
        opened = MService::OpenIni(rt, "fuzz.ini", false, true, files);
    } catch (const VbError&) {
        fuzz::check(expected.size() > IniState::kMaxIniLines, "only too many lines fail");
        fuzz::check(!rt.ini().IniGeoeffnet && rt.ini().IniAnzahlZeilen == 0,
                    "failed read leaves it Closed");
        return 0;
    }
    fuzz::check(static_cast<std::size_t>(rt.ini().IniAnzahlZeilen) == expected.size(),
                "line count");
    fuzz::check(opened && rt.ini().IniGeoeffnet, "a readable file opens");
    fuzz::check(rt.ini().IniAnzahlZeilen >= 0 && rt.ini().IniAnzahlZeilen <= IniState::kMaxIniLines,
                "count");
    for (int i = 1; i <= rt.ini().IniAnzahlZeilen; ++i) {
        const std::string& line = rt.ini().IniZeilen[static_cast<std::size_t>(i)];
        fuzz::check(validUtf8(line), "lines are UTF-8");
        fuzz::check(line.find_first_of("\r\n") == std::string::npos, "no line end in a line");
        const std::string_view want = expected[static_cast<std::size_t>(i - 1)];
        fuzz::check(!isAscii(want) || line == want, "ASCII lines kept as they are");
    }
    fuzz::forSomeNames(text, [&](const std::string& section, const std::string& key) {
        fuzz::check(!equalsNoCase(section, key) || section.size() == key.size(),
                    "upper-casing keeps the length");
        const std::string value = MService::FindeIniEintrag(rt, section, key, true);
        const bool b = MService::InputIniBoolean(rt, section, key, true);
        fuzz::check(b == equalsNoCase(value, "TRUE"), "Boolean agrees with the text");
        fuzz::check(MService::InputIniString(rt, section, key, false) == value, "same text");
    });
    MService::CloseIni(rt);
    fuzz::check(!rt.ini().IniGeoeffnet, "closed");
    fuzz::check(rt.errors().FehlerZaehler == 0, "nothing reported");
    return 0;
}
