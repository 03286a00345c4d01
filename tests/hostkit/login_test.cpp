// Personal log-in: the PIN policy and its hash, the users' two stores (the
// line's SQLite file and the plant's PostgreSQL database, a real server)
// given the same operations, and the session's lock-out and automatic
// log-out on a clock the test drives. No PIN may land in a database or the
// history: the files and tables are searched for it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "adapters/postgresql_schema.hpp"
#include "host/contract.hpp"
#include "host/error_numbers.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/footer_actions.hpp"
#include "hostkit/login_session.hpp"
#include "hostkit/pin_hash.hpp"
#include "hostkit/postgresql_history.hpp"
#include "hostkit/postgresql_users.hpp"
#include "hostkit/sqlite_history_store.hpp"
#include "hostkit/user_store.hpp"
#include "support/fakes.hpp"
#include "support/pg_server.hpp"
#include "support/shell_text.hpp"
#include "support/sqlite_files.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

// Cheap enough for many hashes a test; the panel's own cost is checked once.
const PinHashCost kCheap{1, std::size_t{1} << 20};

TEST(PinPolicy, ANewPinMustKeepThePolicy) {
    struct Case {
        PinPolicy policy;
        std::string pin;
        std::string why;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{4, true}, "1234", ""},
        {{4, true}, "123", "at least 4"},
        {{4, true}, "12a4", "digits only"},
        {{4, false}, "ab-cd", ""},
        {{4, false}, "ab\ncd", "control characters"},
        {{6, true}, "12345", "at least 6"},
        {{1, true}, std::string(65, '1'), "at most 64"},
    };
    for (const Case& c : cases) {
        const auto why = pinPolicyViolation(c.policy, c.pin);
        if (c.why.empty())
            EXPECT_FALSE(why) << c.pin << ": " << why.value_or("");
        else
            EXPECT_NE(why.value_or("").find(c.why), std::string::npos) << c.pin;
    }
}

TEST(PinHash, OnlyTheRightPinVerifiesAndTheHashHoldsNoPin) {
    const std::string a = hashPin("4711", kCheap), b = hashPin("4711", kCheap);
    EXPECT_EQ(a.rfind("$argon2id$", 0), 0u) << a;
    EXPECT_NE(a, b) << "each hash has its own salt";
    EXPECT_EQ(a.find("4711"), std::string::npos);
    EXPECT_TRUE(verifyPin(a, "4711"));
    EXPECT_TRUE(verifyPin(b, "4711"));
    EXPECT_FALSE(verifyPin(a, "4712"));
    EXPECT_FALSE(verifyPin(a, ""));
    EXPECT_FALSE(verifyPin("4711", "4711")) << "a PIN stored in the clear is no hash";
    EXPECT_FALSE(verifyPin("", ""));
    // The panel's cost, as the hash string records it.
    EXPECT_NE(hashPin("4711").find("$m=262144,t=3,p=1$"), std::string::npos);
}

// ---- the two stores ----

struct Store {
    std::string name;
    std::function<std::unique_ptr<UserStore>()> open;
    std::function<std::string()> everything;  // all the store holds, as text
};

std::string listed(UserStore& s) {
    std::string out;
    for (const User& u : s.list())
        out += (out.empty() ? "" : " ") + u.name + ":" + std::to_string(u.level) +
               (u.disabled ? ":off" : "");
    return out;
}

const std::string kEvil = "x'); DROP TABLE PRESET_DEFS; --";

// What every store must do alike; "" when it did.
std::string runCases(UserStore& s) {
    std::string failures;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures += what + "; ";
    };
    expect(s.list().empty() && !s.find("anna"), "a store without its table lists nobody");
    expect(!s.setDisabled("anna", true) && !s.remove("anna") && !s.setPinHash("anna", "h"),
           "changes of nobody change nothing");
    User anna{"anna", 5, false, {}, {}}, bob{"bob", 3, false, {}, {}},
        evil{kEvil, 1, false, {}, {}};
    s.add(bob, hashPin("2468", kCheap));
    s.add(anna, hashPin("13579", kCheap));
    s.add(evil, hashPin("1111", kCheap));
    expect(listed(s) == "anna:5 bob:3 " + kEvil + ":1", "listed by name: " + listed(s));
    try {
        s.add(anna, hashPin("0000", kCheap));
        expect(false, "a taken name is refused");
    } catch (const VbError& e) {
        expect(e.number() == kUserExists && e.description().find("'anna'") != std::string::npos,
               "a taken name says so: " + e.description());
    }
    const auto found = s.find("anna");
    expect(found && verifyPin(found->pinHash, "13579") && found->user.level == 5 &&
               !found->user.created.empty(),
           "the first add stands");
    expect(s.setPinHash("anna", hashPin("97531", kCheap)), "a new PIN is taken");
    expect(
        verifyPin(s.find("anna")->pinHash, "97531") && !verifyPin(s.find("anna")->pinHash, "13579"),
        "the old PIN no longer verifies");
    expect(s.setDisabled("bob", true) && s.find("bob")->user.disabled, "disabled");
    expect(listed(s) == "anna:5 bob:3:off " + kEvil + ":1", "disabled listed: " + listed(s));
    expect(s.setDisabled("bob", false) && !s.find("bob")->user.disabled, "enabled again");
    expect(s.remove(kEvil) && !s.find(kEvil) && listed(s) == "anna:5 bob:3",
           "removed by its name as text");
    expect(!s.remove(kEvil), "removed once");
    return failures;
}

TEST(UserStores, TheFileAndThePlantDatabaseDoTheSameAndHoldNoPin) {
    MIROVANDEL_REQUIRE_PG(server);
    TempDir dir;
    const std::string file = dir / "Mirovandel/Mirovandel.mdb";
    makeDatabase(file, kPresetSchema);
    const std::string schema = "users" + std::to_string(::getpid());
    {
        PgSession s(server->uri(), 10000);
        createPlantSchema(s, schema);
    }
    // The users' table is made by init on the server and by the first add in
    // the file; the cases start without it on both.
    server->exec("DROP TABLE " + schema + ".users");
    const std::vector<Store> stores = {
        {"SQLite", [&] { return openUserStore(file); }, [&] { return readFile(file); }},
        {"PostgreSQL",
         [&] { return std::make_unique<PostgresUserStore>(server->uri(), 5000, schema); },
         [&] {
             return server->scalar("SELECT string_agg(u::text, ' ') FROM " + schema + ".users u");
         }},
    };
    for (const Store& st : stores) {
        SCOPED_TRACE(st.name);
        auto store = st.open();
        EXPECT_EQ(runCases(*store), "");
        const std::string all = st.everything();
        EXPECT_NE(all.find("$argon2id$"), std::string::npos) << "the hashes are there";
        for (const char* pin : {"2468", "13579", "97531", "1111"})
            EXPECT_EQ(all.find(pin), std::string::npos) << pin;
        // A second connection sees what the first stored.
        EXPECT_EQ(listed(*st.open()), "anna:5 bob:3");
    }
}

// The shipped roles: a panel reads the users to check a log-in, and its
// history rows carry the person; it never changes a user.
TEST(UserStores, ThePanelRoleReadsTheUsersAndChangesNone) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = "panelusers" + std::to_string(::getpid());
    {
        PgSession s(server->uri(), 10000);
        createPlantSchema(s, schema);
    }
    server->createRoles(schema);
    server->exec(std::string("ALTER ROLE ") + PgServer::kPanelRole + " PASSWORD 'pw'");
    PostgresUserStore admin(server->uri(), 5000, schema);
    admin.add({"anna", 5, false, {}, {}}, hashPin("13579", kCheap));
    const std::string uri = server->tcpUri(PgServer::kPanelRole, "pw");
    PostgresUserStore panel(uri, 5000, schema);
    ASSERT_TRUE(panel.find("anna"));
    EXPECT_TRUE(verifyPin(panel.find("anna")->pinHash, "13579"));
    for (const auto& change : std::vector<std::function<void()>>{
             [&] {
                 panel.add({"eve", 5, false, {}, {}}, hashPin("1234", kCheap));
             },
             [&] { panel.setPinHash("anna", hashPin("1234", kCheap)); },
             [&] { panel.remove("anna"); }}) {
        try {
            change();
            ADD_FAILURE() << "the panel role changed a user";
        } catch (const VbError& e) {
            EXPECT_NE(e.description().find("permission denied"), std::string::npos)
                << e.description();
        }
    }
    PostgresHistoryStore history(uri, 5000, schema);
    std::vector<HistoryEntry> rows(1);
    rows[0].kind = kKindLogin;
    rows[0].operatorName = "anna";
    history.append(rows);
    EXPECT_EQ(server->scalar("SELECT operator FROM " + schema + ".changes"), "anna");
    EXPECT_EQ(listed(admin), "anna:5");
}

TEST(UserStores, AMissingOrLegacyFileListsNobodyAndRefusesToAdd) {
    TempDir dir;
    auto missing = openUserStore(dir / "none.mdb");
    EXPECT_TRUE(missing->list().empty());
    try {
        missing->add({"anna", 5, false, {}, {}}, hashPin("1234", kCheap));
        ADD_FAILURE() << "added to a file that does not exist";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kUserError);
        EXPECT_NE(e.description().find("does not exist"), std::string::npos) << e.description();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "none.mdb"));
}

TEST(UserNames, ANameIsPlainText) {
    EXPECT_FALSE(userNameViolation("Anna Müller"));
    EXPECT_TRUE(userNameViolation(""));
    EXPECT_TRUE(userNameViolation(" anna"));
    EXPECT_TRUE(userNameViolation("anna\n"));
    EXPECT_TRUE(userNameViolation(std::string(33, 'a')));
}

// ---- the session ----

class LoginSessionTest : public ::testing::Test {
  protected:
    using Clock = std::chrono::steady_clock;
    void SetUp() override {
        makeDatabase(dbFile_, kPresetSchema);
        store_ = openUserStore(dbFile_);
        store_->add({"anna", 5, false, {}, {}}, hashPin("13579", kCheap));
        store_->add({"bob", 3, false, {}, {}}, hashPin("2468", kCheap));
        store_->add({"carl", 4, true, {}, {}}, hashPin("1111", kCheap));
        vars_ = std::make_shared<MemoryVariableServer>(nullptr);
        history_ = std::make_shared<ChangeHistory>(historyFile_);
        recorder_ = std::make_shared<HistoryRecorder>(
            std::make_shared<SqliteHistoryStore>(history_),
            [this](const VbError& e, const std::string&) { reported_ += e.description() + "\n"; },
            nullptr);
    }
    LoginSession& session(LoginOptions o) {
        session_ = std::make_unique<LoginSession>([this]() -> UserStore& { return *store_; }, vars_,
                                                  recorder_, o, [this] { return now_; });
        session_->start();
        return *session_;
    }
    std::optional<std::int16_t> level() const {
        const auto it = vars_->values.find(contract::kPasswordLevel);
        if (it == vars_->values.end()) return std::nullopt;
        return it->second.toInteger();
    }
    // kind outcome operator, oldest first.
    std::string rows() {
        std::string out;
        const auto all = history_->list({});
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            out += it->kind + "/" + it->outcome + "/" + it->operatorName + "\n";
        return out;
    }
    void advance(int seconds) { now_ += std::chrono::seconds(seconds); }

    TempDir dir_;
    std::string dbFile_ = dir_ / "Mirovandel/Mirovandel.mdb";
    std::string historyFile_ = dir_ / "log/history.sqlite";
    std::unique_ptr<UserStore> store_;
    std::shared_ptr<MemoryVariableServer> vars_;
    std::shared_ptr<ChangeHistory> history_;
    std::shared_ptr<HistoryRecorder> recorder_;
    std::unique_ptr<LoginSession> session_;
    Clock::time_point now_{std::chrono::hours(1000)};
    std::string reported_;
};

TEST_F(LoginSessionTest, ALogInWritesTheUsersLevelAndEveryAttemptIsInTheHistoryWithoutThePin) {
    LoginSession& s = session({300, 1, 5, 300});
    EXPECT_EQ(level(), 1) << "nobody is logged in at the start";
    EXPECT_EQ(s.login("anna", "00000").outcome, LoginOutcome::WrongPin);
    EXPECT_EQ(s.login("nobody", "13579").outcome, LoginOutcome::UnknownUser);
    EXPECT_EQ(s.login("carl", "1111").outcome, LoginOutcome::Disabled);
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(s.login("anna", "13579").outcome, LoginOutcome::LoggedIn);
    EXPECT_EQ(level(), 5);
    ASSERT_TRUE(s.current());
    EXPECT_EQ(s.current()->name, "anna");
    // Another user takes over: the first is logged out.
    EXPECT_EQ(s.login("bob", "2468").outcome, LoginOutcome::LoggedIn);
    EXPECT_EQ(level(), 3);
    EXPECT_TRUE(s.logout());
    EXPECT_FALSE(s.logout()) << "nobody is logged in any more";
    EXPECT_EQ(level(), 1);
    EXPECT_FALSE(s.current());
    EXPECT_EQ(rows(),
              "log-in/wrong PIN/\n"
              "log-in/unknown user/\n"
              "log-in/disabled/\n"
              "log-in/logged in/anna\n"
              "log-out/logged out/anna\n"
              "log-in/logged in/bob\n"
              "log-out/logged out/bob\n");
    EXPECT_EQ(reported_, "");
    const std::string file = readFile(historyFile_);
    for (const char* pin : {"00000", "13579", "2468", "1111"})
        EXPECT_EQ(file.find(pin), std::string::npos) << pin;
}

TEST_F(LoginSessionTest, WrongPinsLockThatUserForAWhileAndNoPinIsCheckedMeanwhile) {
    LoginSession& s = session({300, 0, 3, 120});
    EXPECT_EQ(s.login("anna", "1").attemptsLeft, 2);
    EXPECT_EQ(s.login("anna", "2").attemptsLeft, 1);
    const LoginResult third = s.login("anna", "3");
    EXPECT_EQ(third.outcome, LoginOutcome::Locked);
    EXPECT_EQ(third.lockedForS, 120);
    advance(100);
    const LoginResult during = s.login("anna", "13579");
    EXPECT_EQ(during.outcome, LoginOutcome::Locked) << "the right PIN is not even checked";
    EXPECT_EQ(during.lockedForS, 20);
    EXPECT_EQ(level(), 0);
    // Another user is not locked.
    EXPECT_EQ(s.login("bob", "2468").outcome, LoginOutcome::LoggedIn);
    advance(20);
    EXPECT_EQ(s.login("anna", "13579").outcome, LoginOutcome::LoggedIn);
    EXPECT_EQ(level(), 5);
    // The lock is over, and so is its count: one wrong PIN is one again.
    EXPECT_EQ(s.login("anna", "9").attemptsLeft, 2);
    EXPECT_NE(rows().find("log-in/wrong PIN, locked/\nlog-in/locked/\n"), std::string::npos)
        << rows();
}

TEST_F(LoginSessionTest, WithoutATouchTheUserIsLoggedOutAfterItsTime) {
    LoginSession& s = session({60, 2, 5, 300});
    ASSERT_EQ(s.login("anna", "13579").outcome, LoginOutcome::LoggedIn);
    advance(59);
    EXPECT_FALSE(s.tick());
    s.touch();
    advance(59);
    EXPECT_FALSE(s.tick()) << "the touch started the time again";
    EXPECT_EQ(level(), 5);
    advance(1);
    EXPECT_TRUE(s.tick());
    EXPECT_EQ(level(), 2);
    EXPECT_FALSE(s.current());
    EXPECT_FALSE(s.tick());
    EXPECT_NE(rows().find("log-out/automatic log-out/anna\n"), std::string::npos) << rows();
}

TEST_F(LoginSessionTest, ALevelThatCannotBeWrittenLogsNobodyInAndIsTriedAgain) {
    LoginSession& s = session({60, 2, 5, 300});
    vars_->refusedWrites.insert(contract::kPasswordLevel);
    const LoginResult r = s.login("anna", "13579");
    EXPECT_EQ(r.outcome, LoginOutcome::Failed);
    EXPECT_NE(r.error.find("password level"), std::string::npos) << r.error;
    EXPECT_FALSE(s.current());
    EXPECT_EQ(level(), 2);
    // Logged in, then the write of the log-out fails: tried at every tick.
    vars_->refusedWrites.clear();
    ASSERT_EQ(s.login("anna", "13579").outcome, LoginOutcome::LoggedIn);
    vars_->refusedWrites.insert(contract::kPasswordLevel);
    EXPECT_TRUE(s.logout());
    EXPECT_EQ(level(), 5) << "the write failed";
    EXPECT_NE(reported_.find("password level cannot be set"), std::string::npos) << reported_;
    s.tick();
    EXPECT_EQ(level(), 5);
    vars_->refusedWrites.clear();
    s.tick();
    EXPECT_EQ(level(), 2);
}

// ---- the history's operator column ----

TEST(HistoryOperator, AFileWithoutTheColumnKeepsWorkingAndGetsIt) {
    TempDir dir;
    const std::string file = dir / "log/history.sqlite";
    std::filesystem::create_directories(dir / "log");
    // The table as files were made before the column.
    makeDatabase(file,
                 "CREATE TABLE changes (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, "
                 "action INTEGER NOT NULL, host TEXT, os_user TEXT, program TEXT, machine INTEGER, "
                 "designation TEXT, password_level INTEGER, kind TEXT NOT NULL, variable TEXT, "
                 "outcome TEXT, detail TEXT, old_value INTEGER, new_value INTEGER, read_back "
                 "INTEGER, lines_on TEXT, lines_off TEXT, machine_type TEXT, bit INTEGER, old_min "
                 "REAL, new_min REAL, old_max REAL, new_max REAL, old_pass INTEGER, new_pass "
                 "INTEGER);"
                 "INSERT INTO changes (time, action, os_user, kind) VALUES "
                 "('2026-01-01T00:00:00.000Z', 1, 'plant', 'word');");
    const auto old = readHistory(file, {});
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].osUser, "plant");
    EXPECT_EQ(old[0].operatorName, "");
    {
        ChangeHistory h(file);
        std::vector<HistoryEntry> rows(1);
        rows[0].kind = kKindLogin;
        rows[0].operatorName = "anna";
        h.append(rows);
        const auto all = h.list({});
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].operatorName, "anna");
        EXPECT_EQ(all[0].action, 2);
        EXPECT_EQ(all[1].osUser, "plant");
    }
    EXPECT_EQ(readHistory(file, {}).front().operatorName, "anna");
}

TEST(HistoryOperator, AServerTableWithoutTheColumnKeepsWorkingUntilInitAddsIt) {
    MIROVANDEL_REQUIRE_PG(server);
    const std::string schema = "oper" + std::to_string(::getpid());
    PgSession s(server->uri(), 10000);
    createPlantSchema(s, schema);
    server->exec("ALTER TABLE " + schema + ".changes DROP COLUMN operator");
    const auto append = [&](const std::string& who) {
        PostgresHistoryStore store(server->uri(), 5000, schema);
        std::vector<HistoryEntry> rows(1);
        rows[0].kind = kKindLogin;
        rows[0].operatorName = who;
        store.append(rows);
        return store.list({}).front().operatorName;
    };
    EXPECT_EQ(append("anna"), "") << "written without the column";
    createPlantSchema(s, schema);
    EXPECT_EQ(append("bob"), "bob");
    EXPECT_EQ(server->scalar("SELECT count(*) FROM " + schema + ".changes"), "2");
}

// ---- the footer keys the host acts on ----

TEST(FooterActions, TheHostHasTheKeysTheControlLeavesAndShowsOnlyThoseItCanRun) {
    HostSettings s;
    s.footerKeys[3] = HostAction::Login;
    s.footerKeys[9] = HostAction::Machine;  // not built yet: held back
    s.footerKeys[10] = HostAction::Sets;
    s.footerKeys[11] = HostAction::Exit;
    ControlSnapshot idle, pending;
    pending.werteGeaendert = pending.bestaetigungOffen = true;
    // key: allowed idle, allowed pending, action idle
    const std::vector<std::tuple<int, bool, bool, HostAction>> cases = {
        {1, false, false, HostAction::None}, {3, true, true, HostAction::Login},
        {4, true, true, HostAction::None},   {5, true, true, HostAction::None},
        {6, true, true, HostAction::None},   {7, false, false, HostAction::None},
        {9, false, false, HostAction::None}, {10, true, true, HostAction::Sets},
        {11, true, true, HostAction::Exit},
    };
    for (const auto& [key, idleAllowed, pendingAllowed, action] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(hostAllowsKey(s, key, idle), idleAllowed);
        EXPECT_EQ(hostAllowsKey(s, key, pending), pendingAllowed);
        EXPECT_EQ(hostActionFor(s, key, idle), action);
    }
    // While a change waits, 10 and 11 are OK and discard: the control's.
    EXPECT_EQ(hostActionFor(s, 10, pending), HostAction::None);
    EXPECT_EQ(hostActionFor(s, 11, pending), HostAction::None);
    // A key bound to nothing the control leaves is held back even pending.
    s.footerKeys[11] = HostAction::None;
    EXPECT_FALSE(hostAllowsKey(s, 11, idle));
    EXPECT_TRUE(hostAllowsKey(s, 11, pending));
}

}  // namespace
}  // namespace mirovandel::testing
