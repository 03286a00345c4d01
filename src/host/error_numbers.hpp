#pragma once
// Every error number the project raises, with who raises it. A VbError's
// number says which part failed: the runtime's own numbers below 1000, the
// host services from 30000, the database engines from 31000, the INI reader
// at 32000. A new number is added here, in its range, and nowhere else.
#include <cstdint>

namespace mirovandel {

enum ErrorNumber : std::int32_t {
    // The runtime's numbers, raised by the control's own rules (host/vb_rules.hpp,
    // Variant) and by the operator controls of the hosts, as the original raised them.
    kInvalidProcedureCall = 5,
    kOverflow = 6,
    kOutOfMemory = 7,  // the failure convention, for std::bad_alloc
    kSubscriptOutOfRange = 9,
    kDivisionByZero = 11,
    kTypeMismatch = 13,
    kInternalError = 51,  // the failure convention, for any other exception
    kFileNotFound = 53,
    kPathNotFound = 76,  // the variables file's folder is missing
    kObjectNotSet = 91,  // the runtime: a service the host did not configure
    kInvalidUseOfNull = 94,
    kInvalidPropertyValue = 380,  // the panel's controls: a value they cannot show
    kObjectLacksMember = 438,
    kInvalidPicture = 481,  // the picture loaders: a file that is no picture they know

    // 30000-30999: host services (variable servers, file-name service, error
    // log, host settings). kServiceError itself is every adapter's failure;
    // its description names the variable, file or server.
    kServiceError = 30000,
    // The variable servers: a page word another panel changed since the OK's
    // read, so the operator's change was not written over it.
    kChangedMeanwhile = 30010,
    // The variable servers: a write whose request went out and whose answer
    // was lost or malformed; the variable may or may not hold the value.
    kAnswerLost = 30011,
    kHistoryError = 30700,      // the change history layer: the history cannot be written
    kReadBackMismatch = 30701,  // the history layer: a word read back differs after OK
    kSetError = 30800,          // preset sets: the store or the machine's words cannot be used
    kSetExists = 30801,         // preset sets: a save without replace of a name taken
    kSetReadOnly = 30802,       // preset sets: a store that cannot be written (a Jet file)
    kUserError = 30900,         // users: the store cannot be used, or a bad name, level or PIN
    kUserExists = 30901,        // users: an add of a name taken
    kMqttError = 30950,         // the event publisher: the broker or its files cannot be used

    // 31000-31999: database engines; every Database and Recordset call throws
    // only these (host/database.hpp).
    kDatabaseError = 31000,  // Jet reader; SQLite as 31000 + its primary result code (1-199)

    // 31200-31299: the SQLite engine's own (adapters/sqlite_database.hpp).
    kSqliteNoFileName = 31200,  // empty path (the file was not found)
    kSqliteUnsupportedQuery = 31201,
    kSqliteNoSuchTable = 31202,
    kSqliteNoSuchColumn = 31203,
    kSqliteNoCurrentRow = 31204,
    kRowGone = 31205,           // every engine: MoveTo to a row deleted meanwhile
    kSqliteNotEditing = 31206,  // SetField/Update without Edit
    kSqliteClosed = 31207,
    kSqliteTransactionLost = 31208,  // the database rolled the transaction back itself
    kSqliteBadBookmark = 31209,
    kSqliteBinaryValue = 31210,    // a BLOB has no Variant form
    kSqliteNoRowIdentity = 31211,  // WITHOUT ROWID table

    // 31300: the preset table (service/preset_table.hpp).
    kChangedElsewhere = 31300,  // a save wrote over another program's change
    // The page's definitions could not be read: every line of it is locked
    // until a page change reads them.
    kLinesLocked = 31301,

    // 31400-31499: the PostgreSQL engine (adapters/postgresql_session.hpp).
    kPgNoServer = 31400,  // cannot connect (down, refused, login)
    kPgTimeout = 31401,   // no answer within the bound
    kPgLost = 31402,      // the connection went during a transaction
    kPgNoSuchTable = 31403,
    kPgNoSuchColumn = 31404,
    kPgNoRowIdentity = 31405,
    kPgUnsupportedQuery = 31406,
    kPgStatement = 31407,  // the server refused a statement
    kPgNoCurrentRow = 31408,
    kPgNotEditing = 31409,
    kPgClosed = 31410,
    kPgBadBookmark = 31411,
    kPgBadUri = 31412,
    kPgCommitUnknown = 31413,  // the connection went after the COMMIT was sent
    kPgStaleServer = 31414,    // an old primary: the line wrote on a newer timeline
    kPgOtherCluster = 31415,   // not the cluster the line wrote to (a restore, a move)

    // 31700: the history layer's database engine: a save whose history
    // cannot be written (the definitions are not saved).
    kDefinitionHistoryError = 31700,

    // 32000: the INI reader: a read failure, too many lines, no decoder.
    kIniReadError = 32000,
};

// The SQLite engine's name for the number every engine uses.
inline constexpr std::int32_t kSqliteRowGone = kRowGone;

}  // namespace mirovandel
