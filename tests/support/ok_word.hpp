#pragma once
#include <optional>
#include <string>

#include "host/ok_transaction.hpp"

namespace mirovandel::testing {

// A word of an OK as the control describes it: read at OK, then value.
inline OkWord okWord(std::string name, std::optional<std::int32_t> read, std::int32_t value) {
    OkWord w;
    w.variable = std::move(name);
    w.read = read;
    w.value = value;
    if (read) w.toggled = static_cast<std::uint32_t>(value ^ *read);
    return w;
}

}  // namespace mirovandel::testing
