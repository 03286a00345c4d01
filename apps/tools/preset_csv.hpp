#pragma once
// PRESET_DEFS of an SQLite preset database as CSV (RFC 4180, UTF-8) and
// back (docs/preset-csv.md).
//
// Export: a UTF-8 byte-order mark (so that spreadsheet programs take the
// file as UTF-8), a header of every column of the table in schema order,
// one record a row in rowid order, CR LF line ends. NULL is an empty field,
// a number is written unquoted (a REAL in the shortest form that reads back
// as the same double), a text always in double quotes.
//
// Import: the file must have exactly the table's header; every record is
// checked (field count, types by the column's declared type, the limits
// abs_min <= Min <= Max <= abs_max, whole numbers for offset_or_bitno and
// Pass, no two records for one machine_type + var_name + offset_or_bitno),
// then matched to the table by that key: a record that differs from its
// row updates the differing columns, a record without a row is added, rows
// without a record stay as they are. All of it goes in one transaction
// together with the change history, or nothing does. An unchanged file
// writes nothing at all, so the database file keeps its bytes.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirovandel {
class ChangeHistory;
}

namespace mirovandel::tools {

// A refused file: the physical line (1 = the header) and column (the field
// number, 0 when the whole line is meant).
struct CsvError : std::runtime_error {
    CsvError(int atLine, int atColumn, const std::string& why)
        : std::runtime_error("line " + std::to_string(atLine) +
                             (atColumn > 0 ? ", column " + std::to_string(atColumn) : "") + ": " +
                             why),
          line(atLine),
          column(atColumn) {}
    int line, column;
};

// The CSV reading both tables' files share: records with their physical
// line, fields with whether they were quoted. Throws CsvError for a file
// that is no CSV in UTF-8.
struct CsvField {
    std::string text;
    bool quoted = false;
    int line = 0;
};
struct CsvRecord {
    int line = 0;
    std::vector<CsvField> fields;
};
std::vector<CsvRecord> parseCsvRecords(const std::string& in);
// s in double quotes, quotes doubled.
std::string csvQuoted(const std::string& s);

// Throws std::runtime_error naming the file when the database cannot be read.
std::string exportPresets(const std::string& dbPath, const std::optional<std::string>& machine);

struct ImportChange {
    int line = 0;  // of the record in the file
    bool added = false;
    std::string key;                   // "A1 Ch1...> bit 2"
    std::vector<std::string> columns;  // "Max 100 -> 250.5"
};

struct ImportPlan {
    std::vector<ImportChange> changes;
    int records = 0;
    int rowsNotInFile = 0;
};

// Checks the file against the database and works out what would change;
// throws CsvError for a bad file, std::runtime_error for a database failure.
ImportPlan planImport(const std::string& dbPath, const std::string& csv);

// Checks again and applies in one transaction with the history entries
// (program: who imports); returns what changed. Nothing changes on a throw.
ImportPlan applyImport(const std::string& dbPath, const std::string& csv, ChangeHistory& history,
                       const std::string& program);

// The same on the plant database (docs/postgresql.md): table
// <schema>.preset_defs, the history in <schema>.changes in the same
// transaction. A record with an id adds its row with that id (a copy from
// a line's file keeps its row identities).
struct PlantDatabase {
    std::string uri;
    std::string schema = "mirovandel";
    int timeoutMs = 10000;
};
// The file's table as CSV in the plant table's columns (its own columns
// of the same names; no row identity, so its rows are matched by key).
std::string exportPresetsFor(const std::string& dbPath, const PlantDatabase& db);
// Creates the schema, tables, index and sequence unless they exist.
void initPlantDatabase(const PlantDatabase& db);
// The roles of sql/roles.sql with their grants on db's schema, one statement
// at a time. Throws VbError (kPgStatement with the server's reason) at the
// first refused one; the statements before it stay (each adds only what is
// missing, so the run can be repeated).
void grantPlantRoles(const PlantDatabase& db);
std::string exportPresets(const PlantDatabase& db, const std::optional<std::string>& machine);
ImportPlan planImport(const PlantDatabase& db, const std::string& csv);
ImportPlan applyImport(const PlantDatabase& db, const std::string& csv, const std::string& program);

}  // namespace mirovandel::tools
