#pragma once
// PRESET_SETS of a preset database as CSV and back (docs/preset-csv.md,
// "Preset sets"): the form of the definitions' files (UTF-8 with a
// byte-order mark, a quoted header, CR LF, texts quoted, numbers bare, an
// empty field for none), one set a record, its four words and then the 64
// lines as "on" or "off".
//
// Import checks the whole file before anything is written: the header,
// every field (names, whole numbers in range, the time's form, on/off), that
// each given word agrees with its 16 lines (an empty word is taken from its
// lines, bits 16 to 31 clear), and no two records for one machine type and
// name. Then every set goes in in one transaction, replacing sets of the
// same machine type and name; the others stay.
#include <optional>
#include <string>
#include <vector>

#include "hostkit/preset_sets.hpp"
#include "preset_csv.hpp"

namespace mirovandel::tools {

std::string exportSets(const std::vector<PresetSet>& sets);
// Throws CsvError naming line and column.
std::vector<PresetSet> parseSets(const std::string& csv);

}  // namespace mirovandel::tools
