#pragma once
// The database engine as the preset table uses it: open a database file, an
// updatable record set over a query, step, read and write columns by name,
// bookmarks that find the same row again in a later record set. Every
// failure is a VbError (kDatabaseError and up) whose description names the
// file, and the table and column where one is concerned.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/variant.hpp"

namespace mirovandel {

// A row's stable identity.
using BookmarkData = std::vector<std::uint8_t>;

// MoveTo throws kRowGone (host/error_numbers.hpp) when the bookmark's row no
// longer exists; every other failure means the file or the connection is in
// trouble.

// A cursor over the rows of one query. Reading may move it (an engine reads
// the first row lazily), so only the members that change nothing are const.
class Recordset {
  public:
    virtual ~Recordset() = default;
    // True past the last row. Throws VbError when the record set or its
    // database is closed, or the first row cannot be read.
    virtual bool IsEOF() = 0;
    // The column value of the current row; Null for an empty column. Throws
    // VbError for a column the table does not have, when there is no current
    // row, or the row cannot be read.
    virtual Variant Field(const std::string& column) = 0;
    // Throws VbError when there is no current row.
    virtual BookmarkData GetBookmark() = 0;
    // Field and GetBookmark into a value the caller keeps, so that a loop
    // over the rows allocates nothing once the value has grown. The same
    // read with the same failures (into is then unspecified); an engine
    // that has nothing to gain leaves these as they are.
    virtual void FieldInto(const std::string& column, Variant& into) { into = Field(column); }
    virtual void GetBookmarkInto(BookmarkData& into) { into = GetBookmark(); }
    // Throws VbError when there is no current row or the next cannot be read.
    virtual void MoveNext() = 0;
    // Positions on the row with the bookmark. Throws VbError kRowGone when
    // the row is gone, VbError for a bookmark of no row of this table.
    virtual void MoveTo(const BookmarkData& bookmark) = 0;
    // Starts changing the current row. Throws VbError when there is no
    // current row or the database is read-only.
    virtual void Edit() = 0;
    // Collects a new value for Update. Throws VbError outside Edit and for a
    // column the table does not have.
    virtual void SetField(const std::string& column, const Variant& value) = 0;
    // Writes the collected values to the row. Throws VbError outside Edit,
    // kRowGone when the row is gone, VbError when the write fails (nothing
    // of this row is then written).
    virtual void Update() = 0;
    // Never throws for a record set already closed.
    virtual void Close() = 0;
};

class Database {
  public:
    virtual ~Database() = default;
    // Throws VbError for a query the engine does not take, a table the file
    // does not have, or a file that cannot be read.
    virtual std::unique_ptr<Recordset> OpenRecordset(const std::string& query) = 0;
    // OpenRecordset for a caller that takes only the rows whose column holds
    // exactly text (byte for byte, letter case counting; Null equals
    // nothing) and tests every row itself. The engine may leave out rows
    // whose column is Null or another text, and no others: a row with a
    // value of another kind, or one that cannot be read, is delivered for
    // the caller to judge. The rows delivered come in the order
    // OpenRecordset gives them. Failures as OpenRecordset's. An engine that
    // has no faster way leaves this as it is.
    virtual std::unique_ptr<Recordset> OpenRecordsetWhere(const std::string& query,
                                                          const std::string& column,
                                                          const std::string& text) {
        (void)column;
        (void)text;
        return OpenRecordset(query);
    }
    // All updates between BeginTrans and CommitTrans land together or not at
    // all. BeginTrans throws VbError when the file cannot be locked for
    // writing (in use too long, read-only) or a transaction is already open.
    virtual void BeginTrans() = 0;
    // Throws VbError when no transaction is open or the commit fails; after
    // a failed commit the transaction stays open for Rollback.
    virtual void CommitTrans() = 0;
    // Throws VbError when undoing fails, or (on an engine that writes) no
    // transaction is open.
    virtual void Rollback() = 0;
    // Drops what was not committed. Never throws for a database already closed.
    virtual void Close() = 0;
};

class DatabaseEngine {
  public:
    virtual ~DatabaseEngine() = default;
    // Shared, for reading and writing. Throws VbError when the file is
    // missing, is no database of this engine, or cannot be read.
    virtual std::unique_ptr<Database> OpenDatabase(const std::string& path) = 0;
    // How messages name what OpenDatabase(path) opens: the file, unless the
    // definitions live elsewhere (a server), where the file is none of theirs.
    virtual std::string describe(const std::string& path) const { return "'" + path + "'"; }
};

}  // namespace mirovandel
