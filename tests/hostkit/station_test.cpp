// The operator station's host actions below any screen: the machine pick and
// its refusals, the line's machines, the line's help file, the report the
// print key draws, and which keys the host lets live.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "adapters/base_dir_file_names.hpp"
#include "host/contract.hpp"
#include "hostkit/footer_actions.hpp"
#include "hostkit/line_help.hpp"
#include "hostkit/machine_choice.hpp"
#include "hostkit/preset_report.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace mirovandel;
namespace fs = std::filesystem;

ControlSnapshot idleOn(std::int16_t machine) {
    ControlSnapshot s;
    s.aktuelleMaschine = machine;
    return s;
}

TEST(MachinePick, RefusesWhatWouldLoseAChangeAndWritesOnlyAMachineOfTheLine) {
    struct Case {
        const char* name;
        std::function<void(ControlSnapshot&)> page;
        std::int16_t machine;
        MachinePick expected;
    };
    const std::vector<Case> cases = {
        {"idle", [](ControlSnapshot&) {}, 2, MachinePick::Done},
        {"a line toggled", [](ControlSnapshot& s) { s.geaendert[4] = true; }, 2,
         MachinePick::ChangePending},
        {"values changed", [](ControlSnapshot& s) { s.werteGeaendert = true; }, 2,
         MachinePick::ChangePending},
        {"OK awaiting confirmation", [](ControlSnapshot& s) { s.bestaetigungOffen = true; }, 2,
         MachinePick::ChangePending},
        {"input mode", [](ControlSnapshot& s) { s.eingabeModus = true; }, 2,
         MachinePick::InputMode},
        {"the current one", [](ControlSnapshot&) {}, 1, MachinePick::Same},
        {"machine 0", [](ControlSnapshot&) {}, 0, MachinePick::NoSuchMachine},
        {"beyond the count", [](ControlSnapshot&) {}, 3, MachinePick::NoSuchMachine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mirovandel::testing::MemoryVariableServer vars(nullptr);
        vars.values[contract::kCurrentMachine] = Variant(std::int16_t{1});
        ControlSnapshot s = idleOn(1);
        c.page(s);
        EXPECT_EQ(pickMachine(vars, s, c.machine, 2), c.expected);
        if (c.expected == MachinePick::Done) {
            ASSERT_EQ(vars.writes.size(), 1u);
            EXPECT_EQ(vars.writes[0].first, contract::kCurrentMachine);
            EXPECT_EQ(vars.writes[0].second.toInteger(), c.machine);
        } else {
            EXPECT_TRUE(vars.writes.empty());
            EXPECT_EQ(vars.values[contract::kCurrentMachine].toInteger(), 1);
        }
        const bool told = c.expected != MachinePick::Done && c.expected != MachinePick::Same;
        EXPECT_EQ(std::string(noticeFor(c.expected)).empty(), !told);
    }
}

TEST(MachinePick, AFailedWriteIsToldWithTheServersWords) {
    mirovandel::testing::MemoryVariableServer vars(nullptr);
    vars.refusedWrites.insert(contract::kCurrentMachine);
    std::string error;
    EXPECT_EQ(pickMachine(vars, idleOn(1), 2, 2, &error), MachinePick::WriteFailed);
    EXPECT_FALSE(error.empty());
}

TEST(LineMachines, EachMachineWithItsDesignationAndPicture) {
    mirovandel::testing::MemoryVariableServer vars(nullptr);
    vars.values[contract::kMachineCount] = Variant(std::int16_t{3});
    vars.values[contract::machineDesignation(1)] = Variant("A1");
    vars.values[contract::machineDesignation(2)] = Variant("B2");
    // Machine 3's designation is missing: listed, with why, and no picture.
    const auto machines = lineMachines(vars, 1024);
    ASSERT_EQ(machines.size(), 3u);
    EXPECT_EQ(machines[0].designation, "A1");
    EXPECT_EQ(machines[0].picture, "Standard\\Machinesymbol_A1_1024.gif");
    EXPECT_EQ(machines[1].number, 2);
    EXPECT_EQ(machines[1].picture, "Standard\\Machinesymbol_B2_1024.gif");
    EXPECT_TRUE(machines[2].designation.empty());
    EXPECT_TRUE(machines[2].picture.empty());
    EXPECT_FALSE(machines[2].error.empty());

    vars.values[contract::kMachineCount] = Variant(std::int16_t{-4});
    EXPECT_TRUE(lineMachines(vars, 1280).empty());
    vars.values.erase(contract::kMachineCount);
    EXPECT_THROW(lineMachines(vars, 1280), VbError);
}

class LineHelpTest : public ::testing::Test {
  protected:
    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories(fs::path(dir_.path()) / "Help");
        std::ofstream(fs::path(dir_.path()) / "Help" / name, std::ios::binary) << bytes;
    }
    LineHelp read(const std::string& code) {
        BaseDirFileNameService names(dir_.path());
        return readLineHelp(names, code);
    }
    mirovandel::testing::TempDir dir_;
};

TEST_F(LineHelpTest, TheTextOfTheLanguageAndWhyThereIsNone) {
    put("de.txt", "\xEF\xBB\xBFHilfe f\xC3\xBCr die Linie\n");
    put("en.TXT", "Help\n");            // found whatever the letter case, as every file of the line
    put("fr.txt", "Aide \xE9t\xE9\n");  // Windows-1252, not UTF-8
    put("xx.txt", std::string(kMaxHelpBytes + 1, 'a'));
    fs::create_directories(fs::path(dir_.path()) / "Help" / "dir.txt");

    const LineHelp de = read("de");
    ASSERT_TRUE(de.found()) << de.error;
    EXPECT_EQ(de.text, "Hilfe f\xC3\xBCr die Linie\n");  // no byte-order mark
    EXPECT_EQ(read("en").text, "Help\n");

    struct Case {
        const char* code;
        const char* why;
    };
    for (const Case c :
         {Case{"fr", "not UTF-8"}, Case{"xx", "larger than"}, Case{"it", "cannot read"},
          Case{"dir", "cannot read"}, Case{"../de", "no help for the language code"},
          Case{"", "no help for the language code"}}) {
        SCOPED_TRACE(c.code);
        const LineHelp h = read(c.code);
        EXPECT_FALSE(h.found());
        EXPECT_TRUE(h.text.empty());
        EXPECT_NE(h.error.find(c.why), std::string::npos) << h.error;
    }
}

TEST(PresetReportTest, DefinedLinesOfEveryPageWithTheControllersStates) {
    ControlSnapshot s;
    s.ocxName = "Mirovandel";
    s.maschinenBez = "A1";
    s.aktuelleMaschine = 1;
    s.passwortStufe = 3;
    s.seitenAnzahl = 3;
    // The page shows a toggle not yet sent: the report has the controller's bit.
    s.geaendert[0] = true;
    MachineWords words;
    words.words = {0b101, std::nullopt, 0, 1};
    words.errors[1] = "timed out";
    LineDefinitions defs;
    for (int p = 1; p <= 4; ++p)
        for (int i : {1, 2, 3}) {
            LineDefinition& d = defs.lines[static_cast<std::size_t>((p - 1) * 16 + i - 1)];
            d.present = true;
            d.min = 10.0 * i;
            d.max = 20.0 * i;
            d.pass = static_cast<std::int16_t>(i);
        }
    const auto now = std::chrono::system_clock::from_time_t(1700000000);
    const PresetReport r = makePresetReport(
        s, "Linie 1", words, defs, [](const std::string& key) { return "text of " + key; }, "anna",
        now);
    EXPECT_EQ(r.machine, "A1");
    EXPECT_EQ(r.person, "anna");
    EXPECT_EQ(r.pages, 3);
    ASSERT_EQ(r.lines.size(), 9u) << "three defined lines on each of three pages, not page 4";
    EXPECT_EQ(r.lines[0].label, "text of @Mirovandel.A1.1");
    EXPECT_EQ(r.lines[4].label, "text of @Mirovandel.A1.22");  // page 2, line 2
    EXPECT_EQ(r.lines[0].on, std::optional<bool>(true));
    EXPECT_EQ(r.lines[1].on, std::optional<bool>(false));
    EXPECT_EQ(r.lines[2].on, std::optional<bool>(true));
    EXPECT_EQ(r.lines[3].on, std::nullopt) << "page 2 was not read";
    EXPECT_NE(r.wordsError.find("timed out"), std::string::npos);
    EXPECT_EQ(r.lines[8].definition.max, 60.0);
    EXPECT_EQ(r.time.size(), 19u);
    EXPECT_EQ(reportFileName(r), "A1-" + r.stamp + ".pdf");
    s.maschinenBez = "../A 1";
    EXPECT_EQ(reportFileName(makePresetReport(s, "", words, defs, nullptr, "", now)),
              "___A_1-" + r.stamp + ".pdf");
}

TEST(HostKeys, MachinePrintAndHelpAreLiveOnlyWhereTheHostCanRunThem) {
    HostSettings settings;
    settings.footerKeys[7] = HostAction::Print;
    settings.footerKeys[8] = HostAction::Help;
    settings.footerKeys[9] = HostAction::Machine;
    const ControlSnapshot idle;
    for (int k : {7, 8, 9}) {
        EXPECT_FALSE(hostAllowsKey(settings, k, idle)) << k;
        EXPECT_EQ(hostActionFor(settings, k, idle), HostAction::None) << k;
    }
    HostAbilities can;
    can.print = true;
    can.machine = true;
    EXPECT_TRUE(hostAllowsKey(settings, 7, idle, can));
    EXPECT_EQ(hostActionFor(settings, 9, idle, can), HostAction::Machine);
    EXPECT_FALSE(hostAllowsKey(settings, 8, idle, can)) << "no help text";
    can.help = true;
    EXPECT_EQ(hostActionFor(settings, 8, idle, can), HostAction::Help);
}

}  // namespace
