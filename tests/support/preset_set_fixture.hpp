#pragma once
// One preset set with every field filled, for the sets' store tests.
#include <cstdint>
#include <string>

#include "hostkit/preset_sets.hpp"

namespace mirovandel::testing {

inline PresetSet makeSet(const std::string& type, const std::string& name, std::int32_t w1,
                         const std::string& time) {
    PresetSet s;
    s.machineType = type;
    s.name = name;
    s.words = {w1, 2, 3, -1};
    s.host = "panel-7";
    s.osUser = "op";
    s.passwordLevel = 5;
    s.time = time;
    s.comment = "for 'PE 80'; \"quoted\"";
    return s;
}

}  // namespace mirovandel::testing
