#pragma once
// The plant database's tables, as mirovandel-presets init creates them:
// <schema>.preset_defs (the definitions, a bigint identity primary key for
// bookmarks, an index on machine_type for the page read) and
// <schema>.changes (the change history, the columns of the SQLite history
// file) with the sequence of its action numbers, and <schema>.preset_sets
// (the preset sets, the columns of the file's PRESET_SETS, unique per
// machine type and name). Creating is idempotent: what exists is left as
// it is, but a preset_sets without its unique key gets it.
#include <string>

#include "adapters/postgresql_session.hpp"

namespace mirovandel {

// Throws VbError as PgSession::run does.
void createPlantSchema(PgSession& session, const std::string& schema);

// The SQL createPlantSchema runs, for the documentation and the tests.
std::string plantSchemaSql(const std::string& schema);

}  // namespace mirovandel
