/*
 * Turns a Jet file into an answer payload by driving libmdb: either the names of the user tables
 * or one whole table. Both entry points open the file through openMdb, which also checks that the
 * catalogue is complete, and then choose from userTables. A table's name and columns go straight
 * to the output writer, while its cells collect in a second one, because the row count that
 * precedes them is known only after the scan. A failed check throws before a payload is returned,
 * so the caller gets a complete table or none.
 */
#include "adapters/jet_reader.hpp"

#include <mdbtools.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adapters/jet_protocol.hpp"
#include "adapters/select_all_query.hpp"

namespace mirovandel::jetreader {
namespace {

// As large as mdb-export's, so texts and memos come out as it prints them.
constexpr std::size_t kBindSize = 200000;

// Owns the libmdb handle for one call. Catalogue entries and table definitions hang on that
// handle, so declare this before them: locals are destroyed in reverse order.
struct MdbOpen {
    MdbHandle* mdb = nullptr;
    ~MdbOpen() {
        if (mdb) mdb_close(mdb);
    }
};

void checkCatalogue(MdbHandle* mdb, const std::string& path);

// The handle goes into the caller's holder before anything can throw, so a failure further down
// still closes the file. The pointer returned is the same one and stays the holder's.
MdbHandle* openMdb(MdbOpen& holder, const std::string& path) {
    holder.mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!holder.mdb) throw jetError("cannot open " + jetQuoted(path) + " as a Jet database");
    // Tied to the buffers writeTable binds: libmdb formats values up to this size into them, so
    // they must never be smaller.
    mdb_set_bind_size(holder.mdb, kBindSize);
    mdb_set_boolean_fmt_numbers(holder.mdb);
    // A null catalogue counts as a failure here because the loops over it index it without another
    // test.
    if (!mdb_read_catalog(holder.mdb, MDB_TABLE) || !holder.mdb->catalog)
        throw jetError(jetQuoted(path) + " is damaged: its catalogue cannot be read");
    checkCatalogue(holder.mdb, path);
    return holder.mdb;
}

// The catalogue is itself a table; a short read of it loses tables silently.
void checkCatalogue(MdbHandle* mdb, const std::string& path) {
    // The catalogue table is listed in itself; that entry leads to the declared row count which
    // the scan below is held against.
    MdbCatalogEntry* objects = nullptr;
    for (guint i = 0; i < mdb->catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry && entry->object_type == MDB_TABLE &&
            g_ascii_strcasecmp(entry->object_name, "MSysObjects") == 0)
            objects = entry;
    }
    const std::string damaged = jetQuoted(path) + " is damaged: its catalogue ";
    if (!objects) throw jetError(damaged + "has no entry for itself");
    MdbTableDef* table = mdb_read_table(objects);
    if (!table) throw jetError(damaged + "cannot be read");
    if (!mdb_read_columns(table)) {
        // No holder owns this definition, so each exit from here on has to free it by hand.
        mdb_free_tabledef(table);
        throw jetError(damaged + "cannot be read");
    }
    unsigned rows = 0;
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) ++rows;
    // Copied out first, since the definition is gone after the next line.
    unsigned declared = table->num_rows;
    mdb_free_tabledef(table);
    // With 40 objects declared and 25 fetched, the file is refused instead of being listed with 15
    // objects missing.
    if (rows != declared) {
        throw jetError(damaged + "declares " + std::to_string(declared) + " objects, of which " +
                       std::to_string(rows) + " can be read");
    }
}

// The entries still belong to the handle's catalogue: use them only while the file is open, and do
// not free them.
std::vector<MdbCatalogEntry*> userTables(MdbHandle* mdb) {
    std::vector<MdbCatalogEntry*> result;
    for (guint i = 0; i < mdb->catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry && entry->object_type == MDB_TABLE && mdb_is_user_table(entry))
            result.push_back(entry);
    }
    return result;
}

// A code without a case is no error: it becomes Unknown, and writeTable sends such cells as the
// text libmdb formats.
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
    // Plain widening is the fallback: from_chars leaves d alone when it cannot parse, so a value
    // comes back either way.
    double d = f;
    if (res.ec == std::errc()) std::from_chars(buf, res.ptr, d);
    return d;
}

// Frees the definition on each way out of writeTable, the throws in the row loop included.
// Declared after MdbOpen there, so it is released while the file is still open.
struct TableDefHolder {
    MdbTableDef* table = nullptr;
    ~TableDefHolder() {
        if (table) mdb_free_tabledef(table);
    }
};

// Binds one text buffer per column, then lets each mdb_fetch_row refill them. A cell's value comes
// from its buffer, or from the raw page where the formatted text would lose something. After a
// throw w is partly filled and must be discarded.
void writeTable(jetwire::Writer& w, const std::string& path, const std::string& wanted) {
    MdbOpen holder;
    MdbHandle* mdb = openMdb(holder, path);
    MdbCatalogEntry* entry = nullptr;
    // There is no break, so of two names that differ only in letter case the later catalogue entry
    // wins.
    for (MdbCatalogEntry* e : userTables(mdb))
        if (sameNameIgnoringCase(e->object_name, wanted)) entry = e;
    if (!entry) throw jetError("table '" + wanted + "' not found in " + jetQuoted(path));
    const std::string where =
        "table '" + std::string(entry->object_name) + "' of " + jetQuoted(path);

    TableDefHolder def;
    def.table = mdb_read_table(entry);
    if (!def.table) throw jetError(where + " is damaged: its definition cannot be read");
    MdbTableDef* table = def.table;
    // The loops below index the column list up to num_cols, so the two counts have to agree first.
    if (!mdb_read_columns(table) || !table->columns || table->columns->len != table->num_cols)
        throw jetError(where + " is damaged: its columns cannot be read");

    const unsigned n = table->num_cols;
    std::vector<MdbColumn*> cols(n);
    // libmdb keeps raw pointers to these buffers and to lens for the whole scan, so neither vector
    // may be resized after binding. Each column costs 200001 bytes: 50 columns take about 10 MB.
    std::vector<std::vector<char>> bound(n, std::vector<char>(kBindSize + 1));
    std::vector<int> lens(n, 0);
    w.str(entry->object_name);
    w.u32(n);
    for (unsigned i = 0; i < n; ++i) {
        cols[i] = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        if (!cols[i]) throw jetError(where + " is damaged: a column is missing");
        // libmdb numbers bound columns from 1, the column array from 0.
        if (mdb_bind_column(table, static_cast<int>(i + 1), bound[i].data(), &lens[i]) < 0)
            throw jetError(where + ": column '" + cols[i]->name + "' cannot be read");
        w.column({cols[i]->name, jetType(cols[i]->col_type), cols[i]->col_size, cols[i]->col_prec,
                  cols[i]->col_scale});
    }

    jetwire::Writer rows;
    std::uint32_t count = 0;
    const auto pageSize = static_cast<std::size_t>(mdb->fmt->pg_size);
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) {
        ++count;
        for (unsigned i = 0; i < n; ++i) {
            MdbColumn* col = cols[i];
            const std::string colWhere = where + ", column '" + col->name + "'";
            const JetType type = jetType(col->col_type);
            // Comes before the length test because Jet keeps a Boolean in the row's null mask and
            // has no null for it: the cell is 1 or 0.
            if (type == JetType::Boolean) {
                rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Boolean));
                rows.i64(std::strcmp(bound[i].data(), mdb->boolean_true_value) == 0 ? 1 : 0);
                continue;
            }
            // libmdb gives no length for a null field (nor for an empty text).
            if (lens[i] <= 0) {
                // The kind byte stands alone, with no value after it. An empty text arrives as
                // Null too.
                rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Null));
                continue;
            }
            // The field's place in the current page buffer, valid only until the next fetch.
            const auto start = static_cast<std::size_t>(col->cur_value_start);
            const auto len = static_cast<std::size_t>(col->cur_value_len);
            // Must run before a raw read. On a 4096-byte page a Double at 4090 would end at 4098,
            // so the row is refused; so is a field shorter than its type.
            auto fixed = [&](std::size_t size) {
                if (start + size > pageSize || len < size)
                    throw jetError(colWhere + " is damaged in row " + std::to_string(count));
            };
            switch (type) {
                case JetType::Byte:
                case JetType::Integer:
                case JetType::Long:
                case JetType::Complex: {
                    std::int64_t v = 0;
                    const char* text = bound[i].data();
                    auto res = std::from_chars(text, text + std::strlen(text), v);
                    if (res.ec != std::errc()) throw jetError(colWhere + ": no number");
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
                    // An empty string is jetDateToIso's mark for a date outside the range. It
                    // fails the whole table instead of passing as Null.
                    if (iso.empty())
                        throw jetError(colWhere + ": date out of range in row " +
                                       std::to_string(count));
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::DateTime));
                    rows.f64(days);
                    rows.str(iso);
                    break;
                }
                // Sent as libmdb's digits, since a double cannot hold a value such as 0.1 exactly.
                case JetType::Currency:
                case JetType::Numeric:
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Decimal));
                    rows.str(bound[i].data());
                    break;
                case JetType::Binary:
                    if (start + len > pageSize)
                        throw jetError(colWhere + " is damaged in row " + std::to_string(count));
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Binary));
                    // Built from the page with an explicit length: a zero byte inside the value
                    // would end a plain C string early.
                    rows.str(std::string(reinterpret_cast<const char*>(mdb->pg_buf) + start, len));
                    break;
                case JetType::OleObject: {
                    std::size_t size = 0;
                    // The row holds only a reference to the object. libmdb gathers the bytes in a
                    // block of its own, which is ours to free once copied.
                    void* data = mdb_ole_read_full(mdb, col, &size);
                    if (!data) throw jetError(colWhere + ": object cannot be read");
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Binary));
                    rows.str(std::string(static_cast<const char*>(data), size));
                    std::free(data);
                    break;
                }
                // A length near the bind size may mean a text that was cut, so it is refused.
                // 199991 bytes still pass, as 199999 is below 200000.
                default:
                    // Text, Memo, Replication ID and types we do not know: libmdb's text.
                    if (static_cast<std::size_t>(lens[i]) + 8 >= kBindSize)
                        throw jetError(colWhere + ": a text longer than " +
                                       std::to_string(kBindSize - 8) +
                                       " bytes cannot be read here");
                    rows.u8(static_cast<std::uint8_t>(JetCell::Kind::Text));
                    rows.str(bound[i].data());
                    break;
            }
        }
    }
    // A truncated file or broken page chain ends the scan early without
    // an error from libmdb; the declared row count shows it.
    if (count != table->num_rows) {
        // The test is for inequality, so surplus rows fail as well as missing ones.
        throw jetError(where + " is damaged or truncated: it holds " +
                       std::to_string(table->num_rows) + " rows, of which " +
                       std::to_string(count) + " can be read");
    }
    // The cells join the output only now, after the count has proved right.
    w.u32(count);
    w.out.append(rows.out);
}

}  // namespace

std::string tableNames(const std::string& path) {
    MdbOpen holder;
    MdbHandle* mdb = openMdb(holder, path);
    std::vector<std::string> names;
    // Copies the names, which live in the catalogue that holder frees on return.
    for (MdbCatalogEntry* e : userTables(mdb)) names.emplace_back(e->object_name);
    return jetwire::encodeTableNames(names);
}

std::string table(const std::string& path, const std::string& name) {
    jetwire::Writer w;
    writeTable(w, path, name);
    return w.out;
}

}  // namespace mirovandel::jetreader
