// mirovandel-import-mdb SRC DST: copies every user table of a legacy Jet
// database (.mdb of Access 97 to 2003) into a new SQLite file that the
// control can read and write. The new file is built under a temporary name
// beside DST and renamed only when complete, so a failure leaves no half file.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/jet_database.hpp"
#include "adapters/postgresql_session.hpp"
#include "adapters/quoted_text.hpp"
#include "adapters/select_all_query.hpp"
#include "adapters/sqlite_handle.hpp"
#include "cli_conventions.hpp"
#include "hostkit/program_paths.hpp"
#include "preset_csv.hpp"

namespace {

using mirovandel::inQuotes;
using mirovandel::JetCell;
using mirovandel::JetTable;
using mirovandel::JetType;
using mirovandel::quoteIdentifier;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* sqliteType(JetType type) {
    switch (type) {
        case JetType::Boolean:
            return "BOOLEAN";
        case JetType::Byte:
        case JetType::Integer:
        case JetType::Long:
        case JetType::Complex:
            return "INTEGER";
        case JetType::Single:
        case JetType::Double:
            return "REAL";
        case JetType::Currency:
        case JetType::Numeric:
            return "NUMERIC";
        case JetType::DateTime:
            return "DATETIME";
        case JetType::Binary:
        case JetType::OleObject:
            return "BLOB";
        default:
            return "TEXT";
    }
}

// The new file; failures read "cannot write (file '<path>'): <what>".
class Sqlite {
  public:
    explicit Sqlite(const std::string& path)
        : connection_(path, SQLITE_OPEN_READWRITE,
                      {mirovandel::kDatabaseError, true, "file", "mirovandel-import-mdb"}) {}
    void exec(const std::string& sql) { connection_.exec(sql, "Cannot write: " + sql); }
    sqlite3* db() const { return connection_.get(); }
    [[noreturn]] void fail(const std::string& what) const {
        connection_.fail(sqlite3_extended_errcode(connection_.get()), "Cannot write: " + what);
    }
    mirovandel::sqlite::Statement prepare(const std::string& sql) const {
        return connection_.prepare(sql, "Cannot write: " + sql);
    }
    void close() { connection_.close(); }

  private:
    mirovandel::sqlite::Connection connection_;
};

void bindCell(Sqlite& out, sqlite3_stmt* stmt, int index, const JetCell& cell) {
    int rc = SQLITE_OK;
    switch (cell.kind) {
        case JetCell::Kind::Null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case JetCell::Kind::Boolean:
        case JetCell::Kind::Integer:
            rc = sqlite3_bind_int64(stmt, index, cell.integer);
            break;
        case JetCell::Kind::Real:
            rc = sqlite3_bind_double(stmt, index, cell.real);
            break;
        // The exact digits: the NUMERIC column keeps them as an integer when
        // they are one, else as the nearest real.
        case JetCell::Kind::Decimal:
        case JetCell::Kind::DateTime:
        case JetCell::Kind::Text:
            rc = sqlite3_bind_text(stmt, index, cell.text.data(),
                                   static_cast<int>(cell.text.size()), SQLITE_TRANSIENT);
            break;
        case JetCell::Kind::Binary:
            rc = sqlite3_bind_blob(stmt, index, cell.text.data(),
                                   static_cast<int>(cell.text.size()), SQLITE_TRANSIENT);
            break;
    }
    if (rc != SQLITE_OK) out.fail("bind");
}

void copyTable(Sqlite& out, const JetTable& table) {
    if (table.columns.empty()) throw Failure("table '" + table.name + "' has no columns");
    std::string create = "CREATE TABLE " + quoteIdentifier(table.name) + " (";
    std::string insert = "INSERT INTO " + quoteIdentifier(table.name) + " (";
    std::string values;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const auto& c = table.columns[i];
        const char* sep = i ? ", " : "";
        create += sep + quoteIdentifier(c.name) + " " + sqliteType(c.type);
        insert += sep + quoteIdentifier(c.name);
        values += i ? ", ?" : "?";
    }
    out.exec(create + ")");
    insert += ") VALUES (" + values + ")";
    // A page change selects the definitions of one machine type by this index.
    if (mirovandel::sameNameIgnoringCase(table.name, "PRESET_DEFS"))
        for (const auto& c : table.columns)
            if (mirovandel::sameNameIgnoringCase(c.name, "machine_type"))
                out.exec("CREATE INDEX " + quoteIdentifier(table.name + "_machine_type") + " ON " +
                         quoteIdentifier(table.name) + " (" + quoteIdentifier(c.name) + ")");

    const mirovandel::sqlite::Statement st = out.prepare(insert);
    for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            bindCell(out, st.get(), static_cast<int>(i + 1), row[i]);
        if (sqlite3_step(st.get()) != SQLITE_DONE) out.fail("table '" + table.name + "'");
        sqlite3_reset(st.get());
    }
}

void syncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot sync " + inQuotes(path) + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) throw Failure("cannot sync " + inQuotes(path) + ": " + std::strerror(errno));
}

// Puts the finished file in place; without force an existing DST (also one
// that appeared meanwhile) stays untouched.
void moveIntoPlace(const std::string& from, const std::string& to, bool force) {
    if (force) {
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw Failure("cannot create " + inQuotes(to) + ": " + std::strerror(errno));
        return;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int err = errno;
    // File systems without RENAME_NOREPLACE: link refuses an existing name too.
    if (err == EINVAL || err == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
        err = errno;
    }
    if (err == EEXIST) throw Failure(inQuotes(to) + " exists; use --force to replace it");
    throw Failure("cannot create " + inQuotes(to) + ": " + std::strerror(err));
}

// The temporary file's name for the signal handler, which may only call
// async-signal-safe functions: so a fixed buffer, set while signals are held.
char pendingTemp[4096];
volatile sig_atomic_t havePendingTemp = 0;

// SIGINT, SIGTERM, SIGHUP: remove the temporary file, then die of the signal
// as the caller expects.
extern "C" void removeTempAndDie(int sig) {
    if (havePendingTemp) ::unlink(pendingTemp);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

class HeldSignals {
  public:
    HeldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kSignals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  private:
    sigset_t old_{};
};

void removeTempOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeTempAndDie;
    sigemptyset(&action.sa_mask);
    for (int sig : HeldSignals::kSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : HeldSignals::kSignals) {
        struct sigaction previous {};
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

struct TempFile {
    std::string path;
    bool keep = false;
    ~TempFile() {
        HeldSignals held;
        if (!path.empty() && !keep) ::unlink(path.c_str());
        havePendingTemp = 0;
    }
    // Makes the file; from here until disarm a signal removes it.
    int create(std::string pattern) {
        if (pattern.size() >= sizeof pendingTemp) {
            errno = ENAMETOOLONG;
            return -1;
        }
        HeldSignals held;
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            path = pattern;
            std::memcpy(pendingTemp, path.c_str(), path.size() + 1);
            havePendingTemp = 1;
        }
        return fd;
    }
    static void disarm() {
        HeldSignals held;
        havePendingTemp = 0;
    }
};

int convert(const std::string& src, const std::string& dst, bool force, bool* hasPresets) {
    if (const std::string why = mirovandel::posix::whyNotReadable(src); !why.empty())
        throw Failure(inQuotes(src) + " " + why);
    struct stat srcStat {};
    if (::stat(src.c_str(), &srcStat) != 0)
        throw Failure(inQuotes(src) + ": " + std::strerror(errno));
    const std::string refusal = mirovandel::jetRefusal(mirovandel::detectJetFormat(src), src);
    if (!refusal.empty()) throw Failure(refusal);

    struct stat dstStat {};
    if (::lstat(dst.c_str(), &dstStat) == 0) {
        // Not a file: --force would not help, so it is not offered.
        if (S_ISDIR(dstStat.st_mode)) throw Failure(inQuotes(dst) + " is a directory");
        if (!S_ISREG(dstStat.st_mode)) throw Failure(inQuotes(dst) + " is not a regular file");
        if (!force) throw Failure(inQuotes(dst) + " exists; use --force to replace it");
        if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino)
            throw Failure(inQuotes(dst) + " is the source file itself");
    }

    // Everything is read before anything is written: a damaged source
    // fails here, with no file made.
    std::vector<JetTable> tables;
    for (const auto& name : mirovandel::listJetTables(src))
        tables.push_back(mirovandel::readJetTable(src, name));
    *hasPresets = false;
    for (const auto& table : tables)
        if (mirovandel::sameNameIgnoringCase(table.name, "PRESET_DEFS")) *hasPresets = true;

    std::filesystem::path target(dst);
    std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    TempFile temp;
    int fd = temp.create(dir + "/." + target.filename().string() + ".import-XXXXXX");
    if (fd < 0)
        throw Failure("cannot create a file in " + inQuotes(dir) + ": " + std::strerror(errno));
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);

    {
        Sqlite out(temp.path);
        // The file only becomes DST once complete, so it needs no journal.
        out.exec("PRAGMA journal_mode=OFF");
        out.exec("PRAGMA synchronous=OFF");
        out.exec("BEGIN");
        for (const auto& table : tables) {
            copyTable(out, table);
            std::cout << "table " << table.name << ": " << table.rows.size() << " rows"
                      << std::endl;
        }
        out.exec("COMMIT");
        out.close();
    }
    syncPath(temp.path, O_RDONLY);
    {
        // Once renamed the name is DST's: no signal may remove it any more.
        HeldSignals held;
        moveIntoPlace(temp.path, dst, force);
        temp.keep = true;
        TempFile::disarm();
    }
    syncPath(dir, O_RDONLY | O_DIRECTORY);
    std::cout << "wrote " << dst << " (" << tables.size() << " tables)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Copies every table of a legacy Jet database (.mdb of Access 97 to 2003) into a new "
        "SQLite file, for example the preset database of the control:\n"
        "  mirovandel-import-mdb old/Mirovandel.mdb Mirovandel/Mirovandel.mdb.new\n"
        "SRC is only read. DST is made complete under a temporary name beside it and then "
        "renamed, so a failure leaves no half file; an existing DST is replaced only with "
        "--force.",
        "mirovandel-import-mdb"};
    mirovandel::cli::applyConventions(app);
    app.footer(
        "Tables and column names are kept as they are (PRESET_DEFS stays PRESET_DEFS), rows "
        "keep their order (rowid 1, 2, ...). Column types: Yes/No -> BOOLEAN (0/1); Byte, "
        "Integer, Long -> INTEGER; Single, Double -> REAL; Currency, Decimal -> NUMERIC "
        "(integers stay exact); Date/Time -> DATETIME as text YYYY-MM-DDTHH:MM:SS; Text, Memo, "
        "Replication ID -> TEXT (UTF-8); Binary, OLE Object -> BLOB. An empty text becomes "
        "NULL. Indexes, keys and defaults are not copied.\n"
        "Exit status: 0 done, 1 failure (missing, damaged or non-Jet SRC, existing DST), 2 "
        "bad arguments; killed by SIGINT or SIGTERM it removes its temporary file.");
    std::string src;
    std::string dst;
    bool force = false;
    app.add_option("SRC", src, "the Jet database to read")->required();
    app.add_option("DST", dst, "the SQLite file to create")->required();
    app.add_flag("-f,--force", force, "replace DST if it exists");
    mirovandel::tools::PlantDatabase plant;
    plant.uri.clear();
    app.add_option("--database", plant.uri,
                   "apply PRESET_DEFS to the plant database (a libpq URI, postgresql://...) "
                   "as mirovandel-presets import does, with DST as the intermediate file");
    app.add_option("--schema", plant.schema, "its schema (default: mirovandel)")
        ->check(mirovandel::cli::kSchemaName);
    app.add_option("--timeout-ms", plant.timeoutMs,
                   "the longest wait for the server, connecting and each statement "
                   "(default: 10000)")
        ->check(CLI::PositiveNumber);
    MIROVANDEL_CLI_PARSE(app, argc, argv);
    removeTempOnSignals();

    try {
        // A text that cannot be used fails before anything is written.
        if (!plant.uri.empty()) mirovandel::PgSession(plant.uri, 1);
        mirovandel::refuseInstalledData(dst);
        bool hasPresets = false;
        const int rc = convert(src, dst, force, &hasPresets);
        if (rc != 0 || plant.uri.empty()) return rc;
        if (!hasPresets) {
            // Named by the source the caller gave, not by the intermediate file.
            std::cerr << "mirovandel-import-mdb: " << src
                      << " holds no table PRESET_DEFS; the plant database is unchanged\n";
            return 1;
        }
        const auto plan = mirovandel::tools::applyImport(
            plant, mirovandel::tools::exportPresetsFor(dst, plant), "mirovandel-import-mdb");
        std::cout << "applied to the plant database: " << plan.records << " record(s), "
                  << plan.changes.size() << " changed\n";
        return 0;
    } catch (const mirovandel::tools::CsvError& e) {
        std::cerr << "mirovandel-import-mdb: PRESET_DEFS of " << src << ": " << e.what()
                  << "; the plant database is unchanged\n";
    } catch (const mirovandel::VbError& e) {
        std::cerr << "mirovandel-import-mdb: " << e.description() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "mirovandel-import-mdb: " << e.what() << "\n";
    }
    return 1;
}
