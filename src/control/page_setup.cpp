#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::UserControl_Show() {}

}  // namespace mirovandel
