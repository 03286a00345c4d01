/*
 * Sends awkward names through a real in-memory SQLite database to show that quoteIdentifier keeps
 * each of them a single table name, with no part of it run as SQL. Each round creates a table
 * under the quoted name, looks it up by the plain text and drops it again. The last checks pin
 * what inQuotes and variableServerError give.
 */
#include "adapters/quoted_text.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace mirovandel {
namespace {

TEST(QuotedText, AnIdentifierOfAnyTextNamesOneTableAndChangesNoStatement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const std::string name :
         {"PRESET_DEFS", "with space", "quote\"inside", "x\"; DROP TABLE keep; --", "\"\"", "ä"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(
            sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS keep (v)", nullptr, nullptr, nullptr),
            SQLITE_OK);
        const std::string id = quoteIdentifier(name);
        ASSERT_EQ(
            sqlite3_exec(db, ("CREATE TABLE " + id + " (v)").c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK)
            << id;
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                     "name IN (?1, 'keep')",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        // Two tables must be there, the new one and keep. A name cut short at its inner quote
        // would not match the bound text, and a DROP that ran would take keep away.
        EXPECT_EQ(sqlite3_column_int(st, 0), name == "keep" ? 1 : 2);
        sqlite3_finalize(st);
        ASSERT_EQ(sqlite3_exec(db, ("DROP TABLE " + id).c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    sqlite3_close(db);
    EXPECT_EQ(inQuotes("a'b"), "'a'b'");
    EXPECT_EQ(variableServerError("x").number(), kServiceError);
    EXPECT_EQ(variableServerError("x").source(), "VariableServer");
}

}  // namespace
}  // namespace mirovandel
