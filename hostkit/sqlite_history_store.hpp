#pragma once
// The change history in an SQLite file beside the log (ChangeHistory), as a
// HistoryStore; and the preset engines whose SQLite files the history file
// is ATTACHed to, so one transaction covers both files (both or neither).
#include <memory>
#include <string>

#include "adapters/file_database_engine.hpp"
#include "adapters/sqlite_database.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/history_store.hpp"

namespace mirovandel {

class SqliteHistoryStore final : public HistoryStore {
  public:
    explicit SqliteHistoryStore(std::shared_ptr<ChangeHistory> file) : file_(std::move(file)) {}
    std::string where() const override { return "history file '" + file_->path() + "'"; }
    void append(std::vector<HistoryEntry>& entries) override { file_->append(entries); }
    void complete(std::vector<HistoryEntry>& entries) override { file_->complete(entries); }
    std::vector<HistoryEntry> list(const HistoryFilter& filter) override {
        return file_->list(filter);
    }
    bool trim() override { return file_->trim(); }
    const std::shared_ptr<ChangeHistory>& file() const { return file_; }

  private:
    std::shared_ptr<ChangeHistory> file_;
};

// The preset engine (SQLite, or SQLite and Jet by content) with the history
// file joined to every SQLite database it opens; a Jet file gets no join.
std::unique_ptr<JoinedEngine> makeSqliteJoinedEngine(std::unique_ptr<SqliteEngine> engine,
                                                     std::shared_ptr<ChangeHistory> history);
std::unique_ptr<JoinedEngine> makeSqliteJoinedEngine(std::unique_ptr<FileDatabaseEngine> engine,
                                                     std::shared_ptr<ChangeHistory> history);

}  // namespace mirovandel
