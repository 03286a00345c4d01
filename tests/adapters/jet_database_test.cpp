/*
 * Tests the reader for Jet (.mdb) databases against sample files, with the output of mdb-export as
 * the reference. The parameterised tests compare every table cell by cell, after bringing each
 * Variant into the form the reference helper compares. The others cover telling file formats
 * apart, refused writes and queries, bookmarks, dates, and damaged files. The tests on damaged
 * files share a helper that turns a VbError into false and its text, so another kind of exception
 * still fails the test.
 */
#include "adapters/jet_database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "jet_reference.hpp"
#include "support/temp_dir.hpp"
#include "support/variant_printer.hpp"

using namespace mirovandel;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes unchanged; a file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary and closes at the end of the statement, so the bytes are written out
// before the caller opens the file again.
void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The result is a working SQLite database, used below under an .mdb name to show that the content
// decides and not the extension. The function has to return void because ASSERT_EQ returns from it
// on failure.
void makeSqlite(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE PRESET_DEFS (machine_type TEXT); INSERT INTO "
                           "PRESET_DEFS VALUES ('M1');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// How the reader's Variant for a column of this type compares with mdb-export.
jetref::Actual actualOf(const Variant& v, JetType type) {
    jetref::Actual a;
    // A Null is passed on as the untouched default Actual, before any type is checked, since a
    // column of any type may hold it.
    if (v.isNull()) return a;
    // Besides the value, most cases check the Variant's own type. A Long delivered as a Double
    // would print the same number and go unnoticed otherwise.
    switch (type) {
        case JetType::Boolean:
            EXPECT_EQ(v.type(), Variant::Type::Boolean);
            a.kind = jetref::Actual::Number;
            a.number = v.toBoolean() ? 1 : 0;
            break;
        case JetType::Byte:
        // A Byte has to arrive as an Integer, so both types share one case.
        case JetType::Integer:
            EXPECT_EQ(v.type(), Variant::Type::Integer);
            a.kind = jetref::Actual::Number;
            a.number = v.toDouble();
            break;
        case JetType::Long:
            EXPECT_EQ(v.type(), Variant::Type::Long);
            a.kind = jetref::Actual::Number;
            a.number = v.toDouble();
            break;
        case JetType::Single:
        case JetType::Double:
        // Currency and Numeric are expected as Double too, and so get the Double's tolerance
        // below.
        case JetType::Currency:
        case JetType::Numeric:
            EXPECT_EQ(v.type(), Variant::Type::Double);
            a.kind = jetref::Actual::Number;
            a.number = v.toDouble();
            // mdb-export prints a Single with 8 digits, a Double with 16.
            a.tolerance = type == JetType::Single ? 1e-7 : 1e-15;
            break;
        case JetType::DateTime:
            EXPECT_EQ(v.type(), Variant::Type::String);
            a.kind = jetref::Actual::Date;
            a.text = v.toString();
            break;
        case JetType::Binary:
        case JetType::OleObject:
            // For these two column types only the content is compared, not the type of the
            // Variant.
            a.kind = jetref::Actual::Blob;
            a.text = v.toString();
            break;
        default:
            EXPECT_EQ(v.type(), Variant::Type::String);
            a.kind = jetref::Actual::Text;
            a.text = v.toString();
            break;
    }
    return a;
}

// Each test of this suite runs once per sample file; the parameter names the file and tells
// whether it is Jet 3 or Jet 4.
class SharedJetFile : public ::testing::TestWithParam<jetref::SharedFile> {};

TEST_P(SharedJetFile, HeaderGivesItsJetVersion) {
    const std::string path = jetref::sharedJet(GetParam().file);
    EXPECT_TRUE(isJetFile(path));
    EXPECT_EQ(detectJetFormat(path), GetParam().jet3 ? JetFormat::Jet3 : JetFormat::Jet4);
}

TEST_P(SharedJetFile, ReaderDeliversWhatMdbExportPrints) {
    const std::string path = jetref::sharedJet(GetParam().file);
    const auto tables = jetref::mdbTables(path);
    // With no tables the loop below would run zero times and the test would pass without having
    // compared anything.
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(listJetTables(path), tables);

    auto db = openJetDatabase(path);
    for (const auto& name : tables) {
        SCOPED_TRACE(name);
        const auto expected = jetref::mdbExport(path, name);
        ASSERT_FALSE(expected.header.empty());
        // The record set gives values but the comparison needs the column's type, so the table is
        // read a second time in raw form. Its columns are then used by the same index as the
        // header of the export, which the size check makes valid.
        const JetTable raw = readJetTable(path, name);
        ASSERT_EQ(raw.columns.size(), expected.header.size());

        auto rs = db->OpenRecordset("SELECT " + name + ".* FROM " + name);
        std::size_t row = 0;
        for (; !rs->IsEOF(); rs->MoveNext(), ++row) {
            // Stops at a surplus row before it is used as an index; rows that are missing show in
            // the count after the loop.
            ASSERT_LT(row, expected.rows.size());
            ASSERT_EQ(expected.rows[row].size(), expected.header.size());
            for (std::size_t c = 0; c < expected.header.size(); ++c) {
                SCOPED_TRACE("row " + std::to_string(row + 1) + " column " + expected.header[c]);
                EXPECT_EQ(raw.columns[c].name, expected.header[c]);
                // The field is asked for by name while the type comes by position, so the name
                // check just before ties the two together.
                Variant v = rs->Field(expected.header[c]);
                EXPECT_TRUE(
                    jetref::matches(expected.rows[row][c], actualOf(v, raw.columns[c].type)));
            }
        }
        EXPECT_EQ(row, expected.rows.size());
        rs->Close();
    }
    db->Close();
}

INSTANTIATE_TEST_SUITE_P(Files, SharedJetFile, ::testing::ValuesIn(jetref::sharedFiles()),
                         [](const auto& testInfo) {
                             // A test name may hold only letters, digits and underscores, so
                             // everything from the first dot on is cut off: testV1997.mdb becomes
                             // testV1997.
                             std::string n = testInfo.param.file;
                             return n.substr(0, n.find('.'));
                         });

TEST(JetHeader, OtherFilesAreNoJetDatabases) {
    mirovandel::testing::TempDir dir;
    makeSqlite(dir / "presets.mdb");
    writeAll((dir / "text.mdb"), "machine_type;var_name\nM1;Ch1.x\n");
    writeAll((dir / "empty.mdb"), "");
    // Both changed files start from a genuine sample, so only the altered bytes can make the
    // difference. The format name stands at offset 4 and has 15 characters, as many as its
    // replacement, so nothing after it moves; the version byte stands at 0x14.
    std::string ace = readAll(jetref::sharedJet("test2V2003.mdb")).substr(0, 4096);
    ace.replace(4, 15, "Standard ACE DB");
    ace[0x14] = 2;
    writeAll((dir / "ace.accdb"), ace);
    std::string later = readAll(jetref::sharedJet("test2V2003.mdb"));
    // The Jet name stays and only the version is one the reader does not know, which must give
    // JetUnknown and not None.
    later[0x14] = 7;
    writeAll((dir / "later.mdb"), later);

    struct Case {
        std::string file;
        JetFormat format;
    };
    // A missing file is no error for the two functions that look at the header; they answer false
    // and None. Opening it has to fail, and the message must carry the path.
    for (const Case& c : std::vector<Case>{{"presets.mdb", JetFormat::None},
                                           {"text.mdb", JetFormat::None},
                                           {"empty.mdb", JetFormat::None},
                                           {"missing.mdb", JetFormat::None},
                                           {"ace.accdb", JetFormat::Ace},
                                           {"later.mdb", JetFormat::JetUnknown}}) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(isJetFile(dir / c.file));
        EXPECT_EQ(detectJetFormat(dir / c.file), c.format);
        try {
            openJetDatabase(dir / c.file);
            ADD_FAILURE() << "opened";
        } catch (const VbError& e) {
            EXPECT_NE(e.description().find(dir / c.file), std::string::npos) << e.description();
        }
    }
}

TEST(JetReader, WritingFailsAndNamesTheConverter) {
    const std::string path = jetref::sharedJet("testV1997.mdb");
    auto db = openJetDatabase(path);
    auto rs = db->OpenRecordset("SELECT Table1.* FROM Table1");
    // Each write is wrapped in a function so that one loop can demand the same error from all of
    // them. Edit, SetField and Update are tried one after the other although Edit has failed
    // already, so each must refuse by itself.
    const std::vector<std::pair<const char*, std::function<void()>>> writes{
        {"Edit", [&] { rs->Edit(); }},
        {"SetField", [&] { rs->SetField("D", Variant(std::int16_t{5})); }},
        {"Update", [&] { rs->Update(); }},
        {"BeginTrans", [&] { db->BeginTrans(); }},
        {"CommitTrans", [&] { db->CommitTrans(); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        try {
            write();
            ADD_FAILURE() << "no error";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), kDatabaseError);
            EXPECT_NE(e.description().find("legacy (Jet) database"), std::string::npos);
            EXPECT_NE(e.description().find("read-only"), std::string::npos);
            EXPECT_NE(e.description().find("mirovandel-import-mdb"), std::string::npos);
            EXPECT_NE(e.description().find(path), std::string::npos);
        }
    }
    // Rollback differs from the other transaction calls: it must pass quietly although BeginTrans
    // was refused.
    EXPECT_NO_THROW(db->Rollback());
    // The failed writes changed nothing.
    EXPECT_EQ(rs->Field("D").toInteger(), 0);
}

TEST(JetReader, BookmarksFindTheSameRowAgain) {
    auto db = openJetDatabase(jetref::sharedJet("testUnicodeCompV2003.mdb"));
    auto rs = db->OpenRecordset("SELECT Table.* FROM [Table]");
    std::vector<std::pair<BookmarkData, Variant>> seen;
    // The bookmark and the value are taken at the same position, which makes each pair a reference
    // for the lookups below.
    for (; !rs->IsEOF(); rs->MoveNext()) seen.emplace_back(rs->GetBookmark(), rs->Field("Unicode"));
    // Makes the index 2 below valid and gives the lookups enough rows to tell apart.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[2].second.toString(), "Мир");
    // A later record set over the same table finds each row by its bookmark.
    auto again = db->OpenRecordset("select [table].* from TABLE");
    // Going from the last row to the first means that each move must really find its row; a record
    // set that merely stepped forward would fail. The second query and the field name are also
    // written in other letter case than the first.
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        again->MoveTo(it->first);
        EXPECT_EQ(again->Field("unicode"), it->second);
    }
    // Gives the number of the error a move raises, or 0 when the move succeeds, so a success fails
    // the comparisons below.
    auto numberOf = [&](const BookmarkData& b) {
        try {
            again->MoveTo(b);
        } catch (const VbError& e) {
            return e.number();
        }
        return 0;
    };
    // Four bytes are the right length for a bookmark of this table, so one that leads to no row
    // means the row is gone. With 0 or 8 bytes it is no bookmark of the table at all, which is a
    // database error.
    EXPECT_EQ(numberOf(BookmarkData{0, 0, 0, 0}), kRowGone);
    EXPECT_EQ(numberOf(BookmarkData{0xff, 0, 0, 0}), kRowGone);
    EXPECT_EQ(numberOf(BookmarkData{}), kDatabaseError);
    EXPECT_EQ(numberOf(BookmarkData{1, 0, 0, 0, 0, 0, 0, 0}), kDatabaseError);
}

TEST(JetReader, RefusesOtherQueriesTablesAndColumns) {
    auto db = openJetDatabase(jetref::sharedJet("testV1997.mdb"));
    // The accepted form is one table with all its columns, named alike on both sides. Refused are
    // a bare "*", two different names, an unknown table, a condition, an alias, the system table
    // MSysObjects, an open or empty bracket, a second semicolon, a missing blank after SELECT,
    // other statements and an empty text.
    for (const char* query :
         {"SELECT * FROM Table1", "SELECT Table1.* FROM Table2", "SELECT Nope.* FROM Nope",
          "SELECT Table1.* FROM Table1 WHERE 1=1", "DELETE FROM Table1",
          "SELECT MSysObjects.* FROM MSysObjects", "SELECT Table1.* FROM Table1 x",
          "SELECT [Table1.* FROM Table1", "SELECT Table1.* FROM Table1;;", "SELECT [].* FROM []",
          "SELECTTable1.* FROM Table1", ""}) {
        SCOPED_TRACE(query);
        EXPECT_THROW(db->OpenRecordset(query), VbError);
    }
    // Blanks, tabs, line breaks, letter case, brackets on one side only and one closing semicolon
    // make no difference.
    EXPECT_NO_THROW(db->OpenRecordset(" \tselect [Table1].*\n from  table1 ; "));
    auto rs = db->OpenRecordset("SELECT Table1.* FROM Table1;");
    EXPECT_THROW(rs->Field("nope"), VbError);
    // Two moves bring this table to its end. Reading a field or a bookmark there must raise an
    // error and not repeat the last row.
    rs->MoveNext();
    rs->MoveNext();
    ASSERT_TRUE(rs->IsEOF());
    EXPECT_THROW(rs->Field("A"), VbError);
    EXPECT_THROW(rs->GetBookmark(), VbError);
    // An empty table is at its end at once.
    EXPECT_TRUE(db->OpenRecordset("SELECT Table3.* FROM Table3")->IsEOF());
}

TEST(JetReader, DatesBecomeIsoText) {
    // The whole part counts days from 1899-12-30 and the fraction is the time of day, so 38751.5
    // is noon. For -1.25 the day is -1, 1899-12-29, and 0.25 of a day after its midnight is 06:00.
    EXPECT_EQ(jetDateToIso(0.0), "1899-12-30T00:00:00");
    EXPECT_EQ(jetDateToIso(29932.0), "1981-12-12T00:00:00");
    EXPECT_EQ(jetDateToIso(38751.5), "2006-02-03T12:00:00");
    // Times are rounded to whole seconds: 0.6 s before midnight is 23:59:59.4 and goes down to
    // 23:59:59, while 0.4 s before it is 23:59:59.6 and goes up, which also moves the date.
    EXPECT_EQ(jetDateToIso(1.0 - 0.6 / 86400.0), "1899-12-30T23:59:59");
    EXPECT_EQ(jetDateToIso(1.0 - 0.4 / 86400.0),
              "1899-12-31T00:00:00");  // rounds into the next day
    // Before 1899-12-30 the fraction still counts forward from midnight.
    EXPECT_EQ(jetDateToIso(-1.25), "1899-12-29T06:00:00");
    // These are the first day of the year 100 and the last of 9999. The day after that and a NaN
    // give an empty text and no error.
    EXPECT_EQ(jetDateToIso(-657434.0), "0100-01-01T00:00:00");
    EXPECT_EQ(jetDateToIso(2958465.0), "9999-12-31T00:00:00");
    EXPECT_EQ(jetDateToIso(2958466.0), "");
    EXPECT_EQ(jetDateToIso(std::nan("")), "");
}

// Reads every table of a file; true when it worked, false on a VbError.
bool readEverything(const std::string& path, std::string* error,
                    std::vector<JetTable>* tables = nullptr) {
    // Every table is read in raw form and again through a record set, so damage that only one of
    // the two ways meets is found as well. After an error, tables holds just what was read before
    // it, so it is of use only when the result is true. The error pointer is written without a
    // test and must not be null.
    try {
        auto db = openJetDatabase(path);
        for (const auto& name : listJetTables(path)) {
            JetTable t = readJetTable(path, name);
            if (tables) tables->push_back(std::move(t));
            auto rs = db->OpenRecordset("SELECT [" + name + "].* FROM [" + name + "]");
            while (!rs->IsEOF()) rs->MoveNext();
        }
        return true;
    } catch (const VbError& e) {
        *error = e.description();
        return false;
    }
}

// Compares the number of tables and rows and the text and integer of each cell; names and column
// types are left out. The cell loop follows the rows of a, so the rows of b must be at least as
// wide, as they are when both come from the same file.
bool sameTables(const std::vector<JetTable>& a, const std::vector<JetTable>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t t = 0; t < a.size(); ++t) {
        if (a[t].rows.size() != b[t].rows.size()) return false;
        for (std::size_t r = 0; r < a[t].rows.size(); ++r)
            for (std::size_t c = 0; c < a[t].rows[r].size(); ++c)
                if (a[t].rows[r][c].text != b[t].rows[r][c].text ||
                    a[t].rows[r][c].integer != b[t].rows[r][c].integer)
                    return false;
    }
    return true;
}

TEST(JetReader, TruncatedFileFailsClearlyOrLosesNothing) {
    mirovandel::testing::TempDir dir;
    for (const char* file : {"test2V2000.mdb", "testV1997.mdb", "testUnicodeCompV2003.mdb"}) {
        const std::string whole = readAll(jetref::sharedJet(file));
        std::vector<JetTable> original;
        std::string error;
        ASSERT_TRUE(readEverything(jetref::sharedJet(file), &error, &original)) << error;
        // The cuts fall inside the first page, at 2048 and 4096 bytes (the page sizes of Jet 3 and
        // Jet 4), after three larger pages, at the middle, 4096 bytes before the end and one byte
        // before it.
        for (std::size_t cut :
             {std::size_t{100}, std::size_t{2048}, std::size_t{4096}, std::size_t{4096 * 3},
              whole.size() / 2, whole.size() - 4096, whole.size() - 1}) {
            SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(cut));
            const std::string path = (dir / "cut.mdb");
            writeAll(path, whole.substr(0, cut));
            std::vector<JetTable> got;
            error.clear();
            // Both outcomes are allowed, because a cut may take away space that no table uses.
            // What must not happen is a success with other content than the whole file gives; an
            // error has to say that the file is damaged or truncated and name it.
            if (readEverything(path, &error, &got)) {
                EXPECT_TRUE(sameTables(original, got)) << "rows lost without an error";
            } else {
                EXPECT_TRUE(error.find("damaged") != std::string::npos ||
                            error.find("truncated") != std::string::npos)
                    << error;
                EXPECT_NE(error.find(path), std::string::npos) << error;
            }
        }
    }
}

TEST(JetReader, ScrambledPagesNeverTakeTheCallerDown) {
    mirovandel::testing::TempDir dir;
    const std::string whole = readAll(jetref::sharedJet("test2V2000.mdb"));
    const std::size_t pages = whole.size() / 4096;
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(4711);
    int failures = 0;
    // Page 0 is left alone because it holds the header: with that scrambled, the file would be
    // turned away at once and the code for the other pages would not run. Each round damages one
    // page of a fresh copy.
    for (std::size_t page = 1; page < pages; ++page) {
        std::string bytes = whole;
        // Each byte has a chance of one in four to be replaced, so about 1024 of the 4096 are
        // drawn anew.
        for (std::size_t i = 0; i < 4096; ++i)
            if (rng() % 4 == 0) bytes[page * 4096 + i] = static_cast<char>(rng());
        const std::string path = (dir / "scrambled.mdb");
        writeAll(path, bytes);
        std::string error;
        // Success is fine too, since the damage may lie in unused space or within plain values.
        // The point is that reading comes back at all, and that an error is a VbError which names
        // the file; a crash, an endless loop or another exception would not get past this line.
        if (!readEverything(path, &error)) {
            ++failures;
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
    }
    // The catalogue page alone is enough to make reading fail.
    EXPECT_GT(failures, 0);
}

}  // namespace
