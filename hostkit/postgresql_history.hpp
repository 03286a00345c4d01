#pragma once
// The change history in table <schema>.changes of the plant's PostgreSQL
// database (the columns of the SQLite history, docs/postgresql.md), as a
// HistoryStore; and the preset engine on the same database whose
// transactions carry the history rows of a save, so definitions and their
// history are committed together or not at all.
//
// Action numbers come from the sequence <schema>.changes_action, so panels
// writing at the same time never share one. Trimming deletes the oldest
// rows by the same bounds as the file, at most kTrimBatch a pass.
#include <memory>
#include <string>

#include "adapters/postgresql_database.hpp"
#include "hostkit/history_store.hpp"

namespace mirovandel {

// Whether <schema>.changes has the operator column (a server set up before
// it has none until mirovandel-presets init runs again), asked once a
// connection.
class PgOperatorColumn {
  public:
    bool present(PgSession& session, const std::string& schema);

  private:
    std::uint64_t seenOn_ = 0;
    bool present_ = false;
};

class PostgresHistoryStore final : public HistoryStore {
  public:
    PostgresHistoryStore(const std::string& uri, int timeoutMs,
                         std::string schema = kDefaultPresetSchema, HistoryRetention retention = {},
                         int replicationWaitMs = 0);
    std::string where() const override;
    void append(std::vector<HistoryEntry>& entries) override;
    void complete(std::vector<HistoryEntry>& entries) override;
    std::vector<HistoryEntry> list(const HistoryFilter& filter) override;
    bool trim() override;
    // Every connection admitted by record (PgSession::guard).
    void guard(std::shared_ptr<PgClusterRecord> record) {
        session_->guard(std::move(record), false);
    }

    // Inserts within session's open transaction, as one action.
    static void insertWithin(PgSession& session, const std::string& schema,
                             std::vector<HistoryEntry>& entries, bool withOperator = true);
    // The same rows sent with the transaction's COMMIT, in its round trip
    // (PgSession::runWithNext); id and action stay unset. A row the server
    // refuses fails the commit with kHistoryError, nothing written.
    static void insertWithCommit(PgSession& session, const std::string& schema,
                                 std::vector<HistoryEntry>& entries, bool withOperator = true);

  private:
    // One pass of at most a batch; the rows removed.
    std::int64_t trimPass();
    std::shared_ptr<PgSession> session_;
    std::string schema_;
    HistoryRetention retention_;
    std::int64_t appendsSinceTrim_ = -1;
    bool moreToTrim_ = false;  // the last pass removed a full batch
    PgOperatorColumn operator_;
};

// The preset engine with the history joined to every database it opens.
std::unique_ptr<JoinedEngine> makePostgresJoinedEngine(std::unique_ptr<PostgresEngine> engine);

}  // namespace mirovandel
