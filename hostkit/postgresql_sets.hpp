#pragma once
// The preset sets on the plant's PostgreSQL database: table
// <schema>.preset_sets, the columns and meaning of a file's PRESET_SETS
// (docs/postgresql.md), made by mirovandel-presets init. A panel's role
// usually may not create tables, so a missing table is not made here: it
// lists no sets, and a save names the tool that creates it.
//
// The machine type, name and time are compared and ordered byte by byte
// (COLLATE "C"), as the file does, so both list the same sets in the same
// order. A save is one transaction: an insert that the unique key of
// machine type and name lets through or not, then, for a name taken and
// only when asked to, the update of that set; saveAll is one transaction.
//
// Failures: the session's numbers (kPgNoServer, kPgTimeout, kPgLost,
// kPgStatement) naming the server and the table, never a password; kSetExists
// for a name taken; kSetError for a missing table. The connection is made on
// first use and again on the operation after one was lost.
#include <cstdint>
#include <memory>
#include <string>

#include "adapters/postgresql_database.hpp"
#include "hostkit/preset_sets.hpp"

namespace mirovandel {

class PostgresSetStore final : public SetStore {
  public:
    // Throws kPgBadUri for a URI libpq cannot read.
    PostgresSetStore(const std::string& uri, int timeoutMs,
                     std::string schema = kDefaultPresetSchema, int replicationWaitMs = 0);
    ~PostgresSetStore() override;

    // "table mirovandel.preset_sets of PostgreSQL server host 'db1' ...".
    std::string where() const;
    // Every connection admitted by record (PgSession::guard).
    void guard(std::shared_ptr<PgClusterRecord> record) {
        session_->guard(std::move(record), false);
    }

    std::vector<PresetSet> list(const std::string& machineType) override;
    std::optional<PresetSet> find(const std::string& machineType, const std::string& name) override;
    SetSaved save(const PresetSet& set, bool replace) override;
    void saveAll(const std::vector<PresetSet>& sets) override;
    bool remove(const std::string& machineType, const std::string& name) override;
    // Throws kSetError naming the tool that makes it when the table is
    // missing: for the tools, where an empty list would be untrue.
    void requireTable();

  private:
    bool hasTable();
    std::string insertSql() const;  // up to its ON CONFLICT (machine_type, name)
    static std::vector<PgParam> paramsOf(const PresetSet& set);

    std::unique_ptr<PgSession> session_;
    std::string schema_, table_, label_;
    // The connection on which the table was seen; a missing one is looked
    // for again each time (init may have run since).
    std::uint64_t tableSeenOn_ = 0;
};

}  // namespace mirovandel
