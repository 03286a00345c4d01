#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::TimerZyklus_Timer() {}
void Mirovandel::Rahmen(Variant&, Variant&, Variant&, std::int16_t&) {}

}  // namespace mirovandel
