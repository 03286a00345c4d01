#pragma once
// The change history: every change the control (or a tool) makes to the
// controller's preset words and to the preset definitions, in one SQLite
// file (docs/history.md).
//
// One row per change. Rows of one operator action (one OK, one limit save,
// one import) share an action number. Times are UTC, ISO 8601 with
// milliseconds, so that text order is time order.
//
// Writing: append() uses the history's own connection and one transaction;
// a definition change is written instead by insertWithin() on the preset
// database's own connection, into the history file ATTACHed to it as
// schema kAttachedSchema, so that one transaction covers both files (SQLite
// commits several files atomically through a super-journal as long as none
// is in WAL mode; the history file is kept in rollback-journal mode).
//
// Every failure throws VbError(kHistoryError...) naming the file.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace mirovandel {

inline constexpr const char* kAttachedSchema = "mirovandel_history";

// Kinds of rows.
inline constexpr const char* kKindWord = "word";
inline constexpr const char* kKindFlag = "change flag";
inline constexpr const char* kKindDefinition = "definition";
// An OK's first row, written before its words go out.
inline constexpr const char* kKindOk = "OK";

// Outcomes.
inline constexpr const char* kWritten = "written";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kMismatch = "read-back mismatch";
inline constexpr const char* kSaved = "saved";
inline constexpr const char* kSent = "sent";
// A definition saved and reported saved that the server after a failover lacks.
inline constexpr const char* kLostInFailover = "lost in failover";

// The history table's columns in the order of HistoryEntry, after id: the
// same in every store, so one tool reads them all.
inline constexpr const char* kHistoryColumns =
    "time, action, host, os_user, program, machine, designation, password_level, kind, "
    "variable, outcome, detail, old_value, new_value, read_back, lines_on, lines_off, "
    "machine_type, bit, old_min, new_min, old_max, new_max, old_pass, new_pass, operator";

struct HistoryEntry {
    std::int64_t id = 0;  // given by the file
    std::string time;     // UTC "2026-12-23T14:05:01.123Z"
    std::int64_t action = 0;
    std::string host, osUser, program;
    std::optional<std::int32_t> machine;
    std::string designation;
    std::optional<std::int32_t> passwordLevel;
    std::string kind, variable, outcome, detail;
    // A page word: value read last before the write, the value written, the
    // lines (1 to 16) switched on and off, and what a read-back found.
    std::optional<std::int64_t> oldValue, newValue, readBack;
    std::string linesOn, linesOff;
    // A definition.
    std::string machineType;
    std::optional<std::int32_t> bit;
    std::optional<double> oldMin, newMin, oldMax, newMax;
    std::optional<std::int32_t> oldPass, newPass;
    // The person logged in at the panel (empty: nobody), beside the account
    // the program runs under.
    std::string operatorName;
};

// How long rows are kept; 0 switches that bound off. Trimming removes the
// oldest rows first, at most kTrimBatch rows a pass, never waiting for a lock;
// append trims on its first call and then every kTrimEvery-th. A pass costs
// the same at any size of the file, and a small batch keeps it short.
// (The history file trims on a thread of its own; see ChangeHistory.)
struct HistoryRetention {
    std::int32_t keepDays = 730;
    std::int64_t maxRows = 1000000;
    static constexpr int kTrimBatch = 500;
    static constexpr int kTrimEvery = 20;
};

// The time text (UTC, the rows' own form) of the oldest row the age bound
// keeps; empty with that bound off.
std::string oldestKeptTime(const HistoryRetention& retention);

struct HistoryFilter {
    std::string since;  // rows at or after this time text (ISO prefix)
    std::optional<std::int32_t> machine;
    std::optional<std::int64_t> limit;
    // The outbox's read: rows of actions after this number, of this host
    // and program only, oldest first.
    std::optional<std::int64_t> afterAction;
    std::string host, program;
    bool oldestFirst = false;
};

// The current UTC time in the history's form.
std::string historyTimeNow();
// The machine's host name, and the account the process runs under.
std::string historyHostName();
std::string historyOsUser();

// Trimming runs on a thread of its own with a connection of its own, so that
// an OK at the row bound, which must remove about as many rows as it adds,
// does not pay for the removing: the first append and then every
// kTrimEvery-th wake the thread, which runs passes until both bounds are
// kept or the file is busy. An append and a pass take turns (each a short
// transaction of its own), so an append waits at most for one pass. The
// file stays in rollback-journal mode (attachTo), the trim's transactions
// are the file's own, and a pass that is cut off is rolled back whole.
class ChangeHistory {
  public:
    // Nothing is opened until first use; the folder is created then.
    explicit ChangeHistory(std::string path, HistoryRetention retention = {},
                           int busyTimeoutMs = 250);
    // Lets a trim that is running end, for a second at most, then stops it
    // (a pass cut short is rolled back whole) and closes both connections:
    // no lock outlives the object.
    ~ChangeHistory();
    ChangeHistory(const ChangeHistory&) = delete;
    ChangeHistory& operator=(const ChangeHistory&) = delete;

    const std::string& path() const { return path_; }

    // Writes the entries in one transaction as one action (the next action
    // number of the file); then wakes the trimming thread if due. Fills id
    // and action.
    void append(std::vector<HistoryEntry>& entries);
    // Adds entries to action entries[0].action, in one transaction; fills id.
    void complete(std::vector<HistoryEntry>& entries);
    // Attaches the history file (created if needed) to db as kAttachedSchema
    // unless it is attached already. Must run outside a transaction. Throws
    // when db is in WAL mode, where two files are not committed atomically.
    void attachTo(sqlite3* db);
    // Inserts into the attached history within db's open transaction, as
    // one action.
    static void insertWithin(sqlite3* db, const std::string& historyPath,
                             std::vector<HistoryEntry>& entries);
    // Newest first.
    std::vector<HistoryEntry> list(const HistoryFilter& filter);
    // One trim pass on the caller's thread: removes at most a batch of rows
    // beyond the retention; false when the file was busy.
    bool trim();
    // Waits until the trimming that appends asked for is over: both bounds
    // kept, or the file was busy or failed (tried again at a later append).
    void settle();

  private:
    struct Trimmer;
    void open();
    void trimInBackground();
    void runTrimmer();

    std::string path_;
    HistoryRetention retention_;
    int busyTimeoutMs_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* next_ = nullptr;        // the next action number
    sqlite3_stmt* insert_ = nullptr;      // one row
    std::int64_t appendsSinceTrim_ = -1;  // trims on the first append
    std::mutex write_;                    // an append and a trim pass take turns
    std::atomic<int> appendsWaiting_{0};
    std::unique_ptr<Trimmer> trimmer_;
};

// Reads a history file without creating it (the listing tool).
std::vector<HistoryEntry> readHistory(const std::string& path, const HistoryFilter& filter);

}  // namespace mirovandel
