#pragma once
// A database engine around the host's own that keeps the change history of
// the preset definitions: for every row of PRESET_DEFS that a record set
// edits and updates, the old values (read at Edit) and the new ones; a row
// whose Min, Max or Pass changed becomes a history entry. The entries are
// written when the transaction commits, within that same transaction (a
// HistoryJoin for the engine), so the definitions and their history are
// committed together or not at all: when the history cannot be written the
// commit fails and the control rolls the definitions back.
//
// An update outside a transaction is committed at once by the engine; its
// entry follows in the history's own transaction (not atomic).
#include <memory>
#include <string>
#include <vector>

#include "history_recorder.hpp"
#include "host/database.hpp"

namespace mirovandel {

// How history rows enter a database's own transaction; one per engine kind.
class HistoryJoin {
  public:
    virtual ~HistoryJoin() = default;
    // Runs before the transaction begins (attaching, creating the file).
    virtual void prepare(Database& db) = 0;
    // Runs within the open transaction, before its commit.
    virtual void insert(Database& db, std::vector<HistoryEntry>& entries) = 0;
};

class RecordingDatabaseEngine final : public DatabaseEngine {
  public:
    RecordingDatabaseEngine(std::unique_ptr<DatabaseEngine> inner,
                            std::shared_ptr<HistoryRecorder> recorder,
                            std::shared_ptr<HistoryJoin> join);
    std::unique_ptr<Database> OpenDatabase(const std::string& path) override;

  private:
    std::unique_ptr<DatabaseEngine> inner_;
    std::shared_ptr<HistoryRecorder> recorder_;
    std::shared_ptr<HistoryJoin> join_;
};

// The join for databases of the SQLite engine: the history file is attached
// to the database's connection.
std::shared_ptr<HistoryJoin> makeSqliteHistoryJoin(std::shared_ptr<ChangeHistory> history);

}  // namespace mirovandel
