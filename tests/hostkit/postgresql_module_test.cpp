// The PostgreSQL engine is a module the host kit loads only for a line whose
// settings name a server: a host without it (or with a wrong file) stops at
// that setting with the file and the loader's reason, and a line on SQLite
// never needs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "support/shell_text.hpp"
#include "support/sim_output.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class EngineModule : public ::testing::Test {
  protected:
    void SetUp() override {
        const int raw = std::system((shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                                     shellQuote(MIROVANDEL_SOURCE_DIR "/examples/line") + " " +
                                     shellQuote(line) + " >/dev/null")
                                        .c_str());
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    }
    // The headless host on the line, first page and out, with the module
    // looked for at modulePath.
    SimOutput sim(const std::string& modulePath) {
        const std::string script = dir.write("first-page.sim", "create\nshow\ndump\nquit\n");
        return runRedirected("MIROVANDEL_POSTGRESQL_ENGINE=" + shellQuote(modulePath) +
                                 " timeout 60 " + shellQuote(MIROVANDEL_SIM) + " --base " +
                                 shellQuote(line) + " --script " + shellQuote(script) + " >" +
                                 shellQuote(dir / "out") + " 2>" + shellQuote(dir / "err"),
                             dir / "out", dir / "err");
    }
    std::string settings() const { return line + "/mirovandel-host.conf"; }

    TempDir dir;
    const std::string line = dir / "line";
};

TEST_F(EngineModule, AHostWithoutAUsableModuleStopsAtTheSettingNamingTheServer) {
    // No server is reached: the host stops before it would connect.
    std::ofstream(settings(), std::ios::app)
        << "preset_database = postgresql://panel:Pa55-word@127.0.0.1:1/plant\n";
    dir.write("text.so", "not a library\n");
    struct Case {
        std::string path;
        const char* why;  // of the loader, or ours
    } cases[] = {
        {dir / "missing.so", "cannot open shared object file"},
        {dir / "text.so", "file too short"},
        {NOT_THE_CONTROL_LIBRARY, "undefined symbol: mirovandel_postgresql_module"},
        {OTHER_BUILD_ENGINE, "it comes from another build (version 0.0.0-other"},
    };
    for (const Case& c : cases) {
        const SimOutput r = sim(c.path);
        EXPECT_GT(r.status, 0) << c.path << "\n" << r.err;  // an exit of its own, no signal
        EXPECT_THAT(r.err, HasSubstr("Host settings '" + settings() + "' line "));
        EXPECT_THAT(r.err, HasSubstr("Cannot load the PostgreSQL engine '" + c.path + "'"));
        EXPECT_THAT(r.err, HasSubstr(c.why));
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("Pa55-word")));
    }
}

TEST_F(EngineModule, ALineOnSqliteNeverLoadsIt) {
    const SimOutput r = sim(dir / "missing.so");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Footer:"));
    EXPECT_THAT(r.err, Not(HasSubstr("PostgreSQL")));
}

// What the dynamic loader maps for a program, by ldd.
std::string mappedLibraries(const std::string& program) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(("ldd " + shellQuote(program) + " 2>&1").c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        out += buffer.data();
    return out;
}

TEST(EngineModuleLinking, OnlyTheModuleBringsLibpq) {
    const char* hosts[] = {
#include "hosts.inc"
    };
    for (const char* host : hosts) {
        const std::string mapped = mappedLibraries(host);
        EXPECT_THAT(mapped, HasSubstr("libc.so")) << host;  // ldd did read it
        EXPECT_THAT(mapped, Not(HasSubstr("libpq"))) << host;
    }
    EXPECT_THAT(mappedLibraries(MIROVANDEL_POSTGRESQL_ENGINE), HasSubstr("libpq.so"));
}

}  // namespace
}  // namespace mirovandel::testing
