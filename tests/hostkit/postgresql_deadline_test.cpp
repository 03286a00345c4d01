// The plant database's deadline against servers that never answer: a
// listener that accepts and stays silent, and a real server frozen with
// SIGSTOP (always resumed). A page change, a limit save, a commit, a set
// operation, the history and the tools each give up at db_busy_timeout_ms
// plus a margin, say so, and work again once the server answers.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "adapters/postgresql_database.hpp"
#include "adapters/postgresql_schema.hpp"
#include "hostkit/postgresql_history.hpp"
#include "hostkit/postgresql_sets.hpp"
#include "support/pg_server.hpp"
#include "support/preset_set_fixture.hpp"
#include "support/shell_text.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr int kDeadlineMs = 500;
// Scheduling, a sanitizer build, a process start: never the server's wait.
constexpr auto kMargin = 1500ms;
constexpr const char* kQuery = "SELECT PRESET_DEFS.* FROM PRESET_DEFS";
constexpr const char* kLate = "no answer within 500 ms (db_busy_timeout_ms)";

// A TCP listener on loopback that accepts every connection and never says a
// word; each connection is held for `hold` at most, so that a client that
// would wait for its end waits that long and not for ever.
class SilentListener {
  public:
    explicit SilentListener(std::chrono::milliseconds hold = 6000ms) : hold_(hold) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("no silent listener");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }
    std::string uri() const {
        return "postgresql://nobody@127.0.0.1:" + std::to_string(port_) + "/plant";
    }

  private:
    void serve() {
        struct Held {
            int fd;
            std::chrono::steady_clock::time_point until;
        };
        std::vector<Held> held;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    held.push_back({c, std::chrono::steady_clock::now() + hold_});
                    ++accepted_;
                }
            }
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(held, [&](const Held& h) {
                if (h.until > now) return false;
                ::close(h.fd);
                return true;
            });
        }
        for (const Held& h : held) ::close(h.fd);
    }
    std::chrono::milliseconds hold_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

struct Timed {
    std::chrono::milliseconds took;
    std::int32_t number = 0;  // 0: no VbError
    std::string said;
};

Timed timed(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    Timed t;
    try {
        f();
    } catch (const VbError& e) {
        t.number = e.number();
        t.said = e.description();
    }
    t.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return t;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A tool's exit status and what it printed, the whole run timed.
struct ToolRun {
    int status = -1;
    std::string out;
    std::chrono::milliseconds took;
};

ToolRun runTool(const TempDir& dir, const std::string& program, const std::string& args) {
    const std::string out = dir / "tool.out";
    const auto start = std::chrono::steady_clock::now();
    // `timeout` only keeps a hanging tool from hanging the test program.
    const int raw = std::system(
        ("timeout 30 " + shellQuote(program) + " " + args + " >" + shellQuote(out) + " 2>&1")
            .c_str());
    ToolRun r;
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = fileText(out);
    return r;
}

void readPage(PostgresEngine& engine) {
    auto db = engine.OpenDatabase("Mirovandel.mdb");
    auto rs = db->OpenRecordset(kQuery);
    while (!rs->IsEOF()) rs->MoveNext();
}

TEST(PostgresDeadline, AListenerThatNeverAnswersIsGivenUpAtTheDeadline) {
    SilentListener silent;
    TempDir dir;
    PostgresEngine engine(silent.uri(), kDeadlineMs);
    PostgresSetStore sets(silent.uri(), kDeadlineMs);
    PostgresHistoryStore history(silent.uri(), kDeadlineMs, kDefaultPresetSchema);
    const struct {
        const char* what;
        std::function<void()> f;
        std::int32_t number;
    } cases[] = {
        {"a page change", [&] { readPage(engine); }, kPgTimeout},
        {"a save", [&] { engine.OpenDatabase("Mirovandel.mdb")->BeginTrans(); }, kPgTimeout},
        {"the sets' list", [&] { sets.list("A1"); }, kPgTimeout},
        {"a set saved", [&] { sets.save(makeSet("A1", "PE 80", 1, ""), false); }, kPgTimeout},
        {"the history", [&] { history.list({}); }, kHistoryError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Timed t = timed(c.f);
        EXPECT_LT(t.took, std::chrono::milliseconds(kDeadlineMs) + kMargin);
        EXPECT_EQ(t.number, c.number) << t.said;
        EXPECT_THAT(t.said, HasSubstr(kLate));
        EXPECT_THAT(t.said, HasSubstr("host '127.0.0.1' port " + std::to_string(silent.port())));
    }
    for (const auto& tool :
         {std::make_pair(std::string(MIROVANDEL_PRESETS_TOOL), std::string("export --database")),
          std::make_pair(std::string(MIROVANDEL_HISTORY_TOOL), std::string("--database"))}) {
        SCOPED_TRACE(tool.second);
        const ToolRun r = runTool(dir, tool.first,
                                  tool.second + " " + shellQuote(silent.uri()) + " --timeout-ms " +
                                      std::to_string(kDeadlineMs));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_LT(r.took, std::chrono::milliseconds(kDeadlineMs) + kMargin) << r.out;
        EXPECT_THAT(r.out, HasSubstr(kLate));
    }
    EXPECT_GE(silent.accepted(), 7);
}

// A server of its own: freezing the shared one would stall the other tests.
class FrozenServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PgServer::missing().empty()) GTEST_SKIP() << PgServer::missing();
        server = std::make_unique<PgServer>();
        PgSession s(server->uri(), 10000);
        createPlantSchema(s, kDefaultPresetSchema);
        server->exec(
            "INSERT INTO mirovandel.preset_defs (machine_type, var_name, offset_or_bitno, abs_min, "
            "abs_max, \"Min\", \"Max\", \"Pass\") SELECT 'A1', 'v1', g, 0, 100, 10, 90, 1 FROM "
            "generate_series(0, 15) g");
    }
    std::string limits() {
        return server->scalar(
            "SELECT string_agg(\"Min\"::text, ',' ORDER BY id) FROM mirovandel.preset_defs");
    }
    std::unique_ptr<PgServer> server;
    TempDir dir;
};

TEST_F(FrozenServer, APageChangeASaveAndTheSetsReturnAtTheDeadlineAndWorkAgainAfter) {
    PostgresEngine engine(server->uri(), kDeadlineMs);
    PostgresSetStore sets(server->uri(), kDeadlineMs);
    // Connected and warm before the freeze, as a panel in use is.
    readPage(engine);
    sets.save(makeSet("A1", "before", 1, ""), false);
    auto db = engine.OpenDatabase("Mirovandel.mdb");
    auto rs = db->OpenRecordset(kQuery);
    const BookmarkData first = rs->GetBookmark();
    const std::string before = limits();
    {
        FrozenPgServer frozen(*server);
        const struct {
            const char* what;
            std::function<void()> f;
            std::vector<std::int32_t> numbers;  // what it may fail with
        } cases[] = {
            {"a page change", [&] { readPage(engine); }, {kPgTimeout}},
            {"a limit save",
             [&] {
                 db->BeginTrans();
                 rs->MoveTo(first);
                 rs->Edit();
                 rs->SetField("Min", Variant(3.0));
                 rs->Update();
                 db->CommitTrans();
             },
             {kPgTimeout, kPgLost}},
            {"the sets' list", [&] { sets.list("A1"); }, {kPgTimeout}},
            {"a set saved",
             [&] { sets.save(makeSet("A1", "during", 2, ""), false); },
             {kPgTimeout}},
            // A new connection meets a postmaster that takes it and never answers.
            {"a page change of another panel",
             [&] {
                 PostgresEngine other(server->uri(), kDeadlineMs);
                 readPage(other);
             },
             {kPgTimeout}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const Timed t = timed(c.f);
            EXPECT_LT(t.took, std::chrono::milliseconds(kDeadlineMs) + kMargin);
            EXPECT_THAT(c.numbers, ::testing::Contains(t.number)) << t.said;
            EXPECT_THAT(t.said, HasSubstr(kLate));
        }
        db->Rollback();
        for (const auto& tool :
             {std::make_pair(std::string(MIROVANDEL_PRESETS_TOOL),
                             std::string("export --database")),
              std::make_pair(std::string(MIROVANDEL_PRESETS_TOOL),
                             std::string("sets list --database")),
              std::make_pair(std::string(MIROVANDEL_HISTORY_TOOL), std::string("--database"))}) {
            SCOPED_TRACE(tool.second);
            const ToolRun r = runTool(dir, tool.first,
                                      tool.second + " " + shellQuote(server->uri()) +
                                          " --timeout-ms " + std::to_string(kDeadlineMs));
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_LT(r.took, std::chrono::milliseconds(kDeadlineMs) + kMargin) << r.out;
            EXPECT_THAT(r.out, HasSubstr(kLate));
        }
    }
    // Resumed: nothing of the save was written, and everything works again.
    EXPECT_EQ(limits(), before);
    readPage(engine);
    db->BeginTrans();
    rs->MoveTo(first);
    rs->Edit();
    rs->SetField("Min", Variant(4.0));
    rs->Update();
    db->CommitTrans();
    EXPECT_EQ(limits().substr(0, 2), "4,");
    sets.save(makeSet("A1", "after", 3, ""), false);
    EXPECT_EQ(sets.list("A1").size(), 2u);
}

TEST_F(FrozenServer, ACommitTheServerNeverAnswersIsNotKnownAndToldAtTheDeadline) {
    PgSession s(server->uri(), kDeadlineMs);
    const std::string id = server->scalar("SELECT min(id) FROM mirovandel.preset_defs");
    s.begin();
    const PgParam params[] = {std::string("5"), id};
    s.run("UPDATE mirovandel.preset_defs SET \"Min\" = $1 WHERE id = $2", params);
    {
        FrozenPgServer frozen(*server);
        const Timed t = timed([&] { s.commit(); });
        EXPECT_LT(t.took, std::chrono::milliseconds(kDeadlineMs) + kMargin);
        EXPECT_EQ(t.number, kPgCommitUnknown) << t.said;
        EXPECT_THAT(t.said, HasSubstr(kLate));
        EXPECT_THAT(t.said, HasSubstr("is not known"));
        s.rollback();
    }
    // Why it is not known: the COMMIT was in the server's socket when the
    // connection was closed, and the resumed server carries it out.
    std::string held;
    for (int i = 0; i < 100 && (held = limits()).rfind("5,", 0) != 0; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(held.substr(0, 2), "5,");
    EXPECT_EQ(s.run("SELECT 1", {}).rows(), 1);
}

// Synchronous replication with its standby gone: every commit waits for a
// standby that never confirms (synchronous_standby_names names one that is
// not there), as on a plant whose standby failed.
class SyncStandbyGone : public FrozenServer {
  protected:
    void SetUp() override {
        FrozenServer::SetUp();
        if (IsSkipped()) return;
        server->exec("ALTER SYSTEM SET synchronous_standby_names = 'standby_gone'");
        server->exec("SELECT pg_reload_conf()");
        // The reload is the postmaster's: a new session sees it once done.
        for (int i = 0;
             i < 100 && server->scalar("SHOW synchronous_standby_names") != "standby_gone"; ++i)
            std::this_thread::sleep_for(20ms);
        id = server->scalar("SELECT min(id) FROM mirovandel.preset_defs");
    }
    std::string first() {
        return server->scalar("SELECT \"Min\" FROM mirovandel.preset_defs WHERE id = " + id);
    }
    // A save of 7 into the first row, the commit timed.
    Timed save(PgSession& s) {
        s.begin();
        const PgParam params[] = {std::string("7"), id};
        s.run("UPDATE mirovandel.preset_defs SET \"Min\" = $1 WHERE id = $2", params);
        const Timed t = timed([&] { s.commit(); });
        s.rollback();
        return t;
    }
    std::string id;
};

TEST_F(SyncStandbyGone, ACommitWaitsForTheStandbyUpToItsOwnSettingAndIsThenNotKnown) {
    // The statement deadline is far shorter than the commit's wait.
    PgSession s(server->uri(), 300, 1500);
    const Timed t = save(s);
    EXPECT_EQ(t.number, kPgCommitUnknown) << t.said;
    EXPECT_THAT(t.said, HasSubstr("no answer within 1500 ms (db_replication_wait_ms)"));
    EXPECT_THAT(t.said, HasSubstr("is not known"));
    // Not ended by statement_timeout at 300 ms, which commits locally behind
    // the operator's back.
    EXPECT_GE(t.took, 1400ms);
    EXPECT_LT(t.took, 1500ms + kMargin);
    // Nobody sees the save while the standby has not confirmed it.
    EXPECT_EQ(first(), "10");
    // Once the plant drops the standby's guarantee the server lets it go,
    // which is why the host could not know.
    server->exec("ALTER SYSTEM RESET synchronous_standby_names");
    server->exec("SELECT pg_reload_conf()");
    std::string held;
    for (int i = 0; i < 100 && (held = first()) != "7"; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(held, "7");
    // The session goes on.
    EXPECT_EQ(s.run("SELECT 1", {}).rows(), 1);
}

TEST_F(SyncStandbyGone, ALimitSaveAndASetSaveTakeTheSameWait) {
    // Reads never wait for the standby: only the commits below do.
    PostgresEngine engine(server->uri(), 300, kDefaultPresetSchema, 1500);
    PostgresSetStore sets(server->uri(), 300, kDefaultPresetSchema, 1500);
    auto db = engine.OpenDatabase("Mirovandel.mdb");
    auto rs = db->OpenRecordset(kQuery);
    const BookmarkData row = rs->GetBookmark();
    sets.list("A1");  // connected, the table seen
    const struct {
        const char* what;
        std::function<void()> f;
    } cases[] = {
        {"a limit save",
         [&] {
             db->BeginTrans();
             rs->MoveTo(row);
             rs->Edit();
             rs->SetField("Min", Variant(6.0));
             rs->Update();
             db->CommitTrans();
         }},
        {"a set saved", [&] { sets.save(makeSet("A1", "waits", 1, ""), false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Timed t = timed(c.f);
        EXPECT_EQ(t.number, kPgCommitUnknown) << t.said;
        EXPECT_THAT(t.said, HasSubstr("(db_replication_wait_ms)"));
        EXPECT_GE(t.took, 1400ms);
        EXPECT_LT(t.took, 1500ms + kMargin);
    }
    db->Rollback();
    EXPECT_EQ(first(), "10");
    EXPECT_EQ(server->scalar("SELECT count(*) FROM mirovandel.preset_sets"), "0");
}

TEST_F(SyncStandbyGone, AWaitCancelledOnTheServerIsNotTakenForASave) {
    PgSession s(server->uri(), 300, 10000);
    const std::string pid = s.run("SELECT pg_backend_pid()", {}).text(0, 0);
    // An administrator (or a tool) cancels the waiting commit: the server
    // answers COMMIT with only a warning.
    std::thread cancel([&] {
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(25ms);
            if (server->scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid +
                               " AND wait_event = 'SyncRep'") == "1") {
                server->exec("SELECT pg_cancel_backend(" + pid + ")");
                return;
            }
        }
    });
    const Timed t = save(s);
    cancel.join();
    EXPECT_EQ(t.number, kPgCommitUnknown) << t.said;
    EXPECT_THAT(t.said, HasSubstr("stopped waiting for its synchronous standby"));
    EXPECT_LT(t.took, 5000ms);
}

}  // namespace
}  // namespace mirovandel::testing
