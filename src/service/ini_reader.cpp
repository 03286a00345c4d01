#include "service/ini_reader.hpp"

#include <algorithm>
#include <string_view>

#include "global/error_reporting.hpp"
#include "service/ini_text.hpp"

namespace mirovandel::MService {
namespace {

// Slots 1..count of the current file; the count is clamped so that a bad
// value can never reach slots that do not exist.
int heldLines(const Runtime& rt) {
    return std::clamp<int>(rt.IniAnzahlZeilen, 0, Runtime::kMaxIniLines);
}

bool isHeaderOf(std::string_view line, std::string_view Sektion) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']' &&
           equalsNoCase(line.substr(1, line.size() - 2), Sektion);
}

// Decodes and splits the whole file into the slots; the count is still 0
// when the 5001st line throws, so no line is held then.
void fillLines(Runtime& rt, std::string_view bytes) {
    Windows1252Decoder decoder;
    int n = 0;
    forEachLine(bytes, [&](std::string_view line) {
        if (n == Runtime::kMaxIniLines)
            throw VbError(kIniReadError, "File '" + rt.IniDateiName + "' has more than " +
                                             std::to_string(Runtime::kMaxIniLines) + " lines");
        decoder.decode(line, rt.IniZeilen[static_cast<std::size_t>(++n)]);
    });
    rt.IniAnzahlZeilen = static_cast<std::int16_t>(n);
}

}  // namespace

bool OpenIni(Runtime& rt, const std::string& Datei, bool MitPfad, bool Meldung) {
    SystemFileSource files;
    return OpenIni(rt, Datei, MitPfad, Meldung, files);
}

bool OpenIni(Runtime& rt, const std::string& Datei, bool MitPfad, bool Meldung, FileSource& files) {
    Procedure proc(rt, "OpenIni");
    rt.IniAnzahlZeilen = 0;
    if (MitPfad) {
        // A refused name must not leave the last file's name to be read again.
        rt.IniDateiName.clear();
        proc([&] { rt.IniDateiName = rt.fileNameService().ResolvePath(Datei); });
    } else {
        rt.IniDateiName = Datei;
    }
    if (rt.IniGeoeffnet) return false;

    std::string bytes;
    std::string why;
    const FileRead read = rt.IniDateiName.empty() ? FileRead::NotOpenable
                                                  : files.readAll(rt.IniDateiName, bytes, why);
    if (read == FileRead::NotOpenable) {
        if (Meldung)
            proc([&] { rt.messageBox().Show("File '" + rt.IniDateiName + "' not found"); });
        rt.IniGeoeffnet = true;
        return false;
    }
    // Read failures go to the caller, who reports them under its own name.
    if (read == FileRead::Failed)
        throw VbError(kIniReadError, "Cannot read file '" + rt.IniDateiName + "': " + why);
    fillLines(rt, bytes);
    rt.IniGeoeffnet = true;
    return true;
}

void CloseIni(Runtime& rt) {
    rt.IniGeoeffnet = false;
}

std::string FindeIniEintrag(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                            bool Meldung) {
    Procedure proc(rt, "FindeIniEintrag");
    std::string wert;
    bool gefunden = false;
    proc([&] {
        const int n = heldLines(rt);
        int h = 1;
        while (h <= n && !isHeaderOf(rt.IniZeilen[static_cast<std::size_t>(h)], Sektion)) ++h;
        for (int i = h + 1; i <= n; ++i) {
            const std::string& line = rt.IniZeilen[static_cast<std::size_t>(i)];
            if (!line.empty() && line.front() == '[') break;
            const std::size_t m = matchPrefixNoCase(line, Eintrag);
            if (m != std::string_view::npos && m < line.size() && line[m] == '=') {
                wert.assign(line, m + 1);
                gefunden = true;
                break;
            }
        }
    });
    if (!gefunden && Meldung)
        proc([&] {
            rt.messageBox().Show("Section [" + Sektion + "] or Entry '" + Eintrag + "' in file '" +
                                 rt.IniDateiName + "' not found");
        });
    return wert;
}

std::string InputIniString(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                           bool Meldung) {
    Procedure proc(rt, "InputIniString");
    std::string wert;
    proc([&] { wert = FindeIniEintrag(rt, Sektion, Eintrag, Meldung); });
    return wert;
}

bool InputIniBoolean(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                     bool Meldung) {
    Procedure proc(rt, "InputIniBoolean");
    bool wert = false;
    proc([&] { wert = equalsNoCase(FindeIniEintrag(rt, Sektion, Eintrag, Meldung), "TRUE"); });
    return wert;
}

}  // namespace mirovandel::MService
