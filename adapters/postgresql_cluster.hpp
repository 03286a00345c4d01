#pragma once
// What a line remembers of the plant database it writes to, so that a
// failover never sends its saves to an old primary: the cluster (the
// server's system identifier, which a standby made by pg_basebackup shares)
// and the newest timeline it met on a primary. A server of that cluster on
// an older timeline is an old primary started again, and is refused; so is
// another cluster (a restore, a move) until an engineer accepts it.
//
// With it, the definitions saved while no standby confirmed them (the
// server runs without synchronous replication): after a failover, the
// promoted server is asked whether it holds them, and each one it lacks is
// told.
//
// Kept in one small JSON file in the line's state beside its log, replaced
// atomically (a new file renamed over it), so that a host started again
// knows it as well. Every session of the host reads it when it connects.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirovandel {

// A primary as met on one connection.
struct PgServerIdentity {
    std::string system;          // system_identifier, as text
    std::uint32_t timeline = 0;  // of the current WAL position
    bool synchronous = false;    // a commit waits for a standby
    std::string met;             // "host 'db1' port 5432", for messages
};

// One definition saved and not yet known to be held by a standby.
struct PgUnconfirmedSave {
    std::uint32_t timeline = 0;
    std::string schema, table;  // unquoted
    std::string idColumn;
    std::int64_t id = 0;
    std::string label;  // what the operator knows the row by
    std::vector<std::pair<std::string, std::optional<std::string>>> values;  // column, as bound
    std::string at;                                                          // UTC, ISO 8601
};

// A save the promoted server does not hold, found after a failover.
struct PgLostSave {
    PgUnconfirmedSave save;
    std::string server;  // the promoted server, as met
    std::uint32_t timeline = 0;
};

class PgClusterRecord {
  public:
    // The saves kept at most; the oldest goes first.
    static constexpr std::size_t kMaxUnconfirmed = 1000;

    explicit PgClusterRecord(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // Throws VbError kPgStaleServer or kPgOtherCluster (naming the server met
    // and the settings' server) when nothing may be written there; else keeps
    // the cluster (met for the first time) and a newer timeline. Throws
    // kServiceError when the file cannot be read or written.
    void admit(const PgServerIdentity& server, const std::string& where);
    // Keeps saves committed without a standby's confirmation; a column saved
    // again is kept with its latest value only.
    void unconfirmed(const std::vector<PgUnconfirmedSave>& saves);
    // The saves made on a timeline older than timeline.
    std::vector<PgUnconfirmedSave> before(std::uint32_t timeline) const;
    // Forgets the saves made on a timeline older than timeline.
    void settle(std::uint32_t timeline);
    // The engineer's command: server's cluster and timeline from now on;
    // the saves kept for another cluster are forgotten.
    void accept(const PgServerIdentity& server);

    struct State {
        std::string system;
        std::uint32_t timeline = 0;
        std::vector<PgUnconfirmedSave> saves;
    };
    // Empty when the file does not exist yet.
    State read() const;

  private:
    void write(const State& s) const;
    std::string path_;
};

}  // namespace mirovandel
