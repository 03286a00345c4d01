// The line's events and state over MQTT, against a real Mosquitto broker
// started by the test: what arrives, a broker away during OKs and a host
// restarted meanwhile, TLS with an authority of the test's own, a refused
// password that is never shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "adapters/postgresql_schema.hpp"
#include "host/contract.hpp"
#include "host/ok_transaction.hpp"
#include "hostkit/host_adapters.hpp"
#include "hostkit/mqtt_publisher.hpp"
#include "hostkit/postgresql_history.hpp"
#include "hostkit/sqlite_history_store.hpp"
#include "support/child_process.hpp"
#include "support/mqtt_broker.hpp"
#include "support/ok_word.hpp"
#include "support/pg_server.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

using json = nlohmann::json;

// A line needs its variables file, empty here: the words these tests write
// are added to it.
void writeConf(const std::string& base, const std::string& lines) {
    std::ofstream(base + "/" + kHostSettingsFile) << lines;
    std::ofstream(base + "/variables.txt", std::ios::app);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One OK as the control sends it through the history layer: the four page
// words, then the change flag.
// An OK of machine M1 as the control hands it over: word 1 from 0 to word1.
void ok(HostAdapters& a, std::int32_t word1) {
    a.history->remember(contract::kCurrentMachine, Variant(std::int16_t{1}));
    a.history->remember(contract::machineDesignation(1), Variant(std::string("M1")));
    OkTransaction t;
    t.designation = "M1";
    for (int p = 1; p <= 4; ++p) {
        OkWord w = okWord(contract::pageWord("M1", p), 0, p == 1 ? word1 : 0);
        w.page = p;
        t.words.push_back(std::move(w));
    }
    t.flagVariable = contract::changeFlag("M1");
    runOk(*a.controlVariables, t);
}

// For what no message announces: the publisher's own state.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<json> events(const std::vector<ReceivedMessage>& got) {
    std::vector<json> out;
    for (const auto& m : got)
        if (m.topic == "line7/M1/events") out.push_back(json::parse(m.payload));
    return out;
}

std::vector<std::int64_t> historyActions(const HostAdapters& a) {
    std::set<std::int64_t> s;
    for (const auto& e : readHistory(a.settings.historyPath(), {})) s.insert(e.action);
    return {s.begin(), s.end()};
}

class MqttBrokerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = MosquittoBroker::missing(); !why.empty()) GTEST_SKIP() << why;
    }
    std::string base() const { return dir_.path(); }
    std::string conf(int port, const std::string& more = {}) const {
        return "read_back = off\nmqtt_broker = mqtt://127.0.0.1:" + std::to_string(port) +
               "\nmqtt_topic = line7\n" + more;
    }
    TempDir dir_;
};

TEST(MqttSettings, ReadsTheBrokerAndRefusesWhatCannotWork) {
    struct Case {
        std::string lines;
        std::string error;  // empty: read
    } cases[] = {
        {"mqtt_broker = mqtt://broker.plant:1884\n", ""},
        {"mqtt_broker = mqtts://[::1]\nmqtt_ca_file = ca.crt\n", ""},
        {"mqtt_broker = http://broker\n", "mqtt_broker must be mqtt://"},
        {"mqtt_broker = mqtt://anna:secret@broker\n", "HOST[:PORT] only"},
        {"mqtt_broker = mqtt://broker:99999\n", "port must be a number"},
        {"mqtt_broker = mqtt://:1883\n", "names no host"},
        {"mqtt_topic = plant/#\n", "mqtt_topic must be"},
        {"mqtt_backlog_days = -1\n", "mqtt_backlog_days must be"},
        {"mqtt_broker = mqtts://b\nmqtt_cert_file = c.crt\n", "set together"},
    };
    for (const Case& c : cases) {
        TempDir d;
        writeConf(d.path(), c.lines);
        SCOPED_TRACE(c.lines);
        if (c.error.empty()) {
            EXPECT_NO_THROW(loadHostSettings(d.path()));
            continue;
        }
        try {
            loadHostSettings(d.path());
            ADD_FAILURE() << "read";
        } catch (const VbError& e) {
            EXPECT_NE(e.description().find(c.error), std::string::npos) << e.description();
            EXPECT_EQ(e.description().find("secret"), std::string::npos) << e.description();
        }
    }
    const MqttBroker b = [] {
        std::string why;
        return parseMqttBroker("mqtts://[::1]", why);
    }();
    EXPECT_TRUE(b.tls);
    EXPECT_EQ(b.host, "::1");
    EXPECT_EQ(b.port, 8883);

    // Without a broker nothing of MQTT is made.
    TempDir plain;
    writeConf(plain.path(), "read_back = off\n");
    EXPECT_EQ(makeHostAdapters(plain.path()).mqtt, nullptr);
}

TEST(MqttPayload, AnOkTellsItsWordsAndTheWorstOutcome) {
    HistoryEntry word;
    word.action = 42;
    word.time = "2027-01-05T06:00:00.000Z";
    word.kind = kKindWord;
    word.machine = 2;
    word.designation = "B2";
    word.operatorName = "anna";
    word.passwordLevel = 3;
    word.variable = contract::pageWord("B2", 1);
    word.oldValue = 0x1;
    word.newValue = 0x11;
    word.readBack = 0x1;
    word.linesOn = "5";
    word.outcome = kMismatch;
    word.detail = "holds 0x00000001";
    HistoryEntry flag = word;
    flag.kind = kKindFlag;
    flag.variable = contract::changeFlag("B2");
    flag.oldValue = flag.readBack = std::nullopt;
    flag.newValue = 1;
    flag.linesOn.clear();
    flag.outcome = kWritten;
    flag.detail.clear();
    const json j = json::parse(mqttEventPayload({word, flag}));
    EXPECT_EQ(j["action"], 42);
    EXPECT_EQ(j["kind"], "ok");
    EXPECT_EQ(j["time"], "2027-01-05T06:00:00.000Z");
    EXPECT_EQ(j["designation"], "B2");
    EXPECT_EQ(j["person"], "anna");
    EXPECT_EQ(j["level"], 3);
    EXPECT_EQ(j["outcome"], kMismatch);
    EXPECT_EQ(j["reason"], "holds 0x00000001");
    ASSERT_EQ(j["changes"].size(), 2u);
    EXPECT_EQ(j["changes"][0]["old"], 1);
    EXPECT_EQ(j["changes"][0]["new"], 17);
    EXPECT_EQ(j["changes"][0]["read_back"], 1);
    EXPECT_EQ(j["changes"][0]["lines_on"], json::array({5}));
    EXPECT_EQ(j["changes"][1]["kind"], kKindFlag);

    HistoryEntry login = word;
    login.kind = "log-in";
    login.outcome = "wrong PIN";
    login.detail = "user anna";
    const json l = json::parse(mqttEventPayload({login}));
    EXPECT_EQ(l["kind"], "log-in");
    EXPECT_EQ(l["outcome"], "wrong PIN");
}

// The publisher's backlog read, over both stores: actions after a number,
// of one host and program, oldest first, whole actions first.
TEST(MqttBacklogRead, BothStoresGiveTheRowsAfterAnActionOfThisHostOldestFirst) {
    const auto fill = [](HistoryStore& store) {
        for (const auto& [host, program] :
             std::vector<std::pair<std::string, std::string>>{{"panel1", "Mirovandel"},
                                                              {"panel2", "Mirovandel"},
                                                              {"panel1", "mirovandel-presets"},
                                                              {"panel1", "Mirovandel"},
                                                              {"panel1", "Mirovandel"}}) {
            std::vector<HistoryEntry> rows(2);
            for (HistoryEntry& e : rows) {
                e.host = host;
                e.program = program;
                e.kind = kKindWord;
            }
            rows[1].kind = kKindFlag;
            store.append(rows);
        }
    };
    const auto check = [](HistoryStore& store) {
        std::vector<std::int64_t> all;
        HistoryFilter every;
        every.oldestFirst = true;
        for (const auto& e : store.list(every)) all.push_back(e.action);
        ASSERT_EQ(all.size(), 10u);
        HistoryFilter f;
        f.host = "panel1";
        f.program = "Mirovandel";
        f.oldestFirst = true;
        f.afterAction = all[0];  // the first action of panel1 was acknowledged
        const std::vector<HistoryEntry> got = store.list(f);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].action, all[6]);
        EXPECT_EQ(got[0].kind, kKindWord);
        EXPECT_EQ(got[1].kind, kKindFlag);
        EXPECT_EQ(got[2].action, all[8]);
        f.afterAction = all[8];
        EXPECT_TRUE(store.list(f).empty());
    };
    TempDir d;
    {
        SCOPED_TRACE("file");
        SqliteHistoryStore file(std::make_shared<ChangeHistory>(d.path() + "/history.sqlite"));
        fill(file);
        check(file);
    }
    {
        SCOPED_TRACE("server");
        PgServer* server = sharedPgServer();
        if (server == nullptr) GTEST_SKIP() << PgServer::missing();
        static int run = 0;  // a schema of its own at each repeat
        const std::string schema =
            "mqtt" + std::to_string(::getpid()) + "_" + std::to_string(++run);
        PgSession s(server->uri(), 10000);
        createPlantSchema(s, schema);
        PostgresHistoryStore store(server->uri(), 5000, schema);
        fill(store);
        check(store);
    }
}

TEST_F(MqttBrokerTest, EventsStatusAndStateArriveAndALateSubscriberGetsTheRetainedOnes) {
    MosquittoBroker broker(base());
    MqttSubscriber early(broker.port(), "line7/#");
    writeConf(base(), conf(broker.port()));
    {
        HostAdapters a = makeHostAdapters(base());
        ASSERT_NE(a.mqtt, nullptr);
        ASSERT_TRUE(early.waitFor([](const auto& got) {
            for (const auto& m : got)
                if (m.topic == "line7/status" && m.payload == "online") return true;
            return false;
        })) << broker.log();
        ok(a, 0x5);
        ok(a, 0x7);
        ASSERT_TRUE(early.waitFor([](const auto& got) { return events(got).size() >= 2; }));
        const std::vector<json> ev = events(early.messages());
        const std::vector<std::int64_t> actions = historyActions(a);
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(ev[0]["action"], actions[0]);
        EXPECT_EQ(ev[1]["action"], actions[1]);
        EXPECT_EQ(ev[0]["kind"], "ok");
        EXPECT_EQ(ev[0]["outcome"], kWritten);
        ASSERT_FALSE(ev[1]["changes"].empty());
        EXPECT_EQ(ev[1]["changes"][0]["new"], 7);

        // The hosts' tick hook: the page as the control holds it.
        ControlSnapshot page{};
        page.aktuelleMaschine = 1;
        page.maschinenBez = "M1";
        page.seitenAnzahl = 3;
        page.werte = {7, 0, 2, 9};
        page.passwortStufe = 3;
        a.history->setOperator("anna");
        a.watch->update(page);
        a.watch->tick(page);
        mqttTick(a, page);
        mqttTick(a, page);  // unchanged: not sent again
        ASSERT_TRUE(early.waitFor([](const auto& got) {
            for (const auto& m : got)
                if (m.topic == "line7/M1/state") return true;
            return false;
        }));
        // The acknowledged number reaches its file.
        ASSERT_TRUE(eventually([&] { return a.mqtt->acknowledged() == actions[1]; }));

        MqttSubscriber late(broker.port(), "line7/#");
        ASSERT_TRUE(late.waitFor([](const auto& got) {
            int retained = 0;
            for (const auto& m : got) retained += m.retained ? 1 : 0;
            return retained >= 2;
        }));
        std::map<std::string, std::string> retained;
        for (const auto& m : late.messages())
            if (m.retained) retained[m.topic] = m.payload;
        EXPECT_EQ(retained["line7/status"], "online");
        const json st = json::parse(retained["line7/M1/state"]);
        EXPECT_EQ(st["words"], json::array({7, 0, 2})) << "the machine's pages only";
        EXPECT_EQ(st["level"], 3);
        EXPECT_EQ(st["pending"], 0);
        EXPECT_EQ(st["person"], "anna");
        EXPECT_EQ(st["last_action"], "sent") << "the controller has not cleared the flag";
        EXPECT_TRUE(events(late.messages()).empty()) << "events are not retained";
        int states = 0;
        for (const auto& m : early.messages()) states += m.topic == "line7/M1/state" ? 1 : 0;
        EXPECT_EQ(states, 1);
    }
    // A host that ends says so.
    ASSERT_TRUE(early.waitFor([](const auto& got) {
        return !got.empty() && got.back().topic == "line7/status" &&
               got.back().payload == "offline";
    }));
    EXPECT_EQ(MqttPublisher::readAckFile(base() + "/log/mqtt-acknowledged"),
              readHistory(base() + "/log/history.sqlite", {}).front().action);
}

TEST_F(MqttBrokerTest, OksWhileTheBrokerIsAwayArriveOnceEachWhenItIsBackAlsoAfterAHostRestart) {
    MosquittoBroker broker(base());
    writeConf(base(), conf(broker.port()));
    std::set<std::int64_t> seen;
    std::map<std::int64_t, std::string> payloadOf;
    const auto collect = [&](MqttSubscriber& sub) {
        for (const json& e : events(sub.messages())) {
            const std::int64_t n = e["action"];
            // Sent again only ever as itself: the same action, the same words.
            if (payloadOf.count(n)) {
                EXPECT_EQ(payloadOf[n], e["changes"].dump()) << n;
            }
            payloadOf[n] = e["changes"].dump();
            seen.insert(n);
        }
    };
    {
        MqttSubscriber sub(broker.port(), "line7/+/events");
        HostAdapters a = makeHostAdapters(base());
        ASSERT_TRUE(eventually([&] { return a.mqtt->connected(); }));
        ok(a, 1);
        ASSERT_TRUE(sub.waitFor([](const auto& got) { return events(got).size() == 1; }));
        collect(sub);
        broker.stop();
        for (std::int32_t w = 2; w <= 4; ++w) ok(a, w);  // nothing waits for the broker
        broker.start();
        MqttSubscriber back(broker.port(), "line7/+/events");
        ASSERT_TRUE(back.waitFor([](const auto& got) { return events(got).size() >= 3; }))
            << broker.log();
        collect(back);
        // Away again, and the host ends before the broker is back.
        broker.stop();
        for (std::int32_t w = 5; w <= 7; ++w) ok(a, w);
    }
    broker.start();
    MqttSubscriber again(broker.port(), "line7/+/events");
    HostAdapters restarted = makeHostAdapters(base());
    const std::vector<std::int64_t> actions = historyActions(restarted);
    ASSERT_EQ(actions.size(), 7u);
    ASSERT_TRUE(again.waitFor([&](const auto& got) {
        std::set<std::int64_t> n = seen;
        for (const json& e : events(got)) n.insert(e["action"].get<std::int64_t>());
        return n.size() == actions.size();
    })) << broker.log();
    collect(again);
    EXPECT_EQ(std::vector<std::int64_t>(seen.begin(), seen.end()), actions);
    const json last = events(again.messages()).back();
    ASSERT_FALSE(last["changes"].empty());
    EXPECT_EQ(last["changes"][0]["new"], 7);
}

// The broker back while an OK is under way: the history holds its "sent"
// row only, and the backlog read must not send it as an OK of unknown
// outcome, which the outcome could then never follow.
TEST_F(MqttBrokerTest, AnOkUnderWayWhenTheBrokerIsBackArrivesOnceWithItsOutcome) {
    MosquittoBroker broker(base());
    writeConf(base(), conf(broker.port()));
    HostAdapters a = makeHostAdapters(base());
    ASSERT_TRUE(eventually([&] { return a.mqtt->connected(); }));
    a.history->remember(contract::kCurrentMachine, Variant(std::int16_t{1}));
    a.history->remember(contract::machineDesignation(1), Variant(std::string("M1")));
    std::vector<HistoryEntry> sent{a.history->stamped(kKindOk)};
    sent[0].outcome = kSent;
    ASSERT_TRUE(a.history->appendOrReport(sent, "test", false));

    broker.stop();
    ASSERT_TRUE(eventually([&] { return !a.mqtt->connected(); }));
    broker.start();
    MqttSubscriber sub(broker.port(), "line7/+/events");
    ASSERT_TRUE(eventually([&] { return a.mqtt->connected(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the backlog read is done

    std::vector<HistoryEntry> outcome{a.history->stamped(kKindWord), a.history->stamped(kKindFlag)};
    outcome[0].variable = contract::pageWord("M1", 1);
    outcome[0].oldValue = 0;
    outcome[0].newValue = 4;
    outcome[0].outcome = kWritten;
    outcome[1].variable = contract::changeFlag("M1");
    outcome[1].newValue = 1;
    outcome[1].outcome = kWritten;
    for (auto& r : outcome) r.action = sent[0].action;
    ASSERT_TRUE(a.history->completeOrReport(outcome, "test"));
    ASSERT_TRUE(eventually([&] { return a.mqtt->acknowledged() == sent[0].action; }));
    ASSERT_TRUE(sub.waitFor([](const auto& got) { return !events(got).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<json> ev = events(sub.messages());
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["action"], sent[0].action);
    EXPECT_EQ(ev[0]["outcome"], kWritten);
    ASSERT_EQ(ev[0]["changes"].size(), 2u);
    EXPECT_EQ(ev[0]["changes"][0]["new"], 4);
}

TEST_F(MqttBrokerTest, AHostThatDiesLeavesItsLastWillOffline) {
    MosquittoBroker broker(base());
    writeConf(base(), conf(broker.port()));
    // The subscriber comes after the fork, so the child takes no thread of it along.
    ASSERT_TRUE(killAfterFirstStep(std::chrono::microseconds(0), [&](const auto& ready) {
        HostAdapters a = makeHostAdapters(base());
        if (!eventually([&] { return a.mqtt->connected(); })) return;
        // Online is retained once it is acknowledged; the child's OK shows that.
        ok(a, 1);
        if (!eventually([&] { return a.mqtt->acknowledged() > 0; })) return;
        ready();
        std::this_thread::sleep_for(std::chrono::seconds(30));
    }));
    MqttSubscriber sub(broker.port(), "line7/status");
    EXPECT_TRUE(sub.waitFor([](const auto& got) {
        return !got.empty() && got.back().payload == "offline";
    })) << broker.log();
}

TEST_F(MqttBrokerTest, TlsWithTheLinesAuthorityAndNotWithAnother) {
    const TestAuthority ours = makeTestAuthority(base(), "ours");
    const TestAuthority other = makeTestAuthority(base(), "other");
    MosquittoBroker broker(base(), {"", ours.caFile, ours.certFile, ours.keyFile});
    // The test's subscriber checks nothing: it only listens beside the broker.
    const std::string tls = "mqtt_broker = mqtts://localhost:" + std::to_string(broker.port()) +
                            "\nmqtt_topic = line7\nread_back = off\n";
    {
        writeConf(base(), tls + "mqtt_ca_file = " + other.caFile + "\n");
        HostAdapters a = makeHostAdapters(base());
        std::vector<std::string> reports;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (reports.empty() && std::chrono::steady_clock::now() < until) {
            for (auto& r : a.mqtt->takeReports()) reports.push_back(r);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(a.mqtt->connected());
        ASSERT_FALSE(reports.empty());
        // Refused at the connect itself or in the loop after it: either names the broker.
        EXPECT_NE(reports.front().find("MQTT broker mqtts://localhost:"), std::string::npos)
            << reports.front();
    }
    writeConf(base(), tls + "mqtt_ca_file = " + ours.caFile + "\n");
    HostAdapters a = makeHostAdapters(base());
    ASSERT_TRUE(eventually([&] { return a.mqtt->connected(); })) << broker.log();
    ok(a, 3);
    const std::int64_t action = historyActions(a).back();
    EXPECT_TRUE(eventually([&] { return a.mqtt->acknowledged() == action; }));
}

TEST_F(MqttBrokerTest, AWrongPasswordIsRefusedToldAndNeverShown) {
    const std::string password = "Kx7-right-one", wrong = "Zq9-wrong-one";
    MosquittoBroker broker(base(), {makePasswordFile(base(), "panel", password), "", "", ""});
    std::ofstream(base() + "/mqtt.secret") << wrong << "\n";
    writeConf(base(), conf(broker.port(), "mqtt_user = panel\nmqtt_password_file = mqtt.secret\n"));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        HostAdapters a = makeHostAdapters(base());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        ControlSnapshot s{};
        s.aktuelleMaschine = 1;
        s.maschinenBez = "M1";
        bool told = false;
        while (!told && std::chrono::steady_clock::now() < until) {
            mqttTick(a, s);  // the reports go into the error log from the host's thread
            told = readFile(base() + "/log/errors.log").find("refused") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(told);
        EXPECT_FALSE(a.mqtt->connected());
    }
    const std::string out =
        ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    const std::string log = readFile(base() + "/log/errors.log");
    EXPECT_NE(log.find("not authorised"), std::string::npos) << log;
    for (const std::string& secret : {password, wrong}) {
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_EQ(out.find(secret), std::string::npos);
    }

    // With the right one it goes through.
    std::ofstream(base() + "/mqtt.secret") << password << "\n";
    HostAdapters a = makeHostAdapters(base());
    EXPECT_TRUE(eventually([&] { return a.mqtt->connected(); })) << broker.log();
}

}  // namespace
}  // namespace mirovandel::testing
