#pragma once
// The PostgreSQL preset engine and its history rows as they were before a
// save's history rows went with its COMMIT (commit 3b36cd5), kept only so
// that the benchmark times the old and the new engine in one run. Not used
// by anything else; the comments are the originals'.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/error.hpp"

struct pg_conn;
struct pg_result;

namespace mirovandel::before {

// A connection URI or conninfo text with its password (in the URI or as
// password=) replaced by "***": for logs, notices and dumps.
std::string redactConnectionString(const std::string& uri);

// The rows of a result, values as text (null for Null) in the server's text
// form; types by column as the server's type OIDs.
class PgRows {
  public:
    PgRows() = default;
    explicit PgRows(pg_result* r);
    PgRows(PgRows&&) noexcept;
    PgRows& operator=(PgRows&&) noexcept;
    ~PgRows();
    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    const char* text(int row, int column) const;  // "" for Null
    int length(int row, int column) const;
    unsigned typeOid(int column) const;
    std::string columnName(int column) const;
    // Rows a command changed (UPDATE, INSERT, DELETE).
    std::int64_t affected() const;

  private:
    pg_result* r_ = nullptr;
};

// A value bound to a statement; nullopt binds Null.
using PgParam = std::optional<std::string>;

class PgSession {
  public:
    PgSession(std::string uri, int timeoutMs);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    // "PostgreSQL server host 'h' port 5432 database 'd'", never a password.
    const std::string& server() const { return server_; }
    int timeoutMs() const { return timeoutMs_; }

    // Connects unless connected. Throws kPgNoServer, kPgTimeout, kPgLost.
    void ensure();
    // Runs sql with the values bound, preparing it on its first use on this
    // connection. Throws kPgStatement (the server's message), kPgTimeout,
    // kPgNoServer, kPgLost.
    PgRows run(const std::string& sql, std::span<const PgParam> params,
               const std::string& what = "Statement failed");
    void begin();
    void commit();
    // Never throws when the transaction was lost or never began.
    void rollback();
    bool inTransaction() const { return state_ == State::InTransaction; }
    bool lost() const { return state_ == State::Lost; }
    // Counts connections made, so a cache learnt on one knows it is stale.
    std::uint64_t generation() const { return generation_; }
    // Drops the connection (the server rolls back what was open).
    void disconnect();

  private:
    enum class State { Disconnected, Idle, InTransaction, Lost };
    [[noreturn]] void fail(std::int32_t number, const std::string& what, const std::string& why);
    [[noreturn]] void connectionFailed(const std::string& what);
    void waitFor(bool writing, std::int64_t deadlineMs, const std::string& what);
    PgRows await(const std::string& what, std::int64_t deadlineMs);
    void plain(const std::string& sql, const std::string& what);
    PgRows runOnce(const std::string& sql, std::span<const PgParam> params,
                   const std::string& what);
    PgRows awaitPipeline(int commands, const std::string& what, std::int64_t deadlineMs);

    std::string uri_;
    std::string password_;  // only to keep it out of messages
    std::string server_;
    int timeoutMs_;
    pg_conn* conn_ = nullptr;
    State state_ = State::Disconnected;
    bool lostByError_ = false;      // Lost because a statement failed, not the connection
    bool beginPending_ = false;     // InTransaction, BEGIN not sent yet
    std::uint64_t statements_ = 0;  // names given to prepared statements
    std::uint64_t generation_ = 0;
    std::unordered_map<std::string, std::string> prepared_;  // SQL to its name on this connection
};

}  // namespace mirovandel::before

#include <memory>
#include <string>

#include "host/database.hpp"

namespace mirovandel::before {

inline constexpr const char* kDefaultPresetSchema = "mirovandel";

// A database with the connection it runs on, for a layer that writes within
// its transactions (the change history): that layer must not begin or end
// transactions on it.
struct PostgresOpened {
    std::unique_ptr<Database> db;
    std::shared_ptr<PgSession> session;
};

class PostgresEngine final : public DatabaseEngine {
  public:
    // Connects on first use. Throws kPgBadUri for a URI libpq cannot read.
    PostgresEngine(const std::string& uri, int timeoutMs,
                   std::string schema = kDefaultPresetSchema);
    ~PostgresEngine() override;
    // Connects (or reconnects) to the server. Throws VbError when it cannot
    // within the bound.
    std::unique_ptr<Database> OpenDatabase(const std::string& path) override;
    PostgresOpened openWithSession(const std::string& path);
    const std::string& server() const { return session_->server(); }
    const std::string& schema() const { return schema_; }

    struct Tables;

  private:
    std::shared_ptr<PgSession> session_;
    std::string schema_;
    std::shared_ptr<Tables> tables_;
};

// Quoted as an SQL identifier ("a""b").
std::string pgQuoteIdentifier(const std::string& name);

}  // namespace mirovandel::before

#include "hostkit/history_store.hpp"

namespace mirovandel::before {

// The engine with the history rows of each save inserted one by one before
// its COMMIT, as postgresql_history.cpp did.
std::unique_ptr<JoinedEngine> makeJoinedEngine(const std::string& uri, int timeoutMs);

}  // namespace mirovandel::before
