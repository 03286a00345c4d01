#include "jet_database.hpp"

#include <fcntl.h>
#include <mdbtools.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

namespace mirovandel {

namespace {

// As large as mdb-export's, so texts and memos come out as it prints them.
constexpr std::size_t kBindSize = 200000;
// A healthy file of preset size reads in milliseconds; a child still busy
// after this is stuck in a damaged page chain.
constexpr int kChildTimeoutMs = 10000;
constexpr std::size_t kStderrKeep = 4096;

VbError dbError(const std::string& text) {
    return {kDatabaseError, text, "Jet"};
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return g_ascii_tolower(x) == g_ascii_tolower(y);
           });
}

// ---- results from the child: a small length-prefixed binary stream ----

class Writer {
  public:
    void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v) { raw(&v, sizeof v); }
    void i64(std::int64_t v) { raw(&v, sizeof v); }
    void f64(double v) { raw(&v, sizeof v); }
    void str(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        out.append(s);
    }
    std::string out;

  private:
    void raw(const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
};

class Reader {
  public:
    explicit Reader(const std::string& in) : in_(in) {}
    std::uint8_t u8() {
        need(1);
        return static_cast<std::uint8_t>(in_[pos_++]);
    }
    std::uint32_t u32() { return raw<std::uint32_t>(); }
    std::int64_t i64() { return raw<std::int64_t>(); }
    double f64() { return raw<double>(); }
    std::string str() {
        std::uint32_t n = u32();
        need(n);
        std::string s = in_.substr(pos_, n);
        pos_ += n;
        return s;
    }

  private:
    template <class T>
    T raw() {
        need(sizeof(T));
        T v;
        std::memcpy(&v, in_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return v;
    }
    void need(std::size_t n) const {
        if (in_.size() - pos_ < n) throw dbError("internal: short answer from the Jet reader");
    }
    const std::string& in_;
    std::size_t pos_ = 0;
};

// ---- the child process ----

bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto nl = text.find_last_of('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Runs work() in a forked child and returns what it produced. The child's
// answer starts with 'K' (payload follows) or 'E' (an error text follows);
// anything else, a signal or a timeout means libmdb failed on the file.
std::string runIsolated(const std::string& path, const std::function<std::string()>& work) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw dbError("cannot read " + quoted(path) + ": no pipe");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw dbError("cannot read " + quoted(path) + ": no pipe");
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        throw dbError("cannot read " + quoted(path) + ": " + std::strerror(errno));
    }
    if (pid == 0) {
        ::close(out[0]);
        ::close(err[0]);
        ::dup2(err[1], STDERR_FILENO);
        std::string answer;
        try {
            answer = "K" + work();
        } catch (const VbError& e) {
            answer = "E" + e.description();
        } catch (const std::exception& e) {
            answer = std::string("E") + e.what();
        }
        bool ok = writeAll(out[1], answer.data(), answer.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(out[1]);
    ::close(err[1]);

    std::string answer;
    std::string errors;
    std::string tail;
    bool pastEnd = false;
    bool timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildTimeoutMs);
    std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
    int open = 2;
    std::array<char, 65536> buf;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        int r = ::poll(fds.data(), fds.size(), static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            timedOut = r == 0;
            break;
        }
        for (auto& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(p.fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            if (p.fd == out[0]) {
                answer.append(buf.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (errors.size() < kStderrKeep) errors.append(buf.data(), static_cast<std::size_t>(n));
            // libmdb only warns when it reads past the end of the file and
            // then carries on with what it has: that is a truncated file.
            tail.append(buf.data(), static_cast<std::size_t>(n));
            if (tail.find("beyond EOF") != std::string::npos) pastEnd = true;
            if (tail.size() > 16) tail.erase(0, tail.size() - 16);
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);

    const std::string damaged = quoted(path) + " is damaged or no valid Jet database: ";
    if (timedOut) {
        throw dbError(damaged + "reading it did not finish within " +
                      std::to_string(kChildTimeoutMs / 1000) + " s");
    }
    // A host that reaps children itself (SIGCHLD ignored) leaves no status.
    bool statusKnown = w == pid;
    if (statusKnown && WIFSIGNALED(status)) {
        std::string why = lastLine(errors);
        throw dbError(damaged + "the reader stopped on signal " + std::to_string(WTERMSIG(status)) +
                      (why.empty() ? "" : " (" + why + ")"));
    }
    if (answer.empty() || (statusKnown && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))) {
        std::string why = lastLine(errors);
        throw dbError(damaged + (why.empty() ? "the reader gave no answer" : why));
    }
    if (answer[0] == 'E') throw dbError(answer.substr(1));
    if (pastEnd) throw dbError(quoted(path) + " is truncated: it ends before its last page");
    if (answer[0] != 'K') throw dbError("internal: unexpected answer from the Jet reader");
    return answer.substr(1);
}

// ---- libmdb, only ever called inside the child ----

struct MdbOpen {
    MdbHandle* mdb = nullptr;
    ~MdbOpen() {
        if (mdb) mdb_close(mdb);
    }
};

void checkCatalogue(MdbHandle* mdb, const std::string& path);

MdbHandle* openMdb(MdbOpen& holder, const std::string& path) {
    holder.mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!holder.mdb) throw dbError("cannot open " + quoted(path) + " as a Jet database");
    mdb_set_bind_size(holder.mdb, kBindSize);
    mdb_set_boolean_fmt_numbers(holder.mdb);
    if (!mdb_read_catalog(holder.mdb, MDB_TABLE) || !holder.mdb->catalog)
        throw dbError(quoted(path) + " is damaged: its catalogue cannot be read");
    checkCatalogue(holder.mdb, path);
    return holder.mdb;
}

// The catalogue is itself a table; a short read of it loses tables silently.
void checkCatalogue(MdbHandle* mdb, const std::string& path) {
    MdbCatalogEntry* objects = nullptr;
    for (guint i = 0; i < mdb->catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry && entry->object_type == MDB_TABLE &&
            g_ascii_strcasecmp(entry->object_name, "MSysObjects") == 0)
            objects = entry;
    }
    const std::string damaged = quoted(path) + " is damaged: its catalogue ";
    if (!objects) throw dbError(damaged + "has no entry for itself");
    MdbTableDef* table = mdb_read_table(objects);
    if (!table) throw dbError(damaged + "cannot be read");
    if (!mdb_read_columns(table)) {
        mdb_free_tabledef(table);
        throw dbError(damaged + "cannot be read");
    }
    unsigned rows = 0;
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) ++rows;
    unsigned declared = table->num_rows;
    mdb_free_tabledef(table);
    if (rows != declared) {
        throw dbError(damaged + "declares " + std::to_string(declared) + " objects, of which " +
                      std::to_string(rows) + " can be read");
    }
}

std::vector<MdbCatalogEntry*> userTables(MdbHandle* mdb) {
    std::vector<MdbCatalogEntry*> result;
    for (guint i = 0; i < mdb->catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry && entry->object_type == MDB_TABLE && mdb_is_user_table(entry))
            result.push_back(entry);
    }
    return result;
}

JetType jetType(int colType) {
    switch (colType) {
        case MDB_BOOL:
            return JetType::Boolean;
        case MDB_BYTE:
            return JetType::Byte;
        case MDB_INT:
            return JetType::Integer;
        case MDB_LONGINT:
            return JetType::Long;
        case MDB_MONEY:
            return JetType::Currency;
        case MDB_FLOAT:
            return JetType::Single;
        case MDB_DOUBLE:
            return JetType::Double;
        case MDB_DATETIME:
            return JetType::DateTime;
        case MDB_BINARY:
            return JetType::Binary;
        case MDB_TEXT:
            return JetType::Text;
        case MDB_OLE:
            return JetType::OleObject;
        case MDB_MEMO:
            return JetType::Memo;
        case MDB_REPID:
            return JetType::ReplicationId;
        case MDB_NUMERIC:
            return JetType::Numeric;
        case MDB_COMPLEX:
            return JetType::Complex;
        default:
            return JetType::Unknown;
    }
}

// The shortest decimal that gives the same Single, as Access shows it: a
// limit typed as 0.1 stays 0.1 rather than becoming 0.100000001490116.
double singleAsDouble(float f) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f);
    double d = f;
    if (res.ec == std::errc()) std::from_chars(buf, res.ptr, d);
    return d;
}

struct TableDefHolder {
    MdbTableDef* table = nullptr;
    ~TableDefHolder() {
        if (table) mdb_free_tabledef(table);
    }
};

void writeTable(Writer& w, const std::string& path, const std::string& wanted) {
    MdbOpen holder;
    MdbHandle* mdb = openMdb(holder, path);
    MdbCatalogEntry* entry = nullptr;
    for (MdbCatalogEntry* e : userTables(mdb))
        if (equalsIgnoreCase(e->object_name, wanted)) entry = e;
    if (!entry) throw dbError("table '" + wanted + "' not found in " + quoted(path));
    const std::string where = "table '" + std::string(entry->object_name) + "' of " + quoted(path);

    TableDefHolder def;
    def.table = mdb_read_table(entry);
    if (!def.table) throw dbError(where + " is damaged: its definition cannot be read");
    MdbTableDef* table = def.table;
    if (!mdb_read_columns(table) || !table->columns || table->columns->len != table->num_cols)
        throw dbError(where + " is damaged: its columns cannot be read");

    const unsigned n = table->num_cols;
    std::vector<MdbColumn*> cols(n);
    std::vector<std::vector<char>> bound(n, std::vector<char>(kBindSize + 1));
    std::vector<int> lens(n, 0);
    w.str(entry->object_name);
    w.u32(n);
    for (unsigned i = 0; i < n; ++i) {
        cols[i] = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        if (!cols[i]) throw dbError(where + " is damaged: a column is missing");
        if (mdb_bind_column(table, static_cast<int>(i + 1), bound[i].data(), &lens[i]) < 0)
            throw dbError(where + ": column '" + cols[i]->name + "' cannot be read");
        w.str(cols[i]->name);
        w.u32(static_cast<std::uint32_t>(jetType(cols[i]->col_type)));
        w.u32(static_cast<std::uint32_t>(cols[i]->col_size));
        w.u32(static_cast<std::uint32_t>(cols[i]->col_prec));
        w.u32(static_cast<std::uint32_t>(cols[i]->col_scale));
    }

    Writer rows;
    std::uint32_t count = 0;
    const auto pageSize = static_cast<std::size_t>(mdb->fmt->pg_size);
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) {
        ++count;
        for (unsigned i = 0; i < n; ++i) {
            MdbColumn* col = cols[i];
            const std::string colWhere = where + ", column '" + col->name + "'";
            const JetType type = jetType(col->col_type);
            if (type == JetType::Boolean) {
                rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Boolean));
                rows.i64(std::strcmp(bound[i].data(), mdb->boolean_true_value) == 0 ? 1 : 0);
                continue;
            }
            // libmdb gives no length for a null field (nor for an empty text).
            if (lens[i] <= 0) {
                rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Null));
                continue;
            }
            const auto start = static_cast<std::size_t>(col->cur_value_start);
            const auto len = static_cast<std::size_t>(col->cur_value_len);
            auto fixed = [&](std::size_t size) {
                if (start + size > pageSize || len < size)
                    throw dbError(colWhere + " is damaged in row " + std::to_string(count));
            };
            switch (type) {
                case JetType::Byte:
                case JetType::Integer:
                case JetType::Long:
                case JetType::Complex: {
                    std::int64_t v = 0;
                    const char* text = bound[i].data();
                    auto res = std::from_chars(text, text + std::strlen(text), v);
                    if (res.ec != std::errc()) throw dbError(colWhere + ": no number");
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Integer));
                    rows.i64(v);
                    break;
                }
                case JetType::Single:
                    fixed(4);
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Real));
                    rows.f64(singleAsDouble(mdb_get_single(mdb->pg_buf, static_cast<int>(start))));
                    break;
                case JetType::Double:
                    fixed(8);
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Real));
                    rows.f64(mdb_get_double(mdb->pg_buf, static_cast<int>(start)));
                    break;
                case JetType::DateTime: {
                    fixed(8);
                    double days = mdb_get_double(mdb->pg_buf, static_cast<int>(start));
                    std::string iso = jetDateToIso(days);
                    if (iso.empty())
                        throw dbError(colWhere + ": date out of range in row " +
                                      std::to_string(count));
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::DateTime));
                    rows.f64(days);
                    rows.str(iso);
                    break;
                }
                case JetType::Currency:
                case JetType::Numeric:
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Decimal));
                    rows.str(bound[i].data());
                    break;
                case JetType::Binary:
                    if (start + len > pageSize)
                        throw dbError(colWhere + " is damaged in row " + std::to_string(count));
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Binary));
                    rows.str(std::string(reinterpret_cast<const char*>(mdb->pg_buf) + start, len));
                    break;
                case JetType::OleObject: {
                    std::size_t size = 0;
                    void* data = mdb_ole_read_full(mdb, col, &size);
                    if (!data) throw dbError(colWhere + ": object cannot be read");
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Binary));
                    rows.str(std::string(static_cast<const char*>(data), size));
                    std::free(data);
                    break;
                }
                default:
                    // Text, Memo, Replication ID and types we do not know: libmdb's text.
                    if (static_cast<std::size_t>(lens[i]) + 8 >= kBindSize)
                        throw dbError(colWhere + ": a text longer than " +
                                      std::to_string(kBindSize - 8) + " bytes cannot be read here");
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Text));
                    rows.str(bound[i].data());
                    break;
            }
        }
    }
    // A truncated file or broken page chain ends the scan early without
    // an error from libmdb; the declared row count shows it.
    if (count != table->num_rows) {
        throw dbError(where + " is damaged or truncated: it holds " +
                      std::to_string(table->num_rows) + " rows, of which " + std::to_string(count) +
                      " can be read");
    }
    w.u32(count);
    w.out.append(rows.out);
}

JetTable parseTable(const std::string& payload) {
    Reader r(payload);
    JetTable t;
    t.name = r.str();
    std::uint32_t n = r.u32();
    for (std::uint32_t i = 0; i < n; ++i) {
        JetColumn c;
        c.name = r.str();
        c.type = static_cast<JetType>(r.u32());
        c.size = static_cast<int>(r.u32());
        c.precision = static_cast<int>(r.u32());
        c.scale = static_cast<int>(r.u32());
        t.columns.push_back(std::move(c));
    }
    std::uint32_t count = r.u32();
    t.rows.reserve(count);
    for (std::uint32_t row = 0; row < count; ++row) {
        std::vector<JetCell> cells(n);
        for (auto& cell : cells) {
            cell.kind = static_cast<JetCell::Kind>(r.u8());
            switch (cell.kind) {
                case JetCell::Kind::Null:
                    break;
                case JetCell::Kind::Boolean:
                case JetCell::Kind::Integer:
                    cell.integer = r.i64();
                    break;
                case JetCell::Kind::Real:
                    cell.real = r.f64();
                    break;
                case JetCell::Kind::DateTime:
                    cell.real = r.f64();
                    cell.text = r.str();
                    break;
                case JetCell::Kind::Decimal:
                case JetCell::Kind::Text:
                case JetCell::Kind::Binary:
                    cell.text = r.str();
                    break;
            }
        }
        t.rows.push_back(std::move(cells));
    }
    return t;
}

void checkOpenable(const std::string& path) {
    JetFormat format = detectJetFormat(path);
    std::string refusal = jetRefusal(format, path);
    if (!refusal.empty()) throw dbError(refusal);
    // Jet files are whole pages; anything else was cut off in a copy.
    struct stat st {};
    const off_t page = format == JetFormat::Jet3 ? 2048 : 4096;
    if (::stat(path.c_str(), &st) != 0)
        throw dbError("cannot open " + quoted(path) + ": " + std::strerror(errno));
    if (st.st_size < 2 * page || st.st_size % page != 0) {
        throw dbError(quoted(path) + " is damaged or truncated: " + std::to_string(st.st_size) +
                      " bytes is no whole number of " + std::to_string(page) + "-byte pages");
    }
}

// ---- the read-only Database ----

Variant toVariant(const JetCell& cell, JetType type) {
    switch (cell.kind) {
        case JetCell::Kind::Null:
            return Variant::null();
        case JetCell::Kind::Boolean:
            return Variant(cell.integer != 0);
        case JetCell::Kind::Integer:
            if (type == JetType::Byte || type == JetType::Integer)
                return Variant(static_cast<std::int16_t>(cell.integer));
            if (cell.integer >= INT32_MIN && cell.integer <= INT32_MAX)
                return Variant(static_cast<std::int32_t>(cell.integer));
            return Variant(static_cast<double>(cell.integer));
        case JetCell::Kind::Real:
            return Variant(cell.real);
        case JetCell::Kind::Decimal: {
            double v = 0;
            const char* b = cell.text.data();
            auto res = std::from_chars(b, b + cell.text.size(), v);
            if (res.ec != std::errc()) return Variant(cell.text);
            return Variant(v);
        }
        case JetCell::Kind::DateTime:
        case JetCell::Kind::Text:
        case JetCell::Kind::Binary:
            return Variant(cell.text);
    }
    return Variant::null();
}

class JetRecordset : public Recordset {
  public:
    JetRecordset(std::string path, JetTable table) : path_(std::move(path)) {
        columns_ = std::move(table.columns);
        rows_.reserve(table.rows.size());
        for (auto& row : table.rows) {
            std::vector<Variant> values;
            values.reserve(row.size());
            for (std::size_t i = 0; i < row.size(); ++i)
                values.push_back(toVariant(row[i], columns_[i].type));
            rows_.push_back(std::move(values));
        }
        name_ = table.name;
    }

    bool IsEOF() const override { return closed_ || pos_ >= rows_.size(); }

    Variant Field(const std::string& column) const override {
        requireRow();
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (equalsIgnoreCase(columns_[i].name, column)) return rows_[pos_][i];
        throw dbError("column '" + column + "' not found in table '" + name_ + "' of " +
                      quoted(path_));
    }

    BookmarkData GetBookmark() const override {
        requireRow();
        auto ordinal = static_cast<std::uint32_t>(pos_ + 1);
        BookmarkData b(4);
        for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = (ordinal >> (8 * i)) & 0xff;
        return b;
    }

    void MoveNext() override {
        requireRow();
        ++pos_;
    }

    void MoveTo(const BookmarkData& bookmark) override {
        requireOpen();
        if (bookmark.size() != 4)
            throw dbError("no bookmark of table '" + name_ + "' of " + quoted(path_));
        std::uint32_t ordinal = 0;
        for (int i = 0; i < 4; ++i)
            ordinal |= static_cast<std::uint32_t>(bookmark[static_cast<std::size_t>(i)]) << (8 * i);
        if (ordinal == 0 || ordinal > rows_.size()) {
            throw VbError(kRowGone,
                          "row " + std::to_string(ordinal) + " not found in table '" + name_ +
                              "' of " + quoted(path_),
                          "Jet");
        }
        pos_ = ordinal - 1;
    }

    void Edit() override { throw jetReadOnlyError(path_); }
    void SetField(const std::string&, const Variant&) override { throw jetReadOnlyError(path_); }
    void Update() override { throw jetReadOnlyError(path_); }
    void Close() override { closed_ = true; }

  private:
    void requireOpen() const {
        if (closed_) throw dbError("record set of " + quoted(path_) + " is closed");
    }
    void requireRow() const {
        requireOpen();
        if (pos_ >= rows_.size())
            throw dbError("no current record in table '" + name_ + "' of " + quoted(path_));
    }

    std::string path_;
    std::string name_;
    std::vector<JetColumn> columns_;
    std::vector<std::vector<Variant>> rows_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

// "SELECT <T>.* FROM <T>" with either name in brackets or not, keywords in
// any letter case, an optional ';'; anything else is no query of ours.
bool parseSelectAll(const std::string& query, std::string& table) {
    std::size_t i = 0;
    auto space = [&] {
        std::size_t from = i;
        while (i < query.size() && g_ascii_isspace(query[i])) ++i;
        return i > from;
    };
    auto keyword = [&](const char* word) {
        std::size_t n = std::strlen(word);
        if (query.size() - i < n || g_ascii_strncasecmp(query.c_str() + i, word, n) != 0)
            return false;
        i += n;
        return true;
    };
    auto name = [&](std::string& out) {
        if (i < query.size() && query[i] == '[') {
            std::size_t end = query.find(']', i + 1);
            if (end == std::string::npos || end == i + 1) return false;
            out = query.substr(i + 1, end - i - 1);
            i = end + 1;
            return true;
        }
        std::size_t from = i;
        while (i < query.size() && !g_ascii_isspace(query[i]) &&
               std::strchr(".[];", query[i]) == nullptr)
            ++i;
        out = query.substr(from, i - from);
        return !out.empty();
    };
    std::string first;
    space();
    if (!keyword("SELECT") || !space() || !name(first) || !keyword(".*") || !space() ||
        !keyword("FROM") || !space() || !name(table))
        return false;
    space();
    if (i < query.size() && query[i] == ';') ++i;
    space();
    return i == query.size() && equalsIgnoreCase(first, table);
}

class JetDatabase : public Database {
  public:
    JetDatabase(std::string path, std::vector<std::string> tables)
        : path_(std::move(path)), tables_(std::move(tables)) {}

    std::unique_ptr<Recordset> OpenRecordset(const std::string& query) override {
        if (closed_) throw dbError("database " + quoted(path_) + " is closed");
        std::string wanted;
        if (!parseSelectAll(query, wanted)) {
            throw dbError("query not supported on the legacy (Jet) database " + quoted(path_) +
                          ": " + query);
        }
        auto it = std::find_if(tables_.begin(), tables_.end(),
                               [&](const std::string& t) { return equalsIgnoreCase(t, wanted); });
        if (it == tables_.end())
            throw dbError("table '" + wanted + "' not found in " + quoted(path_));
        return std::make_unique<JetRecordset>(path_, readJetTable(path_, *it));
    }

    void BeginTrans() override { throw jetReadOnlyError(path_); }
    void CommitTrans() override { throw jetReadOnlyError(path_); }
    // Nothing can have changed, so there is nothing to undo.
    void Rollback() override {}
    void Close() override { closed_ = true; }

  private:
    std::string path_;
    std::vector<std::string> tables_;
    bool closed_ = false;
};

}  // namespace

JetFormat detectJetFormat(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 0x15> head{};
    if (!in.read(head.data(), head.size())) return JetFormat::None;
    const std::string magic(head.data() + 4, 16);
    const auto version = static_cast<unsigned char>(head[0x14]);
    if (magic == std::string("Standard ACE DB\0", 16)) return JetFormat::Ace;
    if (magic != std::string("Standard Jet DB\0", 16)) return JetFormat::None;
    if (version == 0) return JetFormat::Jet3;
    if (version == 1) return JetFormat::Jet4;
    return JetFormat::JetUnknown;
}

bool isJetFile(const std::string& path) {
    JetFormat f = detectJetFormat(path);
    return f == JetFormat::Jet3 || f == JetFormat::Jet4;
}

std::string jetRefusal(JetFormat format, const std::string& path) {
    switch (format) {
        case JetFormat::Jet3:
        case JetFormat::Jet4:
            return {};
        case JetFormat::None:
            return quoted(path) + " is no Jet database (.mdb of Access 97 to 2003)";
        case JetFormat::Ace:
            return quoted(path) +
                   " is an Access 2007 or later (ACE) database, which is not supported: save it "
                   "in Access as an Access 2000-2003 .mdb file first";
        case JetFormat::JetUnknown:
            return quoted(path) + " is a Jet database of an unknown version";
    }
    return {};
}

std::unique_ptr<Database> openJetDatabase(const std::string& path) {
    return std::make_unique<JetDatabase>(path, listJetTables(path));
}

std::vector<std::string> listJetTables(const std::string& path) {
    checkOpenable(path);
    std::string payload = runIsolated(path, [&] {
        MdbOpen holder;
        MdbHandle* mdb = openMdb(holder, path);
        Writer w;
        auto tables = userTables(mdb);
        w.u32(static_cast<std::uint32_t>(tables.size()));
        for (MdbCatalogEntry* e : tables) w.str(e->object_name);
        return w.out;
    });
    Reader r(payload);
    std::vector<std::string> names(r.u32());
    for (auto& n : names) n = r.str();
    return names;
}

JetTable readJetTable(const std::string& path, const std::string& table) {
    checkOpenable(path);
    return parseTable(runIsolated(path, [&] {
        Writer w;
        writeTable(w, path, table);
        return w.out;
    }));
}

std::string jetDateToIso(double days) {
    // Jet's range: 100-01-01 to 9999-12-31.
    if (!std::isfinite(days) || days < -657434.0 || days >= 2958466.0) return {};
    double whole = std::trunc(days);
    auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(days - whole) * 86400.0));
    auto day = static_cast<std::int64_t>(whole);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    std::int64_t z = day - 25569 + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t mo = mp < 10 ? mp + 3 : mp - 9;
    if (mo <= 2) ++y;
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(y),
                  static_cast<int>(mo), static_cast<int>(d), static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return out;
}

VbError jetReadOnlyError(const std::string& path) {
    return dbError(quoted(path) +
                   " is a legacy (Jet) database, read-only here: convert it with "
                   "mirovandel-import-mdb");
}

}  // namespace mirovandel
