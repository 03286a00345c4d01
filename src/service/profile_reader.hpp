#pragma once
#include <cstdint>
#include <string>

#include "global/runtime.hpp"

namespace mirovandel::MService {

using FileSource = mirovandel::FileAccess;

// One integer entry read with private-profile rules; -1 for a missing file,
// section or entry; the low 16 bits of the value as a signed integer.
std::int16_t LoadIniInteger(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                            const std::string& Datei, bool MitPfad, bool Meldung);

// The same on files read through the given source (tests, fuzzing).
std::int16_t LoadIniInteger(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                            const std::string& Datei, bool MitPfad, bool Meldung,
                            FileSource& files);

}  // namespace mirovandel::MService
