/*
 * Exercises the thin layer over SQLite connections and statements: how failures are worded and
 * numbered, how a locked database is reported, and who closes what. An ErrorStyle given to the
 * connection shapes each error, while the caller supplies the opening words with every call.
 * Statements come from a connection and must be gone before it closes, and a borrowed connection
 * stays with its owner.
 */
#include "adapters/sqlite_handle.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>

#include "support.hpp"

namespace mirovandel::sqlite {
namespace {

using testing::TempDir;

// Gives the VbError that f throws, or nullopt when it throws none, so one helper serves both the
// checks for a failure and the check that closing succeeds.
std::optional<VbError> failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(SqliteHandle, FailuresCarryTheCallersNumberAndNameWhatFileAndCause) {
    TempDir dir;
    const std::string file = dir / "d.sqlite";
    // With true in the style, SQLite's own code is added to the base number, so a failed prepare
    // gives kDatabaseError plus 1. With false the base number is used alone.
    struct Case {
        ErrorStyle style;
        std::int32_t number;  // for a statement SQLite cannot prepare (SQLITE_ERROR, 1)
        std::string text;
    } cases[] = {
        {{kDatabaseError, true, "file", "SqliteDatabase"},
         kDatabaseError + SQLITE_ERROR,
         "Cannot read (file '" + file + "'): no such table: nowhere"},
        {{kHistoryError, false, "history file", "ChangeHistory"},
         kHistoryError,
         "Cannot read (history file '" + file + "'): no such table: nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style.fileWord);
        Connection db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, c.style);
        const auto e = failureOf([&] { db.prepare("SELECT * FROM nowhere", "Cannot read"); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->number(), c.number);
        EXPECT_EQ(e->description(), c.text);
        EXPECT_EQ(e->source(), c.style.source);
    }
    // A file that is not there is named as it was given, never taken as a URI.
    const auto missing = failureOf(
        [&] { Connection("file:" + file + "?mode=rwc", SQLITE_OPEN_READWRITE, ErrorStyle{}); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->number(), kDatabaseError + SQLITE_CANTOPEN);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the description begins with this text.
    EXPECT_EQ(missing->description().rfind("Cannot open the database (file 'file:" + file, 0), 0u)
        << missing->description();
}

TEST(SqliteHandle, ABusyDatabaseSaysHowLongItWasWaitedFor) {
    TempDir dir;
    const std::string file = dir / "d.sqlite";
    ErrorStyle style;
    style.busyTimeoutMs = 30;
    Connection holder(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, style, 30);
    // The transaction is left open on purpose, so this connection holds the write lock while the
    // other one tries to start.
    holder.exec("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);", "Cannot write");
    Connection other(file, SQLITE_OPEN_READWRITE, style, 30);
    const auto e = failureOf([&] { other.exec("BEGIN IMMEDIATE", "Cannot start"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->number(), kDatabaseError + SQLITE_BUSY);
    EXPECT_EQ(e->description().rfind("Cannot start: the database file '" + file +
                                         "' is in use by another program (waited 30 ms): ",
                                     0),
              0u)
        << e->description();
}

TEST(SqliteHandle, StatementsStepAndGoWithTheirOwnerSoTheConnectionCloses) {
    TempDir dir;
    const std::string file = dir / "d.sqlite";
    Connection db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, ErrorStyle{});
    db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);", "Cannot write");
    {
        const Statement st = db.prepare("SELECT x FROM t ORDER BY x", "Cannot read");
        // The table has two rows, so step answers true twice and then false at the end.
        EXPECT_TRUE(db.step(st, "Cannot read"));
        EXPECT_EQ(sqlite3_column_int(st.get(), 0), 1);
        EXPECT_TRUE(db.step(st, "Cannot read"));
        EXPECT_FALSE(db.step(st, "Cannot read"));
        const Statement insert = db.prepare("INSERT INTO t VALUES (NULL)", "Cannot write");
        // The trigger is added after the insert was prepared, so the failure comes from step and
        // not from prepare.
        db.exec("CREATE TRIGGER no BEFORE INSERT ON t BEGIN SELECT RAISE(ABORT, 'full'); END;",
                "Cannot write");
        const auto e = failureOf([&] { db.step(insert, "Cannot insert"); });
        ASSERT_TRUE(e);
        EXPECT_NE(e->description().find("Cannot insert (file '" + file + "'): "), std::string::npos)
            << e->description();
    }
    // Every statement finalized: the close goes through and is not lost.
    EXPECT_FALSE(failureOf([&] { db.close(); }));
    // A borrowed connection is left open for its owner.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    {
        // The wrapper ends with this block, and the statement run on raw afterwards proves that
        // its destructor did not close the connection.
        Connection borrowed = Connection::borrow(raw, file, ErrorStyle{});
        borrowed.exec("SELECT 1", "Cannot read");
    }
    EXPECT_EQ(sqlite3_exec(raw, "SELECT 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

}  // namespace
}  // namespace mirovandel::sqlite
