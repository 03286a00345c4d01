#pragma once
#include <cstdint>
#include <string>

#include "global/runtime.hpp"

namespace mirovandel::MService {

// One integer entry read with private-profile rules; -1 for a missing file,
// section or entry; the low 16 bits of the value as a signed integer.
std::int16_t LoadIniInteger(Runtime& rt, const std::string& Sektion, const std::string& Eintrag,
                            const std::string& Datei, bool MitPfad, bool Meldung);

}  // namespace mirovandel::MService
