#include "adapters/sqlite_handle.hpp"

#include <sqlite3.h>

namespace mirovandel::sqlite {

VbError error(sqlite3* db, int rc, const std::string& what, const std::string& path,
              const ErrorStyle& style) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xFF;
    const std::int32_t number = style.addResultCode ? style.number + primary : style.number;
    if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && style.busyTimeoutMs >= 0)
        return VbError(number,
                       what + ": the database " + style.fileWord + " '" + path +
                           "' is in use by another program (waited " +
                           std::to_string(style.busyTimeoutMs) + " ms): " + message,
                       style.source);
    return VbError(number, what + " (" + style.fileWord + " '" + path + "'): " + message,
                   style.source);
}

Statement::~Statement() {
    sqlite3_finalize(s_);
}

Connection::Connection(sqlite3* db, std::string path, ErrorStyle style, bool owned)
    : db_(db), path_(std::move(path)), style_(style), owned_(owned) {}

Connection::Connection(std::string path, int flags, ErrorStyle style, int busyTimeoutMs)
    : path_(std::move(path)), style_(style) {
    const std::string name = path_.rfind("file:", 0) == 0 ? "./" + path_ : path_;
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const VbError e = error(db_, rc, "Cannot open the database", path_, style_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw e;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
}

std::optional<Connection> Connection::tryOpen(std::string path, int flags, ErrorStyle style,
                                              int busyTimeoutMs, std::string& why) {
    sqlite3* db = nullptr;
    const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return Connection(db, std::move(path), style, true);
}

Connection Connection::borrow(sqlite3* db, std::string path, ErrorStyle style) {
    return Connection(db, std::move(path), style, false);
}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      path_(std::move(o.path_)),
      style_(o.style_),
      owned_(o.owned_) {}

Connection::~Connection() {
    if (owned_) sqlite3_close_v2(db_);
}

void Connection::fail(int rc, const std::string& what) const {
    throw error(db_, rc, what, path_, style_);
}

void Connection::exec(const std::string& sql, const std::string& what) const {
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, what);
}

Statement Connection::prepare(const std::string& sql, const std::string& what) const {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        fail(rc, what);
    }
    return Statement(s);
}

bool Connection::step(const Statement& st, const std::string& what) const {
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc, what);
}

void Connection::rollbackQuietly() const noexcept {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Connection::close() {
    if (!owned_ || db_ == nullptr) return;
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) fail(rc, "Cannot close the database");
    db_ = nullptr;
}

}  // namespace mirovandel::sqlite
