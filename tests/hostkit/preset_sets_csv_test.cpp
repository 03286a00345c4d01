// mirovandel-presets sets: the CSV of PRESET_SETS back and forth through the
// tool on real SQLite files, and the files it refuses, named by line and
// column, with the database left as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "hostkit/preset_sets.hpp"
#include "preset_sets_csv.hpp"
#include "support/sqlite_files.hpp"

namespace mirovandel::testing {
namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ToolRun tool(const std::string& args, const TempDir& dir) {
    const std::string out = dir / "out.txt", err = dir / "err.txt";
    const std::string cmd =
        std::string(MIROVANDEL_PRESETS_TOOL) + " " + args + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

PresetSet set(const std::string& type, const std::string& name, std::array<std::int32_t, 4> w,
              const std::string& time, const std::string& comment) {
    PresetSet s;
    s.machineType = type;
    s.name = name;
    s.words = w;
    s.host = "panel-1";
    s.osUser = "op";
    s.passwordLevel = 5;
    s.time = time;
    s.comment = comment;
    return s;
}

class SetsCsv : public ::testing::Test {
  protected:
    void SetUp() override {
        makeDatabase(db_, kPresetSchema);
        makeDatabase(other_, kPresetSchema);
        auto store = openSetStore(db_);
        store->save(set("A1", "PE 80", {37, 3, static_cast<std::int32_t>(0x80018000), 0},
                        "2026-12-01T08:00:00.000Z", "black, \"80\" mm\nsecond line"),
                    false);
        store->save(set("A1", "PE 63", {1, 2, 4, 8}, "2026-12-02T08:00:00.000Z", ""), false);
        store->save(set("B2", "Ümlaut", {-1, 0, 0, 65535}, "2026-12-02T08:00:00.000Z", "ß"), false);
    }
    TempDir dir_;
    std::string db_ = dir_ / "a/Mirovandel.mdb";
    std::string other_ = dir_ / "b/Mirovandel.mdb";
};

TEST_F(SetsCsv, ExportImportExportIsTheSameFileByteForByte) {
    const ToolRun first = tool("sets export '" + db_ + "' -o '" + dir_ / "sets.csv" + "'", dir_);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string csv = slurp(dir_ / "sets.csv");
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF\"machine_type\",\"name\",\"word_1\"", 0), 0u);
    // The newest first, the lines as on/off after the words.
    EXPECT_LT(csv.find("\"PE 63\""), csv.find("\"PE 80\""));
    EXPECT_NE(csv.find("\"A1\",\"PE 80\",37,3,-2147385344,0,"), std::string::npos) << csv;

    const ToolRun imported = tool("sets import '" + other_ + "' '" + dir_ / "sets.csv" + "'", dir_);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("3 set(s) stored"), std::string::npos) << imported.out;
    const ToolRun again = tool("sets export '" + other_ + "'", dir_);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, csv);
    const auto back = openSetStore(other_)->find("A1", "PE 80");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->comment, "black, \"80\" mm\nsecond line");
    EXPECT_EQ(back->words[2], static_cast<std::int32_t>(0x80018000));
}

TEST_F(SetsCsv, AnEmptyWordIsTakenFromItsLines) {
    std::string csv = tools::exportSets({set("A1", "x", {0, 0, 0, 0}, "2026-12-01T08:00:00Z", "")});
    // word_2 empty, page 2 lines 1 and 16 on.
    const std::size_t at = csv.find(",0,0,0,0,");
    csv.replace(at, 9, ",0,,0,0,");
    const auto h = csv.find("\r\n");
    std::vector<std::string> fields;
    std::string rec = csv.substr(h + 2);
    std::size_t pos = 0;
    for (int k = 0; k < 11 + 16; ++k) pos = rec.find(',', pos) + 1;  // page 2 line 1
    rec.replace(pos, 5, "\"on\"");
    for (int k = 0; k < 15; ++k) pos = rec.find(',', pos) + 1;  // page 2 line 16
    rec.replace(pos, 5, "\"on\"");
    const auto parsed = tools::parseSets(csv.substr(0, h + 2) + rec);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].words[1], 0x8001);
}

// One change to a good file of two records, and where the tool must point.
struct BadFile {
    const char* what;
    std::string from, to;  // the first `from` of the second record becomes `to`
    int line, column;
    const char* says;
};

TEST_F(SetsCsv, BadFilesAreRefusedWithLineAndColumnAndNothingIsStored) {
    const std::string good =
        tools::exportSets({set("A1", "one", {1, 0, 0, 0}, "2026-12-01T08:00:00.000Z", "c"),
                           set("A1", "two", {2, 0, 0, 0}, "2026-12-01T08:00:00.000Z", "c")});
    const std::size_t second = good.find("\r\n", good.find("\"one\"")) + 2;
    const std::vector<BadFile> cases = {
        {"a word beyond 32 bits", ",2,0,0,0,", ",4294967296,0,0,0,", 3, 3, "word_1"},
        {"a quoted word", ",2,0,0,0,", ",\"2\",0,0,0,", 3, 3, "word_1"},
        {"a word that disagrees with its lines", ",2,0,0,0,", ",3,0,0,0,", 3, 12,
         "page 1 line 1 disagrees with word_1"},
        {"a line neither on nor off", "\"on\"", "\"yes\"", 3, 13, "must be on or off"},
        {"a level beyond 16 bits", ",5,\"2026", ",40000,\"2026", 3, 9, "password_level"},
        {"a time of another form", "2026-12-01T08:00:00.000Z", "1.12.2026 08:00", 3, 10,
         "saved_at"},
        {"an empty name", "\"two\"", "\"\"", 3, 2, "name must be"},
        {"the same name twice", "\"two\"", "\"one\"", 3, 2, "first is on line 2"},
        {"a field too few", ",\"c\",", ",", 3, 0, "field(s)"},
        {"a quote not doubled", "\"c\",", "\"c,", 3, 11, "text after the closing quote"},
        {"a name with a control character", "\"two\"", "\"t\x01wo\"", 3, 2, "name must be"},
        {"a name with NEL (C1)", "\"two\"", "\"t\u0085wo\"", 3, 2, "control character (U+0085)"},
        {"a host with CSI (C1)", "\"panel-1\"", "\"\u009B2J\"", 3, 7,
         "saved_host: character 1 is a control character (U+009B)"},
        {"a name of 65 characters", "\"two\"", "\"" + std::string(65, 'x') + "\"", 3, 2,
         "it has 65 characters"},
        {"30 February", "2026-12-01T08:00:00.000Z", "2026-02-30T08:00:00.000Z", 3, 10,
         "saved_at must be a UTC date and time"},
        {"an hour 24", "2026-12-01T08:00:00.000Z", "2026-12-01T24:00:00.000Z", 3, 10, "saved_at"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        std::string csv = good;
        const std::size_t at = csv.find(c.from, second);
        ASSERT_NE(at, std::string::npos);
        csv.replace(at, c.from.size(), c.to);
        std::ofstream(dir_ / "bad.csv", std::ios::binary) << csv;
        const ToolRun r = tool("sets import '" + other_ + "' '" + dir_ / "bad.csv" + "'", dir_);
        EXPECT_EQ(r.status, 1);
        const std::string where = "line " + std::to_string(c.line) +
                                  (c.column ? ", column " + std::to_string(c.column) : ": ");
        EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the database is unchanged"), std::string::npos) << r.err;
        // The good first record is not stored either.
        EXPECT_TRUE(openSetStore(other_)->list("").empty());
    }
    // A header of another table.
    std::ofstream(dir_ / "bad.csv", std::ios::binary)
        << "\"machine_type\",\"var_name\"\r\n\"A1\",\"x\"\r\n";
    const ToolRun r = tool("sets import '" + other_ + "' '" + dir_ / "bad.csv" + "'", dir_);
    EXPECT_NE(r.err.find("line 1, column 2: expected the column 'name'"), std::string::npos)
        << r.err;
}

// A name of 64 letters é is 128 bytes and taken; times without
// milliseconds, or with more digits, are stored in the one form, so that
// the newest comes first.
TEST_F(SetsCsv, NamesCountCharactersAndTimesAreStoredWithMilliseconds) {
    std::string e64;
    for (int i = 0; i < 64; ++i) e64 += "é";
    std::string csv =
        tools::exportSets({set("A1", e64, {1, 0, 0, 0}, "2026-12-01T08:00:00.000Z", ""),
                           set("A1", "later", {2, 0, 0, 0}, "2026-12-01T08:00:00.000Z", ""),
                           set("A1", "fraction", {3, 0, 0, 0}, "2026-12-01T08:00:00.000Z", "")});
    const std::string t = "\"2026-12-01T08:00:00.000Z\"";
    csv.replace(csv.find(t), t.size(), "\"2026-12-01T08:00:00Z\"");
    csv.replace(csv.find(t), t.size(), "\"2026-12-01T08:00:00.001Z\"");
    csv.replace(csv.find(t), t.size(), "\"2026-12-01T08:00:00.0005Z\"");
    std::ofstream(dir_ / "sets.csv", std::ios::binary) << csv;
    const ToolRun r = tool("sets import '" + other_ + "' '" + dir_ / "sets.csv" + "'", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto sets = openSetStore(other_)->list("A1");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].name, "later");
    EXPECT_EQ(sets[0].time, "2026-12-01T08:00:00.001Z");
    EXPECT_EQ(sets[1].time, "2026-12-01T08:00:00.000Z");
    EXPECT_EQ(sets[2].time, "2026-12-01T08:00:00.000Z");
    EXPECT_EQ(openSetStore(other_)->find("A1", e64).value_or(PresetSet{}).name, e64);
}

TEST_F(SetsCsv, ListShowAndDeleteNameTheSets) {
    const ToolRun list = tool("sets list '" + db_ + "' --machine A1", dir_);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("A1  PE 63"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("B2"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("2 set(s)"), std::string::npos) << list.out;
    const ToolRun show = tool("sets show '" + db_ + "' A1 'PE 80'", dir_);
    EXPECT_NE(show.out.find("page 1: 1=on 2=off 3=on 4=off 5=off 6=on"), std::string::npos)
        << show.out;
    EXPECT_EQ(tool("sets delete '" + db_ + "' A1 'PE 80'", dir_).status, 0);
    const ToolRun gone = tool("sets delete '" + db_ + "' A1 'PE 80'", dir_);
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("There is no set 'PE 80'"), std::string::npos) << gone.err;

    // A set stored before names were checked, with a CSI that would make the
    // terminal clear the screen: listed escaped.
    execSql(db_,
            "INSERT INTO PRESET_SETS (machine_type, name, word_1, word_2, word_3, word_4, "
            "saved_host, saved_at, comment) VALUES ('A1', 'old\u009B2J', 0, 0, 0, 0, "
            "'host\u0085', '2026-12-03T08:00:00.000Z', 'a\nb')");
    const ToolRun old = tool("sets list '" + db_ + "' --machine A1", dir_);
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_NE(old.out.find("A1  old\\u009B2J  "), std::string::npos) << old.out;
    EXPECT_NE(old.out.find("@host\\u0085 "), std::string::npos) << old.out;
    EXPECT_NE(old.out.find("  a\\nb\n"), std::string::npos) << old.out;
    for (const char* raw : {"\u009B", "\u0085"}) EXPECT_EQ(old.out.find(raw), std::string::npos);
}

}  // namespace
}  // namespace mirovandel::testing
