// PRESET_DEFS as CSV and back on the example line's database: the round trip
// changes nothing, a changed file changes only what differs and lands in the
// history, and every bad file is refused by line and column with the
// database untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "hostkit/change_history.hpp"
#include "preset_csv.hpp"
#include "support/child_process.hpp"
#include "support/pg_server.hpp"
#include "support/sqlite_files.hpp"

namespace mirovandel::testing {
namespace {

using tools::CsvError;

std::string bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the first occurrence of from, which must be there.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the text");
    return s.replace(at, from.size(), to);
}

struct ToolRun {
    int status;
    std::string out, err;
};
ToolRun run(const std::string& args, const TempDir& dir) {
    const std::string out = dir / "out.txt", err = dir / "err.txt";
    const int raw = std::system((args + " >'" + out + "' 2>'" + err + "'").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, bytes(out), bytes(err)};
}

class PresetCsv : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "Mirovandel");
        const std::string command = std::string(MIROVANDEL_SOURCE_DIR) +
                                    "/scripts/build-example-db.sh " + MIROVANDEL_SOURCE_DIR +
                                    "/examples/line/Mirovandel/presets.sql '" + db + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        csv = tools::exportPresets(db, std::nullopt);
    }
    std::vector<HistoryEntry> historyRows() {
        if (!std::filesystem::exists(historyPath)) return {};
        return readHistory(historyPath, {});
    }

    TempDir dir;
    std::string db = dir / "Mirovandel/Mirovandel.mdb";
    std::string historyPath = dir / "log/history.sqlite";
    std::string csv;
};

TEST_F(PresetCsv, ExportThenImportChangesNothingByteForByte) {
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF\"id\",\"machine_type\",\"var_name\",\"offset_or_bitno\"", 0),
              0u)
        << csv.substr(0, 80);
    EXPECT_NE(csv.find("\"Heater zone 1 (°C)\""), std::string::npos);  // UTF-8 kept
    const std::string before = bytes(db);
    ChangeHistory history(historyPath);
    const auto plan = tools::applyImport(db, csv, history, "test");
    EXPECT_TRUE(plan.changes.empty());
    EXPECT_GT(plan.records, 100);
    EXPECT_EQ(plan.rowsNotInFile, 0);
    EXPECT_EQ(bytes(db), before);
    EXPECT_EQ(tools::exportPresets(db, std::nullopt), csv);
    EXPECT_TRUE(historyRows().empty());

    // The same with LF line ends and without the byte-order mark, as
    // spreadsheet programs and editors also save it.
    std::string lf = csv.substr(3);
    for (auto at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at))
        lf.erase(at, 1);
    EXPECT_TRUE(tools::planImport(db, lf).changes.empty());
    // Or with both, as after appending lines in another editor.
    const std::string mixed = replaced(lf, "\n2,", "\r\n2,");
    EXPECT_TRUE(tools::planImport(db, mixed).changes.empty());
    // And with text fields unquoted where nothing needs the quotes.
    const std::string bare = replaced(csv, "\"A1\",\"Ch1.A1_T_vorein<.mA1_vorein_1>\"",
                                      "A1,Ch1.A1_T_vorein<.mA1_vorein_1>");
    EXPECT_TRUE(tools::planImport(db, bare).changes.empty());
    EXPECT_EQ(bytes(db), before);
}

TEST_F(PresetCsv, AChangedFileChangesOnlyWhatDiffersAndRecordsItInTheHistory) {
    const std::string edited =
        replaced(csv, "3,\"A1\",\"Ch1.A1_T_vorein<.mA1_vorein_1>\",2,0,400,190,250,1,",
                 "3,\"A1\",\"Ch1.A1_T_vorein<.mA1_vorein_1>\",2,0,400,191,252.5,3,");
    const std::string added =
        edited + "200,\"Z9\",\"Ch1.Z9_T_vorein<.mZ9_vorein_1>\",0,0,10,1,2,0,\"new\"\r\n";
    const Dump before = dumpTable(db);

    const auto dry = tools::planImport(db, added);
    ASSERT_EQ(dry.changes.size(), 2u);
    EXPECT_EQ(dry.changes[0].line, 4);
    EXPECT_EQ(dry.changes[0].columns,
              (std::vector<std::string>{"Min 190 -> 191", "Max 250 -> 252.5", "Pass 1 -> 3"}));
    EXPECT_TRUE(dry.changes[1].added);
    EXPECT_EQ(dumpTable(db), before);

    ChangeHistory history(historyPath);
    EXPECT_TRUE(indexedColumns(db).empty());
    tools::applyImport(db, added, history, "mirovandel-presets import");
    // A page change selects by the machine type through this index.
    EXPECT_EQ(indexedColumns(db), std::vector<std::string>{"machine_type"});
    Dump expected = before;
    expected[3]["Min"] = "real:191.0";
    expected[3]["Max"] = "real:252.5";
    expected[3]["Pass"] = "integer:3";
    Dump after = dumpTable(db);
    ASSERT_EQ(after.count(200), 1u);
    EXPECT_EQ(after[200]["machine_type"], "text:Z9");
    after.erase(200);
    EXPECT_EQ(after, expected);

    const auto rows = historyRows();
    ASSERT_EQ(rows.size(), 2u);
    const HistoryEntry& e = rows[1];
    EXPECT_EQ(e.kind, kKindDefinition);
    EXPECT_EQ(e.machineType, "A1");
    EXPECT_EQ(e.bit, 2);
    EXPECT_EQ(e.oldMin, 190);
    EXPECT_EQ(e.newMin, 191);
    EXPECT_EQ(e.oldMax, 250);
    EXPECT_EQ(e.newMax, 252.5);
    EXPECT_EQ(e.oldPass, 1);
    EXPECT_EQ(e.newPass, 3);
    EXPECT_EQ(e.program, "mirovandel-presets import");
    EXPECT_EQ(rows[0].outcome, "added");
    EXPECT_EQ(rows[0].action, e.action);  // one import, one action
}

// Records are matched by machine type, variable and bit, never by their
// texts joined: ("A1 x", "y", 0) and ("A1", "x y", 0) are two definitions.
TEST_F(PresetCsv, RecordsWhoseJoinedKeysReadAlikeStayTwoRows) {
    const std::string twins =
        "INSERT INTO PRESET_DEFS VALUES (300, 'A1 x', 'y', 0, 0, 10, 1, 2, 0, 'one');"
        "INSERT INTO PRESET_DEFS VALUES (301, 'A1', 'x y', 0, 0, 10, 3, 4, 0, 'two');";
    execSql(db, twins);
    const std::string both = tools::exportPresets(db, std::nullopt);
    ChangeHistory history(historyPath);
    EXPECT_TRUE(tools::applyImport(db, both, history, "test").changes.empty());

    // A change of one reaches only its own row.
    const Dump before = dumpTable(db);
    tools::applyImport(db,
                       replaced(both, "\"A1\",\"x y\",0,0,10,3,4,", "\"A1\",\"x y\",0,0,10,3,5,"),
                       history, "test");
    Dump expected = before;
    expected[301]["Max"] = "real:5.0";
    EXPECT_EQ(dumpTable(db), expected);

    // Into a database that holds only one of them, the other is added.
    execSql(db, "DELETE FROM PRESET_DEFS WHERE id = 301;");
    const std::string added = csv + "301,\"A1\",\"x y\",0,0,10,3,4,0,\"two\"\r\n" +
                              "300,\"A1 x\",\"y\",0,0,10,1,2,0,\"one\"\r\n";
    const auto plan = tools::applyImport(db, added, history, "test");
    ASSERT_EQ(plan.changes.size(), 1u);
    EXPECT_TRUE(plan.changes[0].added);
    const Dump after = dumpTable(db);
    ASSERT_EQ(after.count(301), 1u);
    EXPECT_EQ(after.at(301).at("machine_type"), "text:A1");
    EXPECT_EQ(after.at(301).at("var_name"), "text:x y");
    EXPECT_EQ(after.at(300), before.at(300));
}

TEST_F(PresetCsv, OneMachineExportedAndImportedLeavesTheOtherMachinesRows) {
    const std::string b2 = tools::exportPresets(db, std::string("B2"));
    EXPECT_EQ(b2.find("\"A1\""), std::string::npos);
    EXPECT_NE(b2.find("\"B2\""), std::string::npos);
    const auto plan = tools::planImport(db, b2);
    EXPECT_TRUE(plan.changes.empty());
    EXPECT_GT(plan.rowsNotInFile, 0);
}

TEST_F(PresetCsv, EveryBadFileIsRefusedByLineAndColumnAndNothingIsWritten) {
    const std::string row2 = "2,\"A1\",\"Ch1.A1_T_vorein<.mA1_vorein_1>\",1,0,400,185,245,1,";
    const std::string lastLine = csv.substr(csv.rfind("\r\n", csv.size() - 3) + 2);
    const int lines = static_cast<int>(std::count(csv.begin(), csv.end(), '\n'));
    struct Case {
        const char* what;
        std::string text;
        int line, column;
        const char* says;
    } cases[] = {
        {"wrong header", replaced(csv, "\"var_name\"", "\"varname\""), 1, 3, "expected column"},
        {"a column short", replaced(csv, ",\"description\"", ""), 1, 10, "lacks column"},
        {"text in a number column", replaced(csv, row2, replaced(row2, ",245,", ",abc,")), 3, 8,
         "text in the number column Max"},
        {"Min above Max", replaced(csv, row2, replaced(row2, ",185,245,", ",300,245,")), 3, 7,
         "Min 300 is above Max 245"},
        {"Min below abs_min", replaced(csv, row2, replaced(row2, ",185,", ",-1,")), 3, 7,
         "below abs_min"},
        {"Max above abs_max", replaced(csv, row2, replaced(row2, ",245,", ",401,")), 3, 8,
         "above abs_max"},
        {"a password level that is no whole number",
         replaced(csv, row2, replaced(row2, ",245,1,", ",245,1.5,")), 3, 9, "whole number"},
        {"an empty limit", replaced(csv, row2, replaced(row2, ",185,", ",,")), 3, 7,
         "must not be empty"},
        {"duplicate key", csv + replaced(lastLine, lastLine.substr(0, lastLine.find(',')), "999"),
         lines + 1, 4, "a second record for"},
        {"a field too many", replaced(csv, row2, row2 + "1,"), 3, 0, "11 fields"},
        {"an unclosed quote", csv + "300,\"A1,x\r\n", lines + 1, 2, "not closed"},
        {"a quote inside an unquoted field",
         replaced(csv, row2, replaced(row2, ",185,", ",1\"85,")), 3, 7, "a quote inside"},
        {"text after a closing quote", replaced(csv, "\"A1\",", "\"A1\"x,"), 2, 2,
         "after the closing quote"},
        {"a lone carriage return", replaced(csv, "\r\n2,", "\r2,"), 2, 10,
         "carriage return without a line feed"},
        {"a UTF-16 byte-order mark", "\xFF\xFE" + csv.substr(3), 1, 1, "UTF-16"},
        {"bytes that are no UTF-8", replaced(csv, "Heater zone 2", "Heater zone \xB2"), 3, 10,
         "not UTF-8"},
        {"an empty file", "", 1, 0, "empty"},
        {"two exports joined (a second byte-order mark and header)", csv + csv, lines + 1, 1,
         "byte-order mark"},
    };
    const std::string before = bytes(db);
    ChangeHistory history(historyPath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool apply : {false, true}) {
            try {
                if (apply)
                    tools::applyImport(db, c.text, history, "test");
                else
                    tools::planImport(db, c.text);
                ADD_FAILURE() << "accepted";
            } catch (const CsvError& e) {
                EXPECT_EQ(e.line, c.line) << e.what();
                EXPECT_EQ(e.column, c.column) << e.what();
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(bytes(db), before);
    }
    EXPECT_TRUE(historyRows().empty());
}

// A child imports Max k -> k + 1 over and over and is killed at a moment of
// the parent's choosing: the database and the history agree.
TEST_F(PresetCsv, AnImportKilledHalfWayLeavesDefinitionsAndHistoryInAgreement) {
    const std::string row2 = "2,\"A1\",\"Ch1.A1_T_vorein<.mA1_vorein_1>\",1,0,400,185,245,1,";
    auto withMax = [&](int max) {
        std::string field = ',' + std::to_string(max);
        field += ',';
        return replaced(csv, row2, replaced(row2, ",245,", field));
    };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const bool killed = killAfterFirstStep(
            std::chrono::microseconds(700 + 1531 * round), [&](const std::function<void()>& ready) {
                ChangeHistory history(historyPath);
                int max = static_cast<int>(std::stod(dumpTable(db)[2]["Max"].substr(5)));
                for (int n = 0; n < 100000 && max < 390; ++n) {
                    tools::applyImport(db, withMax(++max), history, "test");
                    ready();
                }
            });
        ASSERT_TRUE(killed) << "the first import is in";

        const double max = std::stod(dumpTable(db)[2]["Max"].substr(5));
        const auto rows = historyRows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(*rows[0].newMax, max);
        EXPECT_EQ(static_cast<double>(rows.size()), max - 245);
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
            EXPECT_EQ(*rows[i].oldMax, *rows[i + 1].newMax);
        EXPECT_EQ(integrityCheck(db), "ok");
        EXPECT_EQ(integrityCheck(historyPath), "ok");
    }
}

TEST_F(PresetCsv, TheToolsTellBadCommandLinesAndBadFilesApart) {
    const std::string presets = MIROVANDEL_PRESETS_TOOL, historyTool = MIROVANDEL_HISTORY_TOOL;
    const std::string file = dir / "bad.csv";
    std::ofstream(file, std::ios::binary) << replaced(csv, "\"var_name\"", "\"varname\"");
    const std::string before = bytes(db);

    ToolRun r = run(presets + " import '" + db + "' '" + file + "'", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.csv line 1, column 3: expected column 'var_name'"), std::string::npos)
        << r.err;
    EXPECT_EQ(bytes(db), before);

    for (const std::string& bad :
         {presets, presets + " import '" + db + "'", presets + " export", presets + " frobnicate",
          historyTool + " --machine x", historyTool + " --since yesterday",
          historyTool + " --base a --file b"}) {
        SCOPED_TRACE(bad);
        r = run(bad, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    for (const std::string& tool : {presets, historyTool}) {
        r = run(tool + " --version", dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("0."), std::string::npos) << r.out;
    }

    // Export to a file, change it, import it; the history tool lists it.
    r = run(presets + " export '" + db + "' -o '" + (dir / "all.csv") + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes(dir / "all.csv"), csv);
    std::ofstream(file, std::ios::binary) << replaced(csv, ",400,185,245,1,", ",400,185,246,1,");
    r = run(presets + " import --dry-run '" + db + "' '" + file + "'", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Max 245 -> 246"), std::string::npos) << r.out;
    EXPECT_EQ(bytes(db), before);
    r = run(presets + " import '" + db + "' '" + file + "'", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    r = run(historyTool + " --base '" + dir.path() + "'", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Max 245 -> 246"), std::string::npos) << r.out;
    r = run(historyTool + " --csv --machine 1 --file '" + historyPath + "'", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;  // the import has none
}

}  // namespace
}  // namespace mirovandel::testing

namespace mirovandel::testing {
namespace {

// A converted legacy file (no id column, a column of its own) onto the plant
// database, as mirovandel-import-mdb --database does; then once more, which
// changes nothing.
TEST(PlantDatabaseImport, AFileWithoutRowIdentitiesIsMatchedByKeyAndRecorded) {
    MIROVANDEL_REQUIRE_PG(server);
    tools::PlantDatabase plant{server->uri(), "legacy_import", 10000};
    tools::initPlantDatabase(plant);
    TempDir dir;
    const std::string file = dir / "converted.mdb";
    makeDatabase(file,
                 "CREATE TABLE PRESET_DEFS (machine_type TEXT, var_name TEXT, offset_or_bitno "
                 "INTEGER, abs_min REAL, abs_max REAL, Min REAL, Max REAL, Pass INTEGER, "
                 "operator_note TEXT);"
                 "INSERT INTO PRESET_DEFS VALUES ('A1', 'w1', 0, 0, 10, 1, 9, 2, 'x');"
                 "INSERT INTO PRESET_DEFS VALUES ('A1', 'w1', 1, 0, 10, 2, 8, 3, 'y');");
    const auto first = tools::applyImport(plant, tools::exportPresetsFor(file, plant), "test");
    EXPECT_EQ(first.changes.size(), 2u);
    EXPECT_EQ(server->scalar("SELECT string_agg(offset_or_bitno || ':' || \"Min\" || '-' || "
                             "\"Max\" || '/' || \"Pass\", ' ' ORDER BY id) FROM "
                             "legacy_import.preset_defs"),
              "0:1-9/2 1:2-8/3");
    EXPECT_EQ(server->scalar("SELECT count(*) FROM legacy_import.changes WHERE program = 'test'"),
              "2");
    const auto again = tools::applyImport(plant, tools::exportPresetsFor(file, plant), "test");
    EXPECT_TRUE(again.changes.empty());
    EXPECT_EQ(server->scalar("SELECT count(*) FROM legacy_import.preset_defs"), "2");
}

}  // namespace
}  // namespace mirovandel::testing
