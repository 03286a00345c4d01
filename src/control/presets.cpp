#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::IniLesen() {}
void Mirovandel::IniSchreiben() {}

}  // namespace mirovandel
