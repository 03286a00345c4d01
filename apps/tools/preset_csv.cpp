#include "preset_csv.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <vector>

#include "adapters/postgresql_database.hpp"
#include "adapters/postgresql_schema.hpp"
#include "adapters/quoted_text.hpp"
#include "adapters/sqlite_handle.hpp"
#include "host/contract.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/postgresql_history.hpp"

namespace mirovandel::tools {
namespace {

using contract::kPresetTable;
constexpr const char* kTable = kPresetTable;
constexpr const char* kBom = "\xEF\xBB\xBF";

// SQLite's column affinity from the declared type.
enum class Affinity { Integer, Text, Blob, Real, Numeric };

Affinity affinityOf(std::string type) {
    for (char& c : type)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    auto has = [&](const char* s) { return type.find(s) != std::string::npos; };
    if (has("INT")) return Affinity::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::Text;
    if (type.empty() || has("BLOB")) return Affinity::Blob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::Real;
    return Affinity::Numeric;
}

struct Column {
    std::string name;
    Affinity affinity = Affinity::Blob;
    bool rowidAlias = false;  // INTEGER PRIMARY KEY: the row's identity
};

struct Cell {
    enum Kind { Null, Int, Real, Text, Blob } kind = Null;
    std::int64_t i = 0;
    double d = 0;
    std::string s;

    bool number() const { return kind == Int || kind == Real; }
    double asDouble() const { return kind == Int ? static_cast<double>(i) : d; }
};

bool sameCell(const Cell& a, const Cell& b) {
    if (a.kind == Cell::Null || b.kind == Cell::Null) return a.kind == b.kind;
    if (a.kind == Cell::Int && b.kind == Cell::Int) return a.i == b.i;
    if (a.number() && b.number()) return a.asDouble() == b.asDouble();
    return a.kind == b.kind && a.s == b.s;
}

std::string shortest(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc{} ? std::string(buf, end) : std::to_string(d);
}

// As a person reads it in a message.
std::string shown(const Cell& c) {
    switch (c.kind) {
        case Cell::Null:
            return "(empty)";
        case Cell::Int:
            return std::to_string(c.i);
        case Cell::Real:
            return shortest(c.d);
        default:
            return "'" + c.s + "'";
    }
}

// Failures read "<what> (file '<path>'): <SQLite's message>".
constexpr sqlite::ErrorStyle kStyle{kDatabaseError, true, "file", "mirovandel-presets"};

sqlite::Connection openDatabase(const std::string& file, bool write) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error("No database file '" + file + "'");
    return sqlite::Connection(file, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, kStyle);
}

struct Db {
    explicit Db(const std::string& file, bool write)
        : path(file), connection(openDatabase(file, write)), db(connection.get()) {}

    [[noreturn]] void fail(const std::string& what) const {
        connection.fail(sqlite3_extended_errcode(db), what);
    }
    sqlite::Statement prepare(const std::string& sql) const {
        return connection.prepare(sql, "Cannot read table " + std::string(kTable));
    }
    void exec(const char* sql, const std::string& what) const { connection.exec(sql, what); }

    std::string path;
    sqlite::Connection connection;
    sqlite3* db = nullptr;
};

struct Table {
    std::vector<Column> columns;
    std::string rowid = "rowid";
    struct Row {
        std::int64_t rowid;
        std::vector<Cell> cells;
    };
    std::vector<Row> rows;

    int index(const char* name) const {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (sqlite3_stricmp(columns[i].name.c_str(), name) == 0) return static_cast<int>(i);
        return -1;
    }
};

Table readTable(const Db& d, const std::optional<std::string>& machine) {
    Table t;
    {
        sqlite::Statement st = d.prepare("SELECT name, type, pk FROM pragma_table_info('" +
                                         std::string(kTable) + "')");
        int pks = 0;
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            Column c;
            c.name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
            const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
            c.affinity = affinityOf(type ? type : "");
            const int pk = sqlite3_column_int(st.get(), 2);
            pks += pk > 0;
            c.rowidAlias = pk == 1 && type != nullptr && sqlite3_stricmp(type, "INTEGER") == 0;
            t.columns.push_back(std::move(c));
        }
        if (pks != 1)
            for (auto& c : t.columns) c.rowidAlias = false;
    }
    if (t.columns.empty())
        throw std::runtime_error("No table " + std::string(kTable) + " in '" + d.path + "'");
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        if (t.index(alias) < 0) {
            t.rowid = alias;
            break;
        }
    }
    std::string sql = "SELECT " + t.rowid + ", * FROM " + quoteIdentifier(kTable);
    const int type = t.index(contract::kMachineType);
    if (machine && type >= 0)
        sql +=
            " WHERE " + quoteIdentifier(t.columns[static_cast<std::size_t>(type)].name) + " = ?1";
    sql += " ORDER BY " + t.rowid;
    sqlite::Statement st = d.prepare(sql);
    if (machine && type >= 0)
        sqlite3_bind_text(st.get(), 1, machine->c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        Table::Row r{sqlite3_column_int64(st.get(), 0), {}};
        for (int i = 1; i <= static_cast<int>(t.columns.size()); ++i) {
            Cell c;
            switch (sqlite3_column_type(st.get(), i)) {
                case SQLITE_INTEGER:
                    c.kind = Cell::Int;
                    c.i = sqlite3_column_int64(st.get(), i);
                    break;
                case SQLITE_FLOAT:
                    c.kind = Cell::Real;
                    c.d = sqlite3_column_double(st.get(), i);
                    break;
                case SQLITE_TEXT:
                    c.kind = Cell::Text;
                    c.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i)),
                               static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i)));
                    break;
                case SQLITE_BLOB:
                    c.kind = Cell::Blob;
                    break;
                default:
                    break;
            }
            r.cells.push_back(std::move(c));
        }
        t.rows.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) d.fail("Cannot read table " + std::string(kTable));
    return t;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// ---- reading CSV ----

using Field = CsvField;
using Record = CsvRecord;

// Length of the valid UTF-8 prefix of s (no overlong forms, no surrogates).
std::size_t validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (i + n >= s.size()) return i;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return i;
        }
        i += n + 1;
    }
    return i;
}

std::vector<Record> parseCsv(const std::string& in) {
    std::size_t i = 0;
    if (in.rfind(kBom, 0) == 0) i = 3;
    if (in.size() >= 2 &&
        ((in[0] == '\xFF' && in[1] == '\xFE') || (in[0] == '\xFE' && in[1] == '\xFF')))
        throw CsvError(1, 1, "the file is UTF-16; save it as CSV in UTF-8");
    std::vector<Record> out;
    int line = 1;
    while (i < in.size()) {
        Record r;
        r.line = line;
        for (;;) {
            Field f;
            f.line = line;
            const int col = static_cast<int>(r.fields.size()) + 1;
            if (in.compare(i, 3, kBom) == 0)
                throw CsvError(line, col,
                               "a byte-order mark inside the file (were two files joined?)");
            if (i < in.size() && in[i] == '"') {
                f.quoted = true;
                const int startLine = line;
                ++i;
                for (;;) {
                    if (i >= in.size())
                        throw CsvError(startLine, col, "the quoted field is not closed");
                    if (in[i] == '"') {
                        if (i + 1 < in.size() && in[i + 1] == '"') {
                            f.text += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (in[i] == '\n') ++line;
                    f.text += in[i++];
                }
                if (i < in.size() && in[i] != ',' && in[i] != '\r' && in[i] != '\n')
                    throw CsvError(line, col, "text after the closing quote of the field");
            } else {
                while (i < in.size() && in[i] != ',' && in[i] != '\r' && in[i] != '\n') {
                    if (in[i] == '"')
                        throw CsvError(line, col,
                                       "a quote inside an unquoted field (quote the whole field "
                                       "and double the quote)");
                    f.text += in[i++];
                }
            }
            const std::size_t good = validUtf8(f.text);
            if (good != f.text.size()) throw CsvError(f.line, col, "the field is not UTF-8 text");
            r.fields.push_back(std::move(f));
            if (i >= in.size()) break;
            if (in[i] == ',') {
                ++i;
                continue;
            }
            if (in[i] == '\r') {
                if (i + 1 >= in.size() || in[i + 1] != '\n')
                    throw CsvError(line, col, "a carriage return without a line feed");
                ++i;
            }
            ++i;  // the line feed
            ++line;
            break;
        }
        out.push_back(std::move(r));
    }
    return out;
}

bool wholeNumber(const std::string& s, std::int64_t& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}
bool anyNumber(const std::string& s, double& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty() && std::isfinite(v);
}

Cell parseCell(const Field& f, const Column& c, int col) {
    Cell cell;
    const bool empty = f.text.empty();
    if (empty && (!f.quoted || c.affinity != Affinity::Text)) return cell;
    std::int64_t i = 0;
    double d = 0;
    auto number = [&]() {
        if (wholeNumber(f.text, i)) {
            cell.kind = Cell::Int;
            cell.i = i;
        } else if (anyNumber(f.text, d)) {
            cell.kind = Cell::Real;
            cell.d = d;
        } else {
            return false;
        }
        return true;
    };
    switch (c.affinity) {
        case Affinity::Text:
            cell.kind = Cell::Text;
            cell.s = f.text;
            return cell;
        case Affinity::Blob:
            if (f.quoted || !number()) {
                cell.kind = Cell::Text;
                cell.s = f.text;
            }
            return cell;
        case Affinity::Real:
            if (!anyNumber(f.text, d)) break;
            cell.kind = Cell::Real;
            cell.d = d;
            return cell;
        case Affinity::Integer:
        case Affinity::Numeric:
            if (!number()) break;
            return cell;
    }
    throw CsvError(f.line, col, "text in the number column " + c.name + ": '" + f.text + "'");
}

// ---- the plan ----

struct Planned {
    ImportPlan plan;
    struct Write {
        std::optional<std::int64_t> rowid;  // none: a new row
        std::vector<std::pair<int, Cell>> cells;
        HistoryEntry entry;
    };
    std::vector<Write> writes;
};

// What identifies a definition: machine type, variable and bit, compared
// field by field. A joined text would make ("A1 x", "y") and ("A1", "x y")
// the same record.
using Key = std::tuple<std::string, std::string, std::int64_t>;

Key keyOf(const Cell& type, const Cell& var, std::int64_t bit) {
    return {type.kind == Cell::Text ? type.s : shown(type),
            var.kind == Cell::Text ? var.s : shown(var), bit};
}

// The key as the reports show it.
std::string keyText(const Key& k) {
    return "'" + std::get<0>(k) + "' '" + std::get<1>(k) + "' bit " +
           std::to_string(std::get<2>(k));
}

// where: the file or server, for messages.
Planned plan(const Table& t, const std::string& where, const std::string& csv) {
    const std::vector<Record> records = parseCsv(csv);
    if (records.empty()) throw CsvError(1, 0, "the file is empty; it needs the header line");

    // The header: every column of the table, in its order.
    const Record& header = records[0];
    for (std::size_t k = 0; k < std::max(header.fields.size(), t.columns.size()); ++k) {
        const int col = static_cast<int>(k) + 1;
        if (k >= header.fields.size())
            throw CsvError(1, col, "the header lacks column '" + t.columns[k].name + "'");
        if (k >= t.columns.size())
            throw CsvError(1, col, "the table has no column '" + header.fields[k].text + "'");
        if (header.fields[k].text != t.columns[k].name)
            throw CsvError(1, col,
                           "expected column '" + t.columns[k].name + "', found '" +
                               header.fields[k].text + "'");
    }
    auto need = [&](const char* name) {
        const int i = t.index(name);
        if (i < 0)
            throw std::runtime_error("Table " + std::string(kTable) + " in " + where +
                                     " has no column " + name);
        return static_cast<std::size_t>(i);
    };
    const std::size_t cType = need(contract::kMachineType), cVar = need(contract::kVarName),
                      cBit = need(contract::kOffsetOrBitNo), cAbsMin = need(contract::kAbsMin),
                      cAbsMax = need(contract::kAbsMax), cMin = need(contract::kMin),
                      cMax = need(contract::kMax), cPass = need(contract::kPass);

    // The table's rows by key; a key held by several rows cannot be matched.
    std::map<Key, std::vector<std::size_t>> byKey;
    std::map<std::int64_t, std::size_t> byRowid;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const auto& cells = t.rows[r].cells;
        byRowid[t.rows[r].rowid] = r;
        if (cells[cType].kind == Cell::Null || cells[cVar].kind == Cell::Null ||
            !cells[cBit].number())
            continue;
        byKey[keyOf(cells[cType], cells[cVar],
                    static_cast<std::int64_t>(std::llround(cells[cBit].asDouble())))]
            .push_back(r);
    }

    Planned p;
    std::map<Key, int> seen;  // key -> line in the file
    for (std::size_t n = 1; n < records.size(); ++n) {
        const Record& rec = records[n];
        if (rec.fields.size() != t.columns.size())
            throw CsvError(rec.line, 0,
                           std::to_string(rec.fields.size()) + " fields, the header has " +
                               std::to_string(t.columns.size()));
        std::vector<Cell> cells;
        for (std::size_t k = 0; k < t.columns.size(); ++k)
            cells.push_back(parseCell(rec.fields[k], t.columns[k], static_cast<int>(k) + 1));
        auto at = [&](std::size_t k) { return rec.fields[k].line; };
        auto colOf = [](std::size_t k) { return static_cast<int>(k) + 1; };
        for (std::size_t k : {cType, cVar, cBit, cAbsMin, cAbsMax, cMin, cMax, cPass})
            if (cells[k].kind == Cell::Null)
                throw CsvError(at(k), colOf(k), t.columns[k].name + " must not be empty");
        for (std::size_t k : {cType, cVar})
            if (cells[k].kind != Cell::Text)
                throw CsvError(at(k), colOf(k), t.columns[k].name + " must be a text");
        for (std::size_t k : {cAbsMin, cAbsMax, cMin, cMax})
            if (!cells[k].number())
                throw CsvError(at(k), colOf(k), t.columns[k].name + " must be a number");
        for (std::size_t k : {cBit, cPass}) {
            const Cell& c = cells[k];
            const bool whole =
                c.kind == Cell::Int || (c.kind == Cell::Real && std::floor(c.d) == c.d);
            if (!whole || c.asDouble() < -32768 || c.asDouble() > 32767)
                throw CsvError(at(k), colOf(k),
                               t.columns[k].name +
                                   " must be a whole number from -32768 to 32767, not " +
                                   rec.fields[k].text);
        }
        const double absMin = cells[cAbsMin].asDouble(), absMax = cells[cAbsMax].asDouble(),
                     mn = cells[cMin].asDouble(), mx = cells[cMax].asDouble();
        if (mn < absMin)
            throw CsvError(at(cMin), colOf(cMin),
                           "Min " + shortest(mn) + " is below abs_min " + shortest(absMin));
        if (mn > mx)
            throw CsvError(at(cMin), colOf(cMin),
                           "Min " + shortest(mn) + " is above Max " + shortest(mx));
        if (mx > absMax)
            throw CsvError(at(cMax), colOf(cMax),
                           "Max " + shortest(mx) + " is above abs_max " + shortest(absMax));
        const auto bit = static_cast<std::int64_t>(cells[cBit].asDouble());
        const Key id = keyOf(cells[cType], cells[cVar], bit);
        const std::string key = keyText(id);
        if (auto [it, fresh] = seen.emplace(id, rec.line); !fresh)
            throw CsvError(rec.line, colOf(cBit),
                           "a second record for " + key + " (the first is on line " +
                               std::to_string(it->second) + ")");
        ++p.plan.records;

        ImportChange change;
        change.line = rec.line;
        change.key = key;
        Planned::Write w;
        const auto found = byKey.find(id);
        const Table::Row* row = nullptr;
        if (found != byKey.end()) {
            if (found->second.size() > 1)
                throw CsvError(rec.line, 0,
                               "the database holds " + std::to_string(found->second.size()) +
                                   " rows for " + key + "; only one can be matched");
            row = &t.rows[found->second[0]];
            w.rowid = row->rowid;
        }
        change.added = row == nullptr;
        for (std::size_t k = 0; k < t.columns.size(); ++k) {
            const Column& c = t.columns[k];
            if (row != nullptr && sameCell(row->cells[k], cells[k])) continue;
            // A record without an id (from a file of no row identities) keeps the row's.
            if (c.rowidAlias && row != nullptr && cells[k].kind == Cell::Null) continue;
            if (c.rowidAlias) {
                if (row != nullptr)
                    throw CsvError(at(k), colOf(k),
                                   c.name + " is the row's identity and cannot change (" +
                                       shown(row->cells[k]) + " in the database)");
                if (cells[k].kind != Cell::Null &&
                    (cells[k].kind != Cell::Int || byRowid.count(cells[k].i) != 0))
                    throw CsvError(at(k), colOf(k),
                                   c.name + " " + shown(cells[k]) + " is taken or no whole number");
            }
            if (row != nullptr && row->cells[k].kind == Cell::Blob)
                throw CsvError(at(k), colOf(k), c.name + " holds binary data in the database");
            change.columns.push_back(c.name + " " + (row ? shown(row->cells[k]) : "") +
                                     (row ? " -> " : "") + shown(cells[k]));
            w.cells.emplace_back(static_cast<int>(k), cells[k]);
        }
        if (w.cells.empty()) continue;

        HistoryEntry& e = w.entry;
        e.kind = kKindDefinition;
        e.outcome = row ? kSaved : "added";
        e.machineType = cells[cType].s;
        e.variable = cells[cVar].s;
        e.bit = static_cast<std::int32_t>(bit);
        auto number = [&](std::size_t k, const std::vector<Cell>& from) -> std::optional<double> {
            if (!from[k].number()) return std::nullopt;
            return from[k].asDouble();
        };
        if (row) {
            e.oldMin = number(cMin, row->cells);
            e.oldMax = number(cMax, row->cells);
            if (auto v = number(cPass, row->cells)) e.oldPass = static_cast<std::int32_t>(*v);
        }
        e.newMin = mn;
        e.newMax = mx;
        e.newPass = static_cast<std::int32_t>(cells[cPass].asDouble());
        for (const auto& s : change.columns) e.detail += (e.detail.empty() ? "" : "; ") + s;
        p.plan.changes.push_back(std::move(change));
        p.writes.push_back(std::move(w));
    }
    p.plan.rowsNotInFile = static_cast<int>(t.rows.size());
    for (const auto& [key, rows] : byKey)
        if (seen.count(key) != 0) p.plan.rowsNotInFile -= static_cast<int>(rows.size());
    return p;
}

void bindCell(sqlite3_stmt* st, int i, const Cell& c) {
    switch (c.kind) {
        case Cell::Int:
            sqlite3_bind_int64(st, i, c.i);
            break;
        case Cell::Real:
            sqlite3_bind_double(st, i, c.d);
            break;
        case Cell::Text:
            sqlite3_bind_text(st, i, c.s.data(), static_cast<int>(c.s.size()), SQLITE_TRANSIENT);
            break;
        default:
            sqlite3_bind_null(st, i);
    }
}

}  // namespace

std::vector<CsvRecord> parseCsvRecords(const std::string& in) {
    return parseCsv(in);
}
std::string csvQuoted(const std::string& s) {
    return quoted(s);
}

namespace {

std::string csvOf(const Table& t, const std::string& where) {
    std::string out = kBom;
    for (std::size_t k = 0; k < t.columns.size(); ++k)
        out += (k ? "," : "") + quoted(t.columns[k].name);
    out += "\r\n";
    for (const auto& row : t.rows) {
        for (std::size_t k = 0; k < row.cells.size(); ++k) {
            if (k) out += ',';
            const Cell& c = row.cells[k];
            switch (c.kind) {
                case Cell::Null:
                    break;
                case Cell::Int:
                    out += std::to_string(c.i);
                    break;
                case Cell::Real:
                    out += shortest(c.d);
                    break;
                case Cell::Text:
                    out += quoted(c.s);
                    break;
                case Cell::Blob:
                    throw std::runtime_error("Column " + t.columns[k].name +
                                             " of the row with rowid " + std::to_string(row.rowid) +
                                             " in " + where +
                                             " holds binary data, which CSV cannot carry");
            }
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace

std::string exportPresets(const std::string& dbPath, const std::optional<std::string>& machine) {
    Db d(dbPath, false);
    return csvOf(readTable(d, machine), "'" + dbPath + "'");
}

ImportPlan planImport(const std::string& dbPath, const std::string& csv) {
    Db d(dbPath, false);
    return plan(readTable(d, std::nullopt), "'" + d.path + "'", csv).plan;
}

ImportPlan applyImport(const std::string& dbPath, const std::string& csv, ChangeHistory& history,
                       const std::string& program) {
    {
        // An unchanged file does not even take the write lock.
        Db d(dbPath, false);
        Planned p = plan(readTable(d, std::nullopt), "'" + d.path + "'", csv);
        if (p.writes.empty()) return p.plan;
    }
    Db d(dbPath, true);
    try {
        history.attachTo(d.db);
    } catch (const VbError& e) {
        throw std::runtime_error("Nothing was imported: the change history cannot be written: " +
                                 e.description());
    }
    d.exec("BEGIN IMMEDIATE", "Cannot begin the import");
    try {
        Planned p =
            plan(readTable(d, std::nullopt), "'" + d.path + "'", csv);  // again, under the lock
        const Table t = readTable(d, std::nullopt);
        std::vector<HistoryEntry> entries;
        for (auto& w : p.writes) {
            std::string sql;
            if (w.rowid) {
                sql = "UPDATE " + quoteIdentifier(kTable) + " SET ";
                for (std::size_t k = 0; k < w.cells.size(); ++k)
                    sql += (k ? ", " : "") +
                           quoteIdentifier(
                               t.columns[static_cast<std::size_t>(w.cells[k].first)].name) +
                           " = ?" + std::to_string(k + 1);
                sql += " WHERE " + t.rowid + " = ?" + std::to_string(w.cells.size() + 1);
            } else {
                std::string names, values;
                for (std::size_t k = 0; k < w.cells.size(); ++k) {
                    names +=
                        (k ? ", " : "") +
                        quoteIdentifier(t.columns[static_cast<std::size_t>(w.cells[k].first)].name);
                    values += (k ? ", ?" : "?") + std::to_string(k + 1);
                }
                sql = "INSERT INTO " + quoteIdentifier(kTable) + " (" + names + ") VALUES (" +
                      values + ")";
            }
            sqlite::Statement st = d.prepare(sql);
            int i = 1;
            for (const auto& [k, cell] : w.cells) bindCell(st.get(), i++, cell);
            if (w.rowid) sqlite3_bind_int64(st.get(), i, *w.rowid);
            if (sqlite3_step(st.get()) != SQLITE_DONE) d.fail("Cannot write the import");
            HistoryEntry e = w.entry;
            e.time = historyTimeNow();
            e.program = program;
            entries.push_back(std::move(e));
        }
        for (auto& e : entries) {
            e.host = historyHostName();
            e.osUser = historyOsUser();
        }
        ChangeHistory::insertWithin(d.db, history.path(), entries);
        // A page change selects the definitions of one machine type by this index.
        const std::string index =
            "CREATE INDEX IF NOT EXISTS " + quoteIdentifier(std::string(kTable) + "_machine_type") +
            " ON " + quoteIdentifier(kTable) + " (" +
            quoteIdentifier(t.columns[static_cast<std::size_t>(t.index("machine_type"))].name) +
            ")";
        d.exec(index.c_str(), "Cannot index the import");
        d.exec("COMMIT", "Cannot commit the import");
        return p.plan;
    } catch (...) {
        sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

namespace {

// The plant table on a server, read as the file's table is.
Table readTablePg(PgSession& s, const std::string& schema,
                  const std::optional<std::string>& machine) {
    const PgParam names[] = {schema};
    const PgRows cols = s.run(
        "SELECT a.attname, a.atttypid::bigint, a.attidentity IN ('a', 'd') AND a.atttypid = 20 "
        "AND EXISTS (SELECT 1 FROM pg_catalog.pg_index i WHERE i.indrelid = a.attrelid AND "
        "i.indisprimary AND i.indnatts = 1 AND i.indkey[0] = a.attnum) FROM "
        "pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN "
        "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
        "c.relname = 'preset_defs' AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        names, "Cannot read the columns of the preset table");
    Table t;
    std::string select;
    int identities = 0;
    for (int r = 0; r < cols.rows(); ++r) {
        Column c;
        c.name = cols.text(r, 0);
        switch (std::strtoul(cols.text(r, 1), nullptr, 10)) {
            case 20:
            case 21:
            case 23:
                c.affinity = Affinity::Integer;
                break;
            case 25:
            case 1042:
            case 1043:
                c.affinity = Affinity::Text;
                break;
            case 700:
            case 701:
            case 1700:
                c.affinity = Affinity::Real;
                break;
            default:
                c.affinity = Affinity::Numeric;
        }
        c.rowidAlias = cols.text(r, 2)[0] == 't';
        if (c.rowidAlias) {
            ++identities;
            t.rowid = pgQuoteIdentifier(c.name);
        }
        select += (select.empty() ? "" : ", ") + pgQuoteIdentifier(c.name);
        t.columns.push_back(std::move(c));
    }
    if (t.columns.empty())
        throw std::runtime_error("No table " + schema + ".preset_defs (" + s.server() +
                                 "); mirovandel-presets init --database URI creates it");
    if (identities != 1)
        throw std::runtime_error("Table " + schema + ".preset_defs (" + s.server() +
                                 ") has no bigint identity primary key; add one: ALTER TABLE " +
                                 pgQuoteIdentifier(schema) +
                                 ".preset_defs ADD COLUMN id bigint GENERATED ALWAYS AS "
                                 "IDENTITY PRIMARY KEY");
    std::string sql =
        "SELECT " + t.rowid + ", " + select + " FROM " + pgQuoteIdentifier(schema) + ".preset_defs";
    std::vector<PgParam> params;
    if (machine && t.index("machine_type") >= 0) {
        sql += " WHERE machine_type = $1";
        params.push_back(*machine);
    }
    sql += " ORDER BY " + t.rowid;
    const PgRows rows = s.run(sql, params, "Cannot read the preset table");
    for (int r = 0; r < rows.rows(); ++r) {
        Table::Row row{std::strtoll(rows.text(r, 0), nullptr, 10), {}};
        for (std::size_t k = 0; k < t.columns.size(); ++k) {
            const int i = static_cast<int>(k) + 1;
            Cell c;
            if (!rows.isNull(r, i)) {
                const char* v = rows.text(r, i);
                switch (t.columns[k].affinity) {
                    case Affinity::Integer:
                        c.kind = Cell::Int;
                        c.i = std::strtoll(v, nullptr, 10);
                        break;
                    case Affinity::Real:
                        c.kind = Cell::Real;
                        c.d = std::strtod(v, nullptr);
                        break;
                    default:
                        c.kind = Cell::Text;
                        c.s.assign(v, static_cast<std::size_t>(rows.length(r, i)));
                }
            }
            row.cells.push_back(std::move(c));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

PgParam paramOf(const Cell& c) {
    switch (c.kind) {
        case Cell::Int:
            return std::to_string(c.i);
        case Cell::Real:
            if (std::isnan(c.d)) return std::string("NaN");
            if (std::isinf(c.d)) return std::string(c.d > 0 ? "Infinity" : "-Infinity");
            return shortest(c.d);
        case Cell::Text:
            return c.s;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string exportPresetsFor(const std::string& dbPath, const PlantDatabase& db) {
    PgSession s(db.uri, db.timeoutMs);
    Table to = readTablePg(s, db.schema, std::nullopt);
    to.rows.clear();
    Db d(dbPath, false);
    const Table from = readTable(d, std::nullopt);
    // Each of the plant table's columns from the file's column of that name;
    // the row identity is the server's to give.
    std::vector<int> source;
    for (const auto& c : to.columns)
        source.push_back(c.rowidAlias ? -1 : from.index(c.name.c_str()));
    for (const auto& row : from.rows) {
        Table::Row r{row.rowid, {}};
        for (int k : source)
            r.cells.push_back(k < 0 ? Cell{} : row.cells[static_cast<std::size_t>(k)]);
        to.rows.push_back(std::move(r));
    }
    return csvOf(to, "'" + dbPath + "'");
}

void initPlantDatabase(const PlantDatabase& db) {
    PgSession s(db.uri, db.timeoutMs);
    createPlantSchema(s, db.schema);
}

namespace {

constexpr const char* kRolesSql =
#include "roles_sql.inc"
    ;

// The file's statements: split at each ';' outside a $$ body, comments gone.
std::vector<std::string> statementsOf(const std::string& sql) {
    std::vector<std::string> out;
    std::string current;
    bool inBody = false;
    std::istringstream lines(sql);
    for (std::string line; std::getline(lines, line);) {
        if (!inBody && line.rfind("--", 0) == 0) continue;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 2, "$$") == 0) {
                inBody = !inBody;
                current += "$$";
                ++i;
            } else if (line[i] == ';' && !inBody) {
                if (current.find_first_not_of(" \n") != std::string::npos) out.push_back(current);
                current.clear();
            } else {
                current += line[i];
            }
        }
        current += '\n';
    }
    return out;
}

}  // namespace

void grantPlantRoles(const PlantDatabase& db) {
    PgSession s(db.uri, db.timeoutMs);
    const std::vector<PgParam> schema{db.schema};
    s.run("SELECT pg_catalog.set_config('search_path', $1, false)", schema,
          "Cannot choose the schema");
    for (const std::string& statement : statementsOf(kRolesSql))
        s.run(statement, {}, "Cannot grant the roles");
}

std::string exportPresets(const PlantDatabase& db, const std::optional<std::string>& machine) {
    PgSession s(db.uri, db.timeoutMs);
    return csvOf(readTablePg(s, db.schema, machine), s.server());
}

ImportPlan planImport(const PlantDatabase& db, const std::string& csv) {
    PgSession s(db.uri, db.timeoutMs);
    return plan(readTablePg(s, db.schema, std::nullopt), s.server(), csv).plan;
}

ImportPlan applyImport(const PlantDatabase& db, const std::string& csv,
                       const std::string& program) {
    PgSession s(db.uri, db.timeoutMs);
    {
        // An unchanged table takes no lock and writes nothing.
        Planned p = plan(readTablePg(s, db.schema, std::nullopt), s.server(), csv);
        if (p.writes.empty()) return p.plan;
    }
    const std::string table = pgQuoteIdentifier(db.schema) + ".preset_defs";
    s.begin();
    try {
        // Panels may save limits meanwhile, but no second import plans on
        // the same rows: the plan is made again under the lock.
        s.run("LOCK TABLE " + table + " IN SHARE ROW EXCLUSIVE MODE", {}, "Cannot lock the table");
        const Table t = readTablePg(s, db.schema, std::nullopt);
        Planned p = plan(t, s.server(), csv);
        std::vector<HistoryEntry> entries;
        bool identityGiven = false;
        for (auto& w : p.writes) {
            std::string sql;
            std::vector<PgParam> params;
            if (w.rowid) {
                sql = "UPDATE " + table + " SET ";
                for (std::size_t k = 0; k < w.cells.size(); ++k) {
                    params.push_back(paramOf(w.cells[k].second));
                    sql += (k ? ", " : "") +
                           pgQuoteIdentifier(
                               t.columns[static_cast<std::size_t>(w.cells[k].first)].name) +
                           " = $" + std::to_string(params.size());
                }
                params.push_back(std::to_string(*w.rowid));
                sql += " WHERE " + t.rowid + " = $" + std::to_string(params.size());
            } else {
                std::string names, values;
                for (const auto& [k, cell] : w.cells) {
                    if (cell.kind == Cell::Null) continue;
                    const Column& c = t.columns[static_cast<std::size_t>(k)];
                    identityGiven = identityGiven || c.rowidAlias;
                    params.push_back(paramOf(cell));
                    names += (names.empty() ? "" : ", ") + pgQuoteIdentifier(c.name);
                    values += (values.empty() ? "$" : ", $") + std::to_string(params.size());
                }
                // A row copied from a file keeps its id, so bookmarks and
                // the history keep pointing at it.
                sql = "INSERT INTO " + table + " (" + names + ") OVERRIDING SYSTEM VALUE VALUES (" +
                      values + ")";
            }
            s.run(sql, params, "Cannot write the import");
            HistoryEntry e = w.entry;
            e.time = historyTimeNow();
            e.program = program;
            e.host = historyHostName();
            e.osUser = historyOsUser();
            entries.push_back(std::move(e));
        }
        if (identityGiven)
            s.run("SELECT setval(pg_get_serial_sequence($1, $2), (SELECT max(" + t.rowid +
                      ") FROM " + table + "))",
                  std::vector<PgParam>{table, t.rowid.substr(1, t.rowid.size() - 2)},
                  "Cannot move the identity past the ids copied");
        PostgresHistoryStore::insertWithin(s, db.schema, entries);
        s.commit();
        return p.plan;
    } catch (...) {
        s.rollback();
        throw;
    }
}

}  // namespace mirovandel::tools
