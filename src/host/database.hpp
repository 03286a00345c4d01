#pragma once
// The database engine as the preset table uses it: open a database file, an
// updatable record set over a query, step, read and write columns by name,
// bookmarks that find the same row again in a later record set. Every
// operation throws VbError (kDatabaseError and up) naming file and column.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/variant.hpp"

namespace mirovandel {

// A row's stable identity.
using BookmarkData = std::vector<std::uint8_t>;

// The number MoveTo throws when the bookmark's row no longer exists; every
// other failure means the file or the connection is in trouble.
inline constexpr std::int32_t kRowGone = kDatabaseError + 205;

class Recordset {
  public:
    virtual ~Recordset() = default;
    virtual bool IsEOF() const = 0;
    // The column value of the current row; Null for an empty column.
    virtual Variant Field(const std::string& column) const = 0;
    virtual BookmarkData GetBookmark() const = 0;
    virtual void MoveNext() = 0;
    // Positions on the row with the bookmark; throws kRowGone when the row is gone.
    virtual void MoveTo(const BookmarkData& bookmark) = 0;
    virtual void Edit() = 0;
    virtual void SetField(const std::string& column, const Variant& value) = 0;
    virtual void Update() = 0;
    virtual void Close() = 0;
};

class Database {
  public:
    virtual ~Database() = default;
    virtual std::unique_ptr<Recordset> OpenRecordset(const std::string& query) = 0;
    // All updates between BeginTrans and CommitTrans land together or not at all.
    virtual void BeginTrans() = 0;
    virtual void CommitTrans() = 0;
    virtual void Rollback() = 0;
    virtual void Close() = 0;
};

class DatabaseEngine {
  public:
    virtual ~DatabaseEngine() = default;
    // Shared, for reading and writing.
    virtual std::unique_ptr<Database> OpenDatabase(const std::string& path) = 0;
};

}  // namespace mirovandel
