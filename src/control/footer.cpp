#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::FußzeileFreigabe(VbBool&) {}

}  // namespace mirovandel
