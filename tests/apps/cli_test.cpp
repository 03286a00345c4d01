// The command-line conventions, for every program the package installs:
// --version names the program and the version; a bad command line gives one
// line on standard error and exit status 2, with nothing on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using mirovandel::testing::TempDir;

struct Program {
    const char* name;
    const char* path;
};

const Program kPrograms[] = {
#include "programs.inc"
};

struct ProgramRun {
    int status = -1;  // exit status; -1 when killed by a signal
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the program with its output in files, without a shell in between.
// extraEnv: NAME=VALUE words that replace or add to the environment.
ProgramRun run(const TempDir& dir, const Program& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {}) {
    const std::string out = dir / "out", err = dir / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words{program.path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // A Qt program may make its application object before it parses.
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const auto replaced = [&](std::string_view e) {
        for (std::size_t i = 0; i <= extraEnv.size(); ++i) {
            const std::string_view set = i == 0 ? std::string_view(env[0]) : extraEnv[i - 1];
            if (e.substr(0, e.find('=') + 1) == set.substr(0, set.find('=') + 1)) return true;
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ProgramRun r;
    const int rc = posix_spawn(&pid, program.path, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int raw = 0;
    if (waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

TEST(CommandLine, EveryProgramIsListed) {
    // The table comes from the build; an empty one would make the tests
    // below pass without running anything.
    ASSERT_GE(std::size(kPrograms), 2u);
}

TEST(CommandLine, VersionNamesTheProgramAndTheVersion) {
    TempDir dir;
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const ProgramRun r = run(dir, p, {"--version"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(p.name) + " " + MIROVANDEL_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, HelpGoesToStandardOutputWithStatusZero) {
    TempDir dir;
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const ProgramRun r = run(dir, p, {"--help"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, ABadCommandLineExitsTwoWithOneLineOnStandardError) {
    const std::vector<std::vector<std::string>> badLines = {
        {"--no-such-option"},
        {"-Z"},
        {"one", "two", "three", "four", "five"},
    };
    TempDir dir;
    for (const auto& p : kPrograms) {
        for (const auto& args : badLines) {
            SCOPED_TRACE(std::string(p.name) + " " + args.front());
            const ProgramRun r = run(dir, p, args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.out, "");
            ASSERT_FALSE(r.err.empty());
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_EQ(r.err.rfind(std::string(p.name) + ": ", 0), 0u) << r.err;
        }
    }
}

// Per program, a command line with an unknown option and one with a bad
// value; the one line must name that word, not some other complaint (a
// required argument, a range up to the largest double). A new program
// needs its row here.
struct Mistakes {
    const char* program;
    std::vector<std::string> unknownOption;
    std::vector<std::string> badValue;
    std::string badWord;  // what the bad-value line must name
};

const std::vector<Mistakes>& mistakes() {
    static const std::vector<Mistakes> table = {
        {"mirovandel-sim", {"--bogus"}, {"--base", "/nonexistent"}, "'/nonexistent'"},
        {"mirovandel-panel", {"--bogus"}, {"--base", "/nonexistent"}, "'/nonexistent'"},
        {"mirovandel-plcsim", {"--bogus"}, {"--port", "99999"}, "99999"},
        {"mirovandel-presets", {"export", "--bogus"}, {"bogus"}, "bogus"},
        {"mirovandel-import-mdb", {"--bogus"}, {"--force=maybe", "a.mdb", "b.db"}, "maybe"},
        {"mirovandel-history", {"--bogus"}, {"--limit", "0"}, "'0'"},
        {"mirovandel-jet-reader", {"--bogus"}, {"bogus", "file.mdb"}, "'bogus'"},
        {"mirovandel-make-line", {"--bogus"}, {"/nonexistent", "out"}, "'/nonexistent'"},
        {"mirovandel-users", {"--bogus"}, {"--base", "/nonexistent", "list"}, "'/nonexistent'"},
    };
    return table;
}

TEST(CommandLine, TheOneLineNamesTheUnknownOptionOrTheBadValue) {
    TempDir dir;
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const auto row = std::find_if(mistakes().begin(), mistakes().end(), [&](const Mistakes& m) {
            return m.program == std::string(p.name);
        });
        ASSERT_NE(row, mistakes().end()) << "no row for " << p.name;
        for (const auto& [args, word] : {std::pair{row->unknownOption, std::string("--bogus")},
                                         std::pair{row->badValue, row->badWord}}) {
            SCOPED_TRACE(args.back());
            const ProgramRun r = run(dir, p, args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(word), std::string::npos) << r.err;
            // A plain reason, not CLI11's range up to the largest double.
            EXPECT_LT(r.err.size(), 160u) << r.err;
        }
    }
}

// Every file below a folder with its contents, to see that nothing changed.
std::string treeSnapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root))
        entries.push_back(fs::relative(e.path(), root).string() + "\n" +
                          (e.is_regular_file() ? slurp(e.path().string()) : "<folder>"));
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const auto& e : entries) all += e + "\n";
    return all;
}

// The headless host finds the control and the example line beside itself,
// in the build tree and in a tree laid out as installed, wherever it lies.
// Installed, it runs on the user's own copy of the line and never writes
// below its installation.
TEST(ProgramPaths, TheHostFindsTheControlAndTheLineBesideItself) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string buildDir = fs::path(MIROVANDEL_SIM).parent_path().string();
    const ProgramRun built = run(dir, {"mirovandel-sim", MIROVANDEL_SIM}, {"--help"});
    EXPECT_NE(built.out.find("--base TEXT:DIR=" + buildDir + "/line\n"), std::string::npos)
        << built.out;
    EXPECT_NE(built.out.find("--library TEXT=" + buildDir + "/Mirovandel.so\n"), std::string::npos);

    const fs::path bin = fs::path(dir.path()) / "moved/usr/bin";
    const fs::path plugins = (bin / MIROVANDEL_PLUGIN_FROM_BIN).lexically_normal();
    const fs::path line = (bin / MIROVANDEL_DATA_FROM_BIN / "line").lexically_normal();
    fs::create_directories(bin);
    fs::create_directories(plugins);
    fs::copy_file(MIROVANDEL_SIM, bin / "mirovandel-sim");
    fs::copy_file(MIROVANDEL_LIBRARY, plugins / "Mirovandel.so");
    const std::string make = std::string(MIROVANDEL_MAKE_LINE) + " '" + MIROVANDEL_SOURCE_DIR +
                             "/examples/line' '" + line.string() + "' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The script changes the line: a press and OK write the variables file.
    std::ofstream(dir / "script.sim") << "create\nshow\npress 2\nkey 10\ndump\n";
    const std::string installedBefore = treeSnapshot(line);

    const fs::path state = fs::path(dir.path()) / "state";
    const fs::path copy = state / "mirovandel/line";
    const std::vector<std::string> env{"XDG_STATE_HOME=" + state.string()};
    const std::string sim = (bin / "mirovandel-sim").string();
    const ProgramRun help = run(dir, {"mirovandel-sim", sim.c_str()}, {"--help"}, env);
    EXPECT_NE(help.out.find("--base TEXT:DIR=" + copy.string() + "\n"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("--library TEXT=" + (plugins / "Mirovandel.so").string() + "\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(copy)) << "--help made the copy";

    const ProgramRun page =
        run(dir, {"mirovandel-sim", sim.c_str()}, {"--script", dir / "script.sim"}, env);
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_NE(page.out.find("\nFooter:"), std::string::npos) << page.out;
    EXPECT_EQ(page.err, "copied the example line " + line.string() + " to " + copy.string() +
                            " (your own copy, used from now on)\n");
    EXPECT_TRUE(fs::exists(copy / "variables.txt"));
    EXPECT_NE(treeSnapshot(copy), installedBefore) << "the run did not change its copy";
    EXPECT_EQ(treeSnapshot(line), installedBefore) << "the run wrote below the installation";

    // The copy is the user's from now on: made once, kept as changed.
    const std::string copyBefore = treeSnapshot(copy);
    const ProgramRun again = run(dir, {"mirovandel-sim", sim.c_str()}, {"--help"}, env);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(treeSnapshot(copy), copyBefore);

    // Without XDG_STATE_HOME the copy goes below the home folder.
    const fs::path home = fs::path(dir.path()) / "home";
    const ProgramRun fromHome = run(dir, {"mirovandel-sim", sim.c_str()}, {"--help"},
                                    {"XDG_STATE_HOME=", "HOME=" + home.string()});
    EXPECT_NE(
        fromHome.out.find("--base TEXT:DIR=" + (home / ".local/state/mirovandel/line").string()),
        std::string::npos)
        << fromHome.out;

    // The installed line named outright is refused, not written.
    const ProgramRun named = run(dir, {"mirovandel-sim", sim.c_str()},
                                 {"--base", line.string(), "--script", dir / "script.sim"}, env);
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("never written to"), std::string::npos) << named.err;
    EXPECT_EQ(treeSnapshot(line), installedBefore);
}

}  // namespace
