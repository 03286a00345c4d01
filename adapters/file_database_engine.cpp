#include "file_database_engine.hpp"

#include "jet_database.hpp"
#include "sqlite_database.hpp"

namespace mirovandel {

FileDatabaseEngine::FileDatabaseEngine(int busyTimeoutMs) : busyTimeoutMs_(busyTimeoutMs) {}

std::unique_ptr<Database> FileDatabaseEngine::OpenDatabase(const std::string& path) {
    switch (detectJetFormat(path)) {
        case JetFormat::Jet3:
        case JetFormat::Jet4:
            return openJetDatabase(path);
        case JetFormat::None:
            return openSqliteDatabase(path, busyTimeoutMs_);
        case JetFormat::Ace:
        case JetFormat::JetUnknown:
            break;
    }
    throw VbError(kDatabaseError, jetRefusal(detectJetFormat(path), path), "Jet");
}

}  // namespace mirovandel
