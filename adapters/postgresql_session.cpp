#include "adapters/postgresql_session.hpp"

#include "adapters/postgresql_conninfo.hpp"
#include "adapters/postgresql_database.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>

namespace mirovandel {
namespace {

constexpr const char* kSource = "PostgresDatabase";
constexpr const char* kCommitUnknown =
    "the connection went after the commit was sent, so whether the server wrote the "
    "transaction is not known; read it again to see";

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// libpq's message on one line: its hints follow on lines of their own,
// which a notice bar or a log line would show broken.
std::string trimmed(const char* message) {
    std::string s;
    for (const char* p = message != nullptr ? message : ""; *p != '\0'; ++p) {
        if (*p != '\n' && *p != '\t') {
            s += *p;
        } else if (!s.empty() && s.back() != ' ') {
            s += ' ';
        }
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The server's refusal without the statement it quotes ("LINE 1: SELECT
// ..."), which is ours, not the reader's: severity, message, detail, hint.
std::string statementError(const pg_result* r) {
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (primary == nullptr) return trimmed(PQresultErrorMessage(r));
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
    std::string out = std::string(severity != nullptr ? severity : "ERROR") + ": " + primary;
    if (const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL))
        out += " DETAIL: " + std::string(detail);
    if (const char* hint = PQresultErrorField(r, PG_DIAG_MESSAGE_HINT))
        out += " HINT: " + std::string(hint);
    return trimmed(out.c_str());
}

}  // namespace

PgRows::PgRows(pg_result* r) : r_(r) {}
PgRows::PgRows(PgRows&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
PgRows& PgRows::operator=(PgRows&& o) noexcept {
    std::swap(r_, o.r_);
    return *this;
}
PgRows::~PgRows() {
    if (r_ != nullptr) PQclear(r_);
}
int PgRows::rows() const {
    return r_ != nullptr ? PQntuples(r_) : 0;
}
int PgRows::columns() const {
    return r_ != nullptr ? PQnfields(r_) : 0;
}
bool PgRows::isNull(int row, int column) const {
    return PQgetisnull(r_, row, column) != 0;
}
const char* PgRows::text(int row, int column) const {
    return PQgetvalue(r_, row, column);
}
int PgRows::length(int row, int column) const {
    return PQgetlength(r_, row, column);
}
unsigned PgRows::typeOid(int column) const {
    return PQftype(r_, column);
}
std::string PgRows::columnName(int column) const {
    return PQfname(r_, column);
}
std::int64_t PgRows::affected() const {
    const char* n = r_ != nullptr ? PQcmdTuples(r_) : "";
    return *n != '\0' ? std::strtoll(n, nullptr, 10) : 0;
}

PgSession::PgSession(std::string uri, int timeoutMs, int replicationWaitMs)
    : uri_(std::move(uri)),
      timeoutMs_(std::max(timeoutMs, 1)),
      commitWaitMs_(replicationWaitMs > 0 ? replicationWaitMs : timeoutMs_),
      commitWaitSetting_(replicationWaitMs > 0 ? "db_replication_wait_ms" : "db_busy_timeout_ms") {
    const ConnectionText text = readConnectionText(uri_);
    if (!text.readable)
        throw VbError(
            kPgBadUri,
            "The PostgreSQL connection text (not shown, it may hold a password) cannot be used: " +
                text.why,
            kSource);
    password_ = text.password;
    server_ = text.server;
}

PgSession::~PgSession() {
    disconnect();
}

void PgSession::disconnect() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
    state_ = State::Disconnected;
    beginPending_ = false;
}

void PgSession::fail(std::int32_t number, const std::string& what, const std::string& why) {
    throw VbError(number, withoutPassword(what + " (" + server_ + "): " + why, password_), kSource);
}

// The connection is unusable: a transaction on it is gone with it.
void PgSession::connectionFailed(const std::string& what) {
    const std::string why = conn_ != nullptr ? trimmed(PQerrorMessage(conn_)) : std::string();
    const bool wasInTransaction = state_ == State::InTransaction || state_ == State::Lost;
    disconnect();
    if (committing_) {
        state_ = State::Lost;
        lostByError_ = false;
        fail(kPgCommitUnknown, what,
             std::string(kCommitUnknown) + (why.empty() ? std::string() : " (" + why + ")"));
    }
    if (wasInTransaction) {
        state_ = State::Lost;
        lostByError_ = false;
        fail(kPgLost, what,
             "the connection was lost during the transaction, which the server rolled back; "
             "nothing of it was written" +
                 (why.empty() ? std::string() : " (" + why + ")"));
    }
    fail(kPgNoServer, what, why.empty() ? std::string("the connection was lost") : why);
}

void PgSession::waitFor(bool writing, std::int64_t deadlineMs, const std::string& what) {
    const std::int64_t left = deadlineMs - nowMs();
    pollfd p{PQsocket(conn_), static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    int rc = 0;
    if (left > 0) {
        do {
            rc = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, deadlineMs - nowMs())));
        } while (rc < 0 && errno == EINTR);
    }
    if (rc > 0) return;
    // Past the deadline the connection is closed, never cancelled: a cancel
    // request is a connection of its own that waits, without a bound, for a
    // server that may not answer at all. The server's statement_timeout ends
    // the statement there.
    const bool wasInTransaction = state_ == State::InTransaction;
    disconnect();
    if (wasInTransaction) {
        state_ = State::Lost;
        lostByError_ = false;
    }
    deadlinePassed_ = true;
    const std::string late =
        committing_ ? "no answer within " + std::to_string(commitWaitMs_) + " ms (" +
                          commitWaitSetting_ + ")"
                    : "no answer within " + std::to_string(timeoutMs_) + " ms (db_busy_timeout_ms)";
    if (committing_) fail(kPgCommitUnknown, what, late + "; " + kCommitUnknown);
    fail(wasInTransaction ? kPgLost : kPgTimeout, what,
         late +
             (wasInTransaction ? "; the transaction was abandoned and nothing of it written" : ""));
}

namespace {

// The hosts of a connection text as libpq lists them (host, hostaddr and port
// run in parallel; one port stands for every host).
struct HostLists {
    std::vector<std::string> host, hostaddr, port;
};

std::vector<std::string> split(const char* list) {
    std::vector<std::string> out;
    if (list == nullptr || *list == '\0') return out;
    std::string item;
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            out.push_back(item);
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& items, const std::vector<std::size_t>& skip) {
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
        if (!first) out += ',';
        out += items[i];
        first = false;
    }
    return out;
}

HostLists hostLists(const std::string& uri) {
    HostLists h;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) return h;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        const std::string k = o->keyword;
        if (k == "host") h.host = split(o->val);
        if (k == "hostaddr") h.hostaddr = split(o->val);
        if (k == "port") h.port = split(o->val);
    }
    PQconninfoFree(options);
    return h;
}

std::string nowUtc() {
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

void PgSession::guard(std::shared_ptr<PgClusterRecord> record, bool checksSaves) {
    record_ = std::move(record);
    checksSaves_ = checksSaves;
}

void PgSession::wrote(PgUnconfirmedSave save) {
    if (record_ && state_ == State::InTransaction) written_.push_back(std::move(save));
}

void PgSession::ensure() {
    if (state_ == State::Lost)
        fail(lostByError_ ? kPgStatement : kPgLost, "Cannot go on",
             lostByError_ ? "an earlier statement of the transaction failed, so none of it is "
                            "written; it must be rolled back first"
                          : "the transaction was lost and must be rolled back first");
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return;
    // A transaction is never carried on over a new connection, unless
    // nothing of it has been sent yet.
    const bool pending = beginPending_;
    if (state_ == State::InTransaction && !pending) connectionFailed("Cannot go on");
    if (conn_ != nullptr) disconnect();
    // The check of the server runs on its own, outside the transaction whose
    // BEGIN and statements wait for the next one.
    beginPending_ = false;
    std::vector<Deferred> waiting = std::exchange(deferred_, {});
    const std::int64_t deadline = nowMs() + timeoutMs_;
    std::vector<std::size_t> skip;  // hosts refused: an old primary, another cluster
    std::optional<VbError> refused;
    HostLists hosts;
    for (;;) {
        try {
            open(deadline, skip);
        } catch (const VbError& e) {
            if (!refused) throw;
            // What the operator must act on is the server refused, not the
            // hosts left that could not stand in for it.
            state_ = State::Disconnected;
            throw VbError(
                refused->number(),
                refused->description() + "; the connection's other hosts: " + e.description(),
                refused->source());
        }
        if (!record_) break;
        try {
            admit();
            break;
        } catch (const VbError& e) {
            const std::string host =
                conn_ != nullptr && PQhost(conn_) != nullptr ? PQhost(conn_) : "";
            const std::string port =
                conn_ != nullptr && PQport(conn_) != nullptr ? PQport(conn_) : "";
            // A connection not admitted is never used: the next statement
            // would find it open and write unchecked.
            disconnect();
            if (e.number() != kPgStaleServer && e.number() != kPgOtherCluster) throw;
            // The URI's other hosts may hold the current primary.
            if (!refused) hosts = hostLists(uri_);
            refused = e;
            std::optional<std::size_t> at;
            for (std::size_t i = 0; i < std::max(hosts.host.size(), hosts.hostaddr.size()); ++i) {
                const bool sameHost = (i < hosts.host.size() && hosts.host[i] == host) ||
                                      (i < hosts.hostaddr.size() && hosts.hostaddr[i] == host);
                const bool samePort =
                    hosts.port.size() <= 1 || (i < hosts.port.size() && hosts.port[i] == port);
                if (sameHost && samePort && std::find(skip.begin(), skip.end(), i) == skip.end()) {
                    at = i;
                    break;
                }
            }
            const std::size_t count = std::max(hosts.host.size(), hosts.hostaddr.size());
            if (!at || skip.size() + 1 >= count) {
                // Nothing written, nothing cut: the next operation looks again.
                state_ = State::Disconnected;
                throw *refused;
            }
            skip.push_back(*at);
        }
    }
    if (checksSaves_ && !checking_) lookForLostSaves();
    if (pending) {
        state_ = State::InTransaction;
        beginPending_ = true;
        deferred_ = std::move(waiting);
    }
}

void PgSession::open(std::int64_t deadline, const std::vector<std::size_t>& skipHosts) {
    std::vector<const char*> keys{"dbname", "fallback_application_name"};
    std::vector<const char*> values{uri_.c_str(), "mirovandel"};
    std::string host, hostaddr, port;
    if (!skipHosts.empty()) {
        // Later keys win over the URI's own.
        const HostLists h = hostLists(uri_);
        host = joined(h.host, skipHosts);
        hostaddr = joined(h.hostaddr, skipHosts);
        port = h.port.size() > 1 ? joined(h.port, skipHosts) : joined(h.port, {});
        for (auto [key, value] : {std::pair{"host", &host}, std::pair{"hostaddr", &hostaddr},
                                  std::pair{"port", &port}}) {
            if (value->empty()) continue;
            keys.push_back(key);
            values.push_back(value->c_str());
        }
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
    if (conn_ == nullptr) fail(kPgNoServer, "Cannot connect", "out of memory");
    if (PQstatus(conn_) == CONNECTION_BAD) connectionFailed("Cannot connect");
    PQsetnonblocking(conn_, 1);
    // The server's notices ("already exists, skipping") are for people at a
    // console, but one: a COMMIT whose wait for the synchronous standby was
    // cancelled (by an administrator, a signal) returns as if all were well.
    PQsetNoticeReceiver(
        conn_,
        [](void* self, const PGresult* r) {
            // A COMMIT warns of nothing else: the server's text (in its
            // language, with no code of its own) is kept for the message.
            auto* s = static_cast<PgSession*>(self);
            const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
            if (s->committing_ && severity != nullptr && std::strcmp(severity, "WARNING") == 0)
                s->replicationCut_ = trimmed(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
        },
        this);
    for (;;) {
        const PostgresPollingStatusType st = PQconnectPoll(conn_);
        if (st == PGRES_POLLING_OK) break;
        if (st == PGRES_POLLING_FAILED) connectionFailed("Cannot connect");
        // The socket can change while libpq tries the next host.
        waitFor(st == PGRES_POLLING_WRITING, deadline, "Cannot connect");
    }
    ++generation_;
    state_ = State::Idle;
    identity_.reset();
    // The server keeps to the same bound, so a statement stuck on a lock
    // ends there as well; a session left idle in a transaction by a host
    // that hangs ends too.
    plain("SET statement_timeout = " + std::to_string(timeoutMs_) +
              "; SET idle_in_transaction_session_timeout = " +
              std::to_string(std::max(timeoutMs_ * 10, 10000)),
          "Cannot set up the connection");
}

void PgSession::admit() {
    const auto id = readIdentity();
    if (!id) return;  // a standby takes no writes anyway
    record_->admit(*id, server_);
    identity_ = id;
}

std::optional<PgServerIdentity> PgSession::readIdentity() {
    ensure();
    // The timeline of the current WAL position: the last checkpoint's lags
    // behind a promotion for a while.
    // Not tried again on a new connection: that one is admitted on its own.
    const PgRows r = runOnce(
        "SELECT (SELECT system_identifier::text FROM pg_catalog.pg_control_system()), CASE WHEN "
        "pg_catalog.pg_is_in_recovery() THEN NULL ELSE ('x' || "
        "substr(pg_catalog.pg_walfile_name(pg_catalog.pg_current_wal_lsn()), 1, "
        "8))::bit(32)::bigint END, current_setting('synchronous_standby_names') <> '' AND "
        "current_setting('synchronous_commit') IN ('on', 'remote_apply')",
        {}, false, "Cannot read which server this is");
    if (r.rows() != 1 || r.isNull(0, 1)) return std::nullopt;
    PgServerIdentity id;
    id.system = r.text(0, 0);
    id.timeline = static_cast<std::uint32_t>(std::strtoul(r.text(0, 1), nullptr, 10));
    id.synchronous = r.text(0, 2)[0] == 't';
    const char* host = PQhost(conn_);
    const char* port = PQport(conn_);
    id.met = std::string("server host '") + (host != nullptr ? host : "") + "' port " +
             (port != nullptr ? port : "");
    return id;
}

std::string acceptPlantCluster(const std::string& uri, int timeoutMs,
                               const std::string& clusterFile) {
    PgSession session(uri, timeoutMs);
    const auto id = session.readIdentity();
    if (!id)
        throw VbError(kPgStatement,
                      "The " + session.server() +
                          " is a standby: accept the cluster on the server that is primary",
                      kSource);
    PgClusterRecord(clusterFile).accept(*id);
    return "cluster " + id->system + ", timeline " + std::to_string(id->timeline) + " of the " +
           id->met;
}

void PgSession::lookForLostSaves() {
    if (!identity_) return;
    const std::uint32_t timeline = identity_->timeline;
    std::vector<PgUnconfirmedSave> saves;
    try {
        saves = record_->before(timeline);
    } catch (const VbError&) {
        return;  // admit() read it a moment ago; the next connection tries again
    }
    if (saves.empty()) return;
    checking_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{checking_};
    std::vector<PgLostSave> lost;
    try {
        for (const auto& save : saves) {
            std::string sql = "SELECT true";
            std::vector<PgParam> params{std::to_string(save.id)};
            for (const auto& [column, value] : save.values) {
                params.push_back(value);
                sql += " AND " + pgQuoteIdentifier(column) + " IS NOT DISTINCT FROM $" +
                       std::to_string(params.size());
            }
            sql += " FROM " + pgQuoteIdentifier(save.schema) + "." + pgQuoteIdentifier(save.table) +
                   " WHERE " + pgQuoteIdentifier(save.idColumn) + " = $1";
            const PgRows r =
                runOnce(sql, params, false, "Cannot look for the saves of before the failover");
            if (r.rows() == 0 || r.text(0, 0)[0] != 't')
                lost.push_back({save, identity_->met, timeline});
        }
        record_->settle(timeline);
    } catch (const VbError&) {
        // Kept for the next connection: a save is never taken as held unseen.
        return;
    }
    lost_.insert(lost_.end(), lost.begin(), lost.end());
}

PgRows PgSession::await(const std::string& what, std::int64_t deadlineMs) {
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed < 0) connectionFailed(what);
        if (flushed == 0) break;
        waitFor(true, deadlineMs, what);
    }
    PgRows last;
    std::string error;
    bool gotError = false;
    for (;;) {
        while (PQisBusy(conn_) != 0) {
            waitFor(false, deadlineMs, what);
            if (PQconsumeInput(conn_) == 0) connectionFailed(what);
        }
        PGresult* r = PQgetResult(conn_);
        if (r == nullptr) break;
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) {
            if (!gotError) error = statementError(r);
            gotError = true;
        }
        last = PgRows(r);
    }
    if (PQstatus(conn_) != CONNECTION_OK) connectionFailed(what);
    if (gotError) {
        if (state_ == State::InTransaction) {
            // The server aborted the transaction: it must be rolled back.
            state_ = State::Lost;
            lostByError_ = true;
            plain("ROLLBACK", what);
        }
        fail(kPgStatement, what, error);
    }
    return last;
}

void PgSession::plain(const std::string& sql, const std::string& what) {
    const bool commit = sql == "COMMIT";
    const std::int64_t deadline = nowMs() + (commit ? commitWaitMs_ : timeoutMs_);
    // Once the COMMIT may have reached the server, a lost answer says nothing
    // about whether it was written.
    if (commit) committing_ = true;
    // A COMMIT waiting for a synchronous standby that statement_timeout
    // ended would be committed locally and reported as done.
    if (PQsendQuery(conn_, commit ? "SET LOCAL statement_timeout = 0; COMMIT" : sql.c_str()) == 0)
        connectionFailed(what);
    const State before = state_;
    state_ = State::Idle;  // a failing ROLLBACK must not recurse
    try {
        await(what, deadline);
    } catch (...) {
        if (state_ == State::Idle && before == State::Lost && conn_ != nullptr)
            state_ = State::Lost;
        throw;
    }
    state_ = before;
}

PgRows PgSession::run(const std::string& sql, std::span<const PgParam> params,
                      const std::string& what) {
    return send(sql, params, false, what);
}

void PgSession::runWithNext(std::string sql, std::vector<PgParam> params, std::string what,
                            std::function<VbError(const VbError&)> failed) {
    if (state_ == State::Lost) ensure();
    if (state_ != State::InTransaction)
        fail(kPgStatement, what, "no transaction is open for a statement to go with");
    deferred_.push_back({std::move(sql), std::move(params), std::move(what), std::move(failed)});
}

PgRows PgSession::send(const std::string& sql, std::span<const PgParam> params, bool command,
                       const std::string& what) {
    // A connection the server dropped while it was idle (a restart, a
    // failover) only shows when used: outside a transaction, or with the
    // transaction's BEGIN still to go with this statement, it goes once more
    // on a new connection.
    const bool idle = state_ == State::Idle, fresh = beginPending_;
    deadlinePassed_ = false;
    try {
        return runOnce(sql, params, command, what);
    } catch (const VbError& e) {
        // A transaction that was all in one pipeline with its COMMIT is
        // taken as never sent when its connection had gone while idle. A
        // server that let the deadline pass gets no second one.
        if (!(idle || fresh) || deadlinePassed_ ||
            (e.number() != kPgNoServer && e.number() != kPgLost &&
             e.number() != kPgCommitUnknown) ||
            conn_ != nullptr)
            throw;
    }
    if (fresh) {
        state_ = State::InTransaction;
        beginPending_ = true;
    }
    return runOnce(sql, params, command, what);
}

namespace {

bool sendPrepared(pg_conn* conn, const std::string& name, std::span<const PgParam> params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    values.reserve(params.size());
    lengths.reserve(params.size());
    for (const auto& p : params) {
        values.push_back(p ? p->c_str() : nullptr);
        lengths.push_back(p ? static_cast<int>(p->size()) : 0);
    }
    return PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(params.size()), values.data(),
                               lengths.data(), nullptr, 0) != 0;
}

}  // namespace

PgRows PgSession::runOnce(const std::string& sql, std::span<const PgParam> params, bool command,
                          const std::string& what) {
    ensure();
    const std::int64_t deadline =
        nowMs() + (command && sql == "COMMIT" ? commitWaitMs_ : timeoutMs_);
    // The transaction's BEGIN and the statements waiting for company go
    // with this one: one round trip where there would be several.
    if (beginPending_ || !deferred_.empty()) return pipelined(sql, params, command, what, deadline);
    if (command) {
        plain(sql, what);
        return {};
    }
    auto known = prepared_.find(sql);
    if (known == prepared_.end()) {
        // A name is never given twice: a statement prepared in a batch that
        // then failed is prepared again under a new one.
        const std::string name = "mirovandel_" + std::to_string(++statements_);
        if (PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr) == 0)
            connectionFailed("Cannot prepare a statement");
        await("Cannot prepare a statement", deadline);
        known = prepared_.emplace(sql, name).first;
    }
    if (!sendPrepared(conn_, known->second, params)) connectionFailed(what);
    return await(what, deadline);
}

// One pipeline: the pending BEGIN, the statements deferred, then the
// caller's (a prepared statement, or with command a plain one such as
// COMMIT); the caller's rows. A failure is the first command's that fails.
PgRows PgSession::pipelined(const std::string& sql, std::span<const PgParam> params, bool command,
                            const std::string& what, std::int64_t deadlineMs) {
    // Whose each command sent is: a deferred statement's index, or -1.
    std::vector<int> owner;
    std::vector<std::string> preparedHere;
    const auto whatOf = [&](std::size_t c) -> const std::string& {
        const int o = c < owner.size() ? owner[c] : -1;
        return o >= 0 ? deferred_[static_cast<std::size_t>(o)].what : what;
    };
    const auto queue = [&](const std::string& text, std::span<const PgParam> values, int who) {
        auto known = prepared_.find(text);
        if (known == prepared_.end()) {
            const std::string name = "mirovandel_" + std::to_string(++statements_);
            if (PQsendPrepare(conn_, name.c_str(), text.c_str(), 0, nullptr) == 0) return false;
            owner.push_back(who);
            known = prepared_.emplace(text, name).first;
            preparedHere.push_back(text);
        }
        if (!sendPrepared(conn_, known->second, values)) return false;
        owner.push_back(who);
        return true;
    };
    if (PQenterPipelineMode(conn_) == 0) connectionFailed(what);
    if (command && sql == "COMMIT") committing_ = true;
    bool sent = true;
    if (beginPending_) {
        beginPending_ = false;
        sent = PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
        owner.push_back(-1);
    }
    for (std::size_t i = 0; sent && i < deferred_.size(); ++i)
        sent = queue(deferred_[i].sql, deferred_[i].params, static_cast<int>(i));
    if (sent && command && sql == "COMMIT") {
        // As in plain(): the standby's wait is not the statement deadline's.
        sent = PQsendQueryParams(conn_, "SET LOCAL statement_timeout = 0", 0, nullptr, nullptr,
                                 nullptr, nullptr, 0) != 0;
        owner.push_back(-1);
    }
    if (sent && command) {
        sent = PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
        owner.push_back(-1);
    } else if (sent) {
        sent = queue(sql, params, -1);
    }
    if (!sent || PQpipelineSync(conn_) == 0) connectionFailed(what);
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed < 0) connectionFailed(what);
        if (flushed == 0) break;
        waitFor(true, deadlineMs, what);
    }
    PgRows last;
    std::string error;
    std::optional<std::size_t> failedAt;
    std::size_t at = 0;  // the command whose results come next
    for (bool synced = false; !synced;) {
        while (PQisBusy(conn_) != 0) {
            waitFor(false, deadlineMs, whatOf(at));
            if (PQconsumeInput(conn_) == 0) connectionFailed(whatOf(at));
        }
        PGresult* r = PQgetResult(conn_);
        if (r == nullptr) {
            ++at;  // this command's results are complete
            continue;
        }
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            synced = true;
            continue;
        }
        if ((st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) && !failedAt) {
            error = statementError(r);
            failedAt = at;
        }
        if (at + 1 == owner.size())
            last = PgRows(r);
        else
            PQclear(r);
        if (PQstatus(conn_) != CONNECTION_OK) connectionFailed(whatOf(at));
    }
    if (PQexitPipelineMode(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) connectionFailed(what);
    const std::vector<Deferred> ran = std::move(deferred_);
    deferred_.clear();
    if (failedAt) {
        // A refusal in the pipeline turned its COMMIT into a rollback.
        committing_ = false;
        // Statements prepared here may not exist: they get new names.
        for (const auto& text : preparedHere) prepared_.erase(text);
        // The transaction is aborted: it must be rolled back.
        state_ = State::Lost;
        lostByError_ = true;
        const int o = *failedAt < owner.size() ? owner[*failedAt] : -1;
        const Deferred* by = o >= 0 ? &ran[static_cast<std::size_t>(o)] : nullptr;
        const std::string& byWhat = by != nullptr ? by->what : what;
        plain("ROLLBACK", byWhat);
        const VbError e(kPgStatement,
                        withoutPassword(byWhat + " (" + server_ + "): " + error, password_),
                        kSource);
        if (by != nullptr && by->failed) throw by->failed(e);
        throw e;
    }
    return last;
}

void PgSession::begin() {
    if (state_ == State::InTransaction || state_ == State::Lost)
        fail(kPgStatement, "Cannot begin a transaction", "a transaction is already open");
    ensure();
    // Sent with the transaction's first statement.
    state_ = State::InTransaction;
    beginPending_ = true;
    deferred_.clear();
    written_.clear();
}

void PgSession::commit() {
    if (state_ == State::Lost) {
        deferred_.clear();
        state_ = conn_ != nullptr ? State::Idle : State::Disconnected;
        fail(lostByError_ ? kPgStatement : kPgLost, "Cannot commit",
             "the transaction was rolled back by the server; none of it was written");
    }
    if (state_ != State::InTransaction)
        fail(kPgStatement, "Cannot commit", "no transaction is open");
    struct Sent {
        bool& flag;
        ~Sent() { flag = false; }
    } sent{committing_};
    replicationCut_.clear();
    const auto replicated = [this] {
        if (replicationCut_.empty()) return;
        fail(kPgCommitUnknown, "Cannot commit the transaction",
             "the server stopped waiting for its synchronous standby (" + replicationCut_ +
                 "): the transaction is written on this server, whether also on the standby is "
                 "not known; read it again to see what the server that is primary holds");
    };
    // A server that ended the session meanwhile has rolled the transaction
    // back: that is known before the COMMIT goes, and said as such.
    // Its last words and the end of the stream may come in two reads.
    for (int reads = 0; !beginPending_ && conn_ != nullptr && reads < 4; ++reads) {
        pollfd p{PQsocket(conn_), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK)
            connectionFailed("Cannot commit the transaction");
    }
    std::vector<PgUnconfirmedSave> written = std::exchange(written_, {});
    if (!deferred_.empty()) {
        // What waits goes with the COMMIT, in one round trip.
        send("COMMIT", {}, true, "Cannot commit the transaction");
        state_ = State::Idle;
        replicated();
        keep(written);
        return;
    }
    if (beginPending_) {
        // Nothing was sent: nothing to commit.
        beginPending_ = false;
        state_ = State::Idle;
        return;
    }
    plain("COMMIT", "Cannot commit the transaction");
    state_ = State::Idle;
    replicated();
    keep(written);
}

// A commit a synchronous standby confirmed is on the standby; any other may
// be lost to a failover, and is looked for on the next primary.
void PgSession::keep(std::vector<PgUnconfirmedSave>& written) {
    if (!record_ || !identity_ || identity_->synchronous || written.empty()) return;
    const std::string at = nowUtc();
    for (auto& w : written) {
        w.timeline = identity_->timeline;
        w.at = at;
    }
    try {
        record_->unconfirmed(written);
    } catch (const VbError&) {
        // The save is committed: only what a later failover tells is less.
    }
}

void PgSession::rollback() {
    deferred_.clear();
    written_.clear();
    if (state_ == State::Lost) {
        state_ = conn_ != nullptr ? State::Idle : State::Disconnected;
        return;
    }
    if (state_ != State::InTransaction) return;
    if (beginPending_) {
        beginPending_ = false;
        state_ = State::Idle;
        return;
    }
    try {
        plain("ROLLBACK", "Cannot roll the transaction back");
    } catch (const VbError&) {
        // The connection went with it, and the server rolled back.
        disconnect();
        return;
    }
    state_ = State::Idle;
}

}  // namespace mirovandel
