#pragma once
// A database engine around the host's own that keeps the change history of
// the preset definitions: for every row of PRESET_DEFS that a record set
// edits and updates, the old values (read at Edit) and the new ones; a row
// whose Min, Max or Pass changed becomes a history entry. The entries are
// written when the transaction commits, within that same transaction (the
// HistoryJoin the database was opened with), so the definitions and their history are
// committed together or not at all: when the history cannot be written the
// commit fails and the control rolls the definitions back.
//
// An update outside a transaction is committed at once by the engine; its
// entry follows in the history's own transaction (not atomic).
//
// A save the engine finds lost to a failover (JoinedEngine::takeLost) is told
// to the operator (Notice.SaveLost) and gets a history row of its own, as
// soon as the engine has met the promoted server.
#include <memory>
#include <string>
#include <vector>

#include "host/database.hpp"
#include "hostkit/history_recorder.hpp"
#include "hostkit/history_store.hpp"

namespace mirovandel {

class Reachability;

class RecordingDatabaseEngine final : public DatabaseEngine {
  public:
    // inner opens each database with the join of the recorder's store.
    RecordingDatabaseEngine(std::unique_ptr<JoinedEngine> inner,
                            std::shared_ptr<HistoryRecorder> recorder);
    std::unique_ptr<Database> OpenDatabase(const std::string& path) override;
    std::string describe(const std::string& path) const override { return inner_->describe(path); }

  private:
    std::shared_ptr<JoinedEngine> inner_;
    std::shared_ptr<HistoryRecorder> recorder_;
    std::shared_ptr<Reachability> reach_;
};

}  // namespace mirovandel
