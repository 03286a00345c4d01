#pragma once
// Legacy Jet (Access 97/2000/2003 .mdb) files, read-only, through mdbtools'
// libmdb. libmdb trusts the file it reads, so every libmdb call runs in a
// forked child process that hands its result back through a pipe: a damaged
// file that makes libmdb crash or loop costs that child, never the caller.
//
// Errors: every function throws VbError (kDatabaseError) whose description
// names the file, and the table where one is concerned.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/database.hpp"
#include "host/error.hpp"

namespace mirovandel {

enum class JetFormat {
    None,        // not a Jet file at all
    Jet3,        // Access 97
    Jet4,        // Access 2000 to 2003
    Ace,         // Access 2007 and later (.accdb): refused
    JetUnknown,  // "Standard Jet DB" with a version byte we do not know
};

// Looks at the header only (bytes 4..19 and the version byte at 0x14); a
// missing or unreadable file is None.
JetFormat detectJetFormat(const std::string& path);
// True for a Jet 3 or Jet 4 file.
bool isJetFile(const std::string& path);
// Why a file with this format cannot be opened; empty for Jet3/Jet4.
std::string jetRefusal(JetFormat format, const std::string& path);

// Read-only database over a Jet 3 or Jet 4 file. The catalogue is read at
// once, so a damaged file fails here. OpenRecordset takes only
// "SELECT <T>.* FROM <T>" for a table <T> of the file (letter case of <T> as
// Jet: ignored) and delivers its rows in file order; bookmarks are the row's
// ordinal (1, 2, ...). Edit, SetField, Update, BeginTrans and CommitTrans
// throw the read-only error that names the converter.
std::unique_ptr<Database> openJetDatabase(const std::string& path);

// The raw table, for the converter and for the reader above.
enum class JetType : int {
    Boolean,
    Byte,
    Integer,
    Long,
    Currency,
    Single,
    Double,
    DateTime,
    Binary,
    Text,
    OleObject,
    Memo,
    ReplicationId,
    Numeric,
    Complex,
    Unknown,
};

struct JetColumn {
    std::string name;
    JetType type = JetType::Unknown;
    int size = 0;       // bytes for Binary; characters for Text
    int precision = 0;  // Numeric only
    int scale = 0;      // Numeric only
};

struct JetCell {
    enum class Kind : std::uint8_t {
        Null,
        Boolean,
        Integer,
        Real,
        Decimal,
        DateTime,
        Text,
        Binary
    };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;  // Boolean (0/1), Integer
    double real = 0;           // Real, DateTime (days since 1899-12-30)
    std::string text;          // Decimal (exact digits), DateTime (ISO 8601), Text (UTF-8), Binary
};

struct JetTable {
    std::string name;
    std::vector<JetColumn> columns;
    std::vector<std::vector<JetCell>> rows;  // file order, one cell per column
};

// User tables in catalogue order (system tables left out).
std::vector<std::string> listJetTables(const std::string& path);
// A whole table; the name is matched ignoring letter case. Fails when fewer
// rows can be read than the table declares (a truncated or damaged file).
JetTable readJetTable(const std::string& path, const std::string& table);

// "YYYY-MM-DDTHH:MM:SS" of a Jet date (days since 1899-12-30, the fraction
// the time of day, also for dates before 1899-12-30); seconds rounded.
std::string jetDateToIso(double days);

// The read-only error for a Jet file (also used by the dispatching engine).
VbError jetReadOnlyError(const std::string& path);

}  // namespace mirovandel
