#pragma once
// The preset database engine over SQLite 3.
//
// A file is opened for reading and writing and never created: a missing file
// is a failure. A record set takes only the query form "SELECT <T>.* FROM <T>"
// for a table <T> of the file and delivers its rows in rowid order; the
// bookmark is the row's rowid (8 bytes, little endian), so it finds the same
// row from any later connection. Column names are matched against the
// table's own columns (letter case ignored, as in SQL) before they reach a
// statement, and only as quoted identifiers; values are always bound.
//
// Record set states:  Browsing --Edit--> Editing --Update--> Browsing
// SetField is only valid while Editing and collects values; Update writes the
// collected columns of the current row and nothing else.
//
// A database held by another connection is waited for up to busyTimeoutMs,
// then the operation fails. BeginTrans takes the write lock at once, so a
// transaction either gets the whole write-back through or waits and fails
// before writing anything.
//
// Every failure throws VbError with source "SqliteDatabase", a description
// naming the file (and the table and column where one is concerned), and
// the number kDatabaseError + the SQLite primary result code (31005 busy,
// 31014 cannot open, 31019 constraint, 31026 not a database, ...) or one of
// its own (kSqlite..., host/error_numbers.hpp).
#include <memory>
#include <string>

#include "host/database.hpp"
#include "host/error.hpp"

struct sqlite3;

namespace mirovandel {

// A database with its SQLite connection, for a layer that writes within
// the same transactions (the change history). That layer must neither close
// the connection nor begin or end transactions on it; the connection is
// valid while the database is open.
struct SqliteOpened {
    std::unique_ptr<mirovandel::Database> db;
    sqlite3* connection = nullptr;  // null for a database of another engine
};

// The page cache of a preset-database connection, in KiB. A page change on a
// large plant table steps its machine's rows across the whole file; with
// SQLite's 2 MB default those pages are read again at every page change. The
// cache only grows as pages are read, so a small table costs no more.
inline constexpr int kSqlitePageCacheKiB = 16 * 1024;

// Keeps the connection to a file and what it prepared between one Database
// and the next (a page change opens the file every time). A kept connection
// is used again only while the name leads to the same file with the size and
// modification time it had when the last Database on it closed; a schema
// changed by another program drops what was prepared. Another program's
// writes are seen as with a fresh connection: SQLite checks the file at the
// start of every read. A kept connection holds no lock and no transaction.
class SqliteEngine : public mirovandel::DatabaseEngine {
  public:
    explicit SqliteEngine(int busyTimeoutMs = 2000);
    ~SqliteEngine() override;
    std::unique_ptr<mirovandel::Database> OpenDatabase(const std::string& path) override;
    // OpenDatabase, and the connection it opened on.
    SqliteOpened openWithConnection(const std::string& path);
    int busyTimeoutMs() const { return busyTimeoutMs_; }

  private:
    struct Pool;
    int busyTimeoutMs_;
    std::shared_ptr<Pool> pool_;
};

}  // namespace mirovandel
