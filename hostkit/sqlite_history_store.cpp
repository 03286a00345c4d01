/*
 * Wraps a database engine so that each database it opens with an SQLite connection comes back with
 * a join that writes history entries over that same connection. OpenDatabase takes the database
 * and the raw connection from the engine and builds the join from the connection and the
 * ChangeHistory, which all joins of one wrapper share. A caller attaches the history file through
 * the join's prepare before it hands entries to insert, which addresses the file by its path.
 */
#include "hostkit/sqlite_history_store.hpp"

#include <utility>

namespace mirovandel {
namespace {

class SqliteJoin final : public HistoryJoin {
  public:
    SqliteJoin(std::shared_ptr<ChangeHistory> history, sqlite3* connection)
        : history_(std::move(history)), connection_(connection) {}
    void prepare() override { history_->attachTo(connection_); }
    void insert(std::vector<HistoryEntry>& entries) override {
        ChangeHistory::insertWithin(connection_, history_->path(), entries);
    }

  private:
    std::shared_ptr<ChangeHistory> history_;
    // Never closed here, so the connection must outlive the join.
    sqlite3* connection_;
};

// One body serves both preset engines: Engine needs only an openWithConnection(path) that returns
// a SqliteOpened.
template <class Engine>
class SqliteJoinedEngine final : public JoinedEngine {
  public:
    SqliteJoinedEngine(std::unique_ptr<Engine> engine, std::shared_ptr<ChangeHistory> history)
        : engine_(std::move(engine)), history_(std::move(history)) {}
    JoinedDatabase OpenDatabase(const std::string& path) override {
        SqliteOpened opened = engine_->openWithConnection(path);
        JoinedDatabase out;
        out.db = std::move(opened.db);
        // Without a connection join stays null, so callers must test it before use.
        if (opened.connection != nullptr)
            out.join = std::make_unique<SqliteJoin>(history_, opened.connection);
        return out;
    }

  private:
    std::unique_ptr<Engine> engine_;
    std::shared_ptr<ChangeHistory> history_;
};

}  // namespace

std::unique_ptr<JoinedEngine> makeSqliteJoinedEngine(std::unique_ptr<SqliteEngine> engine,
                                                     std::shared_ptr<ChangeHistory> history) {
    return std::make_unique<SqliteJoinedEngine<SqliteEngine>>(std::move(engine),
                                                              std::move(history));
}

std::unique_ptr<JoinedEngine> makeSqliteJoinedEngine(std::unique_ptr<FileDatabaseEngine> engine,
                                                     std::shared_ptr<ChangeHistory> history) {
    return std::make_unique<SqliteJoinedEngine<FileDatabaseEngine>>(std::move(engine),
                                                                    std::move(history));
}

}  // namespace mirovandel
