#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::StartupSettingsAndLayout(Procedure&) {}
void Mirovandel::UserControl_Resize() {}

}  // namespace mirovandel
