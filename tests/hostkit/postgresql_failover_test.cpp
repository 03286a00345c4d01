// The plant database across a failover, on a real primary and its streaming
// standby (pg_basebackup, own sockets and ports, every wait bounded): the
// line's record of its cluster and timeline keeps saves off an old primary
// started again, a save the promoted standby never received is told, and a
// synchronous standby that is gone holds the save back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "adapters/postgresql_database.hpp"
#include "adapters/postgresql_schema.hpp"
#include "hostkit/postgresql_history.hpp"
#include "hostkit/postgresql_sets.hpp"
#include "hostkit/recording_database_engine.hpp"
#include "support/pg_server.hpp"
#include "support/preset_set_fixture.hpp"
#include "support/shell_text.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kQuery = "SELECT PRESET_DEFS.* FROM PRESET_DEFS";
constexpr int kTimeoutMs = 3000;

// Polls until f() is true, at most `most`.
bool eventually(const std::function<bool()>& f, std::chrono::milliseconds most = 15s) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A process stopped for a scope, and resumed however the scope ends.
class Stopped {
  public:
    explicit Stopped(pid_t pid) : pid_(pid) {
        if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) throw std::runtime_error("cannot SIGSTOP");
    }
    ~Stopped() { ::kill(pid_, SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

  private:
    pid_t pid_;
};

class Failover : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PgServer::missing().empty()) GTEST_SKIP() << PgServer::missing();
        primary = std::make_unique<PgServer>();
        PgSession s(primary->uri(), 10000);
        createPlantSchema(s, kDefaultPresetSchema);
        primary->exec(
            "INSERT INTO mirovandel.preset_defs (machine_type, var_name, offset_or_bitno, abs_min, "
            "abs_max, \"Min\", \"Max\", \"Pass\") SELECT 'A1', 'Heizung', g, 0, 100, 10, 90, 1 "
            "FROM generate_series(0, 3) g");
        standby = PgServer::standbyOf(*primary);
        ASSERT_TRUE(eventually([&] { return minOn(*standby, 2) == "10"; }));
    }

    // Both hosts, the primary first, as a plant's settings name them.
    std::string uri(bool standbyFirst = false) const {
        const PgServer& a = standbyFirst ? *standby : *primary;
        const PgServer& b = standbyFirst ? *primary : *standby;
        return "postgresql:///plant?host=" + a.socketDir() + "," + b.socketDir() +
               "&port=" + std::to_string(a.port()) + "," + std::to_string(b.port()) +
               "&user=" + PgServer::kSuperuser + "&target_session_attrs=read-write";
    }
    std::shared_ptr<PgClusterRecord> record() const {
        return std::make_shared<PgClusterRecord>(dir / "log/plant-database.json");
    }
    std::unique_ptr<PostgresEngine> engine(bool standbyFirst = false) const {
        auto e = std::make_unique<PostgresEngine>(uri(standbyFirst), kTimeoutMs);
        e->guard(record());
        return e;
    }
    static std::string minOn(const PgServer& s, int bit) {
        return s.scalar("SELECT \"Min\" FROM mirovandel.preset_defs WHERE offset_or_bitno = " +
                        std::to_string(bit));
    }

    // A limit save as the control makes one: Min of the row of bit to value.
    // 0 when saved, else the error's number; said holds its description.
    static std::int32_t save(DatabaseEngine& engine, int bit, double value,
                             std::string* said = nullptr) {
        try {
            auto db = engine.OpenDatabase("Mirovandel\\Mirovandel.mdb");
            auto rs = db->OpenRecordset(kQuery);
            while (!rs->IsEOF() && rs->Field("offset_or_bitno").toLong() != bit) rs->MoveNext();
            const BookmarkData b = rs->GetBookmark();
            db->BeginTrans();
            try {
                rs->MoveTo(b);
                rs->Edit();
                rs->SetField("Min", Variant(value));
                rs->Update();
                db->CommitTrans();
            } catch (...) {
                db->Rollback();
                throw;
            }
            return 0;
        } catch (const VbError& e) {
            if (said != nullptr) *said = e.description();
            return e.number();
        }
    }

    std::unique_ptr<PgServer> primary, standby;
    TempDir dir;
};

TEST_F(Failover, AnOldPrimaryStartedAgainTakesNoSaveAndIsNamed) {
    auto host = engine();
    ASSERT_EQ(save(*host, 0, 20), 0);
    ASSERT_TRUE(eventually([&] { return minOn(*standby, 0) == "20"; }));

    primary->kill();
    standby->promote();
    // The panel's next save reconnects and lands on the promoted standby.
    ASSERT_EQ(save(*host, 0, 30), 0);
    EXPECT_EQ(minOn(*standby, 0), "30");

    // The old primary comes back as a primary (a restarted machine, a wrong
    // service unit): first in the URI, and libpq takes it.
    primary->start();
    ASSERT_EQ(minOn(*primary, 0), "20");
    // A host started again knows the timeline from the line's record: the
    // old primary is passed over for the URI's next host.
    auto restarted = engine();
    ASSERT_EQ(save(*restarted, 0, 40), 0);
    EXPECT_EQ(minOn(*standby, 0), "40");
    EXPECT_EQ(minOn(*primary, 0), "20");

    // With the current primary gone, nothing is left to write to: refused,
    // naming the server met, and nothing lands on the old one.
    standby->stop();
    std::string said;
    EXPECT_EQ(save(*restarted, 0, 50, &said), kPgStaleServer);
    EXPECT_THAT(said, HasSubstr("host '" + primary->socketDir() + "' port " +
                                std::to_string(primary->port())));
    EXPECT_THAT(said, HasSubstr("timeline 1"));
    EXPECT_EQ(save(*host, 1, 51), kPgStaleServer);
    EXPECT_EQ(minOn(*primary, 0), "20");
    EXPECT_EQ(minOn(*primary, 1), "10");
    // The panel's other connections are refused there as well.
    const std::string historyRows = primary->scalar("SELECT count(*) FROM mirovandel.changes");
    PostgresHistoryStore history(uri(), kTimeoutMs);
    history.guard(record());
    std::vector<HistoryEntry> entry(1);
    entry[0].kind = kKindWord;
    EXPECT_THROW(history.append(entry), VbError);
    EXPECT_EQ(primary->scalar("SELECT count(*) FROM mirovandel.changes"), historyRows);
    PostgresSetStore sets(uri(), kTimeoutMs);
    sets.guard(record());
    EXPECT_THROW(sets.save(makeSet("A1", "after the failover", 1, ""), false), VbError);
    EXPECT_EQ(primary->scalar("SELECT count(*) FROM mirovandel.preset_sets"), "0");

    // The promoted server back: the line saves there again.
    standby->start();
    EXPECT_EQ(save(*restarted, 0, 60), 0);
    EXPECT_EQ(minOn(*standby, 0), "60");
    EXPECT_EQ(minOn(*primary, 0), "20");
}

TEST_F(Failover, AnotherClusterOrAnUnreadableRecordTakesNoSaveUntilAnEngineerAcceptsIt) {
    const std::string path = dir / "log/plant-database.json";
    const struct {
        const char* what;
        const char* record;
        std::int32_t refused;
        const char* said;
    } cases[] = {
        {"a restored or moved database", R"({"cluster":"1234","timeline":7})", kPgOtherCluster,
         "another database cluster"},
        {"a record cut short", R"({"cluster":"12)", kServiceError, "accept-cluster"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("log/plant-database.json", c.record);
        auto host = engine();
        // Refused again at the next try: the connection it made is not kept.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string said;
            EXPECT_EQ(save(*host, 0, 21, &said), c.refused);
            EXPECT_THAT(said, HasSubstr(c.said));
        }
        EXPECT_EQ(minOn(*primary, 0), "10");

        // The engineer's command, on the line's settings.
        dir.write("mirovandel-host.conf", "preset_database = " + uri() + "\n");
        const std::string out = dir / "accept.out";
        ASSERT_EQ(std::system((std::string(MIROVANDEL_PRESETS_TOOL) + " accept-cluster " +
                               shellQuote(dir.path()) + " > " + shellQuote(out) + " 2>&1")
                                  .c_str()),
                  0)
            << readFile(out);
        EXPECT_THAT(readFile(out), HasSubstr("timeline 1"));
        EXPECT_EQ(record()->read().system,
                  primary->scalar("SELECT system_identifier FROM pg_control_system()"));
        EXPECT_EQ(save(*host, 0, 22), 0);
        EXPECT_EQ(minOn(*primary, 0), "22");
        primary->exec("UPDATE mirovandel.preset_defs SET \"Min\" = 10");
    }
    // A standby is no cluster to accept.
    EXPECT_THROW(acceptPlantCluster(standby->uri(), kTimeoutMs, path), VbError);
}

// The operator's side: the page's engine inside the history layer, with
// the notices the host shows.
class FailoverOnThePage : public Failover {
  protected:
    void SetUp() override {
        Failover::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto history = std::make_shared<PostgresHistoryStore>(uri(), kTimeoutMs);
        history->guard(record());
        notices = std::make_shared<HostNotices>();
        recorder = std::make_shared<HistoryRecorder>(
            history, [this](const VbError& e, const std::string&) { log += e.description(); },
            notices);
        page =
            std::make_unique<RecordingDatabaseEngine>(makePostgresJoinedEngine(engine()), recorder);
    }
    std::vector<std::string> shown(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& n : notices->shown())
            if (n.key == key) out.push_back(notices->message(n));
        return out;
    }
    std::shared_ptr<HostNotices> notices;
    std::shared_ptr<HistoryRecorder> recorder;
    std::unique_ptr<RecordingDatabaseEngine> page;
    std::string log;
};

TEST_F(FailoverOnThePage, ASaveTheLaggingStandbyNeverReceivedIsToldAfterThePromotion) {
    // Asynchronous replication: the standby has the first saves...
    ASSERT_EQ(save(*page, 0, 20), 0);
    ASSERT_EQ(save(*page, 0, 25), 0);
    ASSERT_TRUE(eventually([&] { return minOn(*standby, 0) == "25"; }));
    {
        // ...but not the second: the primary's WAL sender hangs.
        Stopped sender(primary->walSender());
        ASSERT_EQ(save(*page, 1, 35), 0);
        ASSERT_EQ(minOn(*primary, 1), "35");
        primary->kill();
    }
    standby->promote();
    ASSERT_EQ(minOn(*standby, 1), "10");

    // The page's next read lands on the promoted server and looks.
    EXPECT_EQ(save(*page, 2, 44), 0);
    const auto lost = shown("Notice.SaveLost");
    ASSERT_EQ(lost.size(), 1u) << log;
    EXPECT_THAT(lost[0], HasSubstr("bit 1 of Heizung (machine type A1), Min = 35"));
    EXPECT_THAT(lost[0], HasSubstr(standby->socketDir()));
    // The history on the promoted server says so too.
    EXPECT_EQ(standby->scalar("SELECT count(*) FROM mirovandel.changes WHERE outcome = 'lost in "
                              "failover' AND bit = 1 AND new_min = 35"),
              "1");
    EXPECT_EQ(standby->scalar("SELECT count(*) FROM mirovandel.changes WHERE bit = 0"), "2");

    // Told once: the save made on the new timeline is not looked for again.
    EXPECT_EQ(save(*page, 2, 45), 0);
    EXPECT_EQ(shown("Notice.SaveLost").size(), 1u);
    // Kept for the next failover, the latest value of a column only.
    const auto kept = record()->read().saves;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].timeline, 2u);
    EXPECT_EQ(kept[0].values,
              (std::vector<std::pair<std::string, std::optional<std::string>>>{{"Min", "45"}}));
}

TEST_F(FailoverOnThePage, SavesWhileThePrimaryIsKilledAndTheStandbyPromotedAreKeptOrTold) {
    std::atomic<bool> stop{false}, promoted{false};
    std::atomic<int> savedAfterPromotion{0};
    std::vector<int> saved;  // the values reported saved, in order
    std::thread saver([&] {
        // Bounded: a few hundred saves at most, whatever the servers do.
        for (int v = 100; !stop && v < 600; ++v) {
            const bool after = promoted;
            if (save(*page, 3, v) == 0) {
                saved.push_back(v);
                if (after) ++savedAfterPromotion;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    primary->kill();
    standby->promote();
    promoted = true;
    const bool recovered = eventually([&] { return savedAfterPromotion >= 3; });
    stop = true;
    saver.join();
    ASSERT_TRUE(recovered) << log;
    ASSERT_FALSE(saved.empty());

    // The promoted server holds the last save reported, and its history
    // agrees with its definitions.
    EXPECT_EQ(minOn(*standby, 3), std::to_string(saved.back()));
    EXPECT_EQ(standby->scalar("SELECT new_min FROM mirovandel.changes WHERE bit = 3 AND outcome = "
                              "'saved' ORDER BY id DESC LIMIT 1"),
              std::to_string(saved.back()));
    // A save reported saved that the promoted server lacks is told (the
    // latest of the row's), and nothing else is.
    int missing = 0;
    for (const int v : saved)
        if (standby->scalar("SELECT count(*) FROM mirovandel.changes WHERE bit = 3 AND outcome = "
                            "'saved' AND new_min = " +
                            std::to_string(v)) == "0")
            ++missing;
    EXPECT_EQ(shown("Notice.SaveLost").size(), missing > 0 ? 1u : 0u)
        << missing << " save(s) missing; " << log;
}

TEST_F(Failover, ASynchronousStandbyStoppedHoldsTheSaveBackPastTheStatementDeadline) {
    primary->set("synchronous_standby_names", "*");
    auto host = engine();
    // Confirmed by the standby: nothing to look for after a failover.
    ASSERT_EQ(save(*host, 0, 20), 0);
    EXPECT_TRUE(record()->read().saves.empty());

    standby->stop();
    PostgresEngine waiting(uri(), 300, kDefaultPresetSchema, 1500);
    waiting.guard(record());
    std::string said;
    EXPECT_EQ(save(waiting, 1, 36, &said), kPgCommitUnknown) << said;
    EXPECT_THAT(said, HasSubstr("db_replication_wait_ms"));
    // Well past the statement deadline nobody sees it: not committed behind
    // the operator's back.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(minOn(*primary, 1), "10");
    // The standby back, it confirms, and the server lets it go.
    standby->start();
    EXPECT_TRUE(eventually([&] { return minOn(*primary, 1) == "36"; }));
}

}  // namespace
}  // namespace mirovandel::testing
