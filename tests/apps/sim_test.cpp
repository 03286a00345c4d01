// Whole stories of the example line, run by mirovandel-sim as a child process
// through the real library and the real adapters, each on a line assembled
// afresh from examples/line. The scripts live in sim_scripts/; the checks read the
// --json dumps and, afterwards, the variables file and the preset database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/variables_file_server.hpp"
#include "live_sim.hpp"
#include "support/shell_text.hpp"
#include "support/sim_output.hpp"
#include "support/sqlite_files.hpp"
#include "support/temp_dir.hpp"
#include "support/variant_printer.hpp"

namespace {

using mirovandel::testing::readFile;
using mirovandel::testing::shellQuote;

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::string kChangeFlag = "Ch1.A1_T_vorein<.mA1_voraender>";

using SimRun = mirovandel::testing::SimOutput;

class SimStory : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string make = shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                                 shellQuote(MIROVANDEL_SOURCE_DIR "/examples/line") + " " +
                                 shellQuote(dir_.string());
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }

    // Runs the sim on this test's line with the script given as text.
    SimRun runText(const std::string& script, const std::string& extra = "", bool asJson = true) {
        const fs::path file = dir_ / "story.sim";
        std::ofstream(file) << script;
        return runScript(file, extra, asJson);
    }
    SimRun runStory(const std::string& name, const std::string& extra = "") {
        return runScript(fs::path(MIROVANDEL_SIM_SCRIPTS) / name, extra);
    }
    SimRun runScript(const fs::path& script, const std::string& extra, bool asJson = true) {
        const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
        const std::string cmd = shellQuote(MIROVANDEL_SIM) + (asJson ? " --json" : "") +
                                " --base " + shellQuote(dir_.string()) + " --script " +
                                shellQuote(script.string()) + " " + extra + " >" +
                                shellQuote(out.string()) + " 2>" + shellQuote(err.string());
        return mirovandel::testing::runRedirected(cmd, out, err);
    }

    mirovandel::Variant variable(const std::string& name) {
        mirovandel::VariablesFileServer vars((dir_ / "variables.txt").string());
        return vars.GetValue(name);
    }

    struct Limits {
        double min = 0, max = 0;
        int pass = 0;
        bool found = false;
    };
    // The row of line `line` of page `page` of machine A1 in the preset database.
    Limits limits(int page, int line) {
        Limits l;
        sqlite3* db = nullptr;
        const std::string path = (dir_ / "Mirovandel" / "Mirovandel.mdb").string();
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        const char* sql =
            "SELECT Min, Max, Pass FROM PRESET_DEFS WHERE machine_type = 'A1' AND var_name = ? "
            "AND offset_or_bitno = ?";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        const std::string var = "Ch1.A1_T_vorein<.mA1_vorein_" + std::to_string(page) + ">";
        sqlite3_bind_text(st, 1, var.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, line - 1);
        if (sqlite3_step(st) == SQLITE_ROW) {
            l.min = sqlite3_column_double(st, 0);
            l.max = sqlite3_column_double(st, 1);
            l.pass = sqlite3_column_int(st, 2);
            l.found = true;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return l;
    }

    // Runs SQL on the line's preset database, as another program would.
    void sql(const std::string& statements) {
        sqlite3* db = nullptr;
        const std::string path = (dir_ / "Mirovandel" / "Mirovandel.mdb").string();
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
            << (msg ? msg : "");
        sqlite3_free(msg);
        sqlite3_close(db);
    }

    // Runs `before` on the sim's standard input, waits (bounded) until the
    // sim has carried it out, runs `between` meanwhile, then `after`.
    SimRun runPaused(const std::string& before, const std::function<void()>& between,
                     const std::string& after) {
        const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
        const std::string cmd = shellQuote(MIROVANDEL_SIM) + " --json --base " +
                                shellQuote(dir_.string()) + " >" + shellQuote(out.string()) +
                                " 2>" + shellQuote(err.string());
        FILE* in = popen(cmd.c_str(), "w");
        SimRun r;
        if (in == nullptr) return r;
        const std::string sync = "Test.paused";
        std::fputs((before + "\nset " + sync + " 1\n").c_str(), in);
        std::fflush(in);
        bool reached = false;
        for (int i = 0; i < 1000 && !reached; ++i) {
            try {
                reached = variable(sync).toString() == "1";
            } catch (const std::exception&) {
                // not written yet
            }
            if (!reached) usleep(10 * 1000);
        }
        EXPECT_TRUE(reached) << "the sim did not carry out the first part in 10 s";
        between();
        std::fputs((after + "\n").c_str(), in);
        const int raw = pclose(in);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readFile(out);
        r.err = readFile(err);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.front() == '{') r.dumps.push_back(json::parse(line));
        return r;
    }

    mirovandel::testing::TempDir tmp_;
    fs::path dir_ = fs::path(tmp_.path()) / "line";  // made by SetUp
};

// The first switch of the page that is locked, or 0.
int firstLocked(const json& dump) {
    for (int i = 0; i < 16; ++i)
        if (dump["switches"][i]["freigabe"] == false) return i + 1;
    return 0;
}
int firstUnlocked(const json& dump) {
    for (int i = 0; i < 16; ++i)
        if (dump["switches"][i]["freigabe"] == true) return i + 1;
    return 0;
}

// A page change selects the definitions of one machine type by this index.
TEST_F(SimStory, TheLinesPresetDatabaseIsIndexedByMachineType) {
    EXPECT_EQ(
        mirovandel::testing::indexedColumns((dir_ / "Mirovandel" / "Mirovandel.mdb").string()),
        std::vector<std::string>{"machine_type"});
}

TEST_F(SimStory, StartUpAndShowBuildTheFirstPageOfMachineA1) {
    const SimRun r = runStory("startup_show.sim");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 4u) << r.out;
    const json& created = r.dumps[0];
    const json& shown = r.dumps[1];

    // Exactly the keys of the dump, no more.
    std::vector<std::string> keys;
    for (const auto& [k, v] : shown.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "designation", "errors", "errors_dropped", "flags",   "footer",   "geaendert",
                  "input",       "labels", "machine",        "members", "messages", "notices",
                  "page",        "pages",  "password",       "sets",    "surface",  "switches",
                  "timer",       "title",  "watch",          "werte",   "writes"}));
    // The members by their own names agree with the short forms.
    const json& m = shown["members"];
    EXPECT_EQ(m.size(), 15u);
    EXPECT_EQ(m["AktuelleSeite"], shown["page"]);
    EXPECT_EQ(m["SeitenAnzahl"], shown["pages"]);
    EXPECT_EQ(m["MaschinenBez"], shown["designation"]);
    EXPECT_EQ(m["Werte"], shown["werte"]);
    EXPECT_EQ(m["Geaendert"], shown["geaendert"]);
    EXPECT_EQ(m["WerteGeaendert"], shown["flags"]["WerteGeaendert"]);
    EXPECT_EQ(m["OcxName"], "Mirovandel");

    EXPECT_EQ(created["machine"], 1);
    EXPECT_EQ(created["designation"], "A1");
    EXPECT_EQ(created["password"], 2);
    EXPECT_EQ(created["pages"], 4);
    EXPECT_EQ(created["page"], 1);
    EXPECT_EQ(created["timer"]["enabled"], false);
    EXPECT_TRUE(created["title"]["key"].is_null());
    EXPECT_EQ(created["input"]["visible"], false);
    EXPECT_EQ(created["input"]["aktiv"], false);
    // The control's own name is written to the host at start-up.
    ASSERT_FALSE(created["writes"].empty());
    EXPECT_EQ(created["writes"][0]["name"], "Ch-1.intern<.ocxname>");
    EXPECT_EQ(created["writes"][0]["value"], "Mirovandel");

    EXPECT_EQ(shown["timer"]["enabled"], true);
    EXPECT_EQ(shown["title"]["key"], "@Mirovandel.A1.0");
    EXPECT_EQ(shown["title"]["text"], "Extruder A1 – Heizung");
    EXPECT_EQ(shown["labels"][0]["key"], "@Mirovandel.A1.1");
    EXPECT_EQ(shown["labels"][0]["text"], "Heizzone 1 (°C)");
    EXPECT_EQ(shown["labels"][15]["key"], "@Mirovandel.A1.16");
    // Page word 37 = bits 0, 2 and 5.
    EXPECT_EQ(shown["werte"][0], 37);
    for (int i = 0; i < 16; ++i) {
        const bool on = i == 0 || i == 2 || i == 5;
        EXPECT_EQ(shown["switches"][i]["zustand"].get<long>() != 0, on) << "switch " << i + 1;
        EXPECT_EQ(shown["switches"][i]["markiert"], i == 2) << "switch " << i + 1;
        EXPECT_EQ(shown["switches"][i]["visible"], true);
    }
    // Some lines lie above password level 2, some below.
    EXPECT_NE(firstLocked(shown), 0);
    EXPECT_NE(firstUnlocked(shown), 0);

    const json& f = shown["footer"];
    EXPECT_EQ(f[2]["picture"], "Standard\\F_Pass_2_1280.gif");
    EXPECT_EQ(f[2]["enabled"], true);
    EXPECT_EQ(f[0]["picture"], "Standard\\F_Home.gif");
    EXPECT_EQ(f[0]["textnr"], 1101);
    EXPECT_EQ(f[4]["picture"], "standard\\empty_1280.gif");
    EXPECT_EQ(f[4]["enabled"], false);
    EXPECT_EQ(f[5]["picture"], "standard\\F_PageDown_1280.gif");
    EXPECT_EQ(f[5]["enabled"], true);
    EXPECT_EQ(f[8]["picture"], "Standard\\Machinesymbol_A1_1280.gif");
    EXPECT_EQ(f[10]["picture"], "Standard\\F_Exit_1280.gif");
    EXPECT_EQ(f[10]["enabled"], true);
    // Machine 1 does not configure key 8.
    EXPECT_NE(f[7]["enabled"], true);

    // No background picture: a frame and the dotted grid of 7 + 1 lines.
    EXPECT_TRUE(shown["surface"]["picture"].is_null());
    int dotted = 0;
    for (const auto& l : shown["surface"]["lines"]) dotted += l["style"] == 2;
    EXPECT_EQ(dotted, 8);
    EXPECT_TRUE(shown["messages"].empty()) << shown["messages"];
    EXPECT_TRUE(shown["errors"].empty()) << shown["errors"];

    // Three ticks while the timer runs are delivered and counted.
    EXPECT_EQ(r.dumps[2]["timer"]["ticks"], 3);
    // Terminate stops the timer; no ticks are delivered after it.
    EXPECT_EQ(r.dumps[3]["timer"]["enabled"], false);
    EXPECT_EQ(r.dumps[3]["timer"]["ticks"], 3);
}

TEST_F(SimStory, TheSecondMachineHasItsOwnKeysTextsAndWords) {
    const SimRun r = runStory("machine2.sim", "--lang en");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 1u) << r.out;
    const json& j = r.dumps[0];
    EXPECT_EQ(j["machine"], 2);
    EXPECT_EQ(j["designation"], "B2");
    EXPECT_EQ(j["title"]["text"], "Extruder B2 – Heating");
    EXPECT_EQ(j["werte"][0], 9);
    const json& f = j["footer"];
    EXPECT_EQ(f[0]["textnr"], 1201);
    EXPECT_EQ(f[2]["picture"], "Standard\\F_Pass_2_1024.gif");
    EXPECT_EQ(f[8]["picture"], "Standard\\Machinesymbol_B2_1024.gif");
    EXPECT_EQ(f[10]["picture"], "Standard\\F_Exit_1024.gif");
    // Machine 2 configures key 8 and leaves out keys 2 and 7.
    EXPECT_EQ(f[7]["enabled"], true);
    EXPECT_NE(f[1]["enabled"], true);
    EXPECT_NE(f[6]["enabled"], true);
    // At 1024 pixels the control is 0.8 of its design size and its children
    // stand at 0.8 of their places, rounded down to whole pixels.
    EXPECT_FLOAT_EQ(j["surface"]["width"].get<float>(), 19200 * 0.8f);
    EXPECT_FLOAT_EQ(j["labels"][0]["left"].get<float>(), 8 * 15);    // 165 twips: 8.8 px
    EXPECT_FLOAT_EQ(j["labels"][8]["left"].get<float>(), 520 * 15);  // 9765 twips: 520.8 px
    EXPECT_TRUE(j["messages"].empty()) << j["messages"];
    EXPECT_TRUE(j["errors"].empty()) << j["errors"];
}

TEST_F(SimStory, ToggleAndOkWriteTheWordsAndTheChangeFlag) {
    const SimRun r = runStory("toggle_ok.sim");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 3u) << r.out;
    const json& changed = r.dumps[1];
    EXPECT_EQ(changed["werte"][0], 37 ^ 2);  // switch 2 toggled on
    EXPECT_EQ(changed["geaendert"][1], true);
    EXPECT_EQ(changed["flags"]["WerteGeaendert"], true);
    EXPECT_EQ(changed["flags"]["BestaetigungOffen"], true);
    EXPECT_EQ(changed["footer"][9]["picture"], "Standard\\OK.wmf");
    EXPECT_EQ(changed["footer"][10]["picture"], "Standard\\ESC.wmf");
    EXPECT_EQ(changed["footer"][9]["enabled"], true);
    EXPECT_EQ(changed["footer"][5]["enabled"], false);  // everything else locked

    const json& written = r.dumps[2];
    EXPECT_EQ(written["flags"]["WerteGeaendert"], false);
    EXPECT_EQ(written["flags"]["BestaetigungOffen"], false);
    EXPECT_EQ(written["geaendert"][1], false);
    bool wroteWord = false, wroteFlag = false;
    for (const auto& w : written["writes"]) {
        if (w["name"] == kPage1) wroteWord = w["value"] == 39;
        if (w["name"] == kChangeFlag) wroteFlag = w["value"] == 1;
    }
    EXPECT_TRUE(wroteWord) << written["writes"];
    EXPECT_TRUE(wroteFlag) << written["writes"];
    // The machine's words are in the file, the other pages unchanged.
    EXPECT_EQ(variable(kPage1).toLong(), 39);
    EXPECT_EQ(variable(kChangeFlag).toLong(), 1);
    EXPECT_EQ(variable("Ch1.A1_T_vorein<.mA1_vorein_3>").toLong(), 32768);
    EXPECT_TRUE(written["errors"].empty()) << written["errors"];
}

TEST_F(SimStory, CancelDiscardsTheChangesAndWritesNothing) {
    const SimRun r = runStory("cancel.sim");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 2u) << r.out;
    EXPECT_EQ(r.dumps[0]["werte"][0], 37 ^ 1 ^ 2);
    const json& after = r.dumps[1];
    EXPECT_EQ(after["werte"][0], 37);
    EXPECT_EQ(after["flags"]["WerteGeaendert"], false);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after["geaendert"][i], false);
    EXPECT_EQ(after["switches"][0]["zustand"].get<long>() != 0, true);
    EXPECT_EQ(after["switches"][1]["zustand"].get<long>() != 0, false);
    for (const auto& w : after["writes"]) EXPECT_NE(w["name"], kPage1);
    EXPECT_EQ(variable(kPage1).toLong(), 37);
    EXPECT_EQ(variable(kChangeFlag).toLong(), 0);
    // Key 10 is back in its own role with its own picture.
    EXPECT_EQ(after["footer"][9]["picture"], "Standard\\F_Recipe.gif");
}

TEST_F(SimStory, PageKeysWalkThroughTheFourPages) {
    const SimRun r = runStory("pages.sim");
    // The last key 6 is pressed on the last page, where it is disabled: a
    // notice, no failure.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("footer key 6 is not enabled"), std::string::npos) << r.err;
    ASSERT_EQ(r.dumps.size(), 4u) << r.out;
    const int pages[] = {2, 4, 4, 3};
    for (int d = 0; d < 4; ++d) {
        const json& j = r.dumps[static_cast<std::size_t>(d)];
        const int p = pages[d];
        EXPECT_EQ(j["page"], p);
        EXPECT_EQ(j["title"]["key"], "@Mirovandel.A1." + std::to_string((p - 1) * 20));
        EXPECT_EQ(j["labels"][0]["key"], "@Mirovandel.A1." + std::to_string((p - 1) * 20 + 1));
        EXPECT_EQ(j["footer"][4]["enabled"], true);
        EXPECT_EQ(j["footer"][5]["enabled"], p < 4);
        // Only page 1 has the marked switch.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(j["switches"][i]["markiert"], false);
    }
    EXPECT_EQ(r.dumps[0]["werte"][1], 3);
    EXPECT_EQ(r.dumps[0]["switches"][0]["zustand"].get<long>() != 0, true);
    EXPECT_EQ(r.dumps[1]["footer"][5]["picture"], "standard\\empty_1280.gif");
    // English texts with --lang en come from the same keys.
    const SimRun en = runStory("pages.sim", "--lang en");
    ASSERT_EQ(en.dumps.size(), 4u);
    EXPECT_EQ(en.dumps[0]["title"]["text"], "Extruder A1 – Drive");
}

TEST_F(SimStory, InputModeSavesALinesLimitsToTheDatabase) {
    const Limits before = limits(1, 1);
    ASSERT_TRUE(before.found) << "the example database has no row for line 1 of page 1";
    const SimRun r = runStory("input_mode.sim");
    // The refused entry is the one failed line.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    ASSERT_EQ(r.dumps.size(), 4u) << r.out;
    EXPECT_EQ(r.dumps[0]["flags"]["EingabeModus"], true);
    // The accepted entry is told as saved, the refused one is not.
    const auto saved = r.out.find("saved: the limits of line 1  (");
    EXPECT_NE(saved, std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("saved:"), saved) << r.out;
    const json& open = r.dumps[1];
    EXPECT_EQ(open["input"]["aktiv"], true);
    EXPECT_EQ(open["input"]["visible"], true);
    EXPECT_EQ(open["input"]["min"], before.min);
    EXPECT_EQ(open["input"]["max"], before.max);
    EXPECT_EQ(open["input"]["pass"], before.pass);
    EXPECT_NE(r.err.find("input_mode.sim:10: the input field refuses"), std::string::npos) << r.err;

    const json& done = r.dumps[2];
    EXPECT_EQ(done["input"]["aktiv"], false);
    EXPECT_TRUE(done["errors"].empty()) << done["errors"];
    const Limits after = limits(1, 1);
    EXPECT_EQ(after.min, 1);
    EXPECT_EQ(after.max, 2);
    EXPECT_EQ(after.pass, 4);
    // Key 4 again leaves input mode.
    EXPECT_EQ(r.dumps[3]["flags"]["EingabeModus"], false);
}

TEST_F(SimStory, ALockedLineRefusesAPressAndAForbiddenOperatorGetsTheMessage) {
    // Which lines are locked comes from the database: find one first.
    const SimRun probe = runText("create\nshow\ndump\n");
    ASSERT_EQ(probe.dumps.size(), 1u) << probe.err;
    const int locked = firstLocked(probe.dumps[0]);
    ASSERT_NE(locked, 0);
    const std::string l = std::to_string(locked);

    const SimRun r =
        runText("create\nshow\npress " + l + "\nmousedown " + l + "\nlabeldown " + l + "\ndump\n");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 1u);
    EXPECT_NE(r.err.find("switch " + l + " is locked"), std::string::npos) << r.err;
    // Told why at the line, as a hint: no notice to acknowledge.
    EXPECT_NE(r.out.find("hint: Zeile " + l + " ist gesperrt: sie braucht Passwortstufe "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("notice: "), std::string::npos) << r.out;
    EXPECT_TRUE(r.dumps[0]["notices"].empty());
    EXPECT_EQ(r.dumps[0]["werte"], probe.dumps[0]["werte"]);
    EXPECT_EQ(r.dumps[0]["flags"]["WerteGeaendert"], false);
    EXPECT_TRUE(r.dumps[0]["messages"].empty());

    // Without operating permission a press on an unlocked line shows the
    // language text "Standard.15000" and changes nothing.
    const int free = firstUnlocked(probe.dumps[0]);
    const SimRun denied = runText("create\nshow\npress " + std::to_string(free) + "\ndump\n",
                                  "--operating-allowed 0 --lang en");
    ASSERT_EQ(denied.dumps.size(), 1u) << denied.err;
    EXPECT_EQ(denied.dumps[0]["messages"],
              json::array({"You are not allowed to change the presets."}));
    EXPECT_EQ(denied.dumps[0]["werte"], probe.dumps[0]["werte"]);
    EXPECT_EQ(denied.dumps[0]["flags"]["WerteGeaendert"], false);
}

TEST_F(SimStory, AMissingPageIniAndAMissingPictureGiveTheirMessages) {
    fs::remove(dir_ / "Mirovandel" / "Mirovandel.ini");
    fs::remove(dir_ / "Standard" / "service_1280.bmp");
    const SimRun r = runStory("missing_files.sim");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 1u) << r.out;
    const json& j = r.dumps[0];
    const std::string ini = (dir_ / "Mirovandel" / "Mirovandel.ini").string();
    const std::string bmp = (dir_ / "Standard" / "service_1280.bmp").string();
    bool iniMessage = false, pictureMessage = false;
    for (const auto& m : j["messages"]) {
        const std::string s = m;
        iniMessage = iniMessage ||
                     (s.find("F3") != std::string::npos && s.find("Footer") != std::string::npos);
        pictureMessage = pictureMessage || s == "Picture '" + bmp + "' can not be loaded !";
    }
    EXPECT_TRUE(iniMessage) << j["messages"] << " (" << ini << ")";
    EXPECT_TRUE(pictureMessage) << j["messages"];
    EXPECT_TRUE(j["surface"]["picture"].is_null());
    // No key is configured: keys 1 and 3 get no picture, exit is still there.
    EXPECT_TRUE(j["footer"][0]["picture"].is_null());
    EXPECT_EQ(j["footer"][2]["picture"], nullptr);
    EXPECT_EQ(j["footer"][10]["enabled"], true);

    // With the bitmap back, the background is the service picture.
    fs::copy_file(dir_ / "Standard" / "service_1024.bmp", dir_ / "Standard" / "service_1280.bmp");
    const SimRun back = runStory("missing_files.sim");
    ASSERT_EQ(back.dumps.size(), 1u);
    EXPECT_EQ(back.dumps[0]["surface"]["picture"], bmp);
}

TEST_F(SimStory, BadLinesAreNamedAndTheRunGoesOn) {
    struct Case {
        const char* line;
        const char* says;
    };
    const Case cases[] = {
        {"frobnicate", "unknown command 'frobnicate'"},
        {"key 12", "bad footer key '12'"},
        {"key x", "bad footer key 'x'"},
        {"press", "press takes 1 argument(s), got 0"},
        {"tick -1", "bad tick count '-1'"},
        {"set Ch-1.intern<.passwort> five", "bad value 'five'"},
        {"input 1 2 3", "the input field refuses"},
        {"call NoSuchMethod", "NoSuchMethod"},
        {"get no.such.variable", "no.such.variable"},
        {"create", "exists already"},
    };
    std::string script = "create\n";
    for (const auto& c : cases) script += std::string(c.line) + "\n";
    script += "dump\n";
    const SimRun r = runText(script);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.dumps.size(), 1u) << "the run goes on after bad lines";
    std::istringstream err(r.err);
    std::vector<std::string> lines;
    for (std::string l; std::getline(err, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), std::size(cases)) << r.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string where = "story.sim:" + std::to_string(i + 2) + ": ";
        EXPECT_EQ(lines[i].find(where), lines[i].find("story.sim:")) << lines[i];
        EXPECT_NE(lines[i].find(where), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(cases[i].says), std::string::npos) << lines[i];
    }

    // Commands before create fail too, and a clean script exits 0.
    EXPECT_EQ(runText("press 1\n").status, 1);
    EXPECT_EQ(runText("# only a comment\n\nget parameter<.aufloesung>\n").status, 0);
}

TEST_F(SimStory, HelpListsEveryCommandTheHostRuns) {
    const SimRun help = runText("help\n");
    ASSERT_EQ(help.status, 0) << help.err;
    std::istringstream lines(help.out);
    std::vector<std::string> commands;
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("  ", 0) == 0 && l[2] != ' ')  // deeper: a text continued
            commands.push_back(l.substr(2, l.find(' ', 2) - 2));
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "create", "show",      "resize",    "terminate", "tick",   "key",
                            "press",  "mousedown", "labeldown", "input",     "blur",   "set",
                            "unset",  "get",       "call",      "login",     "logout", "machine",
                            "print",  "sets",      "dump",      "ack",       "help",   "quit"}));
    // A usage wider than its column ends its line, so that no reader (the
    // manual page's help2man) runs usage and text together.
    EXPECT_NE(help.out.find("  sets [diff|load|save NAME [COMMENT]]\n"), std::string::npos)
        << help.out;
    // Each listed command is one the host knows: with too many arguments it
    // fails on its count, never as unknown.
    std::string script;
    for (const auto& c : commands) script += c + " 1 2 3 4 5\n";
    script += "exit 1\n";
    const SimRun r = runText(script);
    EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("exit takes 0 argument(s), got 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tick takes 0 to 1 argument(s), got 5"), std::string::npos) << r.err;
}

TEST_F(SimStory, SetGetAndUnsetChangeTheVariablesFile) {
    const SimRun r = runText(
        "set test.count 5\nset test.text \"two words # not a comment\"\nget test.count\n"
        "get test.text\nunset test.count\nget test.count\nunset test.count\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "test.count = 5\ntest.text = \"two words # not a comment\"\n");
    EXPECT_NE(r.err.find("story.sim:6: get test.count"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("story.sim:7: unset test.count"), std::string::npos) << r.err;
    EXPECT_EQ(variable("test.text").toString(), "two words # not a comment");
    EXPECT_THROW(variable("test.count"), mirovandel::VbError);
    // The rest of the file is untouched.
    EXPECT_EQ(variable(kPage1).toLong(), 37);
    EXPECT_EQ(variable("parameter<.maschinenbez_2>").toString(), "B2");
}

TEST_F(SimStory, AHostThatCannotStartExitsWithStatusTwo) {
    const SimRun noLibrary = runText("create\n", "--library /nonexistent/Mirovandel.so");
    EXPECT_EQ(noLibrary.status, 2);
    EXPECT_EQ(noLibrary.err,
              "mirovandel-sim: --library: '/nonexistent/Mirovandel.so' does not exist (see "
              "--help)\n");
    EXPECT_EQ(runText("create\n", "--no-such-option").status, 2);
    fs::remove(dir_ / "variables.txt");
    // Without its variables file the host does not start: every read would
    // be told as a variable missing from the file.
    const SimRun noVariables = runText("create\ndump\n");
    EXPECT_EQ(noVariables.status, 2);
    EXPECT_TRUE(noVariables.dumps.empty());
    EXPECT_EQ(noVariables.err, "mirovandel-sim: The variables file '" +
                                   (dir_ / "variables.txt").string() +
                                   "' does not exist (variables_file of the host settings names "
                                   "it; default variables.txt in the visualisation directory)\n");
}

TEST_F(SimStory, TheTextPageShowsControlCharactersAsEscapes) {
    // A designation with a line break, a clear-screen sequence, a bell and
    // the one-byte CSI (U+009B) in it, as a broken or hostile file may hold.
    std::string vars = readFile(dir_ / "variables.txt");
    const std::string line = "parameter<.maschinenbez_1> = String \"A1\"";
    ASSERT_NE(vars.find(line), std::string::npos);
    vars.replace(vars.find(line), line.size(),
                 "parameter<.maschinenbez_1> = String \"A1\\nX\x1B[2J\x07\xC2\x9B\"");
    std::ofstream(dir_ / "variables.txt", std::ios::binary | std::ios::trunc) << vars;

    const std::string script = "create\nshow\ndump\nget parameter<.maschinenbez_1>\n";
    const SimRun page = runText(script, "", false);
    ASSERT_EQ(page.status, 0) << page.err;
    for (std::size_t i = 0; i < page.out.size(); ++i) {
        const auto c = static_cast<unsigned char>(page.out[i]);
        EXPECT_TRUE((c >= 0x20 && c != 0x7F) || c == '\n') << "byte " << int(c) << " at " << i;
        if (c == 0xC2 && i + 1 < page.out.size()) {
            EXPECT_GE(static_cast<unsigned char>(page.out[i + 1]), 0xA0) << "C1 control at " << i;
        }
    }
    const std::string shown = "(A1\\nX\\x1B[2J\\x07\\u009B)";
    // The page words of that designation do not exist: a notice comes first.
    const auto header = page.out.find("Mirovandel  machine 1 " + shown + "  page 1/4");
    ASSERT_NE(header, std::string::npos) << page.out;
    EXPECT_EQ(page.out[header - 1], '\n') << page.out;
    EXPECT_NE(page.out.find("parameter<.maschinenbez_1> = \"A1\\nX\\x1B[2J\\x07\\u009B\"\n"),
              std::string::npos)
        << page.out;
    // The page keeps its shape: the notice as it came, header, "not current",
    // the notice shown, title, 8 rows, 2 footer rows, last error.
    EXPECT_EQ(std::count(page.out.begin(), page.out.end(), '\n'), 1 + 13 + 2 + 1) << page.out;

    // JSON carries the text as it is (its own escapes).
    const SimRun j = runText(script);
    ASSERT_EQ(j.dumps.size(), 1u) << j.err;
    EXPECT_EQ(j.dumps[0]["designation"], "A1\nX\x1B[2J\x07\xC2\x9B");
}

TEST_F(SimStory, ALongRunKeepsTheLatestReportsAndCountsTheDroppedOnes) {
    // Without its page words every tick reports four failed reads.
    std::string script = "create\nshow\n";
    for (int p = 1; p <= 4; ++p)
        script += "unset Ch1.A1_T_vorein<.mA1_vorein_" + std::to_string(p) + ">\n";
    script += "dump\ntick 300\ndump\ntick\ndump\n";
    const SimRun r = runText(script);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 3u) << r.err;
    const std::size_t before = r.dumps[0]["errors"].size();
    EXPECT_EQ(r.dumps[0]["errors_dropped"], 0);
    const json& after = r.dumps[1];
    EXPECT_EQ(after["errors"].size(), 1000u);
    EXPECT_EQ(after["errors_dropped"].get<std::size_t>(), before + 4 * 300 - 1000);
    EXPECT_EQ(after["errors"].back()["procedure"], "WerteLesen");
    EXPECT_NE(after["errors"].back()["description"].get<std::string>().find("vorein_4"),
              std::string::npos);
    // One more tick: four more dropped at the old end, the list stays as long.
    EXPECT_EQ(r.dumps[2]["errors"].size(), 1000u);
    EXPECT_EQ(r.dumps[2]["errors_dropped"].get<std::size_t>(), before + 4 * 301 - 1000);
    EXPECT_EQ(r.dumps[2]["errors"][0], after["errors"][4]);

    // The text page counts every report, also the dropped ones.
    const SimRun text = runText(script, "", false);
    EXPECT_NE(text.out.find("Last error (" + std::to_string(before + 4 * 301) + "): 30000"),
              std::string::npos)
        << text.out;
}

// A line the page does not define is the same whichever page the operator
// came from (page 3 defines lines 1 to 14; pages 2 and 4 lock lines 15 and 16
// differently at level 2), and at the top level its field says it has no
// definition instead of taking an edit it could not store.
TEST_F(SimStory, ASpareLineIsTheSameWhicheverPageLedToIt) {
    const SimRun r = runText(
        "create\nshow\nkey 6\nkey 6\ndump\nkey 6\nkey 5\ndump\n"
        "terminate\nset Ch-1.intern<.passwort> 5\ncreate\nshow\nkey 6\nkey 6\nkey 4\nmousedown "
        "15\ndump\n",
        "--lang en");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 3u) << r.out;
    const json& fromPage2 = r.dumps[0];
    const json& fromPage4 = r.dumps[1];
    ASSERT_EQ(fromPage2["page"], 3);
    ASSERT_EQ(fromPage4["page"], 3);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fromPage2["switches"][i]["freigabe"], fromPage4["switches"][i]["freigabe"])
            << "line " << i + 1;
    // A fresh record needs no level: the spare lines are open to the operator.
    EXPECT_EQ(fromPage4["switches"][14]["freigabe"], true);
    EXPECT_EQ(fromPage4["switches"][15]["freigabe"], true);

    const json& edit = r.dumps[2];
    EXPECT_EQ(edit["input"]["aktiv"], false);
    EXPECT_EQ(edit["messages"],
              json::array({"This line has no definition: its limits cannot be set."}));
}

// A row left out of the page for its bit number leaves nothing behind for
// the next row: line 6's level 99999 cannot be read, so its line is locked
// whatever the slot held before.
TEST_F(SimStory, ARowWithoutABitNumberLeavesNothingForTheNextRow) {
    sql("UPDATE PRESET_DEFS SET offset_or_bitno = 40000, Pass = 9 WHERE id = 5;"
        "UPDATE PRESET_DEFS SET Pass = 99999 WHERE id = 6;");
    const SimRun r = runText("set Ch-1.intern<.passwort> 0\ncreate\nshow\ndump\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 1u) << r.out;
    const json& j = r.dumps[0];
    EXPECT_EQ(j["switches"][5]["freigabe"], false) << "line 6's level could not be read";
    int reports = 0;
    for (const auto& e : j["errors"]) reports += e["procedure"] == "INI_Datenbank_Einlesen";
    EXPECT_EQ(reports, 2) << j["errors"];  // the bit number of row 5, the level of row 6
}

// Another program deletes the page's last row and inserts one for the other
// machine, which SQLite gives the same row number: the operator's save of
// the deleted line must not land in that row.
TEST_F(SimStory, ASaveNeverLandsInARowThatReusedTheDeletedRowsNumber) {
    sql("DELETE FROM PRESET_DEFS WHERE machine_type = 'B2';");
    const std::string newRow =
        "INSERT INTO PRESET_DEFS (machine_type, var_name, offset_or_bitno, abs_min, abs_max, "
        "Min, Max, Pass, description) VALUES ('B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 0, 0, 100, "
        "40, 60, 3, 'new');";
    const SimRun r = runPaused(
        "set Ch-1.intern<.passwort> 5\ncreate\nshow\nkey 6\nkey 6\nkey 6\nkey 4\nmousedown 16",
        [&] { sql("DELETE FROM PRESET_DEFS WHERE id = 61;" + newRow); }, "input 0 1 1\ndump");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 1u) << r.out << r.err;

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "Mirovandel" / "Mirovandel.mdb").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT id, machine_type, Min, Max, Pass FROM PRESET_DEFS "
                                 "WHERE description = 'new'",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 61) << "the test needs the row number reused";
    EXPECT_EQ(sqlite3_column_double(st, 2), 40);
    EXPECT_EQ(sqlite3_column_double(st, 3), 60);
    EXPECT_EQ(sqlite3_column_int(st, 4), 3);
    sqlite3_finalize(st);
    sqlite3_close(db);

    // Reported as the row that is gone, and nothing as changed elsewhere.
    std::vector<std::string> saves;
    for (const auto& e : r.dumps[0]["errors"])
        if (e["procedure"] == "INI_Datenbank_Schreiben") saves.push_back(e["description"]);
    ASSERT_EQ(saves.size(), 1u) << r.dumps[0]["errors"];
    EXPECT_NE(saves[0].find("no longer holds the definition that was read"), std::string::npos)
        << saves[0];
}

// A field left open across a Show (which repeats the page change and frees
// the page keys) is closed without saving: its values never reach the line
// of the page shown next.
TEST_F(SimStory, AFieldLeftOpenAcrossAShowSavesNothingIntoAnotherPage) {
    const Limits page1 = limits(1, 1), page2 = limits(2, 1);
    ASSERT_TRUE(page1.found && page2.found);
    const SimRun r = runText(
        "set Ch-1.intern<.passwort> 5\ncreate\nshow\nkey 4\nmousedown 1\nshow\ndump\nkey 6\n"
        "input 15 25 0\ndump\n");
    // The input fails: the field is no longer open.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("story.sim:9:"), std::string::npos) << r.err;
    ASSERT_EQ(r.dumps.size(), 2u) << r.out;
    EXPECT_EQ(r.dumps[0]["input"]["aktiv"], false);
    EXPECT_EQ(r.dumps[0]["input"]["visible"], false);
    EXPECT_EQ(r.dumps[1]["page"], 2);
    for (const auto& [before, after] : {std::pair{page1, limits(1, 1)}, {page2, limits(2, 1)}}) {
        EXPECT_EQ(after.min, before.min);
        EXPECT_EQ(after.max, before.max);
        EXPECT_EQ(after.pass, before.pass);
    }
}

// Language texts that cannot be read stop the host (status 2) with the
// file's name, as docs/host-settings.md says and as the panel does.
TEST_F(SimStory, ALanguageFileThatCannotBeReadStopsTheHost) {
    const fs::path file = dir_ / "Language" / "de.txt";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* lang;
        const char* says;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, "",
         "is not a regular file"},
        {"a FIFO asked for", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, "--lang de",
         "is not a regular file"},
        {"a directory", [&] { fs::create_directory(file); }, "", "is a directory"},
        {"missing, asked for", [] {}, "--lang de", "No such file"},
        {"a line without =", [&] { std::ofstream(file) << "1101 = Start\nKaputt\n"; }, "",
         ":2: no '='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        c.make();
        const SimRun r = runText("create\nshow\ndump\n", c.lang);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.dumps.empty());
    }
    // Only the default language may be absent: its keys show, as the panel
    // without --lang shows those of the first language there is.
    fs::remove_all(file);
    const SimRun bare = runText("create\nshow\ndump\n");
    EXPECT_EQ(bare.status, 0) << bare.err;
    ASSERT_EQ(bare.dumps.size(), 1u) << bare.err;
    EXPECT_EQ(bare.dumps[0]["title"]["text"], "@Mirovandel.A1.0");
}

}  // namespace

// ---- What the operator is told: failures, values not current, pending lines,
// ---- the controller taking an OK, a new level or machine.

bool switchOn(const json& dump, int i) {
    const json& z = dump["switches"][i - 1]["zustand"];
    return z.is_boolean() ? z.get<bool>() : z.get<double>() != 0;
}

bool hasNotice(const json& dump, const std::string& key) {
    for (const auto& n : dump["notices"])
        if (n["key"] == key) return true;
    return false;
}

TEST_F(SimStory, AFailedOkIsNoticedAndHisChangeStaysPendingUntilSentOrDiscarded) {
    // Three ways the variables file fails an OK: replaced by a directory
    // (nothing can be read or written), its page word gone (the word is
    // neither read nor written, the rest is), and its lock file blocked by a
    // directory (every read works, no write does).
    struct Case {
        const char* name;
        std::function<void()> breakIt, repair;
        bool readable = false;
    };
    const fs::path file = dir_ / "variables.txt", kept = dir_ / "variables.kept";
    const std::vector<Case> cases = {
        {"file replaced by a directory",
         [&] {
             fs::rename(file, kept);
             fs::create_directory(file);
         },
         [&] {
             fs::remove(file);
             fs::rename(kept, file);
         }},
        {"page word missing",
         [&] {
             std::string vars = readFile(file);
             fs::copy_file(file, kept, fs::copy_options::overwrite_existing);
             vars.erase(vars.find(kPage1), vars.find('\n', vars.find(kPage1)) - vars.find(kPage1));
             std::ofstream(file, std::ios::trunc) << vars;
         },
         [&] { fs::copy_file(kept, file, fs::copy_options::overwrite_existing); }},
        {"lock file blocked",
         [&] {
             fs::remove(dir_ / "variables.txt.lock");
             fs::create_directory(dir_ / "variables.txt.lock");
         },
         [&] { fs::remove(dir_ / "variables.txt.lock"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mirovandel::testing::LiveSim sim(MIROVANDEL_SIM, dir_.string());
        sim.run("create\nshow\npress 2");
        c.breakIt();
        const std::string ok = sim.run("key 10");
        // Its kind first, then a lead true for a file as for a link: no
        // word of a connection where a lock file failed.
        EXPECT_NE(ok.find("notice: failure: OK hat die Änderungen nicht gesendet"),
                  std::string::npos)
            << ok;
        EXPECT_EQ(ok.find("Verbindung"), std::string::npos) << ok;
        // The line not taken, by its label.
        EXPECT_NE(ok.find("Zeilen: Heizzone 2 (°C)."), std::string::npos) << ok;
        const json failed = sim.dump();
        EXPECT_TRUE(hasNotice(failed, "Notice.OkNotSent")) << failed["notices"];
        for (const json& n : failed["notices"]) {
            EXPECT_EQ(n["kind"], n["key"] == "Notice.LinkLost" ? "warning" : "failure") << n;
            // The cause second, as reported.
            EXPECT_EQ(n["lead"].get<std::string>().find("variables.txt"), std::string::npos) << n;
        }
        // Nothing was taken for sent, the controller holds what it held, and
        // his change is still pending (keys 10 and 11 as OK and discard).
        EXPECT_EQ(failed["watch"]["pending"], 1);
        EXPECT_EQ(failed["flags"]["WerteGeaendert"], true);
        EXPECT_EQ(failed["watch"]["confirm"], "send failed");
        EXPECT_TRUE(switchOn(failed, 2));
        EXPECT_TRUE(switchOn(failed, 1));
        if (!c.readable) {
            EXPECT_EQ(failed["watch"]["current"], false);
            EXPECT_FALSE(failed["watch"]["not_current_since"].is_null());
            EXPECT_TRUE(hasNotice(failed, "Notice.LinkLost")) << failed["notices"];
        }

        c.repair();
        sim.run("tick");
        const json after = sim.dump();
        EXPECT_EQ(after["watch"]["current"], true);
        EXPECT_TRUE(after["watch"]["not_current_since"].is_null());
        EXPECT_TRUE(switchOn(after, 2)) << "his pending line 2 stays on";
        EXPECT_TRUE(switchOn(after, 1));
        EXPECT_FALSE(hasNotice(after, "Notice.LinkLost")) << after["notices"];
        EXPECT_EQ(hasNotice(after, "Notice.LinkBack"), !c.readable) << after["notices"];
        // The OK's notice stays until the operator acknowledges it.
        EXPECT_TRUE(hasNotice(after, "Notice.OkNotSent"));
        sim.run("ack all");
        EXPECT_TRUE(sim.dump()["notices"].empty());
        EXPECT_EQ(variable(kPage1).toLong(), 37);
        // Discard drops his change: the page shows the controller's bit.
        sim.run("key 11");
        const json dropped = sim.dump();
        EXPECT_EQ(dropped["watch"]["pending"], 0);
        EXPECT_FALSE(switchOn(dropped, 2));
        EXPECT_EQ(variable(kPage1).toLong(), 37);
    }
}

TEST_F(SimStory, PendingLinesAreMarkedUntilOkOrDiscardAndAControllerChangeIsToldApart) {
    // OK, discard, and a page change (the footer's page keys are locked
    // while changes wait, so the visualisation's call of SeiteWechseln).
    struct Case {
        const char* ends;
        const char* confirm;
    };
    const Case cases[] = {{"key 10", "sent"}, {"key 11", "none"}, {"call SeiteWechseln", "none"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ends);
        mirovandel::testing::LiveSim sim(MIROVANDEL_SIM, dir_.string());
        sim.run("set " + kPage1 + " 37\nset " + kChangeFlag + " 0\ncreate\nshow\npress 2\npress 3");
        json d = sim.dump();
        EXPECT_EQ(d["watch"]["pending"], 2);
        EXPECT_EQ(d["watch"]["marks"][1], "pending");
        EXPECT_EQ(d["watch"]["marks"][2], "pending");
        EXPECT_EQ(d["watch"]["marks"][0], "");
        // Both keys say what they do, where the control gives both text 10000.
        EXPECT_EQ(d["footer"][9]["textnr"], 10000);
        EXPECT_EQ(d["footer"][10]["textnr"], 10000);
        // The controller sets line 3 itself meanwhile (37 has bit 2 on: clear it).
        sim.run("set " + kPage1 + " 33\ntick");
        d = sim.dump();
        EXPECT_EQ(d["watch"]["marks"][2], "controller");
        EXPECT_EQ(d["watch"]["marks"][1], "pending");
        sim.run(c.ends);
        d = sim.dump();
        EXPECT_EQ(d["watch"]["pending"], 0);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(d["watch"]["marks"][i], "") << i;
        EXPECT_EQ(d["watch"]["confirm"], c.confirm);
        if (std::string(c.confirm) == "sent") {
            // The controller takes the words: it clears the flag.
            sim.run("set " + kChangeFlag + " 0\ntick");
            EXPECT_EQ(sim.dump()["watch"]["confirm"], "taken");
        }
    }
}

TEST_F(SimStory, TheFooterSaysWhatEachKeyDoesAfterAChange) {
    std::ofstream(dir_ / "story.sim") << "create\nshow\npress 2\ndump\n";
    const SimRun r = runScript(dir_ / "story.sim", "", false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("10+[Senden    ]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("11+[Verwerfen "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Bestätigen"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 2  *[x]"), std::string::npos) << r.out;
}

// The lock fails closed: a page whose definitions cannot be read has every
// line locked, and says so, until a page change reads them; a level that
// cannot be read locks its line whichever page the operator came from.
TEST_F(SimStory, LinesWhoseLevelCannotBeReadAreLockedOnEveryRoute) {
    sql("UPDATE PRESET_DEFS SET Pass = 0 WHERE var_name LIKE '%vorein_1>';"
        "UPDATE PRESET_DEFS SET Pass = 5 WHERE var_name LIKE '%vorein_3>';"
        "UPDATE PRESET_DEFS SET Pass = NULL WHERE machine_type = 'A1' AND var_name LIKE "
        "'%vorein_2>' AND offset_or_bitno = 2;");
    ASSERT_TRUE(limits(2, 3).found);
    const fs::path db = dir_ / "Mirovandel" / "Mirovandel.mdb", kept = dir_ / "kept.mdb";
    mirovandel::testing::LiveSim sim(MIROVANDEL_SIM, dir_.string());
    sim.run("set Ch-1.intern<.passwort> 2\ncreate\nshow\nkey 6");
    const json fromPage1 = sim.dump();
    sim.run("key 6\nkey 5");
    const json fromPage3 = sim.dump();
    // A press on it says why, truly.
    EXPECT_NE(sim.run("press 3").find("hint: Zeile 3 ist für jede Stufe gesperrt: ihre "
                                      "Passwortstufe kann nicht gelesen werden."),
              std::string::npos);
    for (const json* d : {&fromPage1, &fromPage3}) {
        ASSERT_EQ((*d)["page"], 2);
        EXPECT_EQ((*d)["switches"][2]["freigabe"], false) << "line 3's level is Null";
        for (int i = 1; i <= 16; ++i) {
            const Limits l = limits(2, i);
            if (i != 3 && l.found) {
                EXPECT_EQ((*d)["switches"][i - 1]["freigabe"], l.pass <= 2) << "line " << i;
            }
        }
    }

    // The file gone at a page change: lines of level 4 and 5 stay locked at
    // level 2, and so does every other line.
    int aboveTwo = 0;
    for (int i = 1; i <= 16; ++i) aboveTwo += limits(3, i).pass > 2;
    ASSERT_GT(aboveTwo, 0);
    fs::rename(db, kept);
    sim.run("key 6");
    json gone = sim.dump();
    ASSERT_EQ(gone["page"], 3);
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(gone["switches"][i - 1]["freigabe"], false) << i;
    EXPECT_TRUE(hasNotice(gone, "Notice.LinesLocked")) << gone["notices"];
    EXPECT_NE(sim.run("press 1").find("hint: Zeile 1 ist gesperrt: die Definitionen dieser "
                                      "Seite konnten nicht gelesen werden."),
              std::string::npos);
    // The lock drawn again from what the page knows: still closed.
    sim.run("call EingabeDarstellen");
    gone = sim.dump();
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(gone["switches"][i - 1]["freigabe"], false) << i;

    fs::rename(kept, db);
    sim.run("key 5");
    const json back = sim.dump();
    for (int i = 1; i <= 16; ++i) {
        const Limits l = limits(2, i);
        if (i != 3 && l.found) {
            EXPECT_EQ(back["switches"][i - 1]["freigabe"], l.pass <= 2) << "line " << i;
        }
    }
    EXPECT_FALSE(hasNotice(back, "Notice.LinesLocked")) << back["notices"];
}

// A new level restarts the page where the operator was, with his unsent
// changes; a level the control cannot take runs it at 0 and says 0; only a
// line his changes need being locked now, or another machine, discards them.
TEST_F(SimStory, ARestartComesBackToThePageAndKeepsChangesTheNewLevelAllows) {
    int needsTwo = 0, open = 0;
    for (int i = 1; i <= 16; ++i) {
        const Limits l = limits(2, i);
        if (l.found && l.pass >= 1 && l.pass <= 2 && needsTwo == 0) needsTwo = i;
        if (l.found && l.pass == 0 && open == 0) open = i;
    }
    ASSERT_NE(needsTwo, 0) << "page 2 of the example has a line of level 1 or 2";
    ASSERT_NE(open, 0) << "page 2 of the example has a line of level 0";
    mirovandel::testing::LiveSim sim(MIROVANDEL_SIM, dir_.string());
    sim.run("set Ch-1.intern<.passwort> 2\ncreate\nshow\nkey 6\npress " + std::to_string(needsTwo) +
            "\npress " + std::to_string(open) + "\npress " + std::to_string(open));
    const json before = sim.dump();
    ASSERT_EQ(before["watch"]["pending"], 2);

    // Up, written as text while running: read as at start-up.
    sim.run("set Ch-1.intern<.passwort> \"5\"\ntick");
    const json up = sim.dump();
    EXPECT_EQ(up["password"], 5);
    EXPECT_EQ(up["page"], 2);
    EXPECT_EQ(up["watch"]["pending"], 2);
    EXPECT_EQ(up["werte"][1], before["werte"][1]);
    for (int i : {needsTwo, open})
        EXPECT_EQ(up["switches"][i - 1]["zustand"], before["switches"][i - 1]["zustand"]) << i;
    EXPECT_TRUE(hasNotice(up, "Notice.LevelChangedKept")) << up["notices"];
    // Still his changes: OK is armed.
    EXPECT_EQ(up["flags"]["BestaetigungOffen"], true);

    // 70000 cannot be a level: the control runs at 0, which locks the line
    // of level 1 or 2, so the changes go, and the notice says 0.
    sim.run("set Ch-1.intern<.passwort> 70000\ntick");
    const json zero = sim.dump();
    EXPECT_EQ(zero["password"], 0);
    EXPECT_EQ(zero["page"], 2);
    EXPECT_EQ(zero["watch"]["pending"], 0);
    EXPECT_TRUE(hasNotice(zero, "Notice.LevelChangedDiscarded")) << zero["notices"];
    for (const auto& n : zero["notices"])
        EXPECT_EQ(n["text"].dump().find("70000"), std::string::npos) << n;
    // The next tick reads 70000 again, which the control still runs as 0.
    sim.run("tick 2");
    EXPECT_EQ(sim.dump()["timer"]["ticks"], 2);

    // Another machine: back to the page, his changes discarded.
    sim.run("set Ch-1.intern<.passwort> 2\ntick\npress " + std::to_string(open) +
            "\nset Ch-1.intern<.aktuelle_maschine> 2\ntick");
    const json other = sim.dump();
    EXPECT_EQ(other["machine"], 2);
    EXPECT_EQ(other["page"], 2);
    EXPECT_EQ(other["watch"]["pending"], 0);
    EXPECT_TRUE(hasNotice(other, "Notice.MachineChangedDiscarded")) << other["notices"];
}

// While the page shows "?" a tap would change a bit nobody can see, and
// Send would write it: both are refused with a hint, and a change made
// before the link went stays pending through it and is sent once it is back.
TEST_F(SimStory, ABlindTapIsRefusedAndSendWaitsForCurrentValues) {
    const fs::path file = dir_ / "variables.txt", kept = dir_ / "variables.kept";
    mirovandel::testing::LiveSim sim(MIROVANDEL_SIM, dir_.string());
    sim.run("create\nshow\npress 3");
    fs::rename(file, kept);
    fs::create_directory(file);
    const std::string said = sim.run("tick\npress 2\nkey 10");
    EXPECT_NE(said.find("switch 2 takes no change while the values are not current"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("footer key 10 sends nothing while the values are not current"),
              std::string::npos)
        << said;
    json d = sim.dump();
    EXPECT_EQ(d["watch"]["current"], false);
    EXPECT_EQ(d["watch"]["pending"], 1);
    EXPECT_EQ(d["watch"]["marks"][2], "pending");
    EXPECT_EQ(d["watch"]["marks"][1], "");
    EXPECT_EQ(d["watch"]["send_held_back"], true);
    EXPECT_EQ(d["flags"]["BestaetigungOffen"], true);
    // The press's hint at the line, the key's as information that goes by itself.
    EXPECT_NE(said.find("hint: Zeile 2 nimmt jetzt keine Änderung an"), std::string::npos) << said;
    EXPECT_NE(said.find("notice: information: Solange die Werte nicht aktuell sind"),
              std::string::npos)
        << said;
    EXPECT_FALSE(hasNotice(d, "Notice.NotCurrentPress")) << d["notices"];
    EXPECT_TRUE(hasNotice(d, "Notice.NotCurrentSend")) << d["notices"];

    fs::remove(file);
    fs::rename(kept, file);
    sim.run("tick");
    d = sim.dump();
    EXPECT_EQ(d["watch"]["current"], true);
    EXPECT_EQ(d["watch"]["send_held_back"], false);
    EXPECT_EQ(d["watch"]["pending"], 1);
    sim.run("key 10");
    EXPECT_EQ(variable(kPage1), mirovandel::Variant(std::int32_t{37 ^ 4}));
}

// Locked at start-up for a database that could not be read, the page is
// read again by the restart a new level brings: the notice goes with the lock.
TEST_F(SimStory, ARestartThatReadsTheDefinitionsTakesTheirNoticeAway) {
    const fs::path db = dir_ / "Mirovandel" / "Mirovandel.mdb", kept = dir_ / "kept.mdb";
    fs::rename(db, kept);
    mirovandel::testing::LiveSim sim(MIROVANDEL_SIM, dir_.string());
    sim.run("set Ch-1.intern<.passwort> 2\ncreate\nshow");
    json d = sim.dump();
    ASSERT_TRUE(hasNotice(d, "Notice.LinesLocked")) << d["notices"];
    ASSERT_EQ(d["switches"][0]["freigabe"], false);
    fs::rename(kept, db);
    sim.run("set Ch-1.intern<.passwort> 5\ntick");
    d = sim.dump();
    EXPECT_EQ(d["password"], 5);
    EXPECT_EQ(d["switches"][0]["freigabe"], true);
    EXPECT_FALSE(hasNotice(d, "Notice.LinesLocked")) << d["notices"];
}

TEST_F(SimStory, AnOkTheControllerDoesNotTakeIsNoticedAfterTheSetTime) {
    std::ofstream(dir_ / "mirovandel-host.conf", std::ios::app) << "confirm_timeout_ms = 1\n";
    mirovandel::testing::LiveSim sim(MIROVANDEL_SIM, dir_.string());
    sim.run("create\nshow\npress 2\nkey 10");
    json d = sim.dump();
    EXPECT_EQ(d["watch"]["confirm"], "sent");
    // A millisecond passes within a few round trips to the sim.
    for (int i = 0; i < 200 && d["watch"]["confirm"] == "sent"; ++i) {
        sim.run("tick");
        d = sim.dump();
    }
    EXPECT_EQ(d["watch"]["confirm"], "not taken");
    EXPECT_TRUE(hasNotice(d, "Notice.NotTaken")) << d["notices"];
    sim.run("set " + kChangeFlag + " 0\ntick");
    d = sim.dump();
    EXPECT_EQ(d["watch"]["confirm"], "taken");
    EXPECT_FALSE(hasNotice(d, "Notice.NotTaken")) << d["notices"];
}

TEST_F(SimStory, ALevelDropOrAMachineSwitchRestartsThePageAtTheNextTick) {
    const SimRun r = runText(
        "set Ch-1.intern<.passwort> 5\ncreate\nshow\npress 9\ndump\n"
        "set Ch-1.intern<.passwort> 1\ntick\ndump\npress 9\ntick\ndump\n"
        "set Ch-1.intern<.aktuelle_maschine> 2\ntick\ndump\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.dumps.size(), 4u) << r.out;
    const json &high = r.dumps[0], &low = r.dumps[1];
    EXPECT_EQ(high["password"], 5);
    EXPECT_EQ(high["watch"]["pending"], 1);
    EXPECT_EQ(low["password"], 1);
    int lockedNow = 0;
    for (int i = 1; i <= 16; ++i) {
        const Limits l = limits(1, i);
        if (!l.found) continue;
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(high["switches"][i - 1]["freigabe"], l.pass <= 5);
        EXPECT_EQ(low["switches"][i - 1]["freigabe"], l.pass <= 1);
        if (l.pass > 1 && l.pass <= 5) ++lockedNow;
    }
    EXPECT_GT(lockedNow, 0) << "the example line has lines above level 1 on page 1";
    // The unsent change is on a line the new level locks: it went with the
    // old page, and the operator was told why.
    EXPECT_EQ(low["watch"]["pending"], 0);
    EXPECT_EQ(low["werte"][0], 37);
    EXPECT_TRUE(hasNotice(low, "Notice.LevelChangedDiscarded")) << low["notices"];
    EXPECT_NE(r.out.find("Die Passwortstufe ist jetzt 1: die Seite wurde neu gestartet und die "
                         "nicht gesendeten Änderungen sind verworfen, weil Zeile(n) 9 auf "
                         "dieser Stufe gesperrt sind."),
              std::string::npos)
        << r.out;
    // A press on a locked line says which level it needs.
    EXPECT_NE(r.out.find("Zeile 9 ist gesperrt: sie braucht Passwortstufe 3 (jetzt 1)"),
              std::string::npos)
        << r.out;
    // One restart a change: the next tick leaves the page alone.
    EXPECT_EQ(std::count(r.dumps[2]["notices"].begin(), r.dumps[2]["notices"].end(),
                         low["notices"].back()),
              1);
    EXPECT_EQ(r.dumps[2]["timer"]["ticks"], 1);
    EXPECT_EQ(r.dumps[3]["machine"], 2);
    EXPECT_EQ(r.dumps[3]["designation"], "B2");
    EXPECT_TRUE(hasNotice(r.dumps[3], "Notice.MachineChanged")) << r.dumps[3]["notices"];
    // The watch read level and machine once a tick.
    EXPECT_EQ(r.dumps[3]["watch"]["batch_reads"], 3);
}
