// The headless host's station keys on a line assembled afresh: the print as a
// PDF read back with pdftotext, the machine picked and refused, the line's
// help, as a script operates them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/shell_text.hpp"
#include "support/sim_output.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mirovandel::testing::readFile;
using mirovandel::testing::runRedirected;
using mirovandel::testing::shellQuote;
using mirovandel::testing::SimOutput;
using mirovandel::testing::TempDir;

#define EXPECT_HAS(text, part) \
    EXPECT_NE(std::string(text).find(part), std::string::npos) << "lacks: " << (part)

class SimStation : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string make = shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                                 shellQuote(MIROVANDEL_SOURCE_DIR "/examples/line") + " " +
                                 shellQuote(dir_.path()) + " >/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    SimOutput sim(const std::string& script) {
        const fs::path file = fs::path(dir_.path()) / "story.sim";
        const fs::path out = fs::path(dir_.path()) / "out.txt",
                       err = fs::path(dir_.path()) / "err.txt";
        std::ofstream(file) << script;
        return runRedirected(shellQuote(MIROVANDEL_SIM) + " --lang en --base " +
                                 shellQuote(dir_.path()) + " --script " +
                                 shellQuote(file.string()) + " >" + shellQuote(out.string()) +
                                 " 2>" + shellQuote(err.string()),
                             out, err);
    }
    // The PDF's text, as a reader sees it.
    std::string pdfText(const fs::path& pdf) {
        const fs::path txt = fs::path(dir_.path()) / "pdf.txt";
        const std::string cmd =
            "pdftotext -layout " + shellQuote(pdf.string()) + " " + shellQuote(txt.string());
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return readFile(txt);
    }
    fs::path at(const std::string& name) const { return fs::path(dir_.path()) / name; }
    TempDir dir_;
};

TEST_F(SimStation, APrintHasEveryPageTheLimitsAndWhoPrinted) {
    const fs::path pin = at("pin.txt");
    std::ofstream(pin) << "13579\n";
    const std::string add = shellQuote(MIROVANDEL_USERS_TOOL) + " --base " +
                            shellQuote(dir_.path()) + " add anna --level 3 <" +
                            shellQuote(pin.string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(add.c_str()), 0);
    // The script's words are split at blanks; the test's folder has none.
    const SimOutput r = sim("create\nshow\nlogin anna 13579\ntick\nprint " +
                            at("presets.pdf").string() + "\nkey 7\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = pdfText(at("presets.pdf"));
    EXPECT_HAS(text, "Presets of machine A1");
    EXPECT_HAS(text, fs::path(dir_.path()).filename().string());  // the line
    EXPECT_HAS(text, "anna");
    EXPECT_HAS(text, "Password level: 3");
    // Page 1, line 1 with its limits, allowed range and level; and page 4.
    EXPECT_HAS(text, "Heater zone 1 (°C)");
    EXPECT_HAS(text, "180");
    EXPECT_HAS(text, "240");
    EXPECT_HAS(text, "0 … 400");
    EXPECT_HAS(text, "Wall thickness (mm)");
    EXPECT_HAS(text, "Quality hold after alarm");
    EXPECT_EQ(text.find("13579"), std::string::npos);
    // Key 7 writes the same into print_dir, and says where.
    std::vector<fs::path> printed;
    for (const auto& e : fs::directory_iterator(at("print"))) printed.push_back(e.path());
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].extension(), ".pdf");
    EXPECT_HAS(r.out, "printed: " + printed[0].string());
    EXPECT_HAS(pdfText(printed[0]), "Wall thickness (mm)");
    EXPECT_FALSE(fs::exists(at("presets.pdf.part")));
}

TEST_F(SimStation, APrintThatCannotBeWrittenFailsAndLeavesNoFile) {
    const SimOutput r = sim("create\nshow\nprint " + at("no/such/dir/p.pdf").string() + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "print: cannot write");
    EXPECT_HAS(r.out, "The print could not be made");
    EXPECT_FALSE(fs::exists(at("no")));
}

TEST_F(SimStation, AMachineIsPickedOnlyWithoutAPendingChange) {
    const SimOutput r =
        sim("create\nshow\nmachine\npress 1\nmachine 2\nkey 11\nmachine 2\ntick\nmachine\n");
    EXPECT_EQ(r.status, 1) << "the refused pick fails its line";
    EXPECT_HAS(r.out, "* 1  A1");
    EXPECT_HAS(r.err, "machine 2 not picked: A change is pending on the page");
    EXPECT_HAS(r.out, "machine 2 picked");
    EXPECT_HAS(r.out, "restarted: password level 2, machine 2");
    EXPECT_HAS(r.out, "* 2  B2");

    const SimOutput unknown = sim("create\nshow\nmachine 7\n");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_HAS(unknown.err, "This line has no machine 7.");
}

// Machine 2 of the example line has the help key; machine 1 has not.
TEST_F(SimStation, TheHelpKeyShowsTheLinesTextAndIsOffWithoutOne) {
    const std::string onMachine2 = "create\nshow\nmachine 2\ntick\nkey 8\n";
    const SimOutput r = sim(onMachine2);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_HAS(r.out, "Extrusion line 1 – help for the presets page");
    fs::remove(at("Help/en.txt"));
    const SimOutput none = sim(onMachine2);
    EXPECT_HAS(none.err, "footer key 8 is not enabled");
}

}  // namespace
