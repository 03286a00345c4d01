#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::Fußzeile_TasteClick(std::int16_t) {}

}  // namespace mirovandel
