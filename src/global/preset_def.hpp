#pragma once
// One preset definition: what a page line shows, its limits and its password
// level, and the row it was read from. Value semantics; fresh is all zero.
#include <cstdint>
#include <string>

#include "host/database.hpp"

namespace mirovandel {

struct PresetDef {
    BookmarkData Bookmark;
    std::string var_name;
    std::int16_t offset_or_bitno = 0;
    double abs_min = 0;
    double abs_max = 0;
    double Min = 0;
    double Max = 0;
    std::int16_t Pass = 0;

    bool operator==(const PresetDef&) const = default;
};

// What a reading took from one row: the writable fields as the reading left
// them and, one bit per writable column, which of them the row really held.
// A save writes only what differs from it, so a field that could not be read
// and another program's change both survive.
struct PresetDefGelesen {
    PresetDef Wert;
    std::uint8_t Spalten = 0;
};

}  // namespace mirovandel
