#include "hostkit/user_store.hpp"

#include <sqlite3.h>

#include <filesystem>

#include "adapters/jet_database.hpp"
#include "adapters/sqlite_handle.hpp"
#include "host/error.hpp"
#include "host/error_numbers.hpp"
#include "hostkit/change_history.hpp"

namespace mirovandel {

std::optional<std::string> userNameViolation(const std::string& name) {
    if (name.empty()) return "the name is empty";
    if (name.size() > 32) return "the name is longer than 32 bytes";
    if (name.front() == ' ' || name.back() == ' ') return "the name begins or ends with a blank";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "the name holds a control character";
    return std::nullopt;
}

namespace {

constexpr const char* kSource = "Users";
constexpr sqlite::ErrorStyle kStyle{kUserError, false, "table USERS of", kSource};

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS USERS (name TEXT PRIMARY KEY NOT NULL, level INTEGER NOT NULL, "
    "pin_hash TEXT NOT NULL, disabled INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
    "changed_at TEXT NOT NULL)";
constexpr const char* kSelect =
    "SELECT name, level, disabled, created_at, changed_at, pin_hash FROM USERS ";

std::string text(sqlite3_stmt* st, int i) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
             : std::string();
}

void bindText(sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

UserRecord row(sqlite3_stmt* st) {
    UserRecord r;
    r.user.name = text(st, 0);
    r.user.level = static_cast<std::int16_t>(sqlite3_column_int(st, 1));
    r.user.disabled = sqlite3_column_int(st, 2) != 0;
    r.user.created = text(st, 3);
    r.user.changed = text(st, 4);
    r.pinHash = text(st, 5);
    return r;
}

class SqliteUserStore final : public UserStore {
  public:
    SqliteUserStore(std::string path, int busyTimeoutMs)
        : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs) {}

    std::string where() const override { return "the preset database '" + path_ + "'"; }

    std::vector<User> list() override {
        std::vector<User> out;
        if (!open(false) || !hasTable()) return out;
        const sqlite::Statement st = prepare(std::string(kSelect) + "ORDER BY name");
        while (db_->step(st, "Cannot read the users")) out.push_back(row(st.get()).user);
        return out;
    }

    std::optional<UserRecord> find(const std::string& name) override {
        if (!open(false) || !hasTable()) return std::nullopt;
        const sqlite::Statement st = prepare(std::string(kSelect) + "WHERE name = ?1");
        bindText(st.get(), 1, name);
        if (db_->step(st, "Cannot read the users")) return row(st.get());
        return std::nullopt;
    }

    void add(const User& user, const std::string& pinHash) override {
        open(true);
        db_->exec(kCreate, "Cannot create the users' table");
        const std::string now = historyTimeNow();
        // A taken name inserts nothing, so it can be told apart from a failure.
        const sqlite::Statement st = prepare(
            "INSERT INTO USERS (name, level, pin_hash, disabled, created_at, changed_at) VALUES "
            "(?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT (name) DO NOTHING");
        bindText(st.get(), 1, user.name);
        sqlite3_bind_int(st.get(), 2, user.level);
        bindText(st.get(), 3, pinHash);
        sqlite3_bind_int(st.get(), 4, user.disabled ? 1 : 0);
        bindText(st.get(), 5, now);
        db_->step(st, "Cannot add the user '" + user.name + "'");
        if (sqlite3_changes(db_->get()) == 0)
            throw VbError(kUserExists,
                          "A user named '" + user.name + "' exists already in " + where(), kSource);
    }

    bool setPinHash(const std::string& name, const std::string& pinHash) override {
        return update("pin_hash = ?2", name, [&](sqlite3_stmt* st) { bindText(st, 2, pinHash); });
    }
    bool setDisabled(const std::string& name, bool disabled) override {
        return update("disabled = ?2", name,
                      [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 2, disabled ? 1 : 0); });
    }
    bool remove(const std::string& name) override {
        open(true);
        if (!hasTable()) return false;
        const sqlite::Statement st = prepare("DELETE FROM USERS WHERE name = ?1");
        bindText(st.get(), 1, name);
        db_->step(st, "Cannot remove the user '" + name + "'");
        return sqlite3_changes(db_->get()) > 0;
    }

  private:
    template <class Bind>
    bool update(const char* set, const std::string& name, Bind bind) {
        open(true);
        if (!hasTable()) return false;
        const sqlite::Statement st =
            prepare(std::string("UPDATE USERS SET ") + set + ", changed_at = ?3 WHERE name = ?1");
        bindText(st.get(), 1, name);
        bind(st.get());
        bindText(st.get(), 3, historyTimeNow());
        db_->step(st, "Cannot change the user '" + name + "'");
        return sqlite3_changes(db_->get()) > 0;
    }

    // False when the file does not exist (reading then finds nobody).
    bool open(bool forWriting) {
        if (db_) return true;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path_, ec)) {
            if (!forWriting) return false;
            throw VbError(kUserError,
                          "The preset database '" + path_ +
                              "' does not exist; the users are kept beside its PRESET_DEFS",
                          kSource);
        }
        if (detectJetFormat(path_) != JetFormat::None) {
            if (!forWriting) return false;
            throw VbError(kUserError,
                          "The preset database '" + path_ +
                              "' is a legacy Jet file, which is read-only: convert it to SQLite "
                              "with mirovandel-import-mdb to keep users in it",
                          kSource);
        }
        std::string why;
        std::optional<sqlite::Connection> c =
            sqlite::Connection::tryOpen(path_, SQLITE_OPEN_READWRITE, kStyle, busyTimeoutMs_, why);
        if (!c)
            throw VbError(kUserError, "Cannot open the preset database '" + path_ + "': " + why,
                          kSource);
        db_.emplace(std::move(*c));
        return true;
    }

    bool hasTable() {
        const sqlite::Statement st =
            prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
        bindText(st.get(), 1, kUsersTable);
        return db_->step(st, "Cannot read the preset database");
    }

    sqlite::Statement prepare(const std::string& sql) const {
        return db_->prepare(sql, "Cannot read the users");
    }

    std::string path_;
    int busyTimeoutMs_;
    std::optional<sqlite::Connection> db_;
};

}  // namespace

std::unique_ptr<UserStore> openUserStore(const std::string& path, int busyTimeoutMs) {
    return std::make_unique<SqliteUserStore>(path, busyTimeoutMs);
}

}  // namespace mirovandel
