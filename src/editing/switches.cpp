#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::Schalter_SchalterGedrückt(std::int16_t) {}
void Mirovandel::Schalter_MouseDown(std::int16_t) {}
void Mirovandel::Beschriftung_MouseDown(std::int16_t) {}
void Mirovandel::BerechtigungsMeldung(Procedure&) {}

}  // namespace mirovandel
