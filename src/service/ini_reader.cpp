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
    return std::clamp<int>(rt.ini().IniAnzahlZeilen, 0, IniState::kMaxIniLines);
}

// Upper-casing keeps the UTF-8 length of every letter the reader folds, so
// a line of another length can be passed over at once.
bool isHeaderOf(std::string_view line, std::string_view Sektion) {
    if (line.size() != Sektion.size() + 2 || line.front() != '[' || line.back() != ']')
        return false;
    // Names of a series (Maschine1, Maschine2, ...) differ last: an ASCII
    // last letter settles most of them before the full comparison.
    if (!Sektion.empty()) {
        const auto a = static_cast<unsigned char>(line[line.size() - 2]);
        const auto b = static_cast<unsigned char>(Sektion.back());
        if ((a | b) < 0x80 && upperLetter(a) != upperLetter(b)) return false;
    }
    return equalsNoCase(line.substr(1, line.size() - 2), Sektion);
}

constexpr std::size_t kKeptCapacity = std::size_t{64} * 1024;

// Decodes and splits the whole file into the slots; the count is still 0
// when the 5001st line throws, so no line is held then.
void fillLines(Runtime& rt, std::string_view bytes) {
    Windows1252Decoder decoder;
    int n = 0;
    forEachLine(bytes, [&](std::string_view line, bool high) {
        if (n == IniState::kMaxIniLines)
            throw VbError(kIniReadError, "File '" + rt.ini().IniDateiName + "' has more than " +
                                             std::to_string(IniState::kMaxIniLines) + " lines");
        std::string& slot = rt.ini().IniZeilen[static_cast<std::size_t>(++n)];
        // Slots keep their memory from file to file; one very long line must
        // not keep its megabytes for good.
        if (slot.capacity() > kKeptCapacity && line.size() < slot.capacity() / 2)
            std::string().swap(slot);
        if (high)
            decoder.decode(line, slot);
        else
            slot.assign(line);  // ASCII reads the same in both encodings
        return true;
    });
    rt.ini().IniAnzahlZeilen = static_cast<std::int16_t>(n);
}

}  // namespace

bool OpenIni(Runtime& rt, const std::string& Datei, bool MitPfad, bool Meldung) {
    return OpenIni(rt, Datei, MitPfad, Meldung, rt.fileAccess());
}

bool OpenIni(Runtime& rt, const std::string& Datei, bool MitPfad, bool Meldung, FileSource& files) {
    Procedure proc(rt, "OpenIni");
    rt.ini().IniAnzahlZeilen = 0;
    if (MitPfad) {
        // A refused name must not leave the last file's name to be read again.
        rt.ini().IniDateiName.clear();
        proc([&] { rt.ini().IniDateiName = rt.fileNameService().ResolvePath(Datei); });
    } else {
        rt.ini().IniDateiName = Datei;
    }
    if (rt.ini().IniGeoeffnet) return false;

    std::string bytes;
    std::string why;
    const FileRead read = rt.ini().IniDateiName.empty()
                              ? FileRead::NotOpenable
                              : files.readAll(rt.ini().IniDateiName, bytes, why);
    if (read == FileRead::NotOpenable) {
        if (Meldung)
            proc([&] { rt.messageBox().Show("File '" + rt.ini().IniDateiName + "' not found"); });
        rt.ini().IniGeoeffnet = true;
        return false;
    }
    // Read failures go to the caller, who reports them under its own name.
    if (read == FileRead::Failed)
        throw VbError(kIniReadError, "Cannot read file '" + rt.ini().IniDateiName + "': " + why);
    unicodeFileToWindows1252(bytes);
    fillLines(rt, bytes);
    rt.ini().IniGeoeffnet = true;
    return true;
}

void CloseIni(Runtime& rt) {
    rt.ini().IniGeoeffnet = false;
}

std::string FindeIniEintrag(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                            bool Meldung) {
    Procedure proc(rt, "FindeIniEintrag");
    std::string wert;
    bool gefunden = false;
    proc([&] {
        const std::string* lines = rt.ini().IniZeilen.data();
        const int n = heldLines(rt);
        const std::size_t headerSize = Sektion.size() + 2;
        int h = 1;
        while (h <= n && (lines[h].size() != headerSize || !isHeaderOf(lines[h], Sektion))) ++h;
        for (int i = h + 1; i <= n; ++i) {
            const std::string& line = lines[i];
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
                                 rt.ini().IniDateiName + "' not found");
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
