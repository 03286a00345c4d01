#include "adapters/modbus_variable_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <thread>

#include "hostkit/routing_variable_server.hpp"
#include "modbus_peer.hpp"
#include "support.hpp"
#include "support/fakes.hpp"

namespace mirovandel {
namespace {

using testing::ModbusPeer;

// The pages count from 1. The same string is the key in the tag map and in every call, so both
// have to come from here.
std::string pageWord(int p) {
    return "Ch1.A1_T_vorein<.mA1_vorein_" + std::to_string(p) + ">";
}
const std::string kFlag = "Ch1.A1_T_vorein<.mA1_voraender>";
// Indexed from 0, so kPageWords[p] is page p + 1 and starts at holding 2 * p.
const std::array<std::string, 4> kPageWords = {pageWord(1), pageWord(2), pageWord(3), pageWord(4)};

// The example line's layout: four page words side by side, the flag after them.
std::string lineMap(int port) {
    const std::string server = "127.0.0.1:" + std::to_string(port) + " 1 ";
    std::string map;
    // An int32 takes two registers, so the pages start at 0, 2, 4 and 6 and the flag follows at 8.
    // No gap lies between the pages, which is what lets one request read all four.
    for (int p = 1; p <= 4; ++p)
        map += pageWord(p) + " = " + server + "holding " + std::to_string(2 * (p - 1)) + " int32\n";
    return map + kFlag + " = " + server + "holding 8 int16\n";
}

// Short limits keep the failure tests quick. A test that needs other timing changes its own copy.
ModbusOptions quick() {
    ModbusOptions o;
    o.responseTimeout = std::chrono::milliseconds(150);
    o.connectTimeout = std::chrono::milliseconds(500);
    o.reconnectMax = std::chrono::milliseconds(200);
    return o;
}

// The server is built straight in the caller's variable, so nothing is copied or moved on return.
ModbusVariableServer serverFor(const std::string& map, ModbusOptions o = quick()) {
    return ModbusVariableServer(parseTagMap(map, "tags.txt"), o);
}

// Turns a failing call into its description so that a test can search the text. Only VbError is
// caught; another exception ends the test as a failure. When f succeeds the result is the marker
// "no failure", which callers compare with, so its wording has to stay the same in both places.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kServiceError);
        return e.description();
    }
    return "no failure";
}

// Asks for the four words in one GetValues call, which is what allows them to share a request. A
// failure arrives in the entry of its name, not as an exception.
std::array<ReadResult, 4> readPage(ModbusVariableServer& s) {
    std::array<ReadResult, 4> r;
    s.GetValues(kPageWords, r);
    return r;
}

// A loopback port where nothing listens.
int closedPort() {
    // The zeroed address asks for port 0, so bind picks a free port and getsockname reads back
    // which one. The socket never listens and is closed before the number is used, so a connect to
    // it is refused at once instead of timing out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A failing check evaluates text a second time to print it, so a call passed as text then runs
// twice.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST(ModbusVariableServer, ReadsEachMappedTypeAsItsVariant) {
    // 0x00010002 high word first, 0x00030004 low word first, -2, 1.5f, a coil.
    ModbusPeer peer({"--hr", "0=1,2,4,3,65534,16320,0", "--co", "5=1"});
    const std::string at = " = 127.0.0.1:" + std::to_string(peer.port()) + " 1 ";
    auto s = serverFor("hi" + at + "holding 0 int32\n" + "lo" + at + "holding 2 int32 low_first\n" +
                       "neg" + at + "holding 4 int16\n" + "f" + at + "holding 5 float32\n" + "c" +
                       at + "coil 5 bool\n" + "c0" + at + "coil 4 bool\n");
    // Registers 0 and 1 hold 1 and 2, giving 0x0001 then 0x0002. The next tag reads 4 and 3 with
    // the low word first, giving 0x00030004. The float is 16320 and 0, that is 0x3FC00000.
    EXPECT_EQ(s.GetValue("hi"), Variant(std::int32_t{0x00010002}));
    EXPECT_EQ(s.GetValue("lo"), Variant(std::int32_t{0x00030004}));
    EXPECT_EQ(s.GetValue("neg"), Variant(std::int16_t{-2}));
    EXPECT_EQ(s.GetValue("f"), Variant(1.5f));
    EXPECT_EQ(s.GetValue("c"), Variant(true));
    EXPECT_EQ(s.GetValue("c0"), Variant(false));
    // Single reads are not joined, even for neighbouring registers: six GetValue calls make six
    // requests.
    EXPECT_EQ(s.requestsSent(), 6u);
}

TEST(ModbusVariableServer, TheFourPageWordsSideBySideAreOneRequest) {
    ModbusPeer peer({"--hr", "0=0,37,0,3,0,32768,65535,65535"});
    auto s = serverFor(lineMap(peer.port()));
    const auto r = readPage(s);
    for (const auto& x : r) EXPECT_FALSE(x.error) << x.error->description();
    EXPECT_EQ(r[0].value, Variant(std::int32_t{37}));
    EXPECT_EQ(r[1].value, Variant(std::int32_t{3}));
    // The sign comes from the high register alone: 0 and 32768 stay positive, while 65535 twice is
    // -1.
    EXPECT_EQ(r[2].value, Variant(std::int32_t{32768}));
    EXPECT_EQ(r[3].value, Variant(std::int32_t{-1}));
    EXPECT_EQ(s.requestsSent(), 1u);

    // Names in any order, a gap, another unit: one request for each adjacent run.
    const std::string at = " = 127.0.0.1:" + std::to_string(peer.port());
    // b covers 0 to 1 and a covers 2 to 3, so they join into one run. c at 10 lies beyond a gap,
    // and d at 4 would adjoin a but belongs to unit 2, which makes three requests.
    auto t = serverFor("a" + at + " 1 holding 2 int32\nb" + at + " 1 holding 0 int32\nc" + at +
                       " 1 holding 10 int16\nd" + at + " 2 holding 4 int32\n");
    // "a" is asked for twice on purpose: both entries get the value, at no extra request.
    const std::array<std::string, 5> names = {"c", "a", "d", "b", "a"};
    std::array<ReadResult, 5> out;
    t.GetValues(names, out);
    EXPECT_EQ(t.requestsSent(), 3u);
    EXPECT_EQ(out[1].value, Variant(std::int32_t{3}));
    EXPECT_EQ(out[3].value, Variant(std::int32_t{37}));
    EXPECT_EQ(out[4].value, Variant(std::int32_t{3}));
    EXPECT_EQ(out[2].value, Variant(std::int32_t{32768}));
    EXPECT_EQ(out[0].value, Variant(std::int16_t{0}));
}

TEST(ModbusVariableServer, WritesKeepTheOrderAndEach32BitWordIsOneRequest) {
    ModbusPeer peer;
    const std::string at = " = 127.0.0.1:" + std::to_string(peer.port()) + " 1 ";
    auto s = serverFor(lineMap(peer.port()) + "lo" + at + "holding 20 int32 low_first\n" + "f" +
                       at + "holding 22 float32\n" + "c" + at + "coil 3 bool\n");
    // No name was read before, so each write sends its whole word. 0x00020005 goes out as 2 then
    // 5, and -2 as 65535 then 65534.
    s.SetValue(pageWord(1), Variant(std::int32_t{0x00020005}));
    s.SetValue(pageWord(2), Variant(std::int32_t{-2}));
    // The variant's type need not match the tag: an int16 and a double both fill the two registers
    // of an int32.
    s.SetValue(pageWord(3), Variant(std::int16_t{9}));
    s.SetValue(pageWord(4), Variant(4.0));
    s.SetValue(kFlag, Variant(std::int16_t{1}));
    s.SetValue("lo", Variant(std::int32_t{0x00070008}));
    s.SetValue("f", Variant(-2.0f));
    // For a bool tag a nonzero number switches the coil on, so -1 arrives as 1.
    s.SetValue("c", Variant(std::int16_t{-1}));
    EXPECT_EQ(s.requestsSent(), 8u);
    EXPECT_EQ(peer.writes(8),
              (std::vector<std::string>{"hr 0 2 5", "hr 2 65535 65534", "hr 4 0 9", "hr 6 0 4",
                                        "hr 8 1", "hr 20 8 7", "hr 22 49152 0", "co 3 1"}));

    // A client we did not write reads back what we wrote.
    const std::string back = testing::mbpoll(peer.port(), "-t 4:int -B -r 1 -c 4");
    // mbpoll counts references from 1, so [3] is holding 2, the word of page 2. 131077 is
    // 0x00020005.
    EXPECT_HAS(back, "[1]: \t131077");
    EXPECT_HAS(back, "[3]: \t-2");
    EXPECT_HAS(back, "[5]: \t9");
    EXPECT_HAS(back, "[7]: \t4");
}

TEST(ModbusVariableServer, AValueThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
    ModbusPeer peer;
    const std::string at = " = 127.0.0.1:" + std::to_string(peer.port()) + " 1 ";
    auto s = serverFor(lineMap(peer.port()) + "f" + at + "holding 22 float32\n");
    // Each value fails for its own reason: 70000 is above 32767, 3e9 above 2147483647 and 1e300
    // beyond the range of a float, while the text and Null have no number to convert.
    const std::vector<std::tuple<std::string, Variant, std::string>> cases = {
        {kFlag, Variant(std::int32_t{70000}), "'70000' does not fit int16 (Overflow)"},
        {kFlag, Variant("on"), "'on' does not fit int16 (Type mismatch)"},
        {kFlag, Variant::null(), "Null does not fit int16 (Invalid use of Null)"},
        {pageWord(1), Variant(3e9), "does not fit int32 (Overflow)"},
        {"f", Variant(1e300), "does not fit float32 (Overflow)"},
    };
    for (const auto& [name, value, reason] : cases) {
        const std::string e = failureOf([&] { s.SetValue(name, value); });
        EXPECT_HAS(e, "Variable '" + name + "': ");
        EXPECT_HAS(e, reason);
        EXPECT_HAS(e, "nothing was sent to holding");
    }
    EXPECT_EQ(s.requestsSent(), 0u);
    // A valid write afterwards shows that the refusals left the server usable. It is also the
    // first write the peer records, so none of the refused values reached it.
    s.SetValue(kFlag, Variant(std::int16_t{1}));
    EXPECT_EQ(peer.writes(1), (std::vector<std::string>{"hr 8 1"}));
}

TEST(ModbusVariableServer, AnExceptionNamesTheVariableAndTheRestOfTheBlockStillReads) {
    // The peer holds registers 0 to 99: 100 is an illegal data address.
    ModbusPeer peer({"--hr", "98=0,7"});
    const std::string at = " = 127.0.0.1:" + std::to_string(peer.port()) + " 1 ";
    // The two tags adjoin, so they are first read as one block, 98 to 101. The peer refuses all of
    // it because of 100, and only the separate reads that follow can tell the good word from the
    // bad one.
    auto s = serverFor("good" + at + "holding 98 int32\n" + "bad" + at + "holding 100 int32\n");
    const std::array<std::string, 2> names = {"good", "bad"};
    std::array<ReadResult, 2> out;
    s.GetValues(names, out);
    EXPECT_FALSE(out[0].error);
    EXPECT_EQ(out[0].value, Variant(std::int32_t{7}));
    ASSERT_TRUE(out[1].error);
    EXPECT_EQ(out[1].error->description(),
              "Variable 'bad': reading holding 100 of Modbus server 127.0.0.1:" +
                  std::to_string(peer.port()) +
                  " unit 1 was refused with the exception 'Illegal data address'");
    EXPECT_EQ(s.requestsSent(), 3u);  // the block, then each alone

    const std::string w = failureOf([&] { s.SetValue("bad", Variant(std::int32_t{1})); });
    EXPECT_HAS(w, "Variable 'bad': writing holding 100");
    EXPECT_HAS(w, "exception 'Illegal data address'");
    // The connection stays: the next read needs no reconnect.
    EXPECT_EQ(s.GetValue("good"), Variant(std::int32_t{7}));
}

// The host kit's routing puts the map's names in front of the other server.
TEST(ModbusVariableServer, NamesOutsideTheMapGoToTheOtherServer) {
    ModbusPeer peer({"--hr", "0=0,37"});
    auto others = std::make_shared<testing::MemoryVariableServer>(nullptr);
    others->values["parameter<.maschinenbez_1>"] = Variant("A1");
    auto* memory = others.get();
    auto modbus = std::make_shared<ModbusVariableServer>(
        parseTagMap(lineMap(peer.port()), "tags.txt"), quick());
    // The router knows only the names it is given, so the list is taken from the parsed map and
    // the two cannot differ.
    std::vector<std::string> claimed;
    for (const auto& t : modbus->map().tags) claimed.push_back(t.name);
    RoutingVariableServer s(others);
    s.addBackend(modbus, claimed, "Modbus");
    EXPECT_EQ(s.GetValue("parameter<.maschinenbez_1>"), Variant("A1"));
    s.SetValue("Ch-1.intern<.ocxname>", Variant("Mirovandel"));
    EXPECT_EQ(memory->values["Ch-1.intern<.ocxname>"], Variant("Mirovandel"));
    // One call mixes a name of each server with an unknown one. Results have to return to the
    // caller's positions, and the unknown name may fail only its own entry.
    const std::array<std::string, 3> names = {"parameter<.maschinenbez_1>", pageWord(1), "none"};
    std::array<ReadResult, 3> out;
    s.GetValues(names, out);
    EXPECT_EQ(out[0].value, Variant("A1"));
    EXPECT_EQ(out[1].value, Variant(std::int32_t{37}));
    ASSERT_TRUE(out[2].error);
    EXPECT_HAS(out[2].error->description(), "'none' does not exist");
    EXPECT_EQ(modbus->requestsSent(), 1u);

    // Without another server such names fail by themselves.
    auto alone = serverFor(lineMap(peer.port()));
    EXPECT_EQ(failureOf([&] { alone.GetValue("none"); }),
              "Variable 'none' is not in the tag map 'tags.txt'");
}

TEST(ModbusVariableServer, AStoppedServerFailsEveryNameAtOnceAndTheNextTickReadsAgain) {
    // Held by pointer so that a second peer can take its place later; the port is kept because the
    // map names it.
    auto peer = std::make_unique<ModbusPeer>(std::vector<std::string>{"--hr", "0=0,37"});
    const int port = peer->port();
    auto s = serverFor(lineMap(port));
    EXPECT_FALSE(readPage(s)[0].error);
    peer->stop();

    // The first tick notices, with one request; each name is told, with the server.
    auto r = readPage(s);
    // One request for the first good read and one that ran into the loss. The count staying at 2
    // below proves that later calls send nothing.
    EXPECT_EQ(s.requestsSent(), 2u);
    for (int p = 0; p < 4; ++p) {
        ASSERT_TRUE(r[p].error);
        EXPECT_HAS(r[p].error->description(),
                   "Variable '" + kPageWords[p] + "': reading holding " + std::to_string(2 * p) +
                       " of Modbus server 127.0.0.1:" + std::to_string(port) + " unit 1 failed (");
        EXPECT_HAS(r[p].error->description(), "reconnecting in the background");
    }
    // Later ticks and writes fail at once, sending nothing.
    r = readPage(s);
    EXPECT_HAS(r[3].error->description(),
               "Variable '" + kPageWords[3] +
                   "': no connection to Modbus server 127.0.0.1:" + std::to_string(port));
    EXPECT_HAS(failureOf([&] { s.SetValue(kFlag, Variant(std::int16_t{1})); }),
               "Variable '" + kFlag + "': no connection");
    EXPECT_EQ(s.requestsSent(), 2u);

    // Back again: a later tick reads, without a new server object.
    peer = std::make_unique<ModbusPeer>(std::vector<std::string>{"--hr", "0=0,38"}, port);
    bool again = false;
    // The link is rebuilt in the background, so the tick that succeeds is not known beforehand.
    // The loop allows 100 tries with 50 ms between them. The new value 38 shows a fresh read, not
    // a kept 37.
    for (int tick = 0; tick < 100 && !again; ++tick) {
        again = !readPage(s)[0].error;
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(again);
    EXPECT_EQ(readPage(s)[0].value, Variant(std::int32_t{38}));
}

// The write in flight when the server went is not known to have arrived;
// the later ones never went out.
TEST(ModbusVariableServer, AServerLostDuringTheWritesLeavesTheOneInFlightNotKnown) {
    ModbusPeer peer({"--die-after-writes", "2"});
    auto s = serverFor(lineMap(peer.port()));
    std::vector<std::string> failed;
    std::vector<std::int32_t> numbers;
    for (int p = 1; p <= 4; ++p) {
        try {
            s.SetValue(pageWord(p), Variant(std::int32_t{p}));
        } catch (const VbError& e) {
            failed.push_back(e.description());
            numbers.push_back(e.number());
        }
    }
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{kAnswerLost, kServiceError}));
    const std::string flag = failureOf([&] { s.SetValue(kFlag, Variant(std::int16_t{1})); });
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_HAS(failed[0], "Variable '" + pageWord(3) + "': writing holding 4");
    EXPECT_HAS(failed[0], "went out, but its answer was lost");
    EXPECT_HAS(failed[1], "Variable '" + pageWord(4) + "': no connection");
    EXPECT_HAS(flag, "Variable '" + kFlag + "': no connection");
    EXPECT_EQ(s.requestsSent(), 3u);  // the flag never went out
    EXPECT_TRUE(peer.exited());
    EXPECT_EQ(peer.writes(3), (std::vector<std::string>{"hr 0 0 1", "hr 2 0 2"}));
}

TEST(ModbusVariableServer, NoServerAtAllCostsOneConnectAndThenNothing) {
    const int port = closedPort();
    auto s = serverFor(lineMap(port));
    auto r = readPage(s);
    for (const auto& x : r) {
        ASSERT_TRUE(x.error);
        EXPECT_HAS(x.error->description(), "no connection to Modbus server 127.0.0.1:" +
                                               std::to_string(port) + " (Connection refused)");
    }
    r = readPage(s);
    EXPECT_TRUE(r[0].error);
    // A connection attempt does not count as a request, so the count stays 0 through both reads.
    EXPECT_EQ(s.requestsSent(), 0u);
}

TEST(ModbusVariableServer, AServerSlowerThanTheTimeoutFailsTheTickOnceWithTheTimeout) {
    // The reply takes 600 ms against a limit of 100 ms, so the timeout decides the outcome
    // although the peer is still running.
    ModbusPeer peer({"--delay-ms", "600"});
    ModbusOptions o = quick();
    o.responseTimeout = std::chrono::milliseconds(100);
    o.reconnectMax = std::chrono::seconds(5);
    auto s = serverFor(lineMap(peer.port()), o);
    const auto r = readPage(s);
    for (const auto& x : r) {
        ASSERT_TRUE(x.error);
        EXPECT_HAS(x.error->description(), "failed (no answer within 100 ms)");
    }
    // All four words share the one request, so the slow peer costs the page a single wait of 100
    // ms, not four.
    EXPECT_EQ(s.requestsSent(), 1u);
    // The next tick does not wait again while the link is being renewed.
    EXPECT_HAS(readPage(s)[0].error->description(), "no connection");
    EXPECT_EQ(s.requestsSent(), 1u);
}

}  // namespace
}  // namespace mirovandel
