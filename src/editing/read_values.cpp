#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::WerteLesen(VbBool&) {}

}  // namespace mirovandel
