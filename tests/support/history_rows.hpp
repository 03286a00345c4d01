#pragma once
#include <algorithm>
#include <vector>

#include "hostkit/recording_variable_server.hpp"

namespace mirovandel::testing {

// The rows that say what came of each OK, without the row that recorded it
// as sent before its words went out.
inline std::vector<HistoryEntry> outcomeRows(std::vector<HistoryEntry> rows) {
    std::erase_if(rows, [](const HistoryEntry& r) { return r.kind == kKindOk; });
    return rows;
}

}  // namespace mirovandel::testing
