#include "support/sqlite_files.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "adapters/sqlite_database.hpp"

namespace mirovandel::testing {
namespace {

struct Db {
    explicit Db(const std::string& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(db));
    }
    ~Db() { sqlite3_close(db); }
    void exec(const std::string& sql) const {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string message = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("SQL failed: " + message);
        }
    }
    sqlite3* db = nullptr;
};

}  // namespace

void makeDatabase(const std::string& path, const std::string& sql) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    Db db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.exec(sql);
}

std::vector<std::string> indexedColumns(const std::string& path, const std::string& table) {
    Db db(path, SQLITE_OPEN_READWRITE);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.db,
                           "SELECT x.name FROM pragma_index_list(?1) AS l, "
                           "pragma_index_xinfo(l.name) AS x WHERE l.partial = 0 AND x.seqno = 0 "
                           "ORDER BY x.name",
                           -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("indexes: ") + sqlite3_errmsg(db.db));
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

void execSql(const std::string& path, const std::string& sql) {
    Db db(path, SQLITE_OPEN_READWRITE);
    db.exec(sql);
}

Dump dumpTable(const std::string& path, const std::string& table) {
    Db db(path, SQLITE_OPEN_READWRITE);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT rowid AS _rid, * FROM \"" + table + "\" ORDER BY rowid";
    if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("dump: ") + sqlite3_errmsg(db.db));
    Dump out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto& row = out[sqlite3_column_int64(st, 0)];
        for (int i = 1; i < sqlite3_column_count(st); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            std::string v;
            switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL:
                    v = "null";
                    break;
                case SQLITE_INTEGER:
                    v = std::string("integer:") + text;
                    break;
                case SQLITE_FLOAT:
                    v = std::string("real:") + text;
                    break;
                default:
                    v = std::string("text:") + (text ? text : "");
                    break;
            }
            row[sqlite3_column_name(st, i)] = v;
        }
    }
    sqlite3_finalize(st);
    return out;
}

std::string integrityCheck(const std::string& path) {
    Db db(path, SQLITE_OPEN_READWRITE);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.db, "PRAGMA integrity_check", -1, &st, nullptr);
    std::string result;
    while (sqlite3_step(st) == SQLITE_ROW)
        result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (result.empty()) result = sqlite3_errmsg(db.db);
    sqlite3_finalize(st);
    return result;
}

long long rowidOf(const BookmarkData& b) {
    if (b.size() != 8 && b.size() != 16) return -1;
    unsigned long long id = 0;
    for (std::size_t k = 8; k-- > 0;) id = (id << 8) | b[k];
    return static_cast<long long>(id);
}

void useSqlite(Fixture& fx, int busyTimeoutMs) {
    HostServices s = fx.runtime->host();
    s.createDatabaseEngine = [busyTimeoutMs] {
        return std::make_unique<SqliteEngine>(busyTimeoutMs);
    };
    fx.runtime = std::make_unique<Runtime>(std::move(s));
}

}  // namespace mirovandel::testing
