/*
 * Chooses the engine by the format detected in the file: Jet 3 and 4 go to the Jet reader, files
 * without a Jet format to SQLite, and the rest are refused by exception.
 */
#include "adapters/file_database_engine.hpp"

#include "adapters/jet_database.hpp"
#include "adapters/sqlite_database.hpp"

namespace mirovandel {

FileDatabaseEngine::FileDatabaseEngine(int busyTimeoutMs, JetReaderOptions jet)
    : sqlite_(std::make_unique<SqliteEngine>(busyTimeoutMs)), jet_(std::move(jet)) {}

std::unique_ptr<Database> FileDatabaseEngine::OpenDatabase(const std::string& path) {
    return openWithConnection(path).db;
}

SqliteOpened FileDatabaseEngine::openWithConnection(const std::string& path) {
    switch (detectJetFormat(path)) {
        case JetFormat::Jet3:
        case JetFormat::Jet4:
            // The null second part tells the caller that there is no SQLite connection to use.
            return {openJetDatabase(path, jet_), nullptr};
        case JetFormat::None:
            return sqlite_->openWithConnection(path);
        case JetFormat::Ace:
        case JetFormat::JetUnknown:
            break;
    }
    throw VbError(kDatabaseError, jetRefusal(detectJetFormat(path), path), "Jet");
}

}  // namespace mirovandel
