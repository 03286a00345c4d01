#pragma once
// Legacy Jet (Access 97/2000/2003 .mdb) files, read-only, through mdbtools'
// libmdb. libmdb trusts the file it reads, so it runs only in the reader
// program (mirovandel-jet-reader, jet_reader.hpp), started with posix_spawn
// for every read and answering through a pipe of its own (its descriptor 3;
// what libmdb prints on standard output is kept apart): a damaged file that
// makes libmdb crash, loop or grow costs that program, bounded by the limits
// it sets on itself, never the caller, and no process that uses this engine
// links libmdb or forks.
//
// A read that does not finish in time is killed, and the file is remembered
// by identity (device, inode), size and modification time: until it changes,
// every read of it fails at once with the same report.
//
// Errors: every function throws VbError (kDatabaseError) whose description
// names the file, and the table where one is concerned.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapters/jet_protocol.hpp"
#include "host/database.hpp"
#include "host/error.hpp"

namespace mirovandel {

enum class JetFormat {
    None,        // not a Jet file at all
    Jet3,        // Access 97
    Jet4,        // Access 2000 to 2003
    Ace,         // Access 2007 and later (.accdb): refused
    JetUnknown,  // "Standard Jet DB" with a version byte we do not know
};

// Looks at the header only (bytes 4..19 and the version byte at 0x14); a
// missing or unreadable file is None.
JetFormat detectJetFormat(const std::string& path);
// True for a Jet 3 or Jet 4 file.
bool isJetFile(const std::string& path);
// Why a file with this format cannot be opened; empty for Jet3/Jet4.
std::string jetRefusal(JetFormat format, const std::string& path);

struct JetReaderOptions {
    // The reader program; empty: jetReaderPath().
    std::string reader;
    // A healthy file of preset size reads in milliseconds; a reader still
    // busy after this is stuck in a damaged page chain.
    int timeoutMs = 10000;
    // The reader's address-space limit (MB) and CPU limit (s), which it sets
    // on itself before libmdb reads the file; 0: the reader's own setting
    // ($MIROVANDEL_JET_READER_MEMORY_MB, else 512; $MIROVANDEL_JET_READER_CPU_SECONDS,
    // else 5).
    int memoryLimitMb = 0;
    int cpuLimitSeconds = 0;
};

// The reader program: $MIROVANDEL_JET_READER when set, else
// mirovandel-jet-reader beside the running program (/proc/self/exe), else
// in ../libexec/mirovandel/ from there. A path also when it does not exist
// (a read then fails naming it); empty when the running program's path
// cannot be read.
std::string jetReaderPath();

// Read-only database over a Jet 3 or Jet 4 file. The catalogue is read at
// once, so a damaged file fails here. OpenRecordset takes only
// "SELECT <T>.* FROM <T>" for a table <T> of the file (letter case of <T> as
// Jet: ignored) and delivers its rows in file order; bookmarks are the row's
// ordinal (1, 2, ...). Edit, SetField, Update, BeginTrans and CommitTrans
// throw the read-only error that names the converter.
std::unique_ptr<Database> openJetDatabase(const std::string& path,
                                          const JetReaderOptions& options = {});

// User tables in catalogue order (system tables left out).
std::vector<std::string> listJetTables(const std::string& path,
                                       const JetReaderOptions& options = {});
// A whole table; the name is matched ignoring letter case. Fails when fewer
// rows can be read than the table declares (a truncated or damaged file).
JetTable readJetTable(const std::string& path, const std::string& table,
                      const JetReaderOptions& options = {});

// The read-only error for a Jet file (also used by the dispatching engine).
VbError jetReadOnlyError(const std::string& path);

}  // namespace mirovandel
