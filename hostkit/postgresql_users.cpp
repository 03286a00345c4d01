#include "hostkit/postgresql_users.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

#include "host/error_numbers.hpp"
#include "hostkit/change_history.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "Users";
constexpr const char* kColumns = "name, level, disabled, created_at, changed_at, pin_hash";

std::string textAt(const PgRows& r, int row, int col) {
    return r.isNull(row, col)
               ? std::string()
               : std::string(r.text(row, col), static_cast<std::size_t>(r.length(row, col)));
}

UserRecord recordAt(const PgRows& r, int row) {
    UserRecord u;
    u.user.name = textAt(r, row, 0);
    u.user.level = static_cast<std::int16_t>(std::strtol(r.text(row, 1), nullptr, 10));
    u.user.disabled = textAt(r, row, 2) == "t";
    u.user.created = textAt(r, row, 3);
    u.user.changed = textAt(r, row, 4);
    u.pinHash = textAt(r, row, 5);
    return u;
}

}  // namespace

PostgresUserStore::PostgresUserStore(const std::string& uri, int timeoutMs, std::string schema)
    : session_(std::make_unique<PgSession>(uri, timeoutMs)),
      schema_(std::move(schema)),
      table_(pgQuoteIdentifier(schema_) + ".users"),
      label_("table " + schema_ + ".users") {}

PostgresUserStore::~PostgresUserStore() = default;

std::string PostgresUserStore::where() const {
    return label_ + " of " + session_->server();
}

bool PostgresUserStore::hasTable() {
    if (tableSeenOn_ != 0 && tableSeenOn_ == session_->generation()) return true;
    const std::vector<PgParam> params{schema_};
    const PgRows r = session_->run(
        "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
        "c.relnamespace WHERE n.nspname = $1 AND c.relname = 'users' AND c.relkind IN ('r', 'p')",
        params, "Cannot read the users of " + label_);
    if (r.rows() == 0) return false;
    tableSeenOn_ = session_->generation();
    return true;
}

std::vector<User> PostgresUserStore::list() {
    std::vector<User> out;
    if (!hasTable()) return out;
    const PgRows r = session_->run(
        std::string("SELECT ") + kColumns + " FROM " + table_ + " ORDER BY name COLLATE \"C\"", {},
        "Cannot read the users of " + label_);
    for (int i = 0; i < r.rows(); ++i) out.push_back(recordAt(r, i).user);
    return out;
}

std::optional<UserRecord> PostgresUserStore::find(const std::string& name) {
    if (!hasTable()) return std::nullopt;
    const std::vector<PgParam> params{name};
    const PgRows r =
        session_->run(std::string("SELECT ") + kColumns + " FROM " + table_ + " WHERE name = $1",
                      params, "Cannot read the users of " + label_);
    if (r.rows() == 0) return std::nullopt;
    return recordAt(r, 0);
}

void PostgresUserStore::add(const User& user, const std::string& pinHash) {
    // The tool's role may create it; a panel never adds.
    if (!hasTable()) {
        session_->run("CREATE SCHEMA IF NOT EXISTS " + pgQuoteIdentifier(schema_), {},
                      "Cannot create the schema " + schema_);
        session_->run("CREATE TABLE IF NOT EXISTS " + table_ +
                          " (name text COLLATE \"C\" PRIMARY KEY, level integer NOT NULL, "
                          "pin_hash text NOT NULL, disabled boolean NOT NULL DEFAULT false, "
                          "created_at text NOT NULL, changed_at text NOT NULL)",
                      {}, "Cannot create " + label_);
    }
    const std::string now = historyTimeNow();
    const std::vector<PgParam> params{user.name, std::to_string(user.level), pinHash,
                                      user.disabled ? "true" : "false", now};
    const PgRows r = session_->run(
        "INSERT INTO " + table_ +
            " (name, level, pin_hash, disabled, created_at, changed_at) VALUES ($1, $2, $3, $4, "
            "$5, $5) ON CONFLICT (name) DO NOTHING",
        params, "Cannot add the user '" + user.name + "' to " + label_);
    if (r.affected() == 0)
        throw VbError(kUserExists, "A user named '" + user.name + "' exists already in " + where(),
                      kSource);
}

bool PostgresUserStore::change(const std::string& sql, const std::vector<PgParam>& params,
                               const std::string& what) {
    if (!hasTable()) return false;
    return session_->run(sql, params, what + " of " + label_).affected() > 0;
}

bool PostgresUserStore::setPinHash(const std::string& name, const std::string& pinHash) {
    return change("UPDATE " + table_ + " SET pin_hash = $2, changed_at = $3 WHERE name = $1",
                  {name, pinHash, historyTimeNow()}, "Cannot change the user '" + name + "'");
}

bool PostgresUserStore::setDisabled(const std::string& name, bool disabled) {
    return change("UPDATE " + table_ + " SET disabled = $2, changed_at = $3 WHERE name = $1",
                  {name, disabled ? "true" : "false", historyTimeNow()},
                  "Cannot change the user '" + name + "'");
}

bool PostgresUserStore::remove(const std::string& name) {
    return change("DELETE FROM " + table_ + " WHERE name = $1", {name},
                  "Cannot remove the user '" + name + "'");
}

}  // namespace mirovandel
