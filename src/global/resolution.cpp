#include "global/resolution.hpp"

namespace mirovandel::MGlobal {

void HoleAufloesung(Runtime&, std::int16_t) {}
void PosObjekt(Runtime&, ChildControl*& Objekt, float, float, float, float, bool, std::int16_t,
               std::int16_t, std::int16_t, std::int16_t, std::int16_t) {
    Objekt = nullptr;
}

}  // namespace mirovandel::MGlobal
