#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::EingabeDarstellen() {}
void Mirovandel::EingabeOeffnen(std::int16_t) {}
void Mirovandel::IniEingabe_EingabeFertig() {}
void Mirovandel::IniEingabe_LostFocus() {}

}  // namespace mirovandel
