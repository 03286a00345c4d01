// The headless host on a line whose preset database is a legacy Jet file: the
// Jet reader program found beside the host, a damaged file and a missing
// reader reported while the host runs on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/shell_text.hpp"
#include "support/temp_dir.hpp"

namespace {

using mirovandel::testing::shellQuote;

namespace fs = std::filesystem;
using mirovandel::testing::TempDir;
using nlohmann::json;

class SimOnJetFile : public ::testing::Test {
  protected:
    void SetUp() override {
        line = dir / "line";
        const std::string make = shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                                 shellQuote(MIROVANDEL_SOURCE_DIR "/examples/line") + " " +
                                 shellQuote(line);
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        database = line + "/Mirovandel/Mirovandel.mdb";
    }

    // The dumps of a run with the reader setting as given ("" = unset).
    std::vector<json> run(const std::string& readerSetting, int& status) {
        const std::string script = dir.write("story.sim", "create\nshow\nkey 6\ndump\n");
        const std::string env =
            readerSetting.empty() ? "env -u MIROVANDEL_JET_READER "
                                  : "env MIROVANDEL_JET_READER=" + shellQuote(readerSetting) + " ";
        const std::string cmd = env + shellQuote(MIROVANDEL_SIM) + " --json --base " +
                                shellQuote(line) + " --script " + shellQuote(script) + " >" +
                                shellQuote(dir / "out") + " 2>" + shellQuote(dir / "err");
        const int raw = std::system(cmd.c_str());
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::vector<json> dumps;
        std::istringstream lines(dir.read("out"));
        for (std::string l; std::getline(lines, l);)
            if (!l.empty() && l.front() == '{') dumps.push_back(json::parse(l));
        return dumps;
    }

    TempDir dir;
    std::string line, database;
};

TEST_F(SimOnJetFile, ReadsThroughTheReaderBesideTheHost) {
    fs::copy_file(MIROVANDEL_JET_DIR "/test2V2000.mdb", database,
                  fs::copy_options::overwrite_existing);
    int status = -1;
    const auto dumps = run("", status);
    ASSERT_EQ(status, 0) << dir.read("err");
    ASSERT_EQ(dumps.size(), 1u);
    // The file has no preset table: the report of a file that was read.
    const std::string errors = dumps[0]["errors"].dump();
    EXPECT_NE(errors.find("table 'PRESET_DEFS' not found in '" + database + "'"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("reader program"), std::string::npos) << errors;
}

TEST_F(SimOnJetFile, DamagedFileOrMissingReaderIsReportedAndTheHostRunsOn) {
    // The header page and one more of a Jet 4 file: libmdb finds no catalogue.
    std::ifstream in(MIROVANDEL_JET_DIR "/test2V2000.mdb", std::ios::binary);
    std::string pages(8192, '\0');
    in.read(pages.data(), static_cast<std::streamsize>(pages.size()));
    std::ofstream(database, std::ios::binary | std::ios::trunc) << pages;

    int status = -1;
    auto dumps = run("", status);
    ASSERT_EQ(status, 0) << dir.read("err");
    ASSERT_EQ(dumps.size(), 1u);
    std::string errors = dumps[0]["errors"].dump();
    EXPECT_NE(errors.find("'" + database + "' is damaged"), std::string::npos) << errors;
    EXPECT_EQ(dumps[0]["switches"].size(), 16u);

    const std::string missing = dir / "no-reader";
    dumps = run(missing, status);
    ASSERT_EQ(status, 0) << dir.read("err");
    ASSERT_EQ(dumps.size(), 1u);
    errors = dumps[0]["errors"].dump();
    EXPECT_NE(errors.find("the Jet reader program '" + missing + "' is missing"), std::string::npos)
        << errors;
}

}  // namespace

// Only the reader program links the library that reads Jet files.
TEST(JetLinkage, OnlyTheReaderProgramLinksLibmdb) {
    auto linked = [](const std::string& program) {
        TempDir dir;
        const std::string cmd = "ldd " + shellQuote(program) + " >" + shellQuote(dir / "ldd");
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return dir.read("ldd");
    };
    EXPECT_NE(linked(MIROVANDEL_BINARY_DIR "/mirovandel-jet-reader").find("libmdb"),
              std::string::npos);
    for (const std::string program :
         {MIROVANDEL_SIM, MIROVANDEL_LIBRARY, MIROVANDEL_BINARY_DIR "/mirovandel-import-mdb",
          MIROVANDEL_BINARY_DIR "/mirovandel-panel"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(linked(program).find("libmdb"), std::string::npos);
    }
}
