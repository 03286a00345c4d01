#pragma once
// The preset database engine the hosts use: a file whose header says Jet 3
// or Jet 4 opens read-only through the Jet reader (writing to it fails with
// a report that names the converter); any other file is an SQLite database.
// An Access 2007+ file, or a Jet file of a version we do not know, is
// refused with a message saying so instead of being taken for SQLite.
//
// Errors: VbError from the engine that opens the file.
#include <memory>
#include <string>

#include "adapters/jet_database.hpp"
#include "adapters/sqlite_database.hpp"
#include "host/database.hpp"

namespace mirovandel {

class FileDatabaseEngine : public DatabaseEngine {
  public:
    explicit FileDatabaseEngine(int busyTimeoutMs = 2000, JetReaderOptions jet = {});
    std::unique_ptr<Database> OpenDatabase(const std::string& path) override;
    // OpenDatabase, with the SQLite connection when the file is SQLite.
    SqliteOpened openWithConnection(const std::string& path);

  private:
    std::unique_ptr<SqliteEngine> sqlite_;
    JetReaderOptions jet_;
};

}  // namespace mirovandel
