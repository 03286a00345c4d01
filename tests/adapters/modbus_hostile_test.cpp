// The Modbus variable server against a controller that misbehaves on
// purpose (hostile_modbus_peer.py): no reply that breaks the protocol gives
// a value or counts as a write, a slow peer costs one timeout, and the
// control's OK withholds the change flag whenever a word did not arrive.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <thread>

#include "adapters/modbus_variable_server.hpp"
#include "hostkit/routing_variable_server.hpp"
#include "modbus_peer.hpp"
#include "support/control_access.hpp"

namespace mirovandel::testing {
namespace {

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

std::string tagMap(int port) {
    const std::string server = "127.0.0.1:" + std::to_string(port) + " 1 ";
    std::string map;
    for (int p = 1; p <= 4; ++p)
        map += pageWord(p) + " = " + server + "holding " + std::to_string(2 * (p - 1)) + " int32\n";
    return map + kChangeFlag + " = " + server + "holding 8 int16\n";
}

ModbusOptions options(int responseMs = 150) {
    ModbusOptions o;
    o.responseTimeout = std::chrono::milliseconds(responseMs);
    o.connectTimeout = std::chrono::milliseconds(500);
    o.reconnectMax = std::chrono::milliseconds(200);
    return o;
}

std::array<ReadResult, 4> readPage(ModbusVariableServer& s) {
    const std::array<std::string, 4> names = {pageWord(1), pageWord(2), pageWord(3), pageWord(4)};
    std::array<ReadResult, 4> r;
    s.GetValues(names, r);
    return r;
}

struct BadReply {
    const char* mode;
    const char* why;  // in the failure's description
};
const BadReply kBadReplies[] = {
    {"unit", "a reply from unit 2 to unit 1"},
    {"proto", "a reply with protocol id 1"},
    {"len0", "a reply with MBAP length 0"},
    {"lenffff", "a reply with MBAP length 65535"},
};

TEST(HostileModbus, AReplyThatBreaksTheProtocolGivesNoValueAndNoWrite) {
    for (const BadReply& c : kBadReplies) {
        SCOPED_TRACE(c.mode);
        ModbusPeer peer({"--mode", c.mode, "--hr", "0=0,5"}, 0, ModbusPeer::kHostile);
        const std::string server = "Modbus server 127.0.0.1:" + std::to_string(peer.port());
        ModbusVariableServer s(parseTagMap(tagMap(peer.port()), "tags.txt"), options());
        for (const ReadResult& r : readPage(s)) {
            if (!r.error) {
                ADD_FAILURE() << "a value from a bad reply: " << headless::describe(r.value);
                continue;
            }
            EXPECT_HAS(r.error->description(), server);
            EXPECT_HAS(r.error->description(), c.why);
        }
        // The write reached the peer, but its reply is no proof of it: the
        // call fails (after the link is back).
        std::string failure;
        for (int i = 0; i < 50 && failure.find("writing") == std::string::npos; ++i) {
            try {
                s.SetValue(pageWord(1), Variant(std::int32_t{7}));
                failure = "written";
                break;
            } catch (const VbError& e) {
                failure = e.description();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_HAS(failure, "writing holding 0 of " + server);
        EXPECT_HAS(failure, c.why);
    }
}

TEST(HostileModbus, AReplyMeantForAnEarlierConnectionIsNotTaken) {
    ModbusPeer peer({"--mode", "stale", "--hr", "0=0,5"}, 0, ModbusPeer::kHostile);
    ModbusVariableServer s(parseTagMap(tagMap(peer.port()), "tags.txt"), options());
    const auto first = readPage(s);
    ASSERT_FALSE(first[0].error.has_value()) << first[0].error->description();
    EXPECT_EQ(first[0].value, Variant(std::int32_t{5}));
    // The peer hung up after that reply; every later connection is answered
    // with the first connection's reply.
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        for (const ReadResult& r : readPage(s)) {
            ASSERT_TRUE(r.error.has_value()) << "a value from an earlier connection's reply";
            refused = refused || r.error->description().find("transaction id") != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(refused);
    // Transaction ids never repeat across the reconnects.
    std::set<std::string> tids;
    for (const auto& q : peer.settledLines("Q ")) {
        const std::string tid = q.substr(2, q.find(' ', 2) - 2);
        EXPECT_TRUE(tids.insert(tid).second) << "transaction id " << tid << " again";
    }
    EXPECT_GE(tids.size(), 2u);
}

TEST(HostileModbus, ADribblingControllerCostsOneTimeoutThenFailsFast) {
    ModbusPeer peer({"--mode", "dribble", "--hr", "0=0,5"}, 0, ModbusPeer::kHostile);
    ModbusVariableServer s(parseTagMap(tagMap(peer.port()), "tags.txt"), options(200));
    // A valid reply, one byte every 50 ms: 25 bytes are far beyond 200 ms.
    for (const ReadResult& r : readPage(s)) {
        ASSERT_TRUE(r.error.has_value());
        EXPECT_HAS(r.error->description(), "no answer within 200 ms");
    }
    // The next tick does not wait for it again: the link is being rebuilt.
    const auto sent = s.requestsSent();
    for (const ReadResult& r : readPage(s)) {
        ASSERT_TRUE(r.error.has_value());
        EXPECT_HAS(r.error->description(), "reconnecting in the background");
    }
    EXPECT_EQ(s.requestsSent(), sent);
}

// The control over the hostile peer, with the core's recording fakes for the rest.
struct HostileControl {
    explicit HostileControl(std::vector<std::string> peerArgs)
        : peer(std::move(peerArgs), 0, ModbusPeer::kHostile) {
        HostServices h = fx.runtime->host();
        const std::string map = tagMap(peer.port());
        h.createVariableServer = [this, map] {
            auto memory = std::make_unique<MemoryVariableServer>(&fx.rec);
            memory->values = fx.initialValues;
            auto m =
                std::make_shared<ModbusVariableServer>(parseTagMap(map, "tags.txt"), options());
            std::vector<std::string> claimed;
            for (const auto& t : m->map().tags) claimed.push_back(t.name);
            auto v = std::make_unique<RoutingVariableServer>(std::move(memory));
            v->addBackend(std::move(m), claimed, "Modbus");
            return v;
        };
        fx.runtime = std::make_unique<Runtime>(h);
        Mirovandel& c = fx.control();
        c.UserControl_Initialize();
        MirovandelTestAccess{c}.SeitenAnzahl() = 4;
        fx.runtime->screen().AufloesungText = "1280";
        VbBool voll = kVbFalse;
        c.WerteLesen(voll);
    }
    ModbusPeer peer;
    Fixture fx;
};

// What the controller's registers hold, read by a server of its own.
std::array<std::int32_t, 5> registersOf(const ModbusPeer& peer) {
    ModbusVariableServer s(parseTagMap(tagMap(peer.port()), "tags.txt"), options());
    std::array<std::int32_t, 5> out{};
    for (int p = 1; p <= 4; ++p)
        out[static_cast<std::size_t>(p - 1)] = s.GetValue(pageWord(p)).toLong();
    out[4] = s.GetValue(kChangeFlag).toLong();
    return out;
}

// A word refused part-way: the controller ends with the registers it held
// before the OK, and no flag.
TEST(HostileModbus, AWordRefusedPartWayLeavesTheRegistersAsBeforeTheOk) {
    for (int code = 1; code <= 11; ++code) {
        for (int page : {1, 3}) {
            SCOPED_TRACE("exception " + std::to_string(code) + " on page " + std::to_string(page));
            HostileControl h({"--hr", "0=0,5,0,3", "--refuse-write", std::to_string(2 * (page - 1)),
                              "--code", std::to_string(code)});
            Mirovandel& c = h.fx.control();
            c.Schalter_SchalterGedrückt(2);
            c.WerteSchreiben();
            for (const auto& w : h.peer.settledLines("W hr 8"))
                ADD_FAILURE() << "the flag was written: " << w;
            EXPECT_EQ(registersOf(h.peer), (std::array<std::int32_t, 5>{5, 3, 0, 0, 0}));
            ASSERT_FALSE(h.fx.reporterLog.reports.empty());
            EXPECT_HAS(h.fx.reporterLog.reports[0].description, "Nothing of this OK was written");
            EXPECT_TRUE(c.Snapshot().werteGeaendert);  // still his to send or discard
        }
    }
}

// The controller applied the flag and garbled its reply: the read-back
// shows it took it, so the OK is sent, not "not sent".
TEST(HostileModbus, AFlagWhoseReplyIsGarbledAfterItWasAppliedIsTakenAfterReadBack) {
    HostileControl h({"--hr", "0=0,5,0,3", "--garble-write", "8"});
    Mirovandel& c = h.fx.control();
    c.Schalter_SchalterGedrückt(2);
    c.WerteSchreiben();
    EXPECT_EQ(registersOf(h.peer), (std::array<std::int32_t, 5>{7, 3, 0, 0, 1}));
    EXPECT_FALSE(c.Snapshot().werteGeaendert);
    bool told = false;
    for (const auto& r : h.fx.reporterLog.reports) {
        EXPECT_EQ(r.description.find("Nothing of this OK"), std::string::npos) << r.description;
        told = told || r.description.find("read back as 1: taken") != std::string::npos;
    }
    EXPECT_TRUE(told);
}

TEST(HostileModbus, AReadRefusedAtOkWritesNeitherWordsNorFlag) {
    // The page change reads once; the read at OK is refused.
    HostileControl h({"--hr", "0=0,5,0,3", "--refuse-reads-after", "1"});
    Mirovandel& c = h.fx.control();
    c.Schalter_SchalterGedrückt(2);
    c.WerteSchreiben();
    EXPECT_TRUE(h.peer.settledLines("W ").empty());
    ASSERT_FALSE(h.fx.reporterLog.reports.empty());
    EXPECT_HAS(h.fx.reporterLog.reports[0].description, "Slave device or server failure");
}

// Two panels on one controller: one has read the page, the other then
// changes line 3 of it (a write without a read: the whole word).
struct TwoPanelsOnOneWord {
    explicit TwoPanelsOnOneWord(bool maskWrite)
        : peer({"--hr", "0=1,5"}, 0, ModbusPeer::kHostile),
          map(maskWrite ? std::regex_replace(tagMap(peer.port()), std::regex("int32\n"),
                                             "int32 mask_write\n")
                        : tagMap(peer.port())),
          a(parseTagMap(map, "tags.txt"), options()),
          b(parseTagMap(map, "tags.txt"), options()) {
        EXPECT_EQ(a.GetValue(pageWord(1)), Variant(std::int32_t{0x10005}));
        b.SetValue(pageWord(1), Variant(std::int32_t{0x10005 | 8}));
    }
    std::int32_t held() {
        ModbusVariableServer c(parseTagMap(map, "tags.txt"), options());
        return c.GetValue(pageWord(1)).toLong();
    }
    ModbusPeer peer;
    std::string map;
    ModbusVariableServer a, b;
};

TEST(ModbusMerge, MaskWriteCarriesOnlyTheToggledBitsToBothRegisters) {
    TwoPanelsOnOneWord t(true);
    // Line 2 on, and bit 16 (of the high register) off.
    t.a.SetOkWord(okWord(pageWord(1), 0x10005, 0x00005 | 2), 0x00005 | 2);
    EXPECT_EQ(t.peer.settledLines("M "),
              (std::vector<std::string>{"M hr 0 65534 0", "M hr 1 65533 2"}));
    EXPECT_EQ(t.held(), 0x0000F);
}

TEST(ModbusMerge, WithoutMaskWriteAWordChangedMeanwhileIsReportedAndNotOverwritten) {
    TwoPanelsOnOneWord t(false);
    const auto before = t.peer.settledLines("W ").size();
    try {
        t.a.SetOkWord(okWord(pageWord(1), 0x10005, 0x10005 | 2), 0x10005 | 2);
        ADD_FAILURE() << "written over another panel's change";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kChangedMeanwhile);
        EXPECT_HAS(e.description(), "holding 0 of Modbus server 127.0.0.1:" +
                                        std::to_string(t.peer.port()) + " unit 1 holds 0x0001000D");
        EXPECT_HAS(e.description(), "no longer the 0x00010005 read at OK: another panel");
    }
    EXPECT_EQ(t.peer.settledLines("W ").size(), before);
    EXPECT_EQ(t.held(), 0x1000D);
    // A word the operator did not touch is no reason to fail: it stays.
    EXPECT_EQ(t.a.GetValue(pageWord(2)), Variant(std::int32_t{0}));
    t.b.SetOkWord(okWord(pageWord(2), 0, 4), 4);
    EXPECT_EQ(t.a.SetOkWord(okWord(pageWord(2), 0, 0), 0), 0);
    ModbusVariableServer c(parseTagMap(t.map, "tags.txt"), options());
    EXPECT_EQ(c.GetValue(pageWord(2)), Variant(std::int32_t{4}));
}

}  // namespace
}  // namespace mirovandel::testing
