#pragma once
// Real SQLite files for the tests of the preset database: a temporary
// directory, a database made from SQL text, a typed dump of a table to
// compare before and after, and a Fixture switched to the SQLite engine.
#include <map>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {

// The preset table with one further column that must never be touched.
inline constexpr const char* kPresetSchema =
    "CREATE TABLE PRESET_DEFS (id INTEGER PRIMARY KEY, machine_type TEXT, var_name TEXT,"
    " offset_or_bitno INTEGER, abs_min REAL, abs_max REAL, Min REAL, Max REAL, Pass INTEGER,"
    " comment TEXT);";

// A fresh file at path (directories made) holding what sql creates; throws
// std::runtime_error naming the statement that failed.
void makeDatabase(const std::string& path, const std::string& sql);
// Runs sql on an existing file.
void execSql(const std::string& path, const std::string& sql);
// Rows by rowid, each column as "<type>:<value>" ("null", "integer:5",
// "real:1.5", "text:abc"), so that a changed type shows as a change.
using Dump = std::map<long long, std::map<std::string, std::string>>;
Dump dumpTable(const std::string& path, const std::string& table = "PRESET_DEFS");
std::string integrityCheck(const std::string& path);
// The first column of each whole-table index of the table.
std::vector<std::string> indexedColumns(const std::string& path,
                                        const std::string& table = "PRESET_DEFS");
long long rowidOf(const BookmarkData& bookmark);

// Replaces fx.runtime by one with the same host parts whose database engine
// is the SQLite engine. Call before the runtime is first used.
void useSqlite(Fixture& fx, int busyTimeoutMs = 2000);

}  // namespace mirovandel::testing
