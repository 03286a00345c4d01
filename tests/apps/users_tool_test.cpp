// mirovandel-users on both stores, as an engineer runs it: the PIN on
// standard input, never on the command line; list never shows a hash; the
// policy of the line's host settings; exit codes as every tool has them.
// Then a user it added logs in at the headless host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "adapters/postgresql_schema.hpp"
#include "support/pg_server.hpp"
#include "support/shell_text.hpp"
#include "support/sim_output.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

namespace fs = std::filesystem;

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)
#define EXPECT_LACKS(text, part) EXPECT_EQ((text).find(part), std::string::npos) << (text)

class UsersTool : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string make = shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                                 shellQuote(MIROVANDEL_SOURCE_DIR "/examples/line") + " " +
                                 shellQuote(dir_.path()) + " >/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    // The tool with where (--base DIR or --database URI ...), args, and
    // stdin as standard input.
    SimOutput users(const std::string& where, const std::string& args,
                    const std::string& stdinText = "") {
        const fs::path in = dir_ / "in.txt", out = dir_ / "out.txt", err = dir_ / "err.txt";
        std::ofstream(in) << stdinText;
        return runRedirected(shellQuote(MIROVANDEL_USERS_TOOL) + " " + where + " " + args + " <" +
                                 shellQuote(in.string()) + " >" + shellQuote(out.string()) + " 2>" +
                                 shellQuote(err.string()),
                             out, err);
    }
    std::string base() const { return "--base " + shellQuote(dir_.path()); }
    TempDir dir_;
};

// The same story on the file and on the server; what is stored holds no PIN.
void story(const std::function<SimOutput(const std::string&, const std::string&)>& u,
           const std::function<std::string()> stored) {
    SimOutput r = u("add anna --level 5", "13579\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_HAS(r.out, "added anna with level 5");
    r = u("add anna --level 3", "24680\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "'anna' exists already");
    r = u("add bob --level 3", "12\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "at least 4");
    r = u("add bob --level 3", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "no PIN on standard input");
    // A PIN on the command line is refused before anything is stored.
    r = u("add bob --level 3 2468", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(u("add bob --level 3", "2468\n").status, 0);
    r = u("list", "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_HAS(r.out, "anna  level 5  changed");
    EXPECT_HAS(r.out, "bob  level 3  changed");
    EXPECT_HAS(r.out, "2 user(s)");
    EXPECT_LACKS(r.out, "argon2");
    EXPECT_EQ(u("passwd anna", "97531\n").status, 0);
    EXPECT_EQ(u("disable bob", "").status, 0);
    EXPECT_HAS(u("list", "").out, "bob  level 3  disabled");
    r = u("remove carl", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "there is no user 'carl'");
    EXPECT_EQ(u("passwd carl", "1234\n").status, 1);
    const std::string all = stored();
    EXPECT_HAS(all, "$argon2id$");
    for (const char* pin : {"13579", "24680", "2468", "97531"}) EXPECT_LACKS(all, pin);
    EXPECT_EQ(u("remove bob", "").status, 0);
    EXPECT_HAS(u("list", "").out, "1 user(s)");
}

TEST_F(UsersTool, OnTheLinesFile) {
    story([&](const std::string& a, const std::string& in) { return users(base(), a, in); },
          [&] { return readFile(dir_ / "Mirovandel/Mirovandel.mdb"); });
}

TEST_F(UsersTool, OnThePlantDatabase) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = "tool" + std::to_string(::getpid());
    {
        PgSession s(server->uri(), 10000);
        createPlantSchema(s, schema);
    }
    const std::string where =
        "--database " + shellQuote(server->uri()) + " --schema " + shellQuote(schema);
    story([&](const std::string& a, const std::string& in) { return users(where, a, in); },
          [&] {
              return server->scalar("SELECT string_agg(u::text, ' ') FROM " + schema + ".users u");
          });
}

TEST_F(UsersTool, TheLinesPolicyAndNamesAreKept) {
    std::ofstream(dir_ / "mirovandel-host.conf", std::ios::app)
        << "pin_min_length = 6\npin_digits_only = off\n";
    EXPECT_HAS(users(base(), "add anna --level 5", "12345\n").err, "at least 6");
    EXPECT_EQ(users(base(), "add anna --level 5", "ab-cd-ef\n").status, 0);
    const SimOutput r = users(base(), "add ' anna' --level 5", "123456\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "begins or ends with a blank");
    EXPECT_EQ(users(base(), "add eve --level 99999", "123456\n").status, 2);
    EXPECT_EQ(users("", "list").status, 2) << "neither --base nor --database";
}

// Installed, the tool never writes below its installation, as the hosts.
TEST_F(UsersTool, TheInstalledExampleLineIsNeverWritten) {
    const fs::path bin = fs::path(dir_.path()) / "moved/usr/bin";
    const fs::path line = (bin / MIROVANDEL_DATA_FROM_BIN / "line").lexically_normal();
    fs::create_directories(bin);
    fs::copy_file(MIROVANDEL_USERS_TOOL, bin / "mirovandel-users");
    const std::string make = shellQuote(MIROVANDEL_MAKE_LINE) + " " +
                             shellQuote(MIROVANDEL_SOURCE_DIR "/examples/line") + " " +
                             shellQuote(line.string()) + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string before = readFile(line / "Mirovandel/Mirovandel.mdb");
    const fs::path in = dir_ / "in.txt", out = dir_ / "out.txt", err = dir_ / "err.txt";
    std::ofstream(in) << "13579\n";
    const SimOutput r = runRedirected(
        "XDG_STATE_HOME=" + shellQuote(dir_ / "state") + " " +
            shellQuote((bin / "mirovandel-users").string()) + " --base " +
            shellQuote(line.string()) + " add anna --level 5 <" + shellQuote(in.string()) + " >" +
            shellQuote(out.string()) + " 2>" + shellQuote(err.string()),
        out, err);
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "never written to");
    EXPECT_EQ(readFile(line / "Mirovandel/Mirovandel.mdb"), before);
}

// A user the tool added logs in at the headless host; the page follows the
// level at the next tick, exit is refused below exit_level, and a key bound
// to nothing stays disabled.
TEST_F(UsersTool, AUserItAddedLogsInAtTheHeadlessHost) {
    ASSERT_EQ(users(base(), "add anna --level 5", "13579\n").status, 0);
    const fs::path script = dir_ / "login.sim", out = dir_ / "sim.txt", err = dir_ / "sim.err";
    std::ofstream(script) << "create\nshow\nkey 11\nkey 1\nlogin anna 0000\nlogin anna 13579\n"
                             "tick\ndump\nkey 11\nlogout\ntick\ndump\n";
    const SimOutput r =
        runRedirected(shellQuote(MIROVANDEL_SIM) + " --json --lang en --base " +
                          shellQuote(dir_.path()) + " --script " + shellQuote(script.string()) +
                          " >" + shellQuote(out.string()) + " 2>" + shellQuote(err.string()),
                      out, err);
    EXPECT_EQ(r.status, 1) << "the wrong PIN fails its line";
    EXPECT_HAS(r.err, "login anna: wrong PIN");
    EXPECT_LACKS(r.err + r.out, "0000");
    EXPECT_LACKS(r.err + r.out, "13579");
    EXPECT_HAS(r.out, "Exit needs password level 5 (now 2)");
    EXPECT_HAS(r.err, "footer key 1 is not enabled");
    EXPECT_HAS(r.out, "logged in: anna, password level 5");
    EXPECT_HAS(r.out, "restarted: password level 5");
    EXPECT_HAS(r.out, "exit asked");
    EXPECT_HAS(r.out, "logged out: anna, password level 2");
    ASSERT_EQ(r.dumps.size(), 2u);
    EXPECT_EQ(r.dumps[0]["password"], 5);
    EXPECT_EQ(r.dumps[1]["password"], 2);
    EXPECT_EQ(r.dumps[0]["footer"][0]["host"], false) << "key 1 is bound to nothing";
    EXPECT_EQ(r.dumps[0]["footer"][2]["host"], true) << "key 3 logs in";
    // The history has each attempt with the person, never the PIN.
    const std::string history = readFile(dir_ / "log/history.sqlite");
    EXPECT_HAS(history, "log-in");
    EXPECT_LACKS(history, "13579");
    EXPECT_LACKS(history, "0000");
}

}  // namespace
}  // namespace mirovandel::testing
