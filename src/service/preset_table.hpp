#pragma once
#include <cstdint>
#include <string>

#include "global/runtime.hpp"

namespace mirovandel::MService {

// A save that wrote the operator's value over another program's change of
// the same field since the reading reports kChangedElsewhere.
using mirovandel::kChangedElsewhere;
using mirovandel::kLinesLocked;

// Reads the rows of PRESET_DEFS taken for MaschinenTyp and VarName (or
// "alle") into PresetDefTable; returns and stores the count.
std::int16_t INI_Datenbank_Einlesen(Runtime& rt, const std::string& DateiName,
                                    const std::string& MaschinenTyp, const std::string& VarName);
// Whether the last reading took the Pass of the definition at position
// (1 to PresetDefAnzahl): a Null or unconvertible Pass leaves the slot's
// older value, which must not decide the line's lock.
bool passWasRead(const Runtime& rt, std::int16_t position);
// Position of the last definition for VarName (any letter case) and Index, or -1.
std::int16_t INI_Daten_Lesen(Runtime& rt, const std::string& VarName, std::int16_t Index);
// Writes back by bookmark the writable columns of the selected definitions
// that differ from the last reading.
void INI_Datenbank_Schreiben(Runtime& rt, const std::string& DateiName, const std::string& VarName);

}  // namespace mirovandel::MService
