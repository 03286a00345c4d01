#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::SeiteWechseln() {}

}  // namespace mirovandel
