#pragma once
// One connection to a PostgreSQL server through libpq, for the preset
// engine and the change history on that server.
//
// States:  Disconnected --ensure--> Idle --begin--> InTransaction
//          InTransaction --commit/rollback--> Idle
//          any --failure of the connection or deadline--> Disconnected
//          InTransaction --connection lost--> Lost --rollback--> Disconnected
// Lost: the server has rolled the transaction back (the connection went, or
// a statement failed and aborted it); every statement fails until rollback, so that nothing of the
// transaction is ever sent again on a new connection in autocommit (half a save). Outside a
// transaction the next statement reconnects.
//
// Every call waits at most timeoutMs (connecting, each statement): the socket
// is non-blocking and polled against a deadline; past it the connection is
// closed (no cancel request: that one waits on the server without a bound).
// The server is told the same bound (statement_timeout), so a statement
// waiting on a lock ends there too.
//
// Every statement is prepared once per connection and its values are bound
// as parameters: no value is ever part of the SQL text.
//
// A transaction's BEGIN, and the statements nobody waits for the rows of
// (runWithNext), go with its next statement or its COMMIT in one pipeline:
// fewer round trips. They are sent once, or never when the transaction is
// lost first.
//
// Failures throw VbError (kPg..., host/error_numbers.hpp) whose description names
// the server (host, port, database; never the password) as server().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapters/postgresql_cluster.hpp"
#include "adapters/postgresql_conninfo.hpp"
#include "host/error.hpp"

struct pg_conn;
struct pg_result;

namespace mirovandel {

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
    // replicationWaitMs bounds a COMMIT instead (0: timeoutMs): its wait for
    // a synchronous standby is never ended by the server's statement_timeout,
    // and past it the commit's outcome is not known (kPgCommitUnknown).
    PgSession(std::string uri, int timeoutMs, int replicationWaitMs = 0);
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
    // Queues sql with its values bound, to go in one round trip with the
    // transaction's next statement or its COMMIT: for a statement whose rows
    // nobody waits for. When the server refuses it, that next statement or
    // the commit throws failed(the VbError run would throw), or that VbError
    // without failed, and nothing of the transaction is written. Throws
    // kPgStatement outside a transaction.
    void runWithNext(std::string sql, std::vector<PgParam> params, std::string what,
                     std::function<VbError(const VbError&)> failed = {});
    void begin();
    // The statements run with the commit fail it as runWithNext says.
    void commit();
    // Never throws when the transaction was lost or never began.
    void rollback();
    bool inTransaction() const { return state_ == State::InTransaction; }
    bool lost() const { return state_ == State::Lost; }
    // Counts connections made, so a cache learnt on one knows it is stale.
    std::uint64_t generation() const { return generation_; }
    // Drops the connection (the server rolls back what was open).
    void disconnect();

    // Each connection from now on is admitted by record (postgresql_cluster.hpp)
    // before anything goes: a server record refuses is left for the URI's other
    // hosts, and when none is left, ensure() throws the refusal. With
    // checksSaves, the saves record keeps from an older timeline are looked for
    // on the server (lost()).
    void guard(std::shared_ptr<PgClusterRecord> record, bool checksSaves);
    // Reads which server this connection is on; empty for a standby.
    std::optional<PgServerIdentity> readIdentity();
    // The primary of this connection (empty when not guarded, or a standby).
    const std::optional<PgServerIdentity>& identity() const { return identity_; }
    // A definition written in the open transaction, kept by the record once the
    // transaction is committed and no standby confirmed it.
    void wrote(PgUnconfirmedSave save);
    // The saves found missing on a promoted server since the last call.
    std::vector<PgLostSave> takeLost() { return std::exchange(lost_, {}); }

  private:
    enum class State { Disconnected, Idle, InTransaction, Lost };
    void open(std::int64_t deadlineMs, const std::vector<std::size_t>& skipHosts);
    void admit();
    void lookForLostSaves();
    void keep(std::vector<PgUnconfirmedSave>& written);
    [[noreturn]] void fail(std::int32_t number, const std::string& what, const std::string& why);
    [[noreturn]] void connectionFailed(const std::string& what);
    void waitFor(bool writing, std::int64_t deadlineMs, const std::string& what);
    PgRows await(const std::string& what, std::int64_t deadlineMs);
    void plain(const std::string& sql, const std::string& what);
    PgRows send(const std::string& sql, std::span<const PgParam> params, bool command,
                const std::string& what);
    PgRows runOnce(const std::string& sql, std::span<const PgParam> params, bool command,
                   const std::string& what);
    PgRows pipelined(const std::string& sql, std::span<const PgParam> params, bool command,
                     const std::string& what, std::int64_t deadlineMs);

    struct Deferred {
        std::string sql;
        std::vector<PgParam> params;
        std::string what;
        std::function<VbError(const VbError&)> failed;
    };

    std::string uri_;
    std::string password_;  // only to keep it out of messages
    std::string server_;
    int timeoutMs_;
    int commitWaitMs_;
    const char* commitWaitSetting_;  // which setting bounds the commit, for messages
    std::string replicationCut_;     // the server's word that it stopped waiting for the standby
    pg_conn* conn_ = nullptr;
    State state_ = State::Disconnected;
    bool lostByError_ = false;        // Lost because a statement failed, not the connection
    bool beginPending_ = false;       // InTransaction, BEGIN not sent yet
    bool committing_ = false;         // the COMMIT is on its way: its outcome is the server's
    bool deadlinePassed_ = false;     // the last statement was given up at the deadline
    std::vector<Deferred> deferred_;  // InTransaction, to go with the next statement
    std::uint64_t statements_ = 0;    // names given to prepared statements
    std::uint64_t generation_ = 0;
    std::unordered_map<std::string, std::string> prepared_;  // SQL to its name on this connection
    std::shared_ptr<PgClusterRecord> record_;
    bool checksSaves_ = false;
    bool checking_ = false;
    std::optional<PgServerIdentity> identity_;
    std::vector<PgUnconfirmedSave> written_;  // in the open transaction
    std::vector<PgLostSave> lost_;
};

// The engineer's command: the primary uri reaches becomes the cluster and
// timeline of the line's record at clusterFile (a restore, a move). Returns
// what was accepted, for the engineer; throws VbError when no primary answers.
std::string acceptPlantCluster(const std::string& uri, int timeoutMs,
                               const std::string& clusterFile);

}  // namespace mirovandel
