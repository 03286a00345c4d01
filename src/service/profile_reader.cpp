/*
 * Reads one integer setting from an INI file and narrows it to 16 bits. The name is resolved to a
 * path if asked for, then the file is read whole, brought to Windows-1252 and searched, and a
 * message is shown on request when the result is -1. The steps run through proc and share pfad and
 * result, which start with the values that mean failure.
 */
#include "service/profile_reader.hpp"

#include "global/error_reporting.hpp"
#include "service/ini_text.hpp"
#include "service/private_profile.hpp"

namespace mirovandel::MService {

std::int16_t LoadIniInteger(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                            const std::string& Datei, bool MitPfad, bool Meldung) {
    return LoadIniInteger(rt, Sektion, Eintrag, Datei, MitPfad, Meldung, rt.fileAccess());
}

std::int16_t LoadIniInteger(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                            const std::string& Datei, bool MitPfad, bool Meldung,
                            FileSource& files) {
    Procedure proc(rt, "LoadIniInteger");
    // A refused name leaves the path empty, which no file has.
    std::string pfad;
    if (MitPfad)
        proc([&] { pfad = rt.fileNameService().ResolvePath(Datei); });
    else
        pfad = Datei;

    std::int16_t result = -1;
    proc([&] {
        std::string bytes;
        std::string why;
        std::uint32_t value = 0xFFFFFFFFu;  // a file that cannot be read gives the default
        if (!pfad.empty() && files.readAll(pfad, bytes, why) == FileRead::Ok) {
            unicodeFileToWindows1252(bytes);
            value = privateProfileInt(bytes, Sektion, Eintrag, 0xFFFFFFFFu);
        }
        // Only the low half is kept: 40000 becomes -25536, while 65535, -1 and the default all
        // become -1, which the test below takes as not found.
        result = static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
    });

    if (result == -1 && Meldung)
        proc([&] {
            rt.messageBox().Show("File '" + Datei + "' or Section [" + Sektion + "] or Entry '" +
                                 Eintrag + "' not found");
        });
    return result;
}

}  // namespace mirovandel::MService
