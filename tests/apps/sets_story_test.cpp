// Preset sets through the headless host and the real library, on the
// example line assembled afresh for every test: over the variables file and
// over Modbus TCP to the pymodbus test peer. The checks read the host's
// output, the variables file or the peer's writes, and the history file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/modbus_peer.hpp"
#include "adapters/variables_file_server.hpp"
#include "support/shell_text.hpp"
#include "support/sim_output.hpp"
#include "support/sqlite_files.hpp"
#include "support/temp_dir.hpp"
#include "support/variant_printer.hpp"

namespace {

using mirovandel::testing::readFile;
using mirovandel::testing::shellQuote;

namespace fs = std::filesystem;
using mirovandel::Variant;
using nlohmann::json;

std::string page(int p) {
    return "Ch1.A1_T_vorein<.mA1_vorein_" + std::to_string(p) + ">";
}
const std::string kFlag = "Ch1.A1_T_vorein<.mA1_voraender>";

using mirovandel::testing::SimOutput;

struct Row {
    long long action = 0;
    std::string kind, variable, outcome, detail;
    std::optional<long long> oldValue, newValue, readBack;
};

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

class SetsStory : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string make = shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                                 shellQuote(MIROVANDEL_SOURCE_DIR "/examples/line") + " " +
                                 shellQuote(dir_.string()) + " >/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        // The level comes from the variables file, as on a line without log-in.
        setting("footer_key_3 = none");
    }

    void setting(const std::string& line) {
        std::ofstream(dir_ / "mirovandel-host.conf", std::ios::app) << line << "\n";
    }

    SimOutput sim(const std::string& script, const std::string& extra = "--lang en") {
        const fs::path file = dir_ / "story.sim", out = dir_ / "out.txt", err = dir_ / "err.txt";
        std::ofstream(file) << script;
        const std::string cmd = shellQuote(MIROVANDEL_SIM) + " --json --base " +
                                shellQuote(dir_.string()) + " --script " +
                                shellQuote(file.string()) + " " + extra + " >" +
                                shellQuote(out.string()) + " 2>" + shellQuote(err.string());
        return mirovandel::testing::runRedirected(cmd, out, err);
    }

    Variant variable(const std::string& name) {
        mirovandel::VariablesFileServer vars((dir_ / "variables.txt").string());
        return vars.GetValue(name);
    }

    // The history's rows in the order written.
    std::vector<Row> history() {
        std::vector<Row> rows;
        sqlite3* db = nullptr;
        const std::string path = (dir_ / "log" / "history.sqlite").string();
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT action, kind, variable, outcome, detail, old_value, new_value, "
                           "read_back FROM changes ORDER BY id",
                           -1, &st, nullptr);
        auto text = [&](int i) {
            const auto* t = sqlite3_column_text(st, i);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        auto number = [&](int i) -> std::optional<long long> {
            if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
            return sqlite3_column_int64(st, i);
        };
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int64(st, 0), text(1), text(2), text(3), text(4),
                            number(5), number(6), number(7)});
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }
    std::vector<Row> rowsOfAction(const std::string& kind, const std::string& name) {
        const auto all = history();
        long long action = -1;
        for (const auto& r : all)
            if (r.kind == kind && r.variable == name) action = r.action;
        // Without the row that recorded a load as sent before its words.
        std::vector<Row> out;
        for (const auto& r : all)
            if (r.action == action && r.kind != "OK") out.push_back(r);
        return out;
    }

    // The lines of page p of A1 that level may change, from the database:
    // every line but those whose row asks for more.
    std::int32_t permittedMask(int p, int level) {
        std::int32_t mask = 0xFFFF;
        sqlite3* db = nullptr;
        const std::string path = (dir_ / "Mirovandel" / "Mirovandel.mdb").string();
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT offset_or_bitno FROM PRESET_DEFS WHERE machine_type = 'A1' AND "
                           "var_name = ?1 AND Pass > ?2",
                           -1, &st, nullptr);
        const std::string var = page(p);
        sqlite3_bind_text(st, 1, var.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, level);
        while (sqlite3_step(st) == SQLITE_ROW) mask &= ~(1 << sqlite3_column_int(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return mask;
    }

    mirovandel::testing::TempDir tmp_;
    fs::path dir_ = fs::path(tmp_.path()) / "line";
};

TEST_F(SetsStory, SaveCompareAndLoadRoundTripOverTheVariablesFile) {
    const SimOutput r =
        sim("set Ch-1.intern<.passwort> 5\n"
            "create\nshow\n"
            "sets save \"PE 80\" \"black, 80 mm\"\n"
            "set Ch1.A1_T_vorein<.mA1_vorein_1> 0\n"
            "set Ch1.A1_T_vorein<.mA1_vorein_3> 1\n"
            "sets diff \"PE 80\"\n"
            "sets load \"PE 80\"\n"
            "dump\n");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_HAS(r.out, "saved set PE 80 of machine A1: 0x00000025 0x00000003 0x00008000 0x00000000");
    // Page 1 lost lines 1, 3 and 6; page 3 gained line 1 and lost line 16.
    EXPECT_HAS(r.out, "set PE 80: 5 line(s) differ, 0 of them locked");
    EXPECT_HAS(r.out, "page 1 line 6  Melt pipe heater (°C): off -> on");
    EXPECT_HAS(r.out, "page 3 line 1");
    EXPECT_HAS(r.out, "loaded set PE 80");
    EXPECT_EQ(variable(page(1)), Variant(std::int32_t{37}));
    EXPECT_EQ(variable(page(3)), Variant(std::int32_t{32768}));
    EXPECT_EQ(variable(kFlag), Variant(std::int16_t{1}));
    ASSERT_EQ(r.dumps.size(), 1u);
    // The control read the machine again, and the dump lists the set.
    EXPECT_EQ(r.dumps[0]["werte"], json::parse("[37, 3, 32768, 0]"));
    // The load is followed as an OK is: sent, until the flag is cleared.
    EXPECT_EQ(r.dumps[0]["watch"]["confirm"], "sent");
    ASSERT_EQ(r.dumps[0]["sets"].size(), 1u);
    EXPECT_EQ(r.dumps[0]["sets"][0]["name"], "PE 80");
    EXPECT_EQ(r.dumps[0]["sets"][0]["comment"], "black, 80 mm");
    EXPECT_EQ(r.dumps[0]["sets"][0]["password_level"], 5);

    // History: the save, then the load as an OK: a row per word it
    // changed (pages 1 and 3) and the flag.
    const auto saved = rowsOfAction("set saved", "PE 80");
    ASSERT_EQ(saved.size(), 5u);
    EXPECT_EQ(saved[1].newValue, 37);
    const auto loaded = rowsOfAction("set loaded", "PE 80");
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded[0].outcome, "written");
    EXPECT_HAS(loaded[0].detail, "5 line(s) changed");
    for (std::size_t k : {1u, 2u}) {
        EXPECT_EQ(loaded[k].kind, "word");
        EXPECT_EQ(loaded[k].outcome, "written");
    }
    EXPECT_EQ(loaded[1].variable, page(1));
    EXPECT_EQ(loaded[2].variable, page(3));
    EXPECT_EQ(loaded[1].newValue, 37);
    EXPECT_EQ(loaded[1].readBack, 37);
    EXPECT_EQ(loaded[3].kind, "change flag");
    EXPECT_EQ(loaded[3].outcome, "written");
    // No OK was recorded: the load is its own action.
    for (const auto& row : history())
        if (row.kind == "change flag") {
            EXPECT_EQ(row.action, loaded[0].action);
        }
}

TEST_F(SetsStory, ALoadAtALevelThatLocksLinesLeavesExactlyThoseLinesAsTheMachineHadThem) {
    setting("sets_save_level = 2");
    // A set with every line on; the machine with every line off; level 2.
    const SimOutput r =
        sim("set Ch1.A1_T_vorein<.mA1_vorein_1> 65535\nset Ch1.A1_T_vorein<.mA1_vorein_2> 65535\n"
            "set Ch1.A1_T_vorein<.mA1_vorein_3> 65535\nset Ch1.A1_T_vorein<.mA1_vorein_4> 65535\n"
            "create\nshow\nsets save all-on\n"
            "set Ch1.A1_T_vorein<.mA1_vorein_1> 0\nset Ch1.A1_T_vorein<.mA1_vorein_2> 0\n"
            "set Ch1.A1_T_vorein<.mA1_vorein_3> 0\nset Ch1.A1_T_vorein<.mA1_vorein_4> 0\n"
            "sets load all-on\ndump\n");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    for (int p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        const std::int32_t mask = permittedMask(p, 2);
        ASSERT_NE(mask, 0xFFFF) << "the example has locked lines on every page";
        EXPECT_EQ(variable(page(p)), Variant(mask));
    }
    EXPECT_HAS(r.out, "(locked)");
    EXPECT_EQ(r.dumps.back()["werte"][0], permittedMask(1, 2));
}

TEST_F(SetsStory, ALoadWithAChangePendingIsRefusedAndWritesNothing) {
    setting("sets_save_level = 2");
    const SimOutput r =
        sim("create\nshow\nsets save mine\n"
            "set Ch1.A1_T_vorein<.mA1_vorein_2> 0\n"
            "press 2\n"
            "sets load mine\n"
            "dump\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "set mine not loaded: a change is pending on the page");
    EXPECT_EQ(variable(page(2)), Variant(std::int16_t{0}));
    EXPECT_EQ(variable(kFlag), Variant(std::int16_t{0}));
    EXPECT_TRUE(rowsOfAction("set loaded", "mine").empty());
    // The operator's press is still there.
    EXPECT_EQ(r.dumps.back()["flags"]["WerteGeaendert"], true);
}

TEST_F(SetsStory, ALoadIsRefusedInInputModeAndWithoutOperatingPermission) {
    struct Case {
        const char* what;
        std::string before, options, says;
    };
    const std::vector<Case> cases = {
        {"input mode", "key 4\n", "", "the page is in input mode"},
        {"no operating permission", "", "--operating-allowed 0",
         "operating is not allowed on this panel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();  // a fresh line each
        ASSERT_EQ(sim("set Ch-1.intern<.passwort> 5\ncreate\nshow\nsets save mine\n").status, 0);
        const SimOutput r = sim(
            "set Ch1.A1_T_vorein<.mA1_vorein_1> 0\ncreate\nshow\n" + c.before + "sets load mine\n",
            "--lang en " + c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_HAS(r.err, c.says);
        EXPECT_EQ(variable(page(1)), Variant(std::int16_t{0}));
        EXPECT_EQ(variable(kFlag), Variant(std::int16_t{0}));
    }
}

TEST_F(SetsStory, SavingNeedsTheLevelOfTheSettingAndAJetFileRefusesNamingTheConverter) {
    const SimOutput low = sim("create\nshow\nsets save mine\n");
    EXPECT_EQ(low.status, 1);
    // Both levels named: the operator's (the example line's 2) and the setting's.
    EXPECT_HAS(low.err,
               "the password level 2 is too low to save sets: that takes level 5 "
               "(sets_save_level)");

    // A name with blanks, unquoted as a comment's words are: a hint, no set.
    const SimOutput unquoted =
        sim("set Ch-1.intern<.passwort> 5\ncreate\nshow\nsets save \"PE 80\" first set\nsets\n");
    EXPECT_HAS(unquoted.err, "quote a name or text holding blanks: \"PE 80\"");
    EXPECT_EQ(unquoted.out.find("PE 80"), std::string::npos) << unquoted.out;

    // The example's database as a legacy Jet file.
    fs::copy_file(MIROVANDEL_SOURCE_DIR "/tests/data/jet/testV1997.mdb",
                  dir_ / "Mirovandel" / "Mirovandel.mdb", fs::copy_options::overwrite_existing);
    const SimOutput jet = sim("set Ch-1.intern<.passwort> 5\ncreate\nshow\nsets save mine\nsets\n");
    EXPECT_EQ(jet.status, 1);
    EXPECT_HAS(jet.err, "mirovandel-import-mdb");
    EXPECT_HAS(jet.out, "Sets (0, newest first)");
}

// A set's name as the headless host takes it: counted in characters, with
// no control character of either range; a refused name stores nothing.
TEST_F(SetsStory, NamesAreCountedInCharactersAndControlCharactersAreRefused) {
    std::string e64;
    for (int i = 0; i < 64; ++i) e64 += "é";
    const struct {
        const char* what;
        std::string name;
        bool taken;
    } cases[] = {
        {"64 letters é", e64, true},       {"65 letters é", e64 + "é", false},
        {"NEL (C1)", "PE\u008580", false}, {"CSI (C1)", "\u009B2J", false},
        {"DEL", "PE\x7F", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SimOutput r =
            sim("set Ch-1.intern<.passwort> 5\ncreate\nshow\nsets save \"" + c.name + "\"\n");
        EXPECT_EQ(r.status, c.taken ? 0 : 1) << r.err;
        if (c.taken) {
            EXPECT_HAS(r.out, "saved set " + c.name + " of machine A1");
        } else {
            EXPECT_HAS(r.err, "a set name is 1 to 64 characters without control characters");
            // Control characters printed escaped, never raw.
            for (const char* raw : {"\u0085", "\u009B", "\x7F"})
                EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
        }
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "Mirovandel" / "Mirovandel.mdb").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM PRESET_SETS", -1, &st, nullptr), SQLITE_OK);
    std::vector<std::string> names;
    while (sqlite3_step(st) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(names, std::vector<std::string>{e64});
}

TEST_F(SetsStory, WithoutReadableDefinitionsALoadWritesNothingAndSaysWhy) {
    setting("sets_save_level = 2");
    ASSERT_EQ(sim("create\nshow\nsets save mine\n").status, 0);
    // The definitions' table is gone: which lines are permitted is unknown.
    mirovandel::testing::execSql((dir_ / "Mirovandel" / "Mirovandel.mdb").string(),
                                 "ALTER TABLE PRESET_DEFS RENAME TO OLD_DEFS");
    const SimOutput r = sim("set Ch1.A1_T_vorein<.mA1_vorein_1> 0\ncreate\nshow\nsets load mine\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "sets load");
    EXPECT_HAS(r.err, "PRESET_DEFS");
    EXPECT_EQ(variable(page(1)), Variant(std::int16_t{0}));
    EXPECT_EQ(variable(kFlag), Variant(std::int16_t{0}));
}

// ---- over Modbus ----

class ModbusSets : public SetsStory {
  protected:
    void useController(int port) {
        setting("tag_map = modbus-tags.txt\nmodbus_response_timeout_ms = 200");
        const std::string map = readFile(dir_ / "modbus-tags.txt");
        std::ofstream(dir_ / "modbus-tags.txt", std::ios::trunc) << std::regex_replace(
            map, std::regex("127\\.0\\.0\\.1:1502"), "127.0.0.1:" + std::to_string(port));
    }
};

using mirovandel::testing::ModbusPeer;

TEST_F(ModbusSets, SaveCompareAndLoadRoundTripOverTheController) {
    // Page words as pairs of registers, high word first: 37, 3, 32768, 0.
    ModbusPeer peer({"--hr", "0=0,37,0,3,0,32768,0,0"});
    useController(peer.port());
    setting("sets_save_level = 2");
    const SimOutput r =
        sim("create\nshow\nsets save PE80\n"
            "set Ch1.A1_T_vorein<.mA1_vorein_1> 4\n"
            "sets diff PE80\nsets load PE80\ndump\n");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_HAS(r.out, "saved set PE80 of machine A1: 0x00000025 0x00000003 0x00008000 0x00000000");
    EXPECT_HAS(r.out, "set PE80: 2 line(s) differ");
    // The host's write of 4, then the load: four words, the flag last.
    EXPECT_EQ(peer.writes(6), (std::vector<std::string>{"hr 0 0 4", "hr 0 0 37", "hr 2 0 3",
                                                        "hr 4 0 32768", "hr 6 0 0", "hr 8 1"}));
    EXPECT_EQ(r.dumps.back()["werte"], json::parse("[37, 3, 32768, 0]"));
    // Only page 1 changed (the host had written 4 over its 37).
    const auto loaded = rowsOfAction("set loaded", "PE80");
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1].variable, page(1));
    EXPECT_EQ(loaded[1].readBack, 37);
}

TEST_F(ModbusSets, ALoadAtALevelThatLocksLinesLeavesThoseLinesAsTheControllerHadThem) {
    // Every line on in the controller; the set saved; every line off; load.
    ModbusPeer peer({"--hr", "0=0,65535,0,65535,0,65535,0,65535"});
    useController(peer.port());
    setting("sets_save_level = 2");
    const SimOutput r =
        sim("create\nshow\nsets save all-on\n"
            "set Ch1.A1_T_vorein<.mA1_vorein_1> 0\nset Ch1.A1_T_vorein<.mA1_vorein_2> 0\n"
            "set Ch1.A1_T_vorein<.mA1_vorein_3> 0\nset Ch1.A1_T_vorein<.mA1_vorein_4> 0\n"
            "sets load all-on\ndump\n");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The load's four words as the controller received them, then the flag.
    const auto writes = peer.writes(9);
    ASSERT_EQ(writes.size(), 9u);
    for (int p = 1; p <= 4; ++p)
        EXPECT_EQ(
            writes[static_cast<std::size_t>(3 + p)],
            "hr " + std::to_string(2 * (p - 1)) + " 0 " + std::to_string(permittedMask(p, 2)));
    EXPECT_EQ(writes[8], "hr 8 1");
    EXPECT_EQ(r.dumps.back()["werte"][1], permittedMask(2, 2));
}

// The controller goes at the second word: that word may or may not have
// arrived and the first cannot be written back, so the load is not known
// to have happened or not, and the operator is told which pages to check.
TEST_F(ModbusSets, ALoadWhoseControllerGoesAtTheSecondWordIsNotKnownAndNamesThePages) {
    ModbusPeer peer({"--hr", "0=0,37,0,3,0,32768,0,0", "--die-after-writes", "1"});
    useController(peer.port());
    setting("sets_save_level = 2");
    const SimOutput r = sim("create\nshow\nsets save PE80\nsets load PE80\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "it is not known whether the machine holds it (page 1, 2)");
    EXPECT_HAS(r.out,
               "notice: failure: It is not known whether the controller holds the preset set: "
               "the page is not current");
    EXPECT_EQ(r.out.find("loaded set PE80"), std::string::npos) << r.out;
    EXPECT_EQ(peer.writes(1), (std::vector<std::string>{"hr 0 0 37"}));
    const auto loaded = rowsOfAction("set loaded", "PE80");
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded[0].outcome, "failed");
    EXPECT_EQ(loaded[1].outcome, "unconfirmed");
    EXPECT_EQ(loaded[2].outcome, "unconfirmed");
    EXPECT_EQ(loaded[3].kind, "change flag");
    EXPECT_EQ(loaded[3].outcome, "not sent");
}

}  // namespace
