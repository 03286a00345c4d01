// The command-line conventions, for every program the package installs:
// --version names the program and the version; a bad command line gives one
// line on standard error and exit status 2, with nothing on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/postgresql_conninfo.hpp"
#include "support/connection_texts.hpp"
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
    // As from a shell: descriptor 3 is the Jet reader's answer channel to a host.
    if (::fcntl(3, F_GETFD) >= 0) posix_spawn_file_actions_addclose(&actions, 3);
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
        {"mirovandel-web", {"--bogus"}, {"--listen", "127.0.0.1:99999"}, "99999"},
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

// A file argument that is a directory, missing, or no file to read: every
// program says which, of that path, in one line, and fails; so do the other
// mistakes whose message named the wrong cause. @ stands for the path.
struct FileMistake {
    const char* program;
    std::vector<std::string> args;
    const char* as;  // "directory", "missing", "fifo", "unreadable", or "" for none
    std::string says;
};

TEST(CommandLine, AMistakeFailsWithOneTrueLine) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string folder = dir / "a-folder", missing = dir / "not-there", fifo = dir / "a-fifo",
                      locked = dir / "locked.db";
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string db = dir / "presets.db", jet = dir / "presets.mdb";
    fs::copy_file(std::string(MIROVANDEL_BINARY_DIR) + "/line/Mirovandel/Mirovandel.mdb", db);
    fs::copy_file(std::string(MIROVANDEL_JET_DIR) + "/testV1997.mdb", jet);
    std::ofstream(locked) << "x";
    fs::permissions(locked, fs::perms::none);
    // root reads whatever the mode says
    const bool modesHold = ::geteuid() != 0;

    const std::vector<FileMistake> rows = {
        {"mirovandel-sim", {"--script", "@"}, "directory", "is a directory"},
        {"mirovandel-sim", {"--script", "@"}, "fifo", "is not a regular file"},
        {"mirovandel-sim", {"--library", "@"}, "directory", "is a directory"},
        {"mirovandel-sim", {"--library", "@"}, "missing", "does not exist"},
        {"mirovandel-panel", {"--library", "@"}, "directory", "is a directory"},
        {"mirovandel-plcsim", {"--tag-map", "@"}, "missing", "does not exist"},
        {"mirovandel-plcsim", {"--tag-map", "@"}, "directory", "is a directory"},
        {"mirovandel-presets", {"export", "@"}, "directory", "is a directory"},
        {"mirovandel-presets", {"export", "@"}, "unreadable", "Permission denied"},
        {"mirovandel-presets", {"sets", "list", "@"}, "missing", "does not exist"},
        {"mirovandel-presets", {"sets", "export", "@"}, "missing", "does not exist"},
        {"mirovandel-presets", {"import", db, "@"}, "directory", "is a directory"},
        {"mirovandel-presets", {"sets", "import", db, "@"}, "fifo", "is not a regular file"},
        {"mirovandel-presets", {"export", db, "-o", "@"}, "directory", "is a directory"},
        {"mirovandel-presets",
         {"exprot"},
         "",
         "the commands are init, export, import, accept-cluster, sets"},
        {"mirovandel-presets", {"sets", "lst"}, "", "the commands are list, show, export"},
        {"mirovandel-presets",
         {"export", "--database", "postgresql:///plant", "--schema", "Bad-Schema"},
         "",
         "'Bad-Schema' is no schema name"},
        {"mirovandel-import-mdb", {"@", dir / "out.db"}, "missing", "does not exist"},
        {"mirovandel-import-mdb", {"@", dir / "out.db"}, "directory", "is a directory"},
        {"mirovandel-import-mdb", {jet, "@"}, "directory", "is a directory"},
        {"mirovandel-import-mdb", {"--force", jet, "@"}, "directory", "is a directory"},
        {"mirovandel-history", {"--file", "@"}, "directory", "is a directory"},
        {"mirovandel-history", {"--file", "@"}, "missing", "does not exist"},
        {"mirovandel-history",
         {"--schema", "nope-", "--database", "postgresql:///plant"},
         "",
         "'nope-' is no schema name"},
        {"mirovandel-jet-reader", {"tables", "@"}, "missing", "does not exist"},
        {"mirovandel-jet-reader", {"tables", "@"}, "directory", "is a directory"},
        {"mirovandel-make-line", {"@", dir / "line"}, "missing", "is not a folder"},
        {"mirovandel-users", {"--base", "@", "list"}, "directory", "does not exist"},
        {"mirovandel-users", {"--base", "@", "list"}, "missing", "is not a folder"},
        {"mirovandel-web", {"--base", "@"}, "missing", "is not a folder"},
    };
    for (const auto& p : kPrograms) {
        const bool has = std::any_of(rows.begin(), rows.end(), [&](const FileMistake& m) {
            return m.program == std::string(p.name) && std::string(m.as) != "";
        });
        EXPECT_TRUE(has) << "no file row for " << p.name;
    }
    for (const FileMistake& m : rows) {
        const std::string as = m.as;
        if (as == "unreadable" && !modesHold) continue;
        const std::string path = as == "directory"    ? folder
                                 : as == "missing"    ? missing
                                 : as == "fifo"       ? fifo
                                 : as == "unreadable" ? locked
                                                      : std::string();
        std::vector<std::string> args = m.args;
        for (auto& a : args)
            if (a == "@") a = path;
        SCOPED_TRACE(std::string(m.program) + " " + args.front() + " (" + as + ")");
        const auto program =
            std::find_if(std::begin(kPrograms), std::end(kPrograms),
                         [&](const Program& p) { return p.name == std::string(m.program); });
        ASSERT_NE(program, std::end(kPrograms));
        const ProgramRun r = run(dir, *program, args);
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_GT(r.status, 0) << "killed: " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind(std::string(m.program) + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(m.says), std::string::npos) << r.err;
        if (!path.empty()) {
            EXPECT_NE(r.err.find("'" + path), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("--force"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out.db"));
    EXPECT_TRUE(fs::is_empty(folder));
}

// No program shows a password of a connection text, however the text is
// written: not on its output, not in the line's error log, notices or dumps.
// The server named refuses connections (port 1), so each program also
// reports the failed connection.
TEST(CommandLine, NoProgramShowsAPasswordOfAConnectionText) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string line = dir / "line";
    ASSERT_EQ(std::system((std::string("'") + MIROVANDEL_MAKE_LINE + "' '" + MIROVANDEL_SOURCE_DIR +
                           "/examples/line' '" + line + "' >/dev/null")
                              .c_str()),
              0);
    const std::string conf = slurp(line + "/mirovandel-host.conf");
    std::ofstream(dir / "page.sim") << "create\nshow\nsets save x\ndump\n";
    const std::string jet = std::string(MIROVANDEL_JET_DIR) + "/testV1997.mdb";
    const auto program = [](const char* name) {
        return *std::find_if(std::begin(kPrograms), std::end(kPrograms),
                             [&](const Program& p) { return p.name == std::string(name); });
    };
    for (const std::string pw : mirovandel::testing::kPasswords) {
        for (const std::string& text : mirovandel::testing::connectionTexts(pw, "127.0.0.1", 1)) {
            SCOPED_TRACE(text);
            fs::remove_all(line + "/log");
            std::ofstream(line + "/mirovandel-host.conf", std::ios::trunc)
                << conf << "preset_database = " << text << "\n";
            const std::vector<std::pair<Program, std::vector<std::string>>> calls = {
                {program("mirovandel-sim"),
                 {"--json", "--base", line, "--script", dir / "page.sim"}},
                {program("mirovandel-presets"), {"export", "--database", text}},
                {program("mirovandel-presets"), {"sets", "list", "--database", text}},
                {program("mirovandel-history"), {"--database", text}},
                {program("mirovandel-history"), {"--base", line}},
                {program("mirovandel-users"), {"--database", text, "list"}},
                {program("mirovandel-import-mdb"), {"--database", text, jet, dir / "out.db"}},
            };
            for (const auto& [p, args] : calls) {
                SCOPED_TRACE(p.name);
                const ProgramRun r = run(dir, p, args);
                std::string said = r.out + r.err;
                if (fs::exists(line + "/log"))
                    for (const auto& e : fs::recursive_directory_iterator(line + "/log"))
                        if (e.is_regular_file()) said += slurp(e.path().string());
                // Each says what failed: the text, or the server it names (the
                // Jet file has no definitions for the server).
                EXPECT_NE(r.status, 0) << said;
                if (p.name != std::string("mirovandel-import-mdb") ||
                    !mirovandel::readConnectionText(text).readable) {
                    EXPECT_TRUE(said.find("PostgreSQL") != std::string::npos ||
                                said.find("postgresql://") != std::string::npos)
                        << said;
                }
                for (const std::string& piece : mirovandel::testing::pieces(pw))
                    EXPECT_EQ(said.find(piece), std::string::npos) << piece << " in " << said;
            }
            fs::remove(dir / "out.db");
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
    EXPECT_NE(built.out.find("--library TEXT:FILE=" + buildDir + "/Mirovandel.so\n"),
              std::string::npos);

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
    EXPECT_NE(help.out.find("--library TEXT:FILE=" + (plugins / "Mirovandel.so").string() + "\n"),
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

// The tools, installed, read the installed line but never write below it,
// as root neither: an import, a set import or delete, a conversion over its
// database, an export into it are refused with the path, and nothing there
// changes.
TEST(ProgramPaths, TheToolsNeverWriteBelowTheInstalledTree) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path bin = fs::path(dir.path()) / "moved/usr/bin";
    const fs::path line = (bin / MIROVANDEL_DATA_FROM_BIN / "line").lexically_normal();
    fs::create_directories(bin);
    for (const char* tool : {MIROVANDEL_PRESETS_TOOL, MIROVANDEL_IMPORT_MDB})
        fs::copy_file(tool, bin / fs::path(tool).filename());
    const std::string make = std::string(MIROVANDEL_MAKE_LINE) + " '" + MIROVANDEL_SOURCE_DIR +
                             "/examples/line' '" + line.string() + "' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string db = (line / "Mirovandel/Mirovandel.mdb").string();
    const std::string presets = (bin / "mirovandel-presets").string();
    const std::string importMdb = (bin / "mirovandel-import-mdb").string();
    const Program presetsTool{"mirovandel-presets", presets.c_str()};
    const Program importTool{"mirovandel-import-mdb", importMdb.c_str()};

    // Reading is fine: the CSV files the refused runs would apply.
    const ProgramRun exported = run(dir, presetsTool, {"export", db, "-o", dir / "defs.csv"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const ProgramRun sets = run(dir, presetsTool, {"sets", "export", db, "-o", dir / "sets.csv"});
    ASSERT_EQ(sets.status, 0) << sets.err;
    const std::string before = treeSnapshot(line);

    struct Case {
        Program program;
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {presetsTool, {"import", db, dir / "defs.csv"}, db},
        {presetsTool, {"sets", "import", db, dir / "sets.csv"}, db},
        {presetsTool, {"sets", "delete", db, "A1", "PE 80"}, db},
        {presetsTool,
         {"export", db, "-o", (line / "copy.csv").string()},
         (line / "copy.csv").string()},
        {importTool, {"--force", std::string(MIROVANDEL_JET_DIR) + "/testV1997.mdb", db}, db},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const ProgramRun r = run(dir, c.program, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("'" + c.named + "' lies in the installed package's data"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("never written to"), std::string::npos) << r.err;
        EXPECT_EQ(treeSnapshot(line), before);
    }
    // A dry run writes nothing, so it runs.
    const ProgramRun dry = run(dir, presetsTool, {"import", "--dry-run", db, dir / "defs.csv"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(treeSnapshot(line), before);
}

}  // namespace
