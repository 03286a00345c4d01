#include "hostkit/change_history.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "adapters/sqlite_handle.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "ChangeHistory";

constexpr const char* kColumns = kHistoryColumns;

std::string schemaSql(const std::string& s) {
    return "CREATE TABLE IF NOT EXISTS " + s +
           ".changes (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, action INTEGER "
           "NOT NULL, host TEXT, os_user TEXT, program TEXT, machine INTEGER, designation TEXT, "
           "password_level INTEGER, kind TEXT NOT NULL, variable TEXT, outcome TEXT, detail "
           "TEXT, old_value INTEGER, new_value INTEGER, read_back INTEGER, lines_on TEXT, "
           "lines_off TEXT, machine_type TEXT, bit INTEGER, old_min REAL, new_min REAL, old_max "
           "REAL, new_max REAL, old_pass INTEGER, new_pass INTEGER, operator TEXT);"
           "CREATE INDEX IF NOT EXISTS " +
           s +
           ".changes_time ON changes(time);"
           // The next action number is read from here, without a scan; a
           // file made before the index has it made on first open.
           "CREATE INDEX IF NOT EXISTS " +
           s + ".changes_action ON changes(action);";
}

constexpr sqlite::ErrorStyle kStyle{kHistoryError, false, "history file", kSource};

[[noreturn]] void fail(sqlite3* db, int rc, const std::string& what, const std::string& path) {
    throw sqlite::error(db, rc, what, path, kStyle);
}

void exec(sqlite3* db, const std::string& sql, const std::string& what, const std::string& path) {
    sqlite::Connection::borrow(db, path, kStyle).exec(sql, what);
}

// A statement on a connection the history does not own.
struct Statement : sqlite::Statement {
    Statement(sqlite3* db, const std::string& sql, const std::string& what, const std::string& path)
        : sqlite::Statement(sqlite::Connection::borrow(db, path, kStyle).prepare(sql, what)) {}
};

void bindText(sqlite3_stmt* st, int i, const std::string& v) {
    if (v.empty())
        sqlite3_bind_null(st, i);
    else
        sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
template <class T>
void bindNumber(sqlite3_stmt* st, int i, const std::optional<T>& v) {
    if (!v)
        sqlite3_bind_null(st, i);
    else if constexpr (std::is_floating_point_v<T>)
        sqlite3_bind_double(st, i, *v);
    else
        sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(*v));
}

std::string columnText(sqlite3_stmt* st, int i) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return t != nullptr ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
                        : std::string();
}
template <class T>
std::optional<T> columnNumber(sqlite3_stmt* st, int i) {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>)
        return sqlite3_column_double(st, i);
    else
        return static_cast<T>(sqlite3_column_int64(st, i));
}

// Binds an entry's columns after its time and action (?3 on).
void bindEntry(sqlite3_stmt* st, const HistoryEntry& e) {
    int k = 3;
    bindText(st, k++, e.host);
    bindText(st, k++, e.osUser);
    bindText(st, k++, e.program);
    bindNumber(st, k++, e.machine);
    bindText(st, k++, e.designation);
    bindNumber(st, k++, e.passwordLevel);
    bindText(st, k++, e.kind);
    bindText(st, k++, e.variable);
    bindText(st, k++, e.outcome);
    bindText(st, k++, e.detail);
    bindNumber(st, k++, e.oldValue);
    bindNumber(st, k++, e.newValue);
    bindNumber(st, k++, e.readBack);
    bindText(st, k++, e.linesOn);
    bindText(st, k++, e.linesOff);
    bindText(st, k++, e.machineType);
    bindNumber(st, k++, e.bit);
    bindNumber(st, k++, e.oldMin);
    bindNumber(st, k++, e.newMin);
    bindNumber(st, k++, e.oldMax);
    bindNumber(st, k++, e.newMax);
    bindNumber(st, k++, e.oldPass);
    bindNumber(st, k++, e.newPass);
    bindText(st, k++, e.operatorName);
}

std::string insertSql(const std::string& schema, const std::string& action) {
    return "INSERT INTO " + schema + ".changes (" + kColumns + ") VALUES (?1, " + action +
           ", ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
           "?21, ?22, ?23, ?24, ?25, ?26)";
}

// The entries as rows of action through ins, within the caller's transaction.
void insertRows(sqlite3* db, sqlite3_stmt* ins, std::int64_t action,
                std::vector<HistoryEntry>& entries, const std::string& path) {
    for (HistoryEntry& e : entries) {
        if (e.time.empty()) e.time = historyTimeNow();
        e.action = action;
        bindText(ins, 1, e.time);
        sqlite3_bind_int64(ins, 2, action);
        bindEntry(ins, e);
        const int rc = sqlite3_step(ins);
        sqlite3_reset(ins);
        sqlite3_clear_bindings(ins);
        if (rc != SQLITE_DONE) fail(db, rc, "Cannot write the history", path);
        e.id = sqlite3_last_insert_rowid(db);
    }
}

// Within a transaction that holds the file for writing already (append):
// next gives the next action number, ins writes a row.
void insertPrepared(sqlite3* db, sqlite3_stmt* next, sqlite3_stmt* ins,
                    std::vector<HistoryEntry>& entries, const std::string& path) {
    const int rc = sqlite3_step(next);
    const std::int64_t action = sqlite3_column_int64(next, 0);
    sqlite3_reset(next);
    if (rc != SQLITE_ROW) fail(db, rc, "Cannot read the history", path);
    insertRows(db, ins, action, entries, path);
}

// Within a transaction of another file's connection (a save), whose first
// touch of the history file is this write.
void insertRows(sqlite3* db, const std::string& schema, std::vector<HistoryEntry>& entries,
                const std::string& path) {
    if (entries.empty()) return;
    // The first row finds the next action number itself: a transaction whose
    // first touch of the file is a read could not wait for a lock to write
    // (SQLite gives up at once rather than risk a deadlock), so a save would
    // fail while the trimming thread or a tool writes the file for a moment.
    Statement ins(db,
                  insertSql(schema, "coalesce(?2, (SELECT coalesce(max(action), 0) + 1 FROM " +
                                        schema + ".changes))") +
                      " RETURNING action",
                  "Cannot write the history", path);
    std::optional<std::int64_t> action;
    for (HistoryEntry& e : entries) {
        if (e.time.empty()) e.time = historyTimeNow();
        sqlite3_stmt* st = ins.get();
        bindText(st, 1, e.time);
        bindNumber(st, 2, action);
        bindEntry(st, e);
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            e.action = sqlite3_column_int64(st, 0);
            rc = sqlite3_step(st);
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE) fail(db, rc, "Cannot write the history", path);
        e.id = sqlite3_last_insert_rowid(db);
        action = e.action;
    }
}

// Files made before the operator column have none until a writer opens them.
bool hasOperatorColumn(sqlite3* db, const char* schema, const std::string& path) {
    Statement st(db, "SELECT 1 FROM pragma_table_info('changes', ?1) WHERE name = 'operator'",
                 "Cannot read the history", path);
    sqlite3_bind_text(st.get(), 1, schema, -1, SQLITE_STATIC);
    return sqlite3_step(st.get()) == SQLITE_ROW;
}

void addOperatorColumn(sqlite3* db, const char* schema, const std::string& path) {
    if (hasOperatorColumn(db, schema, path)) return;
    const std::string sql =
        std::string("ALTER TABLE ") + schema + ".changes ADD COLUMN operator TEXT";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return;
    // Another program may have added it meanwhile.
    if (!hasOperatorColumn(db, schema, path))
        fail(db, sqlite3_errcode(db), "Cannot add the operator column to the history", path);
}

std::vector<HistoryEntry> query(sqlite3* db, const HistoryFilter& f, const std::string& path) {
    std::string columns = kColumns;
    if (!hasOperatorColumn(db, "main", path))
        columns.replace(columns.rfind("operator"), std::string::npos, "NULL");
    std::string sql = "SELECT id, " + columns + " FROM changes WHERE 1";
    if (!f.since.empty()) sql += " AND time >= ?1";
    if (f.machine) sql += " AND machine = ?2";
    if (f.afterAction) sql += " AND action > ?4";
    if (!f.host.empty()) sql += " AND host = ?5";
    if (!f.program.empty()) sql += " AND program = ?6";
    sql += f.oldestFirst ? " ORDER BY action, id" : " ORDER BY id DESC";
    if (f.limit) sql += " LIMIT ?3";
    Statement st(db, sql, "Cannot read the history", path);
    if (!f.since.empty()) bindText(st.get(), 1, f.since);
    if (f.machine) sqlite3_bind_int64(st.get(), 2, *f.machine);
    if (f.limit) sqlite3_bind_int64(st.get(), 3, *f.limit);
    if (f.afterAction) sqlite3_bind_int64(st.get(), 4, *f.afterAction);
    bindText(st.get(), 5, f.host);
    bindText(st.get(), 6, f.program);
    std::vector<HistoryEntry> out;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        HistoryEntry e;
        int k = 0;
        e.id = sqlite3_column_int64(st.get(), k++);
        e.time = columnText(st.get(), k++);
        e.action = sqlite3_column_int64(st.get(), k++);
        e.host = columnText(st.get(), k++);
        e.osUser = columnText(st.get(), k++);
        e.program = columnText(st.get(), k++);
        e.machine = columnNumber<std::int32_t>(st.get(), k++);
        e.designation = columnText(st.get(), k++);
        e.passwordLevel = columnNumber<std::int32_t>(st.get(), k++);
        e.kind = columnText(st.get(), k++);
        e.variable = columnText(st.get(), k++);
        e.outcome = columnText(st.get(), k++);
        e.detail = columnText(st.get(), k++);
        e.oldValue = columnNumber<std::int64_t>(st.get(), k++);
        e.newValue = columnNumber<std::int64_t>(st.get(), k++);
        e.readBack = columnNumber<std::int64_t>(st.get(), k++);
        e.linesOn = columnText(st.get(), k++);
        e.linesOff = columnText(st.get(), k++);
        e.machineType = columnText(st.get(), k++);
        e.bit = columnNumber<std::int32_t>(st.get(), k++);
        e.oldMin = columnNumber<double>(st.get(), k++);
        e.newMin = columnNumber<double>(st.get(), k++);
        e.oldMax = columnNumber<double>(st.get(), k++);
        e.newMax = columnNumber<double>(st.get(), k++);
        e.oldPass = columnNumber<std::int32_t>(st.get(), k++);
        e.newPass = columnNumber<std::int32_t>(st.get(), k++);
        e.operatorName = columnText(st.get(), k++);
        out.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) fail(db, rc, "Cannot read the history", path);
    return out;
}

std::string pragmaText(sqlite3* db, const std::string& sql, const std::string& path) {
    Statement st(db, sql, "Cannot read the journal mode", path);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW) fail(db, rc, "Cannot read the journal mode", path);
    return columnText(st.get(), 0);
}

// One pass on db, which must not wait for a lock: the rows removed (at most
// a batch), or -1 when the file was busy.
std::int64_t trimPass(sqlite3* db, const HistoryRetention& retention, const std::string& path) {
    const std::string cut = oldestKeptTime(retention);
    // Both bounds remove from the front, in id order, so ids stay without
    // gaps and the count bound is plain arithmetic. A row stamped older than
    // one before it (a clock set back) waits for the rows before it.
    //
    // Every part is bounded, whatever the size of the file: the first row
    // young enough is looked for only among the first batch + 1 rows (when
    // none is, the whole batch is old), the count bound comes from the
    // largest id, and the rows removed are an id range from the front.
    const std::string batch = std::to_string(HistoryRetention::kTrimBatch);
    std::string end = "0";  // rows with an id below it go
    if (!cut.empty())
        end = "coalesce((SELECT id FROM (SELECT id, time FROM changes ORDER BY id LIMIT " + batch +
              " + 1) WHERE time >= ?1 ORDER BY id LIMIT 1), (SELECT max(id) + 1 FROM changes), 0)";
    if (retention.maxRows > 0)
        end = "max(" + end + ", coalesce((SELECT max(id) FROM changes) - ?2 + 1, 0))";
    Statement st(db,
                 "DELETE FROM changes WHERE id IN (SELECT id FROM changes WHERE id < " + end +
                     " ORDER BY id LIMIT " + batch + ")",
                 "Cannot trim the history", path);
    if (!cut.empty()) bindText(st.get(), 1, cut);
    if (retention.maxRows > 0) sqlite3_bind_int64(st.get(), 2, retention.maxRows);
    const int rc = sqlite3_step(st.get());
    if ((rc & 0xFF) == SQLITE_BUSY) return -1;
    if (rc != SQLITE_DONE) fail(db, rc, "Cannot trim the history", path);
    return sqlite3_changes(db);
}

}  // namespace

std::string historyTimeNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm t {};
    gmtime_r(&secs, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

struct ChangeHistory::Trimmer {
    std::mutex m;
    std::condition_variable cv;
    bool due = false, running = false;
    std::atomic<bool> stop{false};
    sqlite3* db = nullptr;  // the thread's own; set and closed under m
    std::thread thread;
};

ChangeHistory::ChangeHistory(std::string path, HistoryRetention retention, int busyTimeoutMs)
    : path_(std::move(path)), retention_(retention), busyTimeoutMs_(busyTimeoutMs) {}

ChangeHistory::~ChangeHistory() {
    if (trimmer_) {
        Trimmer& t = *trimmer_;
        {
            std::unique_lock<std::mutex> l(t.m);
            // The round under way may end on its own for a while, so that a
            // host that quits soon after its first OK still trims; a long
            // one (a bound made much smaller) is cut short, its pass rolled
            // back, and goes on in the next session.
            t.cv.wait_for(l, std::chrono::seconds(1), [&] { return !t.due && !t.running; });
            t.stop = true;
            if (t.db != nullptr) sqlite3_interrupt(t.db);
        }
        t.cv.notify_all();
        t.thread.join();
    }
    sqlite3_finalize(next_);
    sqlite3_finalize(insert_);
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

void ChangeHistory::open() {
    if (db_ != nullptr) return;
    std::error_code ec;
    const auto dir = std::filesystem::path(path_).parent_path();
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw VbError(kHistoryError, "Cannot open the history file '" + path_ + "': " + message,
                      kSource);
    }
    try {
        sqlite3_busy_timeout(db, busyTimeoutMs_);
        // Several files commit atomically only in rollback-journal mode.
        if (pragmaText(db, "PRAGMA main.journal_mode", path_) == "wal")
            exec(db, "PRAGMA main.journal_mode = DELETE", "Cannot leave WAL mode", path_);
        exec(db, schemaSql("main"), "Cannot create the history", path_);
        addOperatorColumn(db, "main", path_);
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    db_ = db;
}

void ChangeHistory::append(std::vector<HistoryEntry>& entries) {
    if (entries.empty()) return;
    {
        ++appendsWaiting_;
        std::unique_lock<std::mutex> turn(write_);
        --appendsWaiting_;
        appendsWaiting_.notify_all();
        open();
        // Kept for the connection's life: an OK's own cost is then little
        // more than its rows.
        const auto prepared = [&](sqlite3_stmt*& st, const std::string& sql) {
            if (st != nullptr) return st;
            const int rc =
                sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
            if (rc != SQLITE_OK) fail(db_, rc, "Cannot write the history", path_);
            return st;
        };
        sqlite3_stmt* next =
            prepared(next_, "SELECT coalesce(max(action), 0) + 1 FROM main.changes");
        sqlite3_stmt* ins = prepared(insert_, insertSql("main", "?2"));
        exec(db_, "BEGIN IMMEDIATE", "Cannot write the history", path_);
        try {
            insertPrepared(db_, next, ins, entries, path_);
            exec(db_, "COMMIT", "Cannot write the history", path_);
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    const bool bounded = retention_.keepDays > 0 || retention_.maxRows > 0;
    if (bounded && (appendsSinceTrim_ < 0 || ++appendsSinceTrim_ >= HistoryRetention::kTrimEvery)) {
        appendsSinceTrim_ = 0;
        trimInBackground();
    }
}

void ChangeHistory::complete(std::vector<HistoryEntry>& entries) {
    if (entries.empty()) return;
    const std::int64_t action = entries.front().action;
    std::unique_lock<std::mutex> turn(write_);
    open();
    // The append's statement: its action is a parameter already.
    if (insert_ == nullptr) {
        const std::string sql = insertSql("main", "?2");
        const int rc =
            sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc, "Cannot write the history", path_);
    }
    sqlite3_stmt* ins = insert_;
    exec(db_, "BEGIN IMMEDIATE", "Cannot write the history", path_);
    try {
        insertRows(db_, ins, action, entries, path_);
        exec(db_, "COMMIT", "Cannot write the history", path_);
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void ChangeHistory::attachTo(sqlite3* db) {
    {
        Statement st(db, "SELECT 1 FROM pragma_database_list WHERE name = ?1",
                     "Cannot attach the history", path_);
        sqlite3_bind_text(st.get(), 1, kAttachedSchema, -1, SQLITE_STATIC);
        if (sqlite3_step(st.get()) == SQLITE_ROW) return;
    }
    if (pragmaText(db, "PRAGMA main.journal_mode", path_) == "wal")
        throw VbError(kHistoryError,
                      std::string("The preset database '") + sqlite3_db_filename(db, "main") +
                          "' is in WAL journal mode, in which its changes and the history in '" +
                          path_ +
                          "' cannot be committed together; set PRAGMA journal_mode = DELETE",
                      kSource);
    open();  // creates the file and its table
    Statement st(db, std::string("ATTACH DATABASE ?1 AS ") + kAttachedSchema,
                 "Cannot attach the history", path_);
    sqlite3_bind_text(st.get(), 1, path_.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) fail(db, rc, "Cannot attach the history", path_);
}

void ChangeHistory::insertWithin(sqlite3* db, const std::string& historyPath,
                                 std::vector<HistoryEntry>& entries) {
    insertRows(db, kAttachedSchema, entries, historyPath);
}

std::vector<HistoryEntry> ChangeHistory::list(const HistoryFilter& filter) {
    open();
    return query(db_, filter, path_);
}

bool ChangeHistory::trim() {
    std::lock_guard<std::mutex> turn(write_);
    open();
    // Never waits: a busy file is trimmed at a later append.
    sqlite3_busy_timeout(db_, 0);
    std::int64_t removed = 0;
    try {
        removed = trimPass(db_, retention_, path_);
    } catch (...) {
        sqlite3_busy_timeout(db_, busyTimeoutMs_);
        throw;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
    return removed >= 0;
}

void ChangeHistory::trimInBackground() {
    if (!trimmer_) {
        auto made = std::make_unique<Trimmer>();
        Trimmer& t = *made;
        trimmer_ = std::move(made);
        try {
            t.thread = std::thread([this] { runTrimmer(); });
        } catch (const std::system_error&) {
            // No thread to be had: one pass here, as before; the rows are
            // written whatever becomes of it.
            trimmer_.reset();
            try {
                trim();
            } catch (const VbError&) {
            }
            return;
        }
    }
    {
        std::lock_guard<std::mutex> l(trimmer_->m);
        trimmer_->due = true;
    }
    trimmer_->cv.notify_all();
}

void ChangeHistory::runTrimmer() {
    Trimmer& t = *trimmer_;
    std::unique_lock<std::mutex> l(t.m);
    for (;;) {
        t.cv.wait(l, [&] { return t.due || t.stop; });
        if (t.stop) break;
        t.due = false;
        t.running = true;
        if (t.db == nullptr) {
            // The file exists: the append that woke the thread made it.
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                nullptr) == SQLITE_OK)
                t.db = db;
            else
                sqlite3_close_v2(db);
        }
        l.unlock();
        // Pass after pass until one finds less than a batch to remove; each
        // takes its turn with the appends. A busy file or a failure ends the
        // round: the next due append tries again.
        try {
            while (t.db != nullptr && !t.stop) {
                {
                    std::lock_guard<std::mutex> turn(write_);
                    if (t.stop || trimPass(t.db, retention_, path_) < HistoryRetention::kTrimBatch)
                        break;
                }
                // A mutex is not fair: an append that waits goes first, so
                // that it waits for one pass, not for a run of them (and on
                // one core, not for the rest of this thread's time slice).
                for (int w = appendsWaiting_; w > 0 && !t.stop; w = appendsWaiting_)
                    appendsWaiting_.wait(w);
            }
        } catch (...) {
        }
        l.lock();
        t.running = false;
        t.cv.notify_all();
    }
    if (t.db != nullptr) sqlite3_close_v2(t.db);
    t.db = nullptr;
}

void ChangeHistory::settle() {
    if (!trimmer_) return;
    Trimmer& t = *trimmer_;
    std::unique_lock<std::mutex> l(t.m);
    t.cv.wait(l, [&] { return (!t.due && !t.running) || t.stop; });
}

std::vector<HistoryEntry> readHistory(const std::string& path, const HistoryFilter& filter) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0)
        throw VbError(kHistoryError, "No history file '" + path + "'", kSource);
    // Read-write when allowed: a change left half-done by a killed writer is
    // rolled back on first read, which needs to write.
    for (const int flags : {SQLITE_OPEN_READWRITE, SQLITE_OPEN_READONLY}) {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> holder(db, sqlite3_close_v2);
        if (rc != SQLITE_OK) {
            if (flags == SQLITE_OPEN_READWRITE) continue;
            fail(db, rc, "Cannot open the history", path);
        }
        sqlite3_busy_timeout(db, 2000);
        return query(db, filter, path);
    }
    return {};
}

std::string oldestKeptTime(const HistoryRetention& retention) {
    if (retention.keepDays <= 0) return {};
    using namespace std::chrono;
    const auto secs =
        static_cast<time_t>(duration_cast<seconds>(system_clock::now().time_since_epoch() -
                                                   hours(24) * retention.keepDays)
                                .count());
    struct tm t {};
    gmtime_r(&secs, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

}  // namespace mirovandel
