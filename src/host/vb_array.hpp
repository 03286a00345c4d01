#pragma once
// A fixed array with the bounds the original declared (1 To 16 and so on);
// an index outside them is error 9, as the runtime raised it.
#include <array>
#include <cstddef>

#include "host/error.hpp"

namespace mirovandel {

template <class T, int Lo, int Hi>
class VbArray {
  public:
    static constexpr int lower = Lo;
    static constexpr int upper = Hi;

    T& operator()(int i) {
        check(i);
        return items_[static_cast<std::size_t>(i - Lo)];
    }
    const T& operator()(int i) const {
        check(i);
        return items_[static_cast<std::size_t>(i - Lo)];
    }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    static void check(int i) {
        if (i < Lo || i > Hi) throw VbError::subscriptOutOfRange();
    }
    std::array<T, Hi - Lo + 1> items_{};
};

// The runtime's Booleans: 0 and -1 in a 16-bit integer.
using VbBool = std::int16_t;
inline constexpr VbBool kVbTrue = -1;
inline constexpr VbBool kVbFalse = 0;
inline constexpr VbBool vbBool(bool b) {
    return b ? kVbTrue : kVbFalse;
}

}  // namespace mirovandel
