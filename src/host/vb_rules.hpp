#pragma once
// Rules of the original runtime that the control's routines apply in many
// places: integer assignment that overflows instead of wrapping, and a Null
// condition that counts as False.
#include <concepts>
#include <cstdint>
#include <utility>

#include "host/error.hpp"
#include "host/variant.hpp"

namespace mirovandel {

// v assigned to an integer of type T (Integer, Byte, ...): Overflow (6)
// outside T's range. Each step of a 16-bit expression goes through it.
template <std::integral T>
constexpr T checked(std::int64_t v) {
    if (!std::in_range<T>(v)) throw VbError::overflow();
    return static_cast<T>(v);
}

// A condition whose value is Null counts as False; otherwise test decides,
// and its conversion failures are the condition's failures.
template <class Test>
bool unlessNull(const Variant& v, Test&& test) {
    return !v.isNull() && test(v);
}

// "If v Then": Null is False, a text that is no Boolean fails.
inline bool isTrue(const Variant& v) {
    return unlessNull(v, [](const Variant& x) { return x.toBoolean(); });
}

// "If v > limit Then": Null is False, a text that is no number fails.
inline bool isAbove(const Variant& v, double limit) {
    return unlessNull(v, [limit](const Variant& x) { return x.toDouble() > limit; });
}

}  // namespace mirovandel
