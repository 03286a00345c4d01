// The history file on its own: retention by age and by rows, trimming that
// never waits for a lock, and reading with filters.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "change_history.hpp"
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
