#pragma once
#include <cstdint>

#include "global/runtime.hpp"

namespace mirovandel::MGlobal {

// Fixes Aufloesung, AufloesungText, the twips per pixel, FaktorX, FaktorY and
// Arabisch in the runtime for every instance.
void HoleAufloesung(Runtime& rt, std::int16_t Entwurf);

// Scales one child: font (and for language labels font class and alignment),
// then Height, Left, Top, Width; 0 means scale the current value. Objekt is
// empty afterwards.
void PosObjekt(Runtime& rt, ChildControl*& Objekt, float Hoehe, float Links, float Oben,
               float Breite, bool SchriftAnpassen, std::int16_t MinSchrift,
               std::int16_t EntwurfAufloesung, std::int16_t EntwurfTwipsX,
               std::int16_t EntwurfTwipsY, std::int16_t KeineSpiegelung);

}  // namespace mirovandel::MGlobal
