/*
 * Drives the SQLite engine through its database and record set calls on a small preset table, and
 * checks both what the callers see and what ends up in the file. The usual path is to open a
 * database from the engine, open a record set with the one accepted query, move to a row, and read
 * it or change it with Edit, SetField and Update. The fixture's engine outlives the databases
 * opened from it, which lets later tests change, replace or lock the file between two uses. Raw
 * SQLite connections and helpers that work on the file path play the other program.
 */
#include "adapters/sqlite_database.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/sqlite_files.hpp"

namespace mirovandel::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kQuery = "SELECT PRESET_DEFS.* FROM PRESET_DEFS";

// Runs f and gives the VbError it throws; fails the test when it throws none.
template <class F>
VbError errorOf(F&& f) {
    // Only a VbError is caught here. An exception of another type passes through and ends the
    // test, so it cannot be mistaken for the expected failure.
    try {
        f();
    } catch (const VbError& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so an error with
    // number 0 is returned and the caller's own checks still run.
    ADD_FAILURE() << "no VbError thrown";
    return VbError(0, "");
}

class SqliteDatabaseTest : public ::testing::Test {
  protected:
    // The bookmark test also calls this by hand to get the original rows back before each of its
    // cases, so it has to work when the file already exists.
    void SetUp() override {
        file = dir.path() + "/p.mdb";
        // The ids double as rowids and are inserted as 30, 10, 20, so a result of 10, 20, 30
        // proves rowid order and not insertion order. Row 10 has a Null Min, and row 20 has a Null
        // machine type and comment. Many tests below rely on these exact values.
        makeDatabase(file, std::string(kPresetSchema) + R"(
            INSERT INTO PRESET_DEFS VALUES (30, 'A1', 'v', 2, 0, 100, 10, 90, 3, 'third');
            INSERT INTO PRESET_DEFS VALUES (10, 'A1', 'v', 0, -5.5, 5.5, NULL, 4, 0, 'first');
            INSERT INTO PRESET_DEFS VALUES (20, NULL, 'w', 1, 0, 1, 0, 1, 1, NULL);
        )");
    }
    // Reads from the current row onwards and leaves the record set at its end, so a caller that
    // needs a row afterwards must move back to one.
    std::vector<long long> rowidsInOrder(Recordset& rs) {
        std::vector<long long> ids;
        while (!rs.IsEOF()) {
            ids.push_back(rowidOf(rs.GetBookmark()));
            rs.MoveNext();
        }
        return ids;
    }

    // Members are destroyed in reverse order, so the engine, with any connection it still keeps,
    // goes before the directory that holds the file.
    TempDir dir;
    std::string file;
    // The 200 is the time in milliseconds to wait for a locked file. The lock test expects the
    // same number in its message and measures the delay against it.
    SqliteEngine engine{200};
};

TEST_F(SqliteDatabaseTest, OpeningFailsForWhatIsNoDatabaseAndCreatesNothing) {
    const std::string missing = dir.path() + "/missing.mdb";
    const std::string text = dir.path() + "/text.mdb";
    std::ofstream(text) << "this is not a database, but long enough to have a header......";
    const std::string jet = MIROVANDEL_JET_DIR "/test2V2000.mdb";
    // Each case pairs a path with the error number and a text the description must contain. For a
    // missing file the number is kDatabaseError plus SQLITE_CANTOPEN, which is 14. An existing
    // file in another format gives SQLITE_NOTADB, and an empty path has a number of its own.
    struct Case {
        std::string path;
        std::int32_t number;
        std::string mentions;
    } cases[] = {
        {missing, kDatabaseError + SQLITE_CANTOPEN, missing},
        {dir.path(), kDatabaseError + SQLITE_CANTOPEN, "not an ordinary file"},
        {"", kSqliteNoFileName, "not found"},
        {text, kDatabaseError + SQLITE_NOTADB, text},
        {jet, kDatabaseError + SQLITE_NOTADB, jet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const VbError e = errorOf([&] { engine.OpenDatabase(c.path); });
        EXPECT_EQ(e.number(), c.number);
        EXPECT_THAT(e.description(), HasSubstr(c.mentions));
        EXPECT_EQ(e.source(), "SqliteDatabase");
    }
    // SQLite can create a file that is not there when it is opened with the create flag. A
    // mistyped path must not leave an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SqliteDatabaseTest, OnlyTheWholeTableQueryOfAnExistingTableIsTaken) {
    // Compared again after the close, so a refused query that still ran its DROP TABLE part would
    // show up as a changed file.
    const Dump before = dumpTable(file);
    auto db = engine.OpenDatabase(file);
    EXPECT_EQ(rowidsInOrder(*db->OpenRecordset(kQuery)), (std::vector<long long>{10, 20, 30}));
    EXPECT_FALSE(db->OpenRecordset(" select preset_defs.* from PRESET_DEFS ; ")->IsEOF());
    // Two kinds of refusal are told apart. Text that is not the plain whole-table form is
    // unsupported, while a well-formed query for an unknown table gives kSqliteNoSuchTable.
    // SQLite's own sqlite_master counts as unknown too, although SQLite itself could read it.
    struct Case {
        const char* query;
        std::int32_t number;
    } rejected[] = {
        {"SELECT * FROM PRESET_DEFS", kSqliteUnsupportedQuery},
        {"SELECT OTHER.* FROM PRESET_DEFS", kSqliteUnsupportedQuery},
        {"SELECT PRESET_DEFS.* FROM PRESET_DEFS WHERE 1", kSqliteUnsupportedQuery},
        {"SELECT PRESET_DEFS.* FROM PRESET_DEFS; DROP TABLE PRESET_DEFS", kSqliteUnsupportedQuery},
        {"SELECT \"PRESET_DEFS\".* FROM \"PRESET_DEFS\"", kSqliteUnsupportedQuery},
        {"SELECT NOPE.* FROM NOPE", kSqliteNoSuchTable},
        {"SELECT sqlite_master.* FROM sqlite_master", kSqliteNoSuchTable},
    };
    for (const auto& c : rejected) {
        SCOPED_TRACE(c.query);
        const VbError e = errorOf([&] { db->OpenRecordset(c.query); });
        EXPECT_EQ(e.number(), c.number);
        EXPECT_THAT(e.description(), HasSubstr(file));
    }
    db->Close();
    EXPECT_EQ(dumpTable(file), before);
}

TEST_F(SqliteDatabaseTest, FieldsComeWithTheirTypesAndNullAsNull) {
    // Stores a blob in a text column of the last row. SQLite allows this in an ordinary table,
    // whatever type the column declares.
    execSql(file, "UPDATE PRESET_DEFS SET comment = x'0102' WHERE id = 30");
    auto db = engine.OpenDatabase(file);
    auto rs = db->OpenRecordset(kQuery);
    EXPECT_EQ(rs->Field("machine_type"), Variant("A1"));
    EXPECT_EQ(rs->Field("MIN"), Variant::null());  // column names in any letter case
    EXPECT_EQ(rs->Field("abs_min"), Variant(-5.5));
    EXPECT_EQ(rs->Field("Pass"), Variant(std::int32_t{0}));
    rs->MoveNext();
    EXPECT_TRUE(rs->Field("machine_type").isNull());
    rs->MoveNext();
    // The row with the blob can be reached without trouble, and only reading that column fails.
    // The failure names the column, so a user can find the bad value.
    const VbError blob = errorOf([&] { rs->Field("comment"); });
    EXPECT_EQ(blob.number(), kSqliteBinaryValue);
    EXPECT_THAT(blob.description(), HasSubstr("comment"));
    const VbError column = errorOf([&] { rs->Field("Maximum"); });
    EXPECT_EQ(column.number(), kSqliteNoSuchColumn);
    EXPECT_THAT(column.description(), HasSubstr("'Maximum'"));
    EXPECT_THAT(column.description(), HasSubstr(file));
    rs->MoveNext();
    EXPECT_TRUE(rs->IsEOF());
    // Past the last row both reading and moving on are errors. Neither gives a Null nor stays
    // silently at the end.
    EXPECT_EQ(errorOf([&] { rs->Field("Max"); }).number(), kSqliteNoCurrentRow);
    EXPECT_EQ(errorOf([&] { rs->MoveNext(); }).number(), kSqliteNoCurrentRow);
}

// One kept value takes every column in turn, a text after a number after a
// Null, and always ends up as Field gives it; the failures are Field's.
TEST_F(SqliteDatabaseTest, ReadingIntoAKeptValueGivesWhatFieldGives) {
    execSql(file, "UPDATE PRESET_DEFS SET comment = x'0102' WHERE id = 30");
    const std::vector<std::string> columns = {
        "id",  "machine_type", "var_name", "offset_or_bitno", "abs_min", "abs_max",
        "Min", "MAX",          "Pass",     "comment"};
    auto db = engine.OpenDatabase(file);
    auto rs = db->OpenRecordset(kQuery);
    // Starts with a long text so that the first column read, the integer id, already has to
    // replace a value of another type.
    Variant kept("a text longer than any short-string buffer holds");
    // Filled with twelve nines so that leftover bytes, or a length that was not adjusted, would
    // make the comparison with GetBookmark fail.
    BookmarkData mark{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    int rows = 0;
    for (; !rs->IsEOF(); rs->MoveNext(), ++rows) {
        for (const auto& c : columns) {
            SCOPED_TRACE(c + " of row " + std::to_string(rows));
            // Counting from 0, row 2 is rowid 30, whose comment was made a blob above. The
            // continue belongs to the inner loop, so the bookmark of this row is still read.
            if (rows == 2 && c == "comment") {
                EXPECT_EQ(errorOf([&] { rs->FieldInto(c, kept); }).number(), kSqliteBinaryValue);
                continue;
            }
            rs->FieldInto(c, kept);
            EXPECT_EQ(kept, rs->Field(c));
        }
        rs->GetBookmarkInto(mark);
        EXPECT_EQ(mark, rs->GetBookmark());
    }
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(errorOf([&] { rs->FieldInto("Max", kept); }).number(), kSqliteNoCurrentRow);
    EXPECT_EQ(errorOf([&] { rs->GetBookmarkInto(mark); }).number(), kSqliteNoCurrentRow);
    // The mark still holds row 30, so the failed GetBookmarkInto just before must not have spoiled
    // it. Moving there gives the record set a current row again, and the next failure is therefore
    // about the column and not about a missing row.
    rs->MoveTo(mark);
    EXPECT_EQ(errorOf([&] { rs->FieldInto("Maximum", kept); }).number(), kSqliteNoSuchColumn);
}

TEST_F(SqliteDatabaseTest, BookmarksFindTheSameRowFromALaterConnection) {
    // Filled in rowid order, so marks[0], marks[1] and marks[2] stand for rows 10, 20 and 30.
    std::vector<BookmarkData> marks;
    {
        auto db = engine.OpenDatabase(file);
        auto rs = db->OpenRecordset(kQuery);
        for (; !rs->IsEOF(); rs->MoveNext()) marks.push_back(rs->GetBookmark());
    }
    // Rows inserted in front and a row deleted must not shift the others.
    execSql(file,
            "DELETE FROM PRESET_DEFS WHERE id = 20;"
            "INSERT INTO PRESET_DEFS (id, var_name) VALUES (1, 'new');");
    auto db = engine.OpenDatabase(file);
    auto rs = db->OpenRecordset(kQuery);
    rs->MoveTo(marks[2]);
    EXPECT_EQ(rs->Field("comment"), Variant("third"));
    rs->MoveTo(marks[0]);
    EXPECT_EQ(rs->Field("comment"), Variant("first"));
    rs->MoveNext();  // goes on in rowid order from the row moved to
    EXPECT_EQ(rs->Field("comment"), Variant("third"));
    // Row 20 was deleted above. The move must fail and name the rowid, not settle on a neighbour
    // such as row 30.
    const VbError gone = errorOf([&] { rs->MoveTo(marks[1]); });
    EXPECT_EQ(gone.number(), kRowGone);
    EXPECT_THAT(gone.description(), HasSubstr("rowid 20"));
    // Three bytes are too few to hold a rowid, so this is a malformed bookmark and is reported
    // differently from a row that has gone.
    EXPECT_EQ(errorOf([&] { rs->MoveTo({1, 2, 3}); }).number(), kSqliteBadBookmark);
}

TEST_F(SqliteDatabaseTest, UpdateWritesOnlyTheColumnsSet) {
    // Takes the file as it is and changes just two cells of row 30, Max from 90 to 77.25 and Pass
    // from 3 to 4. Comparing whole dumps at the end then catches a write to any other column or
    // row.
    Dump expected = dumpTable(file);
    expected[30]["Max"] = "real:77.25";
    expected[30]["Pass"] = "integer:4";
    auto db = engine.OpenDatabase(file);
    auto rs = db->OpenRecordset(kQuery);
    EXPECT_EQ(errorOf([&] { rs->SetField("Max", Variant(1.0)); }).number(), kSqliteNotEditing);
    // Eight bytes hold the rowid with the lowest byte first, here 30. Such a bookmark carries
    // nothing about the row's definition and is still accepted.
    rs->MoveTo(BookmarkData{30, 0, 0, 0, 0, 0, 0, 0});
    rs->Edit();
    rs->SetField("Max", Variant(5.0));
    rs->SetField("max", Variant(77.25));  // the last value set counts
    rs->SetField("Pass", Variant(std::int16_t{4}));
    // Pasted unescaped into an UPDATE, this name would set Max to 0 and Min to the value given. It
    // is refused as an unknown column, and the edit under way survives, since the Update below
    // still writes the earlier values.
    const VbError hostile = errorOf([&] { rs->SetField("Max\" = 0, \"Min", Variant(1.0)); });
    EXPECT_EQ(hostile.number(), kSqliteNoSuchColumn);
    rs->Update();
    EXPECT_EQ(rs->Field("Max"), Variant(77.25));  // the current row shows what was written
    // The first Update ended the edit, so a second one without a new Edit is refused.
    EXPECT_EQ(errorOf([&] { rs->Update(); }).number(), kSqliteNotEditing);
    db->Close();
    EXPECT_EQ(dumpTable(file), expected);
}

TEST_F(SqliteDatabaseTest, TransactionsLandWholeOrNotAtAll) {
    const Dump before = dumpTable(file);
    // Sets Max to -1.0 in every row through a record set of its own, updating each row while the
    // read over the same table is still under way. It neither begins nor ends a transaction, which
    // is left to the caller.
    auto change = [&](Database& db) {
        auto rs = db.OpenRecordset(kQuery);
        for (; !rs->IsEOF(); rs->MoveNext()) {
            rs->Edit();
            rs->SetField("Max", Variant(-1.0));
            rs->Update();
        }
    };
    {
        auto db = engine.OpenDatabase(file);
        db->BeginTrans();
        change(*db);
        db->Rollback();
        // The same connection must be able to begin again after a rollback. This second
        // transaction is deliberately left open for Close to deal with.
        db->BeginTrans();
        change(*db);
        db->Close();  // closing drops what was not committed
    }
    EXPECT_EQ(dumpTable(file), before);
    auto db = engine.OpenDatabase(file);
    db->BeginTrans();
    change(*db);
    db->CommitTrans();
    db->Close();
    for (const auto& [id, row] : dumpTable(file)) EXPECT_EQ(row.at("Max"), "real:-1.0") << id;
}

// A trigger that rolls the whole transaction back leaves the connection
// outside any transaction; later updates must not land one by one.
TEST_F(SqliteDatabaseTest, ATransactionTheDatabaseRolledBackAcceptsNoFurtherUpdates) {
    // RAISE(ROLLBACK) undoes the whole transaction, not just the statement that fired the trigger,
    // so the change already made to row 10 is lost as well.
    execSql(file,
            "CREATE TRIGGER no20 BEFORE UPDATE ON PRESET_DEFS WHEN OLD.id = 20"
            " BEGIN SELECT RAISE(ROLLBACK, 'row 20 is locked'); END;");
    const Dump before = dumpTable(file);
    auto db = engine.OpenDatabase(file);
    auto rs = db->OpenRecordset(kQuery);
    db->BeginTrans();
    // Holds one entry for each row in rowid order, 0 for an Update that went through and the error
    // number for one that failed.
    std::vector<std::int32_t> numbers;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        rs->Edit();
        rs->SetField("Max", Variant(-1.0));
        try {
            rs->Update();
            numbers.push_back(0);
        } catch (const VbError& e) {
            numbers.push_back(e.number());
        }
    }
    // Row 10 is updated, row 20 meets the trigger and reports SQLite's constraint error, and row
    // 30 is refused because the transaction is gone. Without that refusal row 30 would be written
    // outside any transaction and stay in the file.
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{0, kDatabaseError + SQLITE_CONSTRAINT,
                                                  kSqliteTransactionLost}));
    // The commit must fail too, or the caller would believe that the changes were saved.
    EXPECT_EQ(errorOf([&] { db->CommitTrans(); }).number(), kSqliteTransactionLost);
    db->Close();
    EXPECT_EQ(dumpTable(file), before);
}

// SQLite hands a deleted row's number to the next row inserted: a bookmark
// finds its row only while the row is still the definition it was read as.
TEST_F(SqliteDatabaseTest, ABookmarkFindsTheSameDefinitionOrNone) {
    // A row counts as the same definition while its machine type, variable name and bit number are
    // unchanged. Limits and Pass may differ, and a bit stored as 2.0 still equals 2. A changed
    // identity is treated like a deleted row, even though the rowid is still in use.
    struct Case {
        const char* what;
        const char* sql;
        bool found;
    } cases[] = {
        {"untouched", "", true},
        {"its limits changed", "UPDATE PRESET_DEFS SET Min = 1, Max = 2, Pass = 5 WHERE id = 30;",
         true},
        {"its bit stored as a real", "UPDATE PRESET_DEFS SET offset_or_bitno = 2.0 WHERE id = 30;",
         true},
        {"the number reused for another machine",
         "DELETE FROM PRESET_DEFS WHERE id = 30;"
         "INSERT INTO PRESET_DEFS VALUES (30, 'M2', 'v', 2, 0, 100, 10, 90, 3, 'new');",
         false},
        {"another variable", "UPDATE PRESET_DEFS SET var_name = 'w' WHERE id = 30;", false},
        {"another bit", "UPDATE PRESET_DEFS SET offset_or_bitno = 3 WHERE id = 30;", false},
        {"its machine made empty", "UPDATE PRESET_DEFS SET machine_type = NULL WHERE id = 30;",
         false},
        {"deleted", "DELETE FROM PRESET_DEFS WHERE id = 30;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case alters the file, so it is rebuilt first. Otherwise the row changed or deleted
        // by one case would be missing for the next.
        SetUp();
        BookmarkData bookmark;
        {
            auto db = engine.OpenDatabase(file);
            auto rs = db->OpenRecordset(kQuery);
            rs->MoveNext();
            rs->MoveNext();
            ASSERT_EQ(rs->Field("comment"), Variant("third"));
            // The bookmark is plain data and stays usable after its database closes. That is what
            // lets it be tried on a database opened later.
            bookmark = rs->GetBookmark();
            db->Close();
        }
        if (*c.sql) execSql(file, c.sql);
        auto db = engine.OpenDatabase(file);
        auto rs = db->OpenRecordset(kQuery);
        if (c.found) {
            rs->MoveTo(bookmark);
            EXPECT_EQ(rowidOf(rs->GetBookmark()), 30);
        } else {
            const VbError e = errorOf([&] { rs->MoveTo(bookmark); });
            EXPECT_EQ(e.number(), kRowGone);
            EXPECT_THAT(e.description(),
                        HasSubstr("rowid 30 of table PRESET_DEFS in file '" + file));
        }
    }
}

TEST_F(SqliteDatabaseTest, TablesWithoutTheUsualRowidName) {
    // A declared column called rowid hides SQLite's built-in name for the row number, so that name
    // would yield the texts x and y. The number must be fetched in another way. A WITHOUT ROWID
    // table has no such number to put in a bookmark, so opening it is refused.
    makeDatabase(file,
                 "CREATE TABLE PRESET_DEFS (rowid TEXT, Max REAL);"
                 "INSERT INTO PRESET_DEFS VALUES ('x', 1), ('y', 2);"
                 "CREATE TABLE NOROWID (k INTEGER PRIMARY KEY, v) WITHOUT ROWID;");
    auto db = engine.OpenDatabase(file);
    auto rs = db->OpenRecordset(kQuery);
    rs->MoveNext();
    EXPECT_EQ(rs->Field("rowid"), Variant("y"));  // the column, not the row identity
    // The rows were inserted without a number, so SQLite gave them 1 and 2, and this bookmark
    // leads to the row with x.
    rs->MoveTo(BookmarkData{1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(rs->Field("rowid"), Variant("x"));
    EXPECT_EQ(errorOf([&] { db->OpenRecordset("SELECT NOROWID.* FROM NOROWID"); }).number(),
              kSqliteNoRowIdentity);
}

TEST_F(SqliteDatabaseTest, ARecordsetOutlivingItsDatabaseFailsCleanly) {
    auto db = engine.OpenDatabase(file);
    auto rs = db->OpenRecordset(kQuery);
    db->Close();
    EXPECT_EQ(errorOf([&] { rs->Field("Max"); }).number(), kSqliteClosed);
    // Eight zero bytes have the length of a valid bookmark, so the closed state is what gets
    // reported and not a malformed bookmark.
    EXPECT_EQ(errorOf([&] { rs->MoveTo(BookmarkData(8)); }).number(), kSqliteClosed);
    EXPECT_EQ(errorOf([&] { db->OpenRecordset(kQuery); }).number(), kSqliteClosed);
    auto db2 = engine.OpenDatabase(file);
    auto closed = db2->OpenRecordset(kQuery);
    // Closing just the record set, with its database still open, gives the same error number as
    // closing the database.
    closed->Close();
    EXPECT_EQ(errorOf([&] { closed->MoveTo(BookmarkData(8)); }).number(), kSqliteClosed);
    EXPECT_EQ(errorOf([&] { closed->IsEOF(); }).number(), kSqliteClosed);
}

TEST_F(SqliteDatabaseTest, AWriteLockHeldElsewhereIsWaitedForThenReported) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the lock
    // is certainly held when BeginTrans is tried below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto db = engine.OpenDatabase(file);
    // A record set opened but not yet read holds no lock that would keep
    // the transaction from waiting.
    auto rs = db->OpenRecordset(kQuery);
    const auto start = std::chrono::steady_clock::now();
    const VbError e = errorOf([&] { db->BeginTrans(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.number(), kDatabaseError + SQLITE_BUSY);
    EXPECT_THAT(e.description(), HasSubstr("in use by another program (waited 200 ms)"));
    EXPECT_THAT(e.description(), HasSubstr(file));
    // The bound is 10 ms under the configured 200 to allow for timer differences. An engine that
    // gave up at once would fail here.
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The failed attempt must leave both the database and the record set opened before it usable.
    db->BeginTrans();  // free again
    rs->MoveTo(BookmarkData{10, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(rs->Field("comment"), Variant("first"));
    db->Rollback();
}

// Record sets take the statements an earlier one left: each starts at the
// first row, and two open at once do not share a cursor.
TEST_F(SqliteDatabaseTest, RecordsetsOverOneTableKeepTheirOwnPlace) {
    auto db = engine.OpenDatabase(file);
    // The second round opens its record sets after those of the first have gone, so a reused
    // statement that kept its old position would start on the wrong row.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto first = db->OpenRecordset(kQuery);
        first->MoveNext();
        EXPECT_EQ(rowidOf(first->GetBookmark()), 20);
        auto second = db->OpenRecordset(kQuery);
        EXPECT_EQ(rowidsInOrder(*second), (std::vector<long long>{10, 20, 30}));
        // The second record set has just run to its end, yet the first must still stand on row 20,
        // where this column holds 1.
        EXPECT_EQ(first->Field("offset_or_bitno"), Variant(std::int32_t{1}));
        first->MoveNext();
        EXPECT_EQ(rowidOf(first->GetBookmark()), 30);
        // Half-way through, closed; the next one starts from the top.
    }
    auto again = db->OpenRecordset(kQuery);
    EXPECT_EQ(rowidOf(again->GetBookmark()), 10);
    again->Edit();
    again->SetField("Pass", Variant(std::int32_t{5}));
    again->Update();
    again->Close();
    auto other = db->OpenRecordset(kQuery);
    other->Edit();
    // This edit sets two columns where the one before set only Pass. An update statement kept from
    // that edit would leave Min unwritten.
    other->SetField("Pass", Variant(std::int32_t{6}));
    other->SetField("Min", Variant(1.5));
    other->Update();
    // No transaction was begun, so each Update is saved on its own and shows in the file while the
    // database is still open.
    EXPECT_EQ(dumpTable(file).at(10).at("Pass"), "integer:6");
    EXPECT_EQ(dumpTable(file).at(10).at("Min"), "real:1.5");
}

// The engine keeps the connection between databases; what another program
// does to the file in between must show exactly as with a fresh connection.
TEST_F(SqliteDatabaseTest, AKeptConnectionSeesWhatAnotherProgramDidToTheFile) {
    // Opens and closes a database on each call and returns Max of the first row by rowid. Repeated
    // calls thus go through whatever the engine keeps between two uses.
    auto firstMax = [&] {
        auto db = engine.OpenDatabase(file);
        auto rs = db->OpenRecordset(kQuery);
        Variant max = rs->Field("Max");
        db->Close();
        return max;
    };
    EXPECT_EQ(firstMax(), Variant(4.0));

    // Rows changed, and a column added before the one asked for by position.
    execSql(file, "UPDATE PRESET_DEFS SET Max = 7 WHERE id = 10");
    EXPECT_EQ(firstMax(), Variant(7.0));
    execSql(file, "ALTER TABLE PRESET_DEFS ADD COLUMN extra TEXT DEFAULT 'new'");
    {
        auto db = engine.OpenDatabase(file);
        auto rs = db->OpenRecordset(kQuery);
        EXPECT_EQ(rs->Field("extra"), Variant("new"));
        EXPECT_EQ(rs->Field("comment"), Variant("first"));
    }

    // A column renamed while this host has the file open: the file's stamp
    // taken at closing includes that change, so only the schema tells.
    {
        auto db = engine.OpenDatabase(file);
        // The temporary record set is gone at the end of this statement, so its read does not
        // block the rename that follows.
        db->OpenRecordset(kQuery)->Field("Max");
        execSql(file, "ALTER TABLE PRESET_DEFS RENAME COLUMN Max TO Upper");
        auto rs = db->OpenRecordset(kQuery);
        EXPECT_EQ(errorOf([&] { rs->Field("Max"); }).number(), kSqliteNoSuchColumn);
        EXPECT_EQ(rs->Field("Upper"), Variant(7.0));
        rs->Close();  // a record set in the middle of a read holds the file
        execSql(file, "ALTER TABLE PRESET_DEFS RENAME COLUMN Upper TO Top");
    }
    {
        auto db = engine.OpenDatabase(file);
        auto rs = db->OpenRecordset(kQuery);
        EXPECT_EQ(errorOf([&] { rs->Field("Upper"); }).number(), kSqliteNoSuchColumn);
        EXPECT_EQ(rs->Field("Top"), Variant(7.0));
    }

    // The file replaced by another one under the same name.
    const std::string other = dir.path() + "/other.mdb";
    makeDatabase(other, std::string(kPresetSchema) +
                            "INSERT INTO PRESET_DEFS VALUES (5, 'B', 'x', 0, 0, 9, 1, 2, 0, 'o');");
    // The path stays the same but now leads to a different file. A connection that was kept open
    // would still read the old one, where Max of the first row is 7, while the new file's only row
    // has 2.
    std::filesystem::rename(other, file);
    EXPECT_EQ(firstMax(), Variant(2.0));

    // And removed: the failure of a missing file, as on the first open.
    std::filesystem::remove(file);
    // On POSIX systems an open connection can go on reading a file that was removed, so a kept one
    // must not hide that the path leads nowhere.
    EXPECT_EQ(errorOf([&] { engine.OpenDatabase(file); }).number(),
              kDatabaseError + SQLITE_CANTOPEN);
}

// Between two uses the kept connection holds nothing another program waits
// for, even when a record set of the closed database stopped half-way.
TEST_F(SqliteDatabaseTest, AKeptConnectionHoldsNoLockBetweenUses) {
    auto db = engine.OpenDatabase(file);
    auto rs = db->OpenRecordset(kQuery);
    EXPECT_FALSE(rs->IsEOF());  // a read under way
    rs->Field("Max");
    // The record set is still alive and in the middle of its read, so Close itself has to end that
    // read to release the shared lock.
    db->Close();

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // An exclusive transaction cannot start while another connection holds even a read lock. This
    // connection has no waiting time set, so a lock left behind fails the call at once.
    EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE PRESET_DEFS SET Min = 1; COMMIT",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);

    // The next database writes on the same connection, whole or not at all.
    auto again = engine.OpenDatabase(file);
    auto rs2 = again->OpenRecordset(kQuery);
    again->BeginTrans();
    rs2->Edit();
    rs2->SetField("Min", Variant(2.5));
    rs2->Update();
    again->Rollback();
    again->Close();
    // The other program's 1 must remain, since the 2.5 was rolled back.
    EXPECT_EQ(dumpTable(file).at(10).at("Min"), "real:1.0");
    EXPECT_EQ(integrityCheck(file), "ok");
}

}  // namespace
}  // namespace mirovandel::testing
