#include "adapters/postgresql_database.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "adapters/select_all_query.hpp"
#include "host/contract.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "PostgresDatabase";

// Type OIDs of the server's built-in types (pg_type.dat), stable across versions.
enum : unsigned {
    kBool = 16,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kFloat4 = 700,
    kFloat8 = 701,
    kVarchar = 1043,
    kNumeric = 1700,
};

struct Column {
    std::string name;  // as the catalog spells it
    unsigned type = 0;
    bool exactText = false;  // text or varchar under a deterministic collation
};

// What OpenRecordset learns of a table from the catalog.
struct TableInfo {
    std::string label;            // schema.table, for messages
    std::string qualified;        // quoted, for statements
    std::string schema, name;     // as the catalog has them
    std::vector<Column> columns;  // in table order; columns[0] is the row identity
    // The columns a bookmark carries: what makes a row the definition it is
    // (machine_type, var_name, offset_or_bitno).
    std::vector<int> identity;
    std::string select;  // the column list, quoted
};

std::string columnList(const TableInfo& t) {
    std::string out;
    for (const auto& c : t.columns) out += (out.empty() ? "" : ", ") + pgQuoteIdentifier(c.name);
    return out;
}

void putInt64(BookmarkData& out, std::int64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
}

std::int64_t getInt64(const BookmarkData& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
    return static_cast<std::int64_t>(v);
}

std::string numberText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

PgParam paramOf(const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Empty:
        case Variant::Type::Null:
            return std::nullopt;
        case Variant::Type::Integer:
        case Variant::Type::Long:
        case Variant::Type::Boolean:
            return std::to_string(v.toLong());
        case Variant::Type::Single:
        case Variant::Type::Double:
            return numberText(v.toDouble());
        case Variant::Type::String:
            return v.toString();
    }
    return std::nullopt;
}

Variant variantOf(const PgRows& rows, int row, int column, unsigned type) {
    if (rows.isNull(row, column)) return Variant::null();
    const char* t = rows.text(row, column);
    switch (type) {
        case kBool:
            return Variant(t[0] == 't');
        case kInt2:
        case kInt4:
        case kInt8: {
            const long long n = std::strtoll(t, nullptr, 10);
            if (n >= std::numeric_limits<std::int32_t>::min() &&
                n <= std::numeric_limits<std::int32_t>::max())
                return Variant(static_cast<std::int32_t>(n));
            return Variant(static_cast<double>(n));
        }
        case kFloat4:
        case kFloat8:
        case kNumeric:
            return Variant(std::strtod(t, nullptr));
        default:
            return Variant(std::string(t, static_cast<std::size_t>(rows.length(row, column))));
    }
}

}  // namespace

std::string pgQuoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// What the engine has learnt of its tables on the current connection.
struct PostgresEngine::Tables {
    std::uint64_t generation = 0;
    std::map<std::string, std::shared_ptr<const TableInfo>> byName;  // ASCII lower case
};

namespace {

class PgRecordset final : public Recordset {
  public:
    // The scan runs on first use, so a save that only positions by bookmark
    // reads no other row.
    PgRecordset(std::shared_ptr<PgSession> s, std::shared_ptr<const TableInfo> t,
                std::string scanSql, std::vector<PgParam> scanParams,
                std::shared_ptr<PostgresEngine::Tables> tables)
        : s_(std::move(s)),
          t_(std::move(t)),
          scanSql_(std::move(scanSql)),
          scanParams_(std::move(scanParams)),
          tables_(std::move(tables)) {}

    bool IsEOF() override {
        requireOpen();
        start();
        return source_ == Source::End || (source_ == Source::Scan && at_ >= scan_.rows());
    }

    Variant Field(const std::string& column) override {
        const int i = columnIndex(column);
        const PgRows& r = current();
        return variantOf(r, rowOf(), i, t_->columns[static_cast<std::size_t>(i)].type);
    }

    BookmarkData GetBookmark() override {
        const PgRows& r = current();
        const int row = rowOf();
        BookmarkData b;
        putInt64(b, std::strtoll(r.text(row, 0), nullptr, 10));
        for (int c : t_->identity) {
            if (r.isNull(row, c)) {
                b.push_back(0);
                continue;
            }
            b.push_back(1);
            const auto n = static_cast<std::uint32_t>(r.length(row, c));
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
            const char* text = r.text(row, c);
            b.insert(b.end(), text, text + n);
        }
        return b;
    }

    void MoveNext() override {
        requireOpen();
        start();
        if (source_ != Source::Scan || at_ >= scan_.rows()) throwNoRow();
        ++at_;
        asked_ = 0;
    }

    void MoveTo(const BookmarkData& bookmark) override {
        requireOpen();
        if (bookmark.size() < 8)
            throw VbError(kPgBadBookmark,
                          "A bookmark of no row of table " + t_->label + " (" + s_->server() + ")",
                          kSource);
        const std::int64_t id = getInt64(bookmark, 0);
        source_ = Source::End;
        stale_ = false;
        asked_ = 0;
        editing_ = false;
        readRow(id);
        if (position_.rows() == 0 || !sameDefinition(bookmark)) {
            throw VbError(kRowGone,
                          "The row with id " + std::to_string(id) + " of table " + t_->label +
                              " (" + s_->server() +
                              ") no longer holds the definition that was read: the row is gone",
                          kSource);
        }
        source_ = Source::Position;
        positionId_ = id;
    }

    void Edit() override {
        requireOpen();
        current();
        const PgRows& r = current();
        editId_ = std::strtoll(r.text(rowOf(), 0), nullptr, 10);
        // What the operator knows the row by, should a failover lose the save.
        editLabel_.clear();
        for (std::size_t k = 0; k < t_->identity.size(); ++k) {
            if (k > 0) editLabel_ += '|';
            if (!r.isNull(rowOf(), t_->identity[k])) editLabel_ += r.text(rowOf(), t_->identity[k]);
        }
        editing_ = true;
        pending_.clear();
    }

    void SetField(const std::string& column, const Variant& value) override {
        requireEditing();
        const int i = lookUp(column);
        if (i == 0)
            throw VbError(kPgStatement,
                          "The row identity " + t_->columns[0].name + " of table " + t_->label +
                              " cannot be written",
                          kSource);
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
        std::string sql = "UPDATE " + t_->qualified + " SET ";
        std::vector<PgParam> params;
        std::string names;
        PgUnconfirmedSave written{0,       t_->schema, t_->name, t_->columns[0].name,
                                  editId_, editLabel_, {},       {}};
        for (const auto& [i, v] : pending_) {
            const std::string& name = t_->columns[static_cast<std::size_t>(i)].name;
            if (!params.empty()) sql += ", ";
            params.push_back(paramOf(v));
            written.values.emplace_back(name, params.back());
            sql += pgQuoteIdentifier(name) + " = $" + std::to_string(params.size());
            names += (names.empty() ? "" : ", ") + name;
        }
        params.push_back(std::to_string(editId_));
        sql += " WHERE " + pgQuoteIdentifier(t_->columns[0].name) + " = $" +
               std::to_string(params.size());
        const std::string what = "Cannot update the row with id " + std::to_string(editId_) +
                                 " of table " + t_->label + " (columns " + names + ")";
        pending_.clear();
        const PgRows done = s_->run(sql, params, what);
        if (done.affected() == 0)
            throw VbError(kRowGone, what + " (" + s_->server() + "): the row no longer exists",
                          kSource);
        s_->wrote(std::move(written));
        // Read again, as the server now holds it, when next asked for.
        stale_ = true;
        positionId_ = editId_;
    }

    void Close() override {
        closed_ = true;
        source_ = Source::End;
        editing_ = false;
    }

  private:
    enum class Source { Unstarted, Scan, Position, End };

    void requireOpen() const {
        if (closed_)
            throw VbError(
                kPgClosed,
                "The record set of table " + t_->label + " (" + s_->server() + ") is closed",
                kSource);
    }
    void requireEditing() const {
        if (!editing_)
            throw VbError(kPgNotEditing,
                          "Update without Edit in table " + t_->label + " (" + s_->server() + ")",
                          kSource);
    }
    [[noreturn]] void throwNoRow() const {
        throw VbError(kPgNoCurrentRow,
                      "No current row in table " + t_->label + " (" + s_->server() + ")", kSource);
    }

    void start() {
        if (source_ != Source::Unstarted) return;
        try {
            scan_ = s_->run(scanSql_, scanParams_, "Cannot read table " + t_->label);
        } catch (const VbError&) {
            // The table may have changed under what was learnt of it.
            tables_->byName.clear();
            source_ = Source::End;
            throw;
        }
        source_ = Source::Scan;
    }

    const PgRows& current() {
        requireOpen();
        start();
        if (stale_) {
            stale_ = false;
            readRow(positionId_);
            source_ = Source::Position;
            asked_ = 0;
        }
        if (source_ == Source::Scan && at_ < scan_.rows()) return scan_;
        if (source_ == Source::Position && position_.rows() > 0) return position_;
        throwNoRow();
    }
    int rowOf() const { return source_ == Source::Scan ? at_ : 0; }

    // The row of one identity, locked when a transaction is open.
    void readRow(std::int64_t id) {
        const std::string sql = "SELECT " + t_->select + " FROM " + t_->qualified + " WHERE " +
                                pgQuoteIdentifier(t_->columns[0].name) + " = $1" +
                                (s_->inTransaction() ? " FOR UPDATE" : "");
        const PgParam p[] = {std::to_string(id)};
        position_ = s_->run(sql, p, "Cannot read table " + t_->label);
    }

    bool sameDefinition(const BookmarkData& b) const {
        std::size_t at = 8;
        for (int c : t_->identity) {
            if (at >= b.size()) return false;
            const bool present = b[at++] != 0;
            if (!present) {
                if (!position_.isNull(0, c)) return false;
                continue;
            }
            if (at + 4 > b.size() || position_.isNull(0, c)) return false;
            std::uint32_t n = 0;
            for (int k = 0; k < 4; ++k) n |= static_cast<std::uint32_t>(b[at++]) << (8 * k);
            if (at + n > b.size() || static_cast<std::uint32_t>(position_.length(0, c)) != n ||
                std::memcmp(position_.text(0, c), b.data() + at, n) != 0)
                return false;
            at += n;
        }
        return at == b.size();
    }

    // Callers ask for the same columns in the same order on every row: the
    // answer to the n-th question of the last row is tried first.
    int columnIndex(const std::string& column) {
        if (asked_ < order_.size()) {
            const int guess = order_[asked_];
            if (t_->columns[static_cast<std::size_t>(guess)].name == column) {
                ++asked_;
                return guess;
            }
            order_.resize(asked_);
        }
        const int i = lookUp(column);
        if (order_.size() < 32) order_.push_back(i);
        asked_ = order_.size();
        return i;
    }

    int lookUp(const std::string& column) const {
        const auto& cols = t_->columns;
        for (std::size_t i = 0; i < cols.size(); ++i)
            if (cols[i].name == column) return static_cast<int>(i);
        for (std::size_t i = 0; i < cols.size(); ++i)
            if (sameNameIgnoringCase(cols[i].name, column)) return static_cast<int>(i);
        throw VbError(
            kPgNoSuchColumn,
            "No column '" + column + "' in table " + t_->label + " (" + s_->server() + ")",
            kSource);
    }

    std::shared_ptr<PgSession> s_;
    std::shared_ptr<const TableInfo> t_;
    std::string scanSql_;
    std::vector<PgParam> scanParams_;
    std::shared_ptr<PostgresEngine::Tables> tables_;
    PgRows scan_;
    PgRows position_;
    int at_ = 0;
    Source source_ = Source::Unstarted;
    std::int64_t positionId_ = 0;
    std::int64_t editId_ = 0;
    std::string editLabel_;  // machine_type|var_name|offset_or_bitno as read
    bool editing_ = false;
    bool closed_ = false;
    bool stale_ = false;  // the current row was written since it was read
    std::vector<std::pair<int, Variant>> pending_;
    std::vector<int> order_;
    std::size_t asked_ = 0;
};

class PgDatabase final : public Database {
  public:
    PgDatabase(std::shared_ptr<PgSession> s, std::string schema,
               std::shared_ptr<PostgresEngine::Tables> tables)
        : s_(std::move(s)), schema_(std::move(schema)), tables_(std::move(tables)) {}
    ~PgDatabase() override { Close(); }

    std::unique_ptr<Recordset> OpenRecordset(const std::string& query) override {
        return open(query, nullptr, nullptr);
    }

    std::unique_ptr<Recordset> OpenRecordsetWhere(const std::string& query,
                                                  const std::string& column,
                                                  const std::string& text) override {
        return open(query, &column, &text);
    }

    void BeginTrans() override {
        requireOpen();
        s_->begin();
    }
    void CommitTrans() override {
        requireOpen();
        s_->commit();
    }
    void Rollback() override {
        requireOpen();
        s_->rollback();
    }
    void Close() override {
        if (closed_) return;
        closed_ = true;
        s_->rollback();
    }

  private:
    void requireOpen() const {
        if (closed_)
            throw VbError(kPgClosed, "The database (" + s_->server() + ") is closed", kSource);
    }

    std::unique_ptr<Recordset> open(const std::string& query, const std::string* column,
                                    const std::string* text) {
        requireOpen();
        const auto parsed = parseSelectAllQuery(query, TableNameForm::Identifier);
        if (!parsed)
            throw VbError(kPgUnsupportedQuery, "Unsupported query (" + s_->server() + "): " + query,
                          kSource);
        auto t = table(*parsed);
        std::string sql = "SELECT " + t->select + " FROM " + t->qualified;
        std::vector<PgParam> params;
        if (column != nullptr) {
            // Only where the server compares as the caller does: exact text.
            for (const auto& c : t->columns)
                if (c.exactText && c.name == *column) {
                    sql += " WHERE " + pgQuoteIdentifier(c.name) + " = $1";
                    params.push_back(*text);
                    break;
                }
        }
        sql += " ORDER BY " + pgQuoteIdentifier(t->columns[0].name);
        return std::make_unique<PgRecordset>(s_, std::move(t), std::move(sql), std::move(params),
                                             tables_);
    }

    std::shared_ptr<const TableInfo> table(const std::string& wanted) {
        s_->ensure();
        if (tables_->generation != s_->generation()) {
            tables_->byName.clear();
            tables_->generation = s_->generation();
        }
        std::string key = wanted;
        for (char& ch : key)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        auto known = tables_->byName.find(key);
        if (known != tables_->byName.end()) return known->second;
        auto info = readTable(wanted);
        tables_->byName.emplace(key, info);
        return info;
    }

    std::shared_ptr<const TableInfo> readTable(const std::string& wanted) {
        const PgParam names[] = {schema_, wanted};
        const PgRows found = s_->run(
            "SELECT c.oid::bigint, c.relname FROM pg_catalog.pg_class c JOIN "
            "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
            "lower(c.relname) = lower($2) AND c.relkind IN ('r', 'p') ORDER BY c.relname = $2 "
            "DESC, c.relname LIMIT 1",
            names, "Cannot read the catalog");
        if (found.rows() == 0)
            throw VbError(kPgNoSuchTable,
                          "No table " + wanted + " in schema " + schema_ + " (" + s_->server() +
                              "); mirovandel-presets init --database URI creates it",
                          kSource);
        auto t = std::make_shared<TableInfo>();
        const std::string relname = found.text(0, 1);
        t->label = schema_ + "." + relname;
        t->qualified = pgQuoteIdentifier(schema_) + "." + pgQuoteIdentifier(relname);
        t->schema = schema_;
        t->name = relname;
        const PgParam oid[] = {std::string(found.text(0, 0))};
        const PgRows cols = s_->run(
            "SELECT a.attname, a.atttypid::bigint, a.attidentity IN ('a', 'd') AND a.atttypid = "
            "20 AND EXISTS (SELECT 1 FROM pg_catalog.pg_index i WHERE i.indrelid = a.attrelid "
            "AND i.indisprimary AND i.indnatts = 1 AND i.indkey[0] = a.attnum), "
            "coalesce(co.collisdeterministic, true) FROM pg_catalog.pg_attribute a LEFT JOIN "
            "pg_catalog.pg_collation co ON co.oid = a.attcollation WHERE a.attrelid = "
            "$1::bigint::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
            oid, "Cannot read the columns of table " + t->label);
        std::optional<Column> rowIdentity;
        for (int r = 0; r < cols.rows(); ++r) {
            Column c;
            c.name = cols.text(r, 0);
            c.type = static_cast<unsigned>(std::strtoul(cols.text(r, 1), nullptr, 10));
            c.exactText = (c.type == kText || c.type == kVarchar) && cols.text(r, 3)[0] == 't';
            if (!rowIdentity && cols.text(r, 2)[0] == 't')
                rowIdentity = c;
            else
                t->columns.push_back(std::move(c));
        }
        if (!rowIdentity)
            throw VbError(kPgNoRowIdentity,
                          "Table " + t->label + " (" + s_->server() +
                              ") has no row identity for bookmarks; add one: ALTER TABLE " +
                              t->qualified +
                              " ADD COLUMN id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY",
                          kSource);
        t->columns.insert(t->columns.begin(), *rowIdentity);
        for (const char* name :
             {contract::kMachineType, contract::kVarName, contract::kOffsetOrBitNo})
            for (std::size_t i = 1; i < t->columns.size(); ++i)
                if (sameNameIgnoringCase(t->columns[i].name, name)) {
                    t->identity.push_back(static_cast<int>(i));
                    break;
                }
        t->select = columnList(*t);
        return t;
    }

    std::shared_ptr<PgSession> s_;
    std::string schema_;
    std::shared_ptr<PostgresEngine::Tables> tables_;
    bool closed_ = false;
};

}  // namespace

PostgresEngine::PostgresEngine(const std::string& uri, int timeoutMs, std::string schema,
                               int replicationWaitMs)
    : session_(std::make_shared<PgSession>(uri, timeoutMs, replicationWaitMs)),
      schema_(std::move(schema)),
      tables_(std::make_shared<Tables>()) {}

PostgresEngine::~PostgresEngine() = default;

std::string PostgresEngine::describe(const std::string&) const {
    return "table " + schema_ + ".preset_defs of the " + session_->server();
}

std::unique_ptr<Database> PostgresEngine::OpenDatabase(const std::string& path) {
    return openWithSession(path).db;
}

PostgresOpened PostgresEngine::openWithSession(const std::string&) {
    // A transaction left by a database not closed is not carried into this one.
    session_->rollback();
    session_->ensure();
    return {std::make_unique<PgDatabase>(session_, schema_, tables_), session_};
}

}  // namespace mirovandel
