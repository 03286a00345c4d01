#pragma once
// The whole-file INI reader. States: Closed (IniGeoeffnet clear, initial) and
// Open (set, with the file's lines held, or none when it could not be
// opened). OpenIni leads to Open; in Open it returns False and holds no
// lines; CloseIni leads back. Look-ups work in either state on the held lines.
#include <cstdint>
#include <string>

#include "global/runtime.hpp"

namespace mirovandel::MService {

using FileSource = mirovandel::FileAccess;

// True when the file was read. A read failure (or more than 5000 lines)
// leaves the reader Closed with no lines and throws VbError to the caller.
bool OpenIni(Runtime& rt, const std::string& Datei, bool MitPfad, bool Meldung);
// The same on files read through the given source (tests, fuzzing); the
// form above reads through the host's file access.
bool OpenIni(Runtime& rt, const std::string& Datei, bool MitPfad, bool Meldung, FileSource& files);
void CloseIni(Runtime& rt);
std::string FindeIniEintrag(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                            bool Meldung);
std::string InputIniString(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                           bool Meldung);
bool InputIniBoolean(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                     bool Meldung);

}  // namespace mirovandel::MService
