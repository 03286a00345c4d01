#pragma once
// Where the change history is kept, behind one interface, so that a host
// keeps it beside its log (the SQLite file, change_history.hpp) or on the
// plant's server (postgresql_history.hpp) without the layers above knowing.
//
// Definition changes must land in the same transaction as the definitions:
// a store offers that through a JoinedEngine, which opens each preset
// database together with the HistoryJoin that writes rows within that
// database's own transactions. The engine hands its connection over when it
// opens the database; nothing above adapters/ casts to an engine's type.
//
// Every failure throws VbError(kHistoryError...) naming the file or server.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/database.hpp"
#include "hostkit/change_history.hpp"

namespace mirovandel {

class HistoryStore {
  public:
    virtual ~HistoryStore() = default;
    // The file or server, for messages (never a password).
    virtual std::string where() const = 0;
    // Writes the entries in one transaction of the store's own as one action
    // (the next action number); fills id and action. May trim when due.
    virtual void append(std::vector<HistoryEntry>& entries) = 0;
    // Adds entries to the action entries[0].action (as append gave it), in
    // one transaction of its own: an OK's outcome joins the row that
    // recorded it as sent. Rows are only ever added, never rewritten.
    virtual void complete(std::vector<HistoryEntry>& entries) = 0;
    // Newest first.
    virtual std::vector<HistoryEntry> list(const HistoryFilter& filter) = 0;
    // Removes rows beyond the retention; false when the store was busy.
    virtual bool trim() = 0;
};

// History rows within the transactions of one open preset database.
class HistoryJoin {
  public:
    virtual ~HistoryJoin() = default;
    // Runs before the transaction begins (attaching, creating the table).
    virtual void prepare() = 0;
    // Runs within the open transaction, before its commit; one action.
    virtual void insert(std::vector<HistoryEntry>& entries) = 0;
};

// A preset database and the join for it; join is null when this database's
// changes cannot be recorded with it (a read-only legacy file).
struct JoinedDatabase {
    std::unique_ptr<Database> db;
    std::unique_ptr<HistoryJoin> join;
};

// A definition saved and reported saved that the server holding the
// database after a failover does not have.
struct LostSave {
    std::string machineType, varName, bit;                                   // as the row was read
    std::vector<std::pair<std::string, std::optional<std::string>>> values;  // column, as saved
    std::string savedAt;                                                     // UTC, ISO 8601
    std::string server;                                                      // the promoted one
};

class JoinedEngine {
  public:
    virtual ~JoinedEngine() = default;
    // The saves found lost since the last call (an engine without failover: none).
    virtual std::vector<LostSave> takeLost() { return {}; }
    // Throws what the engine's OpenDatabase throws.
    virtual JoinedDatabase OpenDatabase(const std::string& path) = 0;
    // As DatabaseEngine::describe.
    virtual std::string describe(const std::string& path) const { return "'" + path + "'"; }
};

}  // namespace mirovandel
