#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::WerteSchreiben() {}

}  // namespace mirovandel
