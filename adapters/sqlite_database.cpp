#include "adapters/sqlite_database.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/quoted_text.hpp"
#include "adapters/select_all_query.hpp"
#include "adapters/sqlite_handle.hpp"
#include "host/contract.hpp"
#include "host/error.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "SqliteDatabase";

// Column names are short: two overlapping word loads compare one of 4 to
// 16 bytes, and shorter ones byte by byte, without a call into the library.
template <class Word>
bool sameEnds(const char* x, const char* y, std::size_t n) {
    Word a, b, c, d;
    std::memcpy(&a, x, sizeof a);
    std::memcpy(&b, y, sizeof b);
    std::memcpy(&c, x + n - sizeof c, sizeof c);
    std::memcpy(&d, y + n - sizeof d, sizeof d);
    return a == b && c == d;
}

bool sameBytes(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n >= 8 && n <= 16) return sameEnds<std::uint64_t>(a.data(), b.data(), n);
    if (n >= 4 && n < 8) return sameEnds<std::uint32_t>(a.data(), b.data(), n);
    if (n < 4) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    return std::memcmp(a.data(), b.data(), n) == 0;
}

using sqlite::Statement;

// The statements of one record set, kept with the connection when the
// record set closes, so that the next one over the table prepares nothing.
struct TableStatements {
    Statement scan;  // rows from a rowid on, in rowid order
    // The same for the rows whose column `filterColumn` holds one text (by
    // an index), and whether that column holds any binary value.
    Statement filtered, binaries;
    int filterColumn = -1;
    Statement position;                        // the row of one rowid
    Statement exists;                          // whether the row of one rowid is there
    std::map<std::string, Statement> updates;  // by the set of columns written
};

// What OpenRecordset learns of a table from the schema.
struct TableInfo {
    std::string table;                 // as the schema spells it
    std::vector<std::string> columns;  // in schema order
    std::string rowid;                 // the name under which the rowid is reached
    // By column: whether a selection by its text may go by an index (1), may
    // not (0), or has not been asked yet (-1).
    std::vector<signed char> selectable;
};

// The file a connection was opened on: a connection is reused only while the
// name still leads to the same, unchanged file (the change time also covers
// a changed mode, which a fresh connection would open differently).
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = -1;
    std::int64_t ctimeNs = -1;
    bool operator==(const FileStamp&) const = default;
};

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool stampOf(const std::string& path, FileStamp& out, struct stat& st) {
    if (::stat(path.c_str(), &st) != 0) return false;
    out = {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    return true;
}

// An open SQLite connection and what it has prepared and learnt, which the
// engine keeps between uses. Statements go before the connection; close_v2
// would wait for them anyway.
struct Link {
    ~Link() {
        idle.clear();
        schemaVersion = Statement();
        sqlite3_close_v2(db);
    }
    // Forgets what the schema said, after it changed.
    void forgetSchema() {
        tables.clear();
        idle.clear();
    }
    sqlite3* db = nullptr;
    FileStamp stamp;
    Statement schemaVersion;
    std::int64_t knownSchema = -1;
    std::map<std::string, TableInfo> tables;  // by the name asked for, ASCII lower case
    std::map<std::string, std::unique_ptr<TableStatements>> idle;  // by table
};

// The connections an engine keeps, one per file, none of them in use.
class LinkPool {
  public:
    std::shared_ptr<Link> take(const std::string& path, const FileStamp& stamp) {
        std::lock_guard lock(mutex_);
        auto it = links_.find(path);
        if (it == links_.end()) return nullptr;
        std::shared_ptr<Link> link = std::move(it->second);
        links_.erase(it);
        if (!(link->stamp == stamp)) return nullptr;
        return link;
    }
    // A file gone or no longer a file: its connection would only keep it.
    void drop(const std::string& path) {
        std::lock_guard lock(mutex_);
        links_.erase(path);
    }
    void put(const std::string& path, std::shared_ptr<Link> link) {
        std::lock_guard lock(mutex_);
        if (links_.size() >= kFiles && links_.count(path) == 0) links_.erase(links_.begin());
        links_[path] = std::move(link);
    }

  private:
    static constexpr std::size_t kFiles = 4;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Link>> links_;
};

// One use of a connection, shared by the database and its record sets so
// that a record set outliving Database::Close fails cleanly instead of
// crashing. Closing hands the connection back to the engine's pool (if any)
// with no statement running and no transaction open.
struct Connection {
    ~Connection() { close(); }
    void close() {
        if (db == nullptr) return;
        // Ends every read, also of record sets still open, so no lock stays.
        for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr;
             st = sqlite3_next_stmt(db, st))
            sqlite3_reset(st);
        db = nullptr;
        FileStamp now;
        struct stat st {};
        // What this connection wrote changed the file's stamp; the stamp
        // taken now is the one the next use must find.
        if (pool && sqlite3_get_autocommit(link->db) != 0 && stampOf(path, now, st) &&
            now.dev == link->stamp.dev && now.ino == link->stamp.ino) {
            link->stamp = now;
            pool->put(path, std::move(link));
        }
        link.reset();
    }
    void requireOpen() const {
        if (db == nullptr) [[unlikely]]
            throwClosed();
    }
    [[noreturn]] void throwClosed() const {
        throw VbError(kSqliteClosed, "The database '" + path + "' is closed", kSource);
    }
    [[noreturn]] void fail(int rc, const std::string& what) const {
        throw sqlite::error(db, rc, what, path,
                            {kDatabaseError, true, "file", kSource, busyTimeoutMs});
    }
    void exec(const char* sql, const std::string& what) const {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(rc, what);
    }
    Statement prepare(const std::string& sql, const std::string& what) const {
        sqlite3_stmt* st = nullptr;
        const int rc =
            sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, &st, nullptr);
        Statement owned(st);
        if (rc != SQLITE_OK) fail(rc, what);
        return owned;
    }
    bool transactionLost() const { return inTransaction && sqlite3_get_autocommit(db) != 0; }

    sqlite3* db = nullptr;  // the link's while in use, null once closed
    std::shared_ptr<Link> link;
    std::shared_ptr<LinkPool> pool;  // null: the connection is closed for good
    std::string path;
    int busyTimeoutMs = 0;
    bool inTransaction = false;
};

[[noreturn, gnu::cold]] void throwBinaryValue(const std::string& column, const Connection& c,
                                              const std::string& table) {
    throw VbError(
        kSqliteBinaryValue,
        "Column '" + column + "' of table " + table + " in file '" + c.path + "' holds binary data",
        kSource);
}

std::string_view textOf(sqlite3_value* v) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return {text, static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

// Through the column's value: one library call for the type and the value.
// Every field read comes here, so it is inlined and its failure is not.
inline Variant variantOf(sqlite3_value* v, const std::string& column, const Connection& c,
                         const std::string& table) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_NULL:
            return Variant::null();
        case SQLITE_INTEGER: {
            const sqlite3_int64 n = sqlite3_value_int64(v);
            if (n >= std::numeric_limits<std::int32_t>::min() &&
                n <= std::numeric_limits<std::int32_t>::max())
                return Variant(static_cast<std::int32_t>(n));
            return Variant(static_cast<double>(n));
        }
        case SQLITE_FLOAT:
            return Variant(sqlite3_value_double(v));
        case SQLITE_TEXT:
            return Variant(std::string(textOf(v)));
        default:
            throwBinaryValue(column, c, table);
    }
}

void bindVariant(sqlite3_stmt* st, int i, const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Empty:
        case Variant::Type::Null:
            sqlite3_bind_null(st, i);
            break;
        case Variant::Type::Integer:
        case Variant::Type::Long:
        case Variant::Type::Boolean:
            sqlite3_bind_int64(st, i, v.toLong());
            break;
        case Variant::Type::Single:
        case Variant::Type::Double:
            sqlite3_bind_double(st, i, v.toDouble());
            break;
        case Variant::Type::String: {
            const std::string s = v.toString();
            sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            break;
        }
    }
}

// Where the current row comes from:
//   Unstarted  nothing read yet; the first use reads the first row, but a
//              MoveTo first never starts the scan (so no read lock is held
//              when a transaction is begun after opening)
//   Scan       the row the scan in rowid order stands on
//   Pending    a row found by bookmark, its values not read yet
//   Position   a row found by bookmark and read
//   End        no current row (past the last row, or a failed MoveTo)
// A row written by Update is read again before its values are shown.
class SqliteRecordset final : public Recordset {
  public:
    // Takes the statements the connection kept for the table, or prepares them.
    SqliteRecordset(std::shared_ptr<Connection> c, const TableInfo& info)
        : c_(std::move(c)),
          link_(c_->link),
          table_(info.table),
          columns_(info.columns),
          rowid_(info.rowid) {
        for (const char* name : kIdentityColumns)
            for (std::size_t i = 0; i < columns_.size(); ++i)
                if (sameNameIgnoringCase(columns_[i], name)) {
                    identity_.push_back(static_cast<int>(i) + 1);
                    break;
                }
        auto it = link_->idle.find(table_);
        if (it != link_->idle.end()) {
            st_ = std::move(it->second);
            link_->idle.erase(it);
        } else {
            st_ = std::make_unique<TableStatements>();
            const std::string from = " FROM " + quoteIdentifier(table_) + " WHERE " + rowid_;
            const std::string what = "Cannot read table " + table_;
            st_->scan =
                c_->prepare("SELECT " + rowid_ + ", *" + from + " >= ?1 ORDER BY " + rowid_, what);
            st_->position = c_->prepare("SELECT " + rowid_ + ", *" + from + " = ?1", what);
            st_->exists = c_->prepare("SELECT 1" + from + " = ?1", what);
        }
        scan_ = st_->scan.get();
    }

    // Only the rows whose column holds exactly the text, unless the column
    // holds a binary value somewhere (a row a caller must see to report);
    // false, with the record set unchanged, then.
    bool selectByText(int column, const std::string& text) {
        const std::string what = "Cannot read table " + table_;
        if (st_->filterColumn != column) {
            const std::string name = quoteIdentifier(columns_[static_cast<std::size_t>(column)]);
            const std::string from = " FROM " + quoteIdentifier(table_) + " WHERE " + name;
            st_->filterColumn = -1;
            st_->filtered = c_->prepare("SELECT " + rowid_ + ", *" + from + " = ?2 AND " + rowid_ +
                                            " >= ?1 ORDER BY " + rowid_,
                                        what);
            // Binary values sort after every text, so the index finds one at once.
            st_->binaries = c_->prepare("SELECT 1" + from + " >= x'' LIMIT 1", what);
            st_->filterColumn = column;
        }
        const int rc = sqlite3_step(st_->binaries.get());
        sqlite3_reset(st_->binaries.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) c_->fail(rc, what);
        if (rc == SQLITE_ROW) return false;
        sqlite3_bind_text(st_->filtered.get(), 2, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        scan_ = st_->filtered.get();
        return true;
    }
    ~SqliteRecordset() override { release(); }

    bool IsEOF() override {
        start();
        return source_ == Source::End;
    }

    Variant Field(const std::string& column) override {
        std::size_t i = 0;
        sqlite3_value* v = columnValue(column, i);
        return variantOf(v, columns_[i], *c_, table_);
    }

    // A text goes into the storage of the text into held before.
    void FieldInto(const std::string& column, Variant& into) override {
        std::size_t i = 0;
        sqlite3_value* v = columnValue(column, i);
        if (sqlite3_value_type(v) == SQLITE_TEXT)
            into.assignText(textOf(v));
        else
            into = variantOf(v, columns_[i], *c_, table_);
    }

    BookmarkData GetBookmark() override {
        BookmarkData b;
        GetBookmarkInto(b);
        return b;
    }

    // The rowid, then (for a table of definitions) the fingerprint of the
    // row's identity columns: SQLite gives a deleted row's rowid to the next
    // row inserted, and the bookmark must not find that row instead.
    void GetBookmarkInto(BookmarkData& into) override {
        const sqlite3_int64 row = currentRowid();
        into.resize(identity_.empty() ? 8 : 16);
        putLittleEndian(into, 0, static_cast<std::uint64_t>(row));
        if (!identity_.empty()) putLittleEndian(into, 8, fingerprint(loaded()));
    }

    void MoveNext() override {
        start();
        if (source_ == Source::Scan && !stale_) {
            step(scan_, Source::Scan);
            return;
        }
        const sqlite3_int64 id = currentRowid();
        if (id == std::numeric_limits<sqlite3_int64>::max()) {
            resetAll();
            source_ = Source::End;
        } else {
            scanFrom(id + 1);
        }
    }

    void MoveTo(const BookmarkData& b) override {
        requireOpen();
        const bool identified = b.size() == 16 && !identity_.empty();
        if (b.size() != 8 && !identified)
            throw VbError(kSqliteBadBookmark,
                          "Invalid bookmark for table " + table_ + " in file '" + c_->path + "'",
                          kSource);
        const auto id = static_cast<sqlite3_int64>(getLittleEndian(b, 0));
        editing_ = false;
        resetAll();
        sqlite3_stmt* st = identified ? st_->position.get() : st_->exists.get();
        sqlite3_bind_int64(st, 1, id);
        const int rc = sqlite3_step(st);
        const bool other =
            identified && rc == SQLITE_ROW && fingerprint(st) != getLittleEndian(b, 8);
        sqlite3_reset(st);
        source_ = Source::End;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) c_->fail(rc, "Cannot read table " + table_);
        if (rc == SQLITE_DONE)
            throw VbError(kSqliteRowGone,
                          "The row with rowid " + std::to_string(id) + " of table " + table_ +
                              " in file '" + c_->path + "' no longer exists",
                          kSource);
        if (other)
            throw VbError(kSqliteRowGone,
                          "The row with rowid " + std::to_string(id) + " of table " + table_ +
                              " in file '" + c_->path +
                              "' no longer holds the definition that was read (its machine_type, "
                              "var_name or offset_or_bitno differ): that row is gone",
                          kSource);
        source_ = Source::Pending;
        pendingRow_ = id;
        stale_ = false;
    }

    void Edit() override {
        editRow_ = currentRowid();
        editing_ = true;
        pending_.clear();
    }

    void SetField(const std::string& column, const Variant& value) override {
        requireEditing();
        const int i = lookUp(column);
        for (auto& p : pending_)
            if (p.first == i) {
                p.second = value;
                return;
            }
        pending_.emplace_back(i, value);
    }

    void Update() override {
        requireEditing();
        requireOpen();
        editing_ = false;
        if (pending_.empty()) return;
        auto what = [&] {
            std::string names;
            for (const auto& p : pending_)
                names += (names.empty() ? "" : ", ") + columns_[static_cast<std::size_t>(p.first)];
            return "Cannot update the row with rowid " + std::to_string(editRow_) + " of table " +
                   table_ + " (columns " + names + ")";
        };
        // After the database rolled a transaction back by itself, a further
        // update would land on its own and leave a half-written set.
        if (c_->transactionLost())
            throw VbError(
                kSqliteTransactionLost,
                what() + " in file '" + c_->path + "': the transaction was already rolled back",
                kSource);
        sqlite3_stmt* st = updateStatement();
        int k = 1;
        for (const auto& p : pending_) bindVariant(st, k++, p.second);
        sqlite3_bind_int64(st, k, editRow_);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE) c_->fail(rc, what());
        if (sqlite3_changes(c_->db) == 0)
            throw VbError(kSqliteRowGone,
                          what() + " in file '" + c_->path + "': the row no longer exists",
                          kSource);
        stale_ = true;
    }

    void Close() override {
        closed_ = true;
        source_ = Source::End;
        editing_ = false;
        release();
    }

  private:
    enum class Source { Unstarted, Scan, Pending, Position, End };

    void requireOpen() const {
        c_->requireOpen();
        if (closed_ || !st_) [[unlikely]]
            throwClosed();
    }
    [[noreturn]] void throwClosed() const {
        throw VbError(kSqliteClosed,
                      "The record set of table " + table_ + " in file '" + c_->path + "' is closed",
                      kSource);
    }

    // The value of the column in the current row; i is set to its index.
    sqlite3_value* columnValue(const std::string& column, std::size_t& i) {
        i = static_cast<std::size_t>(columnIndex(column));
        // The common case, a row of the scan as read, without the detour.
        sqlite3_stmt* st =
            source_ == Source::Scan && !stale_ && !closed_ && c_->db != nullptr ? scan_ : loaded();
        return sqlite3_column_value(st, static_cast<int>(i) + 1);
    }

    // Callers ask for the same columns in the same order on every row: the
    // answer to the n-th question of the last row is tried first.
    int columnIndex(const std::string& column) {
        if (asked_ < order_.size()) {
            const int guess = order_[asked_];
            if (sameBytes(columns_[static_cast<std::size_t>(guess)], column)) {
                ++asked_;
                return guess;
            }
            order_.resize(asked_);
        }
        const int i = lookUp(column);
        if (order_.size() < kOrderKept) order_.push_back(i);
        asked_ = order_.size();
        return i;
    }

    int lookUp(const std::string& column) const {
        // Callers name columns as the schema spells them; try that first.
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i] == column) return static_cast<int>(i);
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (sameNameIgnoringCase(columns_[i], column)) return static_cast<int>(i);
        throw VbError(
            kSqliteNoSuchColumn,
            "No column '" + column + "' in table " + table_ + " of file '" + c_->path + "'",
            kSource);
    }

    // The statements go back to the connection for the next record set.
    void release() {
        if (!st_) return;
        sqlite3_reset(st_->scan.get());
        sqlite3_reset(st_->filtered.get());
        sqlite3_reset(st_->position.get());
        sqlite3_reset(st_->exists.get());
        if (link_->idle.count(table_) == 0) link_->idle.emplace(table_, std::move(st_));
        st_.reset();
    }

    void start() {
        requireOpen();
        if (source_ == Source::Unstarted) scanFrom(std::numeric_limits<sqlite3_int64>::min());
    }

    sqlite3_int64 currentRowid() {
        start();
        switch (source_) {
            case Source::Scan:
                return sqlite3_column_int64(scan_, 0);
            case Source::Position:
                return sqlite3_column_int64(st_->position.get(), 0);
            case Source::Pending:
                return pendingRow_;
            default:
                throw VbError(kSqliteNoCurrentRow,
                              "No current row in table " + table_ + " of file '" + c_->path + "'",
                              kSource);
        }
    }

    // The statement holding the current row's values, read (again) if needed.
    sqlite3_stmt* loaded() {
        start();
        if (source_ == Source::Scan && !stale_) return scan_;
        const sqlite3_int64 id = currentRowid();
        if (stale_ || source_ == Source::Pending) {
            resetAll();
            sqlite3_bind_int64(st_->position.get(), 1, id);
            step(st_->position.get(), Source::Position);
            if (source_ != Source::Position)
                throw VbError(kSqliteRowGone,
                              "The row with rowid " + std::to_string(id) + " of table " + table_ +
                                  " in file '" + c_->path + "' no longer exists",
                              kSource);
        }
        return source_ == Source::Scan ? scan_ : st_->position.get();
    }

    void requireEditing() const {
        if (!editing_)
            throw VbError(kSqliteNotEditing,
                          "Update without Edit in table " + table_ + " of file '" + c_->path + "'",
                          kSource);
    }

    // Resetting ends a statement's read, so no lock outlives its use.
    void resetAll() {
        sqlite3_reset(scan_);
        sqlite3_reset(st_->position.get());
    }

    void step(sqlite3_stmt* st, Source onRow) {
        asked_ = 0;
        const int rc = sqlite3_step(st);
        stale_ = false;
        if (rc == SQLITE_ROW) {
            source_ = onRow;
            return;
        }
        source_ = Source::End;
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) c_->fail(rc, "Cannot read table " + table_);
    }

    void scanFrom(sqlite3_int64 id) {
        resetAll();
        sqlite3_bind_int64(scan_, 1, id);
        step(scan_, Source::Scan);
    }

    sqlite3_stmt* updateStatement() {
        std::string key;
        for (const auto& p : pending_) key += std::to_string(p.first) + ",";
        auto it = st_->updates.find(key);
        if (it != st_->updates.end()) return it->second.get();
        std::string sql = "UPDATE " + quoteIdentifier(table_) + " SET ";
        int k = 1;
        for (const auto& p : pending_) {
            if (k > 1) sql += ", ";
            sql += quoteIdentifier(columns_[static_cast<std::size_t>(p.first)]) + " = ?" +
                   std::to_string(k++);
        }
        sql += " WHERE " + rowid_ + " = ?" + std::to_string(k);
        auto st = c_->prepare(sql, "Cannot update table " + table_);
        return st_->updates.emplace(key, std::move(st)).first->second.get();
    }

    static constexpr std::size_t kOrderKept = 32;
    // What makes a row of the preset table the definition it is.
    static constexpr const char* kIdentityColumns[] = {contract::kMachineType, contract::kVarName,
                                                       contract::kOffsetOrBitNo};

    static void putLittleEndian(BookmarkData& b, std::size_t at, std::uint64_t u) {
        for (std::size_t k = 0; k < 8; ++k, u >>= 8)
            b[at + k] = static_cast<std::uint8_t>(u & 0xFF);
    }
    static std::uint64_t getLittleEndian(const BookmarkData& b, std::size_t at) {
        std::uint64_t u = 0;
        for (std::size_t k = 8; k-- > 0;) u = (u << 8) | b[at + k];
        return u;
    }

    // FNV-1a over the identity columns of the row st stands on. A real that
    // holds a whole number counts as that integer, as SQL compares them.
    std::uint64_t fingerprint(sqlite3_stmt* st) const {
        std::uint64_t h = 14695981039346656037ull;
        const auto mix = [&h](const void* data, std::size_t n) {
            const auto* p = static_cast<const unsigned char*>(data);
            for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 1099511628211ull;
        };
        for (const int i : identity_) {
            int type = sqlite3_column_type(st, i);
            if (type == SQLITE_FLOAT) {
                const double d = sqlite3_column_double(st, i);
                if (d >= -9.2e18 && d <= 9.2e18 &&
                    d == static_cast<double>(static_cast<std::int64_t>(d)))
                    type = SQLITE_INTEGER;
            }
            const auto tag = static_cast<unsigned char>(type);
            mix(&tag, 1);
            if (type == SQLITE_INTEGER) {
                const std::int64_t v =
                    type == sqlite3_column_type(st, i)
                        ? sqlite3_column_int64(st, i)
                        : static_cast<std::int64_t>(sqlite3_column_double(st, i));
                mix(&v, sizeof v);
            } else if (type == SQLITE_FLOAT) {
                const double v = sqlite3_column_double(st, i);
                mix(&v, sizeof v);
            } else if (type != SQLITE_NULL) {
                const void* data = type == SQLITE_TEXT
                                       ? static_cast<const void*>(sqlite3_column_text(st, i))
                                       : sqlite3_column_blob(st, i);
                const auto n = static_cast<std::uint64_t>(sqlite3_column_bytes(st, i));
                mix(&n, sizeof n);
                if (data != nullptr) mix(data, static_cast<std::size_t>(n));
            }
        }
        return h;
    }

    std::shared_ptr<Connection> c_;
    std::shared_ptr<Link> link_;  // the statements' connection, also after Database::Close
    std::string table_;
    std::vector<std::string> columns_;  // the table's columns in schema order
    std::string rowid_;                 // the name under which the rowid is reached
    std::unique_ptr<TableStatements> st_;
    sqlite3_stmt* scan_ = nullptr;  // the scan in use: of all rows, or of one text
    std::vector<int> identity_;     // statement columns of kIdentityColumns the table has
    std::vector<int> order_;        // the column indexes asked for on a row, in order
    std::size_t asked_ = 0;         // how many of them the current row was asked for
    Source source_ = Source::Unstarted;
    bool stale_ = false;  // the current row was written since it was read
    sqlite3_int64 pendingRow_ = 0;
    bool editing_ = false;
    bool closed_ = false;
    sqlite3_int64 editRow_ = 0;
    std::vector<std::pair<int, Variant>> pending_;
};

class SqliteDatabase final : public Database {
  public:
    explicit SqliteDatabase(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
    sqlite3* connection() const { return c_->db; }
    ~SqliteDatabase() override { Close(); }

    std::unique_ptr<Recordset> OpenRecordset(const std::string& query) override {
        return std::make_unique<SqliteRecordset>(c_, tableOf(query));
    }

    // By the column's index, when the rows it leaves out are exactly those
    // whose column is Null or another text: the column has text affinity
    // (so it holds no numbers), compares byte for byte, and holds no binary
    // value. Otherwise every row, as OpenRecordset.
    std::unique_ptr<Recordset> OpenRecordsetWhere(const std::string& query,
                                                  const std::string& column,
                                                  const std::string& equals) override {
        TableInfo& info = tableOf(query);
        auto rs = std::make_unique<SqliteRecordset>(c_, info);
        int i = -1;
        for (std::size_t k = 0; k < info.columns.size() && i < 0; ++k)
            if (info.columns[k] == column) i = static_cast<int>(k);
        for (std::size_t k = 0; k < info.columns.size() && i < 0; ++k)
            if (sameNameIgnoringCase(info.columns[k], column)) i = static_cast<int>(k);
        if (i < 0) return rs;
        signed char& selectable = info.selectable[static_cast<std::size_t>(i)];
        if (selectable < 0)
            selectable = selectableByIndex(info, info.columns[static_cast<std::size_t>(i)]);
        if (selectable > 0) rs->selectByText(i, equals);
        return rs;
    }

    void BeginTrans() override {
        c_->requireOpen();
        if (c_->inTransaction)
            throw VbError(kDatabaseError + SQLITE_MISUSE,
                          "A transaction is already open on '" + c_->path + "'", kSource);
        // IMMEDIATE takes the write lock now (waiting for it), so that no
        // write of the transaction meets a lock half-way.
        c_->exec("BEGIN IMMEDIATE", "Cannot begin a transaction");
        c_->inTransaction = true;
    }

    void CommitTrans() override {
        c_->requireOpen();
        requireTransaction();
        if (c_->transactionLost()) {
            c_->inTransaction = false;
            throw VbError(kSqliteTransactionLost,
                          "The transaction on '" + c_->path +
                              "' was rolled back by the database; none of it was written",
                          kSource);
        }
        // A failed COMMIT keeps the transaction open for the caller's Rollback.
        c_->exec("COMMIT", "Cannot commit the transaction");
        c_->inTransaction = false;
    }

    void Rollback() override {
        c_->requireOpen();
        requireTransaction();
        c_->inTransaction = false;
        if (sqlite3_get_autocommit(c_->db) == 0)
            c_->exec("ROLLBACK", "Cannot roll the transaction back");
    }

    void Close() override {
        if (c_->db == nullptr) return;
        // What was not committed is dropped, as closing would do anyway.
        if (sqlite3_get_autocommit(c_->db) == 0)
            sqlite3_exec(c_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        c_->inTransaction = false;
        c_->close();
    }

  private:
    TableInfo& tableOf(const std::string& query) {
        c_->requireOpen();
        const auto parsed = parseSelectAllQuery(query, TableNameForm::Identifier);
        if (!parsed)
            throw VbError(kSqliteUnsupportedQuery,
                          "Unsupported query on file '" + c_->path + "': " + query, kSource);
        const std::string& wanted = *parsed;
        Link& link = *c_->link;
        checkSchema(link);
        std::string key = wanted;
        for (char& ch : key)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        auto known = link.tables.find(key);
        if (known == link.tables.end()) known = link.tables.emplace(key, readTable(wanted)).first;
        return known->second;
    }

    // Whether a text comparison in SQL selects the column's rows as the
    // byte-for-byte one does, and an index whose first column it is, by the
    // same comparison, finds them.
    signed char selectableByIndex(const TableInfo& info, const std::string& column) {
        const char* type = nullptr;
        const char* collation = nullptr;
        if (sqlite3_table_column_metadata(c_->db, "main", info.table.c_str(), column.c_str(), &type,
                                          &collation, nullptr, nullptr, nullptr) != SQLITE_OK)
            return 0;
        // The affinity rules: "INT" first, then the text names.
        std::string t = type != nullptr ? type : "";
        for (char& ch : t)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        const bool text =
            t.find("INT") == std::string::npos &&
            (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
             t.find("TEXT") != std::string::npos);
        if (!text || collation == nullptr || !sameNameIgnoringCase(collation, "BINARY")) return 0;
        // Texts of another encoding would be compared in that encoding.
        {
            auto st = c_->prepare("PRAGMA main.encoding", "Cannot read the schema");
            if (sqlite3_step(st.get()) != SQLITE_ROW ||
                std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0))) !=
                    "UTF-8")
                return 0;
        }
        auto st = c_->prepare(
            "SELECT 1 FROM pragma_index_list(?1) AS l, pragma_index_xinfo(l.name) AS x WHERE "
            "l.partial = 0 AND x.seqno = 0 AND x.name = ?2 COLLATE NOCASE AND x.coll = 'BINARY' "
            "LIMIT 1",
            "Cannot read the indexes of table " + info.table);
        sqlite3_bind_text(st.get(), 1, info.table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st.get(), 2, column.c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            c_->fail(rc, "Cannot read the indexes of table " + info.table);
        return rc == SQLITE_ROW ? 1 : 0;
    }

    // A changed schema (another program altered a table) makes what was
    // learnt of the tables and prepared for them stale.
    void checkSchema(Link& link) {
        if (!link.schemaVersion.get())
            link.schemaVersion = c_->prepare("PRAGMA schema_version", "Cannot read the schema");
        const int rc = sqlite3_step(link.schemaVersion.get());
        const std::int64_t version =
            rc == SQLITE_ROW ? sqlite3_column_int64(link.schemaVersion.get(), 0) : -1;
        sqlite3_reset(link.schemaVersion.get());
        if (rc != SQLITE_ROW) c_->fail(rc, "Cannot read the schema");
        if (version != link.knownSchema) {
            link.forgetSchema();
            link.knownSchema = version;
        }
    }

    TableInfo readTable(const std::string& wanted) {
        std::string table;
        {
            auto st = c_->prepare(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
                "Cannot read the schema");
            sqlite3_bind_text(st.get(), 1, wanted.c_str(), -1, SQLITE_TRANSIENT);
            const int rc = sqlite3_step(st.get());
            if (rc == SQLITE_ROW)
                table = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
            else if (rc != SQLITE_DONE)
                c_->fail(rc, "Cannot read the schema");
        }
        if (table.empty())
            throw VbError(kSqliteNoSuchTable, "No table " + wanted + " in file '" + c_->path + "'",
                          kSource);

        std::vector<std::string> columns;
        {
            auto st = c_->prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid",
                                  "Cannot read the columns of table " + table);
            sqlite3_bind_text(st.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
            int rc;
            while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
                columns.emplace_back(
                    reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
            if (rc != SQLITE_DONE) c_->fail(rc, "Cannot read the columns of table " + table);
        }

        // A column may hide one of the rowid's names; take a free one.
        std::string rowid;
        for (const char* alias : {"rowid", "_rowid_", "oid"}) {
            bool taken = false;
            for (const auto& col : columns) taken = taken || sameNameIgnoringCase(col, alias);
            if (!taken) {
                rowid = alias;
                break;
            }
        }
        if (rowid.empty() || withoutRowid(table))
            throw VbError(kSqliteNoRowIdentity,
                          "Table " + table + " in file '" + c_->path + "' has no row identity",
                          kSource);
        std::vector<signed char> selectable(columns.size(), -1);
        return {table, std::move(columns), rowid, std::move(selectable)};
    }

    void requireTransaction() const {
        if (!c_->inTransaction)
            throw VbError(kDatabaseError + SQLITE_MISUSE,
                          "No transaction is open on '" + c_->path + "'", kSource);
    }

    bool withoutRowid(const std::string& table) const {
        std::string sql = "SELECT rowid FROM " + quoteIdentifier(table) + " LIMIT 0";
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v2(c_->db, sql.c_str(), -1, &st, nullptr);
        sqlite3_finalize(st);
        return rc != SQLITE_OK;
    }

    std::shared_ptr<Connection> c_;
};

}  // namespace

struct SqliteEngine::Pool : LinkPool {};

namespace {

std::unique_ptr<SqliteDatabase> openWith(const std::string& path, int busyTimeoutMs,
                                         std::shared_ptr<LinkPool> pool) {
    if (path.empty())
        throw VbError(kSqliteNoFileName, "No database file name given (the file was not found)",
                      kSource);
    struct stat st {};
    FileStamp stamp;
    const bool found = stampOf(path, stamp, st);
    if (pool && (!found || !S_ISREG(st.st_mode))) pool->drop(path);
    if (!found)
        throw VbError(kDatabaseError + SQLITE_CANTOPEN,
                      "Cannot open the database file '" + path + "': " + std::strerror(errno),
                      kSource);
    if (!S_ISREG(st.st_mode))
        throw VbError(kDatabaseError + SQLITE_CANTOPEN,
                      "Cannot open the database file '" + path + "': not an ordinary file",
                      kSource);

    auto c = std::make_shared<Connection>();
    c->path = path;
    c->busyTimeoutMs = busyTimeoutMs;
    if (pool) c->link = pool->take(path, stamp);
    if (c->link) {
        c->db = c->link->db;
        c->pool = std::move(pool);
        return std::make_unique<SqliteDatabase>(std::move(c));
    }
    c->link = std::make_shared<Link>();
    c->link->stamp = stamp;
    // A name starting with "file:" would be taken as a URI with options.
    const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
    // One connection is only ever used by one thread at a time, so the
    // per-call locking of the serialized mode buys nothing.
    const int rc = sqlite3_open_v2(name.c_str(), &c->link->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    c->db = c->link->db;
    if (rc != SQLITE_OK) c->fail(rc, "Cannot open the database file");
    sqlite3_busy_timeout(c->db, busyTimeoutMs);
    sqlite3_exec(c->db, ("PRAGMA cache_size = -" + std::to_string(kSqlitePageCacheKiB)).c_str(),
                 nullptr, nullptr, nullptr);
    // Opening is lazy; reading the schema shows whether this is a database.
    c->exec("SELECT 1 FROM sqlite_master LIMIT 1", "Cannot open the database file");
    // Only a connection that opened goes back to the pool.
    c->pool = std::move(pool);
    return std::make_unique<SqliteDatabase>(std::move(c));
}

}  // namespace

SqliteEngine::SqliteEngine(int busyTimeoutMs)
    : busyTimeoutMs_(busyTimeoutMs), pool_(std::make_shared<Pool>()) {}

SqliteEngine::~SqliteEngine() = default;

std::unique_ptr<Database> SqliteEngine::OpenDatabase(const std::string& path) {
    return openWith(path, busyTimeoutMs_, pool_);
}

SqliteOpened SqliteEngine::openWithConnection(const std::string& path) {
    auto db = openWith(path, busyTimeoutMs_, pool_);
    sqlite3* connection = db->connection();
    return {std::move(db), connection};
}

}  // namespace mirovandel
