// The history file on its own: retention by age and by rows, trimming that
// never waits for a lock, and reading with filters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "hostkit/change_history.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

std::vector<HistoryEntry> entries(int n, const std::string& time = {}, int machine = 1) {
    std::vector<HistoryEntry> out(static_cast<std::size_t>(n));
    for (auto& e : out) {
        e.kind = kKindFlag;
        e.time = time;
        e.machine = machine;
    }
    return out;
}

TEST(ChangeHistory, RetentionRemovesTheOldestRowsByAgeAndByCount) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    {
        ChangeHistory h(path, {30, 0});
        auto old = entries(3, "2020-01-01T00:00:00.000Z");
        h.append(old);  // the first append trims: these are already too old
        h.settle();
        EXPECT_TRUE(readHistory(path, {}).empty());
        auto fresh = entries(4);
        h.append(fresh);
        EXPECT_EQ(readHistory(path, {}).size(), 4u);
    }
    {
        ChangeHistory h(path, {0, 3});
        EXPECT_TRUE(h.trim());
        const auto rows = readHistory(path, {});
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].id, 7);  // ids are never given twice
        EXPECT_EQ(rows[2].id, 5);
    }
}

// A clock set back stamps a row older than the one before it: trimming by
// age goes only from the front, so the count bound still keeps exactly its
// number of rows.
TEST(ChangeHistory, ARowStampedOlderThanItsPredecessorWaitsForIt) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    {
        ChangeHistory h(path, {0, 0});
        auto young = entries(1);
        auto old = entries(1, "2020-01-01T00:00:00.000Z");
        auto young2 = entries(1);
        h.append(young);
        h.append(old);
        h.append(young2);
    }
    auto ids = [&] {
        std::vector<std::int64_t> v;
        for (const auto& r : readHistory(path, {})) v.push_back(r.id);
        return v;
    };
    ChangeHistory(path, {30, 2}).trim();
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 2}));
    ChangeHistory(path, {30, 0}).trim();
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{3}));
}

TEST(ChangeHistory, TrimmingDoesNotWaitForAWriterAndAppendingStillWorks) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    ChangeHistory h(path, {0, 1}, 2000);
    auto some = entries(3);
    h.append(some);
    h.settle();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.trim());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    auto more = entries(1);
    h.append(more);
    EXPECT_TRUE(h.trim());
    EXPECT_EQ(readHistory(path, {}).size(), 1u);
}

void execOn(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db) << " in " << sql;
    sqlite3_close(db);
}

// A save writes its history rows within the preset database's transaction,
// while something else (the trimming thread, a tool) may be writing the
// history file for a moment: the save waits for it, as its busy time-out
// says, instead of failing at once, and both files get their rows.
TEST(ChangeHistory, ASaveWaitsForAShortWriterOfTheHistoryFile) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    const std::string presets = dir / "presets.sqlite";
    ChangeHistory h(path, {0, 0});
    execOn(presets, "CREATE TABLE defs (max REAL)");
    sqlite3* save = nullptr;
    ASSERT_EQ(sqlite3_open(presets.c_str(), &save), SQLITE_OK);
    sqlite3_busy_timeout(save, 2000);
    h.attachTo(save);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread writer([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    ASSERT_EQ(sqlite3_exec(save, "BEGIN; INSERT INTO defs VALUES (5)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto rows = entries(2);
    EXPECT_NO_THROW(ChangeHistory::insertWithin(save, path, rows));
    EXPECT_EQ(sqlite3_exec(save, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(save);
    writer.join();
    sqlite3_close(other);
    sqlite3_close(save);
    EXPECT_EQ(readHistory(path, {}).size(), 2u);
    EXPECT_EQ(rows[1].action, 1);
}

// A file of young rows made in one statement, 5 rows an action.
void fillHistory(const std::string& path, int rows) {
    {
        ChangeHistory h(path, {0, 0});
        h.list({});  // creates the file and its table
    }
    execOn(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(rows) + ") INSERT INTO changes (time, action, kind) SELECT '" +
                     historyTimeNow() + "', (i + 4) / 5, 'word' FROM n");
}

bool hasIndex(const std::string& path, const std::string& name) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1", -1,
                       &st, nullptr);
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return found;
}

struct Extent {
    std::int64_t rows = 0, first = 0, last = 0, maxAction = 0;
};
Extent extentOf(const std::string& path) {
    sqlite3* db = nullptr;
    Extent e;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return e;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*), min(id), max(id), max(action) FROM changes", -1, &st,
                       nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        e = {sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
             sqlite3_column_int64(st, 3)};
    sqlite3_finalize(st);
    sqlite3_close(db);
    return e;
}

// On a memory file system where there is one: flushing a file of a million
// rows to disk would slow the tests that run beside these.
std::filesystem::path scratch() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path();
}

// At the default bound the next action still follows the last one, a pass
// removes at most a batch, and the trimming that an append starts ends
// exactly at both bounds: the age bound removes exactly the old front, the
// count bound exactly the excess, whichever reaches further. The cases run
// one after another on one file, made before the index on actions: opening
// it makes the index.
TEST(ChangeHistory, AtAMillionRowsActionsFollowOnAndTrimmingKeepsExactlyItsBounds) {
    constexpr int kBatch = HistoryRetention::kTrimBatch;
    struct Case {
        const char* what;
        std::int64_t old;     // rows at the front stamped long ago
        std::int64_t excess;  // rows the count bound finds too many after the append of 4;
                              // -1: no count bound
    };
    const Case cases[] = {
        {"both bounds met exactly", 0, 0},
        {"the age bound, within one batch", 300, -1},
        {"the age bound, over several batches", 2 * kBatch + 7, -1},
        {"the count bound reaches further", 10, 1234},
        {"the age bound reaches further", 3000, 4},
    };
    TempDir dir(scratch());
    const std::string path = dir / "history.sqlite";
    Extent now{1000000, 1, 1000000, 200000};
    fillHistory(path, static_cast<int>(now.rows));
    execOn(path, "DROP INDEX changes_action");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        execOn(path, "UPDATE changes SET time = '2020-01-01T00:00:00.000Z' WHERE id < " +
                         std::to_string(now.first + c.old));
        const std::int64_t maxRows = c.excess < 0 ? 0 : now.rows + 4 - c.excess;
        const std::int64_t removed = std::max(c.old, c.excess);
        ChangeHistory h(path, {30, maxRows});
        // One pass on its own, before the append.
        EXPECT_TRUE(h.trim());
        const std::int64_t first = std::min<std::int64_t>(std::max(c.old, c.excess - 4), kBatch);
        EXPECT_EQ(extentOf(path).rows, now.rows - first);
        EXPECT_TRUE(hasIndex(path, "changes_action"));
        auto four = entries(4);
        h.append(four);  // the first append starts the trimming
        for (const auto& e : four) EXPECT_EQ(e.action, now.maxAction + 1);
        EXPECT_EQ(four.front().id, now.last + 1);
        EXPECT_EQ(four.back().id, now.last + 4);
        h.settle();
        const Extent e = extentOf(path);
        EXPECT_EQ(e.rows, now.rows + 4 - removed);
        EXPECT_EQ(e.first, now.first + removed);  // from the front, without gaps
        EXPECT_EQ(e.last, now.last + 4);
        EXPECT_TRUE(h.trim());  // nothing more to remove
        EXPECT_EQ(extentOf(path).rows, e.rows);
        auto next = entries(1);
        h.append(next);
        EXPECT_EQ(next.front().action, now.maxAction + 2);
        now = extentOf(path);
        EXPECT_EQ(now.maxAction, e.maxAction + 1);
        EXPECT_EQ(now.rows, e.rows + 1);
    }
}

// Every row an append wrote, with its id and its action.
std::map<std::int64_t, std::int64_t> actionsById(const std::string& path, std::int64_t fromId) {
    std::map<std::int64_t, std::int64_t> out;
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, action FROM changes WHERE id >= ?1", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, fromId);
    while (sqlite3_step(st) == SQLITE_ROW)
        out[sqlite3_column_int64(st, 0)] = sqlite3_column_int64(st, 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The trimming thread removes a large excess in many passes while OKs go on
// appending on the caller's thread: every appended row stays, with the
// action that follows the one before, and the count bound ends exact (the
// last append is one that starts a trim).
TEST(ChangeHistory, TrimmingBesideAppendsLosesNothingAndKeepsNumberingOn) {
    TempDir dir(scratch());
    const std::string path = dir / "history.sqlite";
    constexpr std::int64_t kRows = 200000, kMax = 150000;
    fillHistory(path, static_cast<int>(kRows));
    std::vector<std::vector<HistoryEntry>> oks;
    {
        ChangeHistory h(path, {0, kMax});
        for (int ok = 0; ok < 15 * HistoryRetention::kTrimEvery + 1; ++ok) {
            oks.push_back(entries(5));
            h.append(oks.back());
        }
        h.settle();
    }
    std::map<std::int64_t, std::int64_t> expected;
    std::int64_t action = kRows / 5;
    for (const auto& ok : oks) {
        ++action;
        for (const auto& e : ok) {
            EXPECT_EQ(e.action, action);
            expected[e.id] = e.action;
        }
    }
    EXPECT_EQ(actionsById(path, kRows + 1), expected);
    const Extent e = extentOf(path);
    EXPECT_EQ(e.rows, kMax);
    EXPECT_EQ(e.last - e.first + 1, e.rows);
    EXPECT_EQ(e.last, kRows + 5 * static_cast<std::int64_t>(oks.size()));
}

// A host that quits, or is killed, while a long trim runs: nothing appended
// is lost, no lock is left behind and the file is whole (a journal a killed
// pass leaves is rolled back by the next opener), what was removed is a
// front without gaps and never beyond the bound, and the next session ends
// the trim exactly.
TEST(ChangeHistory, AHostEndingWhileATrimRunsLeavesNoLockAndLosesNothing) {
    constexpr std::int64_t kRows = 400000, kMax = 1000;
    TempDir dir(scratch());
    const std::string made = dir / "made.sqlite";
    fillHistory(made, static_cast<int>(kRows));
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "quits");
        const std::string path = dir / (killed ? "killed.sqlite" : "quits.sqlite");
        std::filesystem::copy_file(made, path);
        auto ok = entries(5);
        if (!killed) {
            ChangeHistory h(path, {0, kMax});
            h.append(ok);  // starts a trim of hundreds of passes
        } else {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ChangeHistory h(path, {0, kMax});
                h.append(ok);
                const char c = ok.front().id == kRows + 1 ? 'y' : 'n';
                if (::write(ready[1], &c, 1) != 1) ::_exit(1);
                for (;;) ::pause();
            }
            ::close(ready[1]);
            char c = 0;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
            ::close(ready[0]);
            EXPECT_EQ(c, 'y');
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // within the trim
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            for (std::size_t k = 0; k < ok.size(); ++k)
                ok[k].id = kRows + 1 + static_cast<std::int64_t>(k);
        }
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; COMMIT", nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(other);
        std::string check;
        sqlite3_exec(
            other, "PRAGMA quick_check",
            [](void* out, int, char** v, char**) {
                *static_cast<std::string*>(out) += v[0] != nullptr ? v[0] : "NULL";
                return 0;
            },
            &check, nullptr);
        EXPECT_EQ(check, "ok");
        sqlite3_close(other);
        std::map<std::int64_t, std::int64_t> expected;
        for (const auto& e : ok) expected[e.id] = kRows / 5 + 1;
        EXPECT_EQ(actionsById(path, kRows + 1), expected);
        Extent e = extentOf(path);
        EXPECT_GE(e.rows, kMax);
        EXPECT_EQ(e.last, kRows + 5);
        EXPECT_EQ(e.last - e.first + 1, e.rows);
        {
            ChangeHistory h(path, {0, kMax});
            auto next = entries(1);
            h.append(next);
            EXPECT_EQ(next.front().action, kRows / 5 + 2);
            h.settle();
        }
        e = extentOf(path);
        EXPECT_EQ(e.rows, kMax);
        EXPECT_EQ(e.last, kRows + 6);
    }
}

TEST(ChangeHistory, ReadingFiltersBySinceMachineAndLimitNewestFirst) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    ChangeHistory h(path, {0, 0});
    auto a = entries(2, "2026-01-01T10:00:00.000Z", 1);
    auto b = entries(2, "2026-02-01T10:00:00.000Z", 2);
    auto c = entries(1, "2026-03-01T10:00:00.000Z", 1);
    h.append(a);
    h.append(b);
    h.append(c);
    HistoryFilter f;
    f.since = "2026-02-01T10:00:00";
    EXPECT_EQ(readHistory(path, f).size(), 3u);
    f.machine = 1;
    const auto rows = readHistory(path, f);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action, 3);
    HistoryFilter newest;
    newest.limit = 2;
    const auto two = readHistory(path, newest);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_GT(two[0].id, two[1].id);
    EXPECT_THROW(readHistory(dir / "missing.sqlite", {}), VbError);
}

}  // namespace
}  // namespace mirovandel::testing
