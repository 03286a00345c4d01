// Modbus RTU over a serial line: a pseudo-terminal pair of socat stands for
// the cable. The controller at the other end is the pymodbus serial server
// (which nobody here wrote) or mirovandel-plcsim --rtu.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "adapters/modbus_exchange.hpp"
#include "adapters/modbus_peer.hpp"
#include "adapters/modbus_transport.hpp"
#include "adapters/modbus_variable_server.hpp"
#include "adapters/support.hpp"

namespace mirovandel::testing {
namespace {

namespace fs = std::filesystem;

// The names must match the entries lineMap writes: the first page word is at register 0 and the
// flag at register 8.
const std::string kWord1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::string kFlag = "Ch1.A1_T_vorein<.mA1_voraender>";

// Two connected pseudo-terminals: what one end sends, the other reads.
class PtyPair {
  public:
    // Returns only when both device links exist, since socat makes them some time after it has
    // started and opening them sooner would fail. In raw mode without echo the terminals pass
    // bytes on unchanged; otherwise control bytes could be altered and a sender could read back
    // its own request.
    explicit PtyPair(const TempDir& dir) : a_(dir / "ttyA"), b_(dir / "ttyB") {
        socat_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(fs::exists(a_) && fs::exists(b_))) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("socat made no pseudo-terminal pair");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }

  private:
    std::string a_, b_;
    std::unique_ptr<ChildProcess> socat_;
};

// Short limits keep the failure tests quick. The 300 ms also appears in the error texts the tests
// expect, so the two must be changed together; the limit of 200 ms on the reconnect delay lets a
// line come back well within the waiting loops.
ModbusOptions quick() {
    ModbusOptions o;
    o.responseTimeout = std::chrono::milliseconds(300);
    o.reconnectMax = std::chrono::milliseconds(200);
    return o;
}

// The line's page words, flag and a coil on unit 1 of line, a word on unit 2.
std::string lineMap(const std::string& line) {
    // The four words take registers 0 to 7, two each (page 3 starts at 2 * (3 - 1) = 4), and the
    // flag follows at 8. The block has no gap, which is what lets one request read all five. The
    // last entry is another unit on the same device and so shares its link.
    std::string map;
    for (int p = 1; p <= 4; ++p)
        map += "Ch1.A1_T_vorein<.mA1_vorein_" + std::to_string(p) + "> = " + line + " 1 holding " +
               std::to_string(2 * (p - 1)) + " int32\n";
    map += kFlag + " = " + line + " 1 holding 8 int16\n";
    map += "lamp = " + line + " 1 coil 3 bool\n";
    map += "other unit = " + line + " 2 holding 0 int16\n";
    return map;
}

// Gives the description of a VbError, or "no error" if the call went through, so an unexpected
// success fails the text checks with a readable message. Other exceptions pass on to the test.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.description();
    }
    return "no error";
}

TEST(ModbusRtuTagMap, SerialLinesAreReadWithTheirSettingsAndBadOnesNamed) {
    // Entries a and b differ just in the unit and must share one link. Entry d gives no frame and
    // gets 8N1. Entry e shows that unit 0, refused on a serial line below, is accepted over TCP.
    const TagMap map = parseTagMap(
        "a = rtu:/dev/ttyS0@19200,8N1 1 holding 0 int16\n"
        "b = rtu:/dev/ttyS0@19200,8N1 7 holding 0 int16\n"
        "c = rtu:/dev/ttyUSB1@9600,7E2 247 coil 0 bool\n"
        "d = rtu:/dev/ttyUSB2@115200 1 holding 0 int16\n"
        "e = 127.0.0.1:1502 0 holding 0 int16\n",
        "tags.txt");
    ASSERT_EQ(map.servers.size(), 4u);  // one link a line, whatever its units
    EXPECT_EQ(map.servers[0].text(), "rtu:/dev/ttyS0@19200,8N1");
    EXPECT_EQ(map.servers[1].text(), "rtu:/dev/ttyUSB1@9600,7E2");
    EXPECT_EQ(map.servers[2].text(), "rtu:/dev/ttyUSB2@115200,8N1");
    EXPECT_EQ(map.servers[3].text(), "127.0.0.1:1502");
    EXPECT_EQ(&map.servers[0].via(), &kModbusRtu);
    EXPECT_EQ(&map.servers[3].via(), &kModbusTcp);
    EXPECT_TRUE(map.servers[0].loopback());  // a serial line is never someone else's machine
    EXPECT_EQ(map.servers[1].parity, 'E');
    EXPECT_EQ(map.servers[1].dataBits, 7);
    EXPECT_EQ(map.servers[1].stopBits, 2);

    struct Bad {
        const char* server;
        const char* unit;
        const char* why;
    } bad[] = {
        {"rtu:/dev/ttyS0", "1", "is not rtu:DEVICE@BAUD,FRAME"},
        {"rtu:@19200", "1", "is not rtu:DEVICE@BAUD,FRAME"},
        {"rtu:/dev/ttyS0@fast", "1", "baud rate 'fast' is not a number"},
        {"rtu:/dev/ttyS0@19200,8X1", "1", "frame '8X1' is not DATA PARITY STOP"},
        {"rtu:/dev/ttyS0@19200,9N1", "1", "frame '9N1'"},
        {"rtu:/dev/ttyS0@19200,8N1", "0", "unit '0' is not a number from 1 to 247 (Modbus RTU)"},
        {"rtu:/dev/ttyS0@19200,8N1", "248", "unit '248' is not a number from 1 to 247"},
        {"rtu:/dev/ttyS0@19200,8N1", "255", "unit '255' is not a number from 1 to 247"},
    };
    // Every entry must be refused with the file and line in front; rfind from position 0 checks
    // that the text starts that way. The units 0, 248 and 255 lie outside the serial range, whose
    // upper end 247 is accepted in the map above.
    for (const auto& b : bad) {
        SCOPED_TRACE(b.server + std::string(" ") + b.unit);
        const std::string e = failureOf([&] {
            parseTagMap(std::string("x = ") + b.server + " " + b.unit + " holding 0 int16\n",
                        "tags.txt");
        });
        EXPECT_EQ(e.rfind("Tag map 'tags.txt' line 1: ", 0), 0u) << e;
        EXPECT_NE(e.find(b.why), std::string::npos) << e;
    }
}

TEST(ModbusRtu, ReadsInOneRequestAndWritesAPymodbusSerialServer) {
    TempDir dir;
    // Declared in the order directory, cable, peer, client, so they are destroyed in reverse and
    // the cable outlasts both programs that use it.
    PtyPair line(dir);
    // Registers 0 and 1 hold 0,37 and so make 37. Registers 2 and 3 hold 1,2, which is 1 * 65536 +
    // 2 = 0x10002; swapped halves would give another number.
    ModbusPeerOnLine peer(line.b(), {"--hr", "0=0,37,1,2", "--co", "3=1"});
    ModbusVariableServer vars(parseTagMap(lineMap("rtu:" + line.a() + "@19200,8N1"), "tags.txt"),
                              quick());
    const std::vector<std::string> names = {kWord1,
                                            "Ch1.A1_T_vorein<.mA1_vorein_2>",
                                            "Ch1.A1_T_vorein<.mA1_vorein_3>",
                                            "Ch1.A1_T_vorein<.mA1_vorein_4>",
                                            kFlag,
                                            "lamp"};
    // One result for each name, matched by index. A failure is stored in its own entry, so each
    // one is checked before its value is used.
    std::vector<ReadResult> out(names.size());
    vars.GetValues(names, out);
    for (const auto& r : out) ASSERT_FALSE(r.error) << r.error->description();
    EXPECT_EQ(out[0].value, Variant(std::int32_t{37}));
    EXPECT_EQ(out[1].value, Variant(std::int32_t{0x10002}));
    EXPECT_EQ(out[4].value, Variant(std::int16_t{0}));
    EXPECT_EQ(out[5].value, Variant(true));
    EXPECT_EQ(vars.requestsSent(), 2u);  // the registers in one request, the coil in one

    // 0x20005 splits into the registers 2 and 5. The log below shows them in a single write, so
    // the controller never holds half of a new word.
    vars.SetValue(kWord1, Variant(std::int32_t{0x20005}));
    vars.SetValue(kFlag, Variant(std::int16_t{1}));
    vars.SetValue("lamp", Variant(false));
    EXPECT_EQ(peer.writes(3), (std::vector<std::string>{"hr 0 2 5", "hr 8 1", "co 3 0"}));
    EXPECT_EQ(vars.GetValue(kWord1), Variant(std::int32_t{0x20005}));
}

// plcsim serves unit 1 of the line; a request for unit 2 goes unanswered, as
// on a real line, and costs one time-out, after which the line comes back.
TEST(ModbusRtu, PlcSimServesTheLineAndAnUnansweredUnitTimesOutAndTheLineComesBack) {
    TempDir dir;
    PtyPair line(dir);
    // plcsim's map names its own end of the cable; the host's the other.
    dir.write("plc-tags.txt", lineMap("rtu:" + line.b() + "@19200,8N1"));
    // Gives the first word its start value. The other words are not in the file and read as 0, as
    // the line about the taken words shows further down.
    dir.write("variables.txt", kWord1 + " = Long 39\n");
    ChildProcess plc({MIROVANDEL_PLCSIM, "--base", dir.path(), "--tag-map", dir / "plc-tags.txt",
                      "--rtu", line.b()});
    // The first request must not go out before plcsim has opened its end, or it would run into the
    // timeout.
    ASSERT_EQ(plc.waitFor("serving"), "serving rtu:" + line.b() + "@19200,8N1 unit 1");

    ModbusVariableServer vars(parseTagMap(lineMap("rtu:" + line.a() + "@19200,8N1"), "tags.txt"),
                              quick());
    EXPECT_EQ(vars.GetValue(kWord1), Variant(std::int32_t{39}));
    vars.SetValue(kWord1, Variant(std::int32_t{40}));
    // Setting the flag after the word makes plcsim take the words. It clears the flag when it is
    // done, so the host reads back 0.
    vars.SetValue(kFlag, Variant(std::int16_t{1}));
    EXPECT_EQ(plc.waitFor("took the words"),
              "took the words of Ch1.A1_T_vorein<.mA1: 40 0 0 0; change flag cleared");
    EXPECT_EQ(vars.GetValue(kFlag), Variant(std::int16_t{0}));

    // One unanswered request should cost about 300 ms. The bound of two seconds leaves room for a
    // slow machine but still catches a wait that goes on and on.
    const auto start = std::chrono::steady_clock::now();
    const std::string e = failureOf([&] { vars.GetValue("other unit"); });
    EXPECT_NE(e.find("no answer within 300 ms"), std::string::npos) << e;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // While the line reconnects, calls fail at once naming it; then unit 1 answers again.
    bool back = false;
    // Tries again until the word reads 40 or five seconds have passed. A failure on the way is
    // allowed but must name the serial device, and the short sleep keeps the loop from spinning.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !back && std::chrono::steady_clock::now() < deadline;) {
        try {
            back = vars.GetValue(kWord1) == Variant(std::int32_t{40});
        } catch (const VbError& err) {
            EXPECT_NE(err.description().find("rtu:" + line.a()), std::string::npos)
                << err.description();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(back);
}

// The line's share of the deadline: a long read on a slow line takes longer
// than a response timeout on the wire alone, and must not fail for it.
TEST(ModbusRtuDeadline, TheWireTimeOfRequestAndLongestReplyIsAddedToTheWait) {
    const std::uint16_t two[2] = {1, 2};
    // The expected times are the characters of request and reply times the bits of a character,
    // divided by the baud rate. A read request has 8 characters, and the reply for 125 registers
    // has 3 + 250 + 2 = 255. At 9600 baud with 10 bits each, 263 characters take 273958
    // microseconds, with the fraction dropped. Parity adds a bit: 8E1 has 11 bits where 8N1 has
    // 10.
    const struct {
        const char* what;
        ModbusPdu request;
        int baud, bitsPerChar;
        std::int64_t us;
    } cases[] = {
        {"125 registers at 9600 8N1", readRequest(3, 0, 125), 9600, 10, 273958},
        {"9 registers at 19200 8E1", readRequest(3, 0, 9), 19200, 11, 17760},
        {"16 coils at 19200 8N1", readRequest(1, 0, 16), 19200, 10, 7812},
        {"two registers written at 115200 8N1", writeRegistersRequest(0, two), 115200, 10, 1996},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtuWireTime(c.request, c.baud, c.bitsPerChar).count(), c.us) << c.what;
}

// The hostile peer of hostile_modbus_peer.py on the far end of the line.
class HostileLine {
  public:
    // Starts the peer with the fixed arguments first and the test's own after them. The child is
    // built in the initialiser list, so the complete command line has to be put together there, by
    // the lambda. The constructor then waits for the ready line, up to 20 seconds because Python
    // may start slowly, and throws if none comes, so no test talks to a peer that is not there.
    HostileLine(const std::string& device, std::vector<std::string> args)
        : child_([&] {
              std::vector<std::string> argv = {"/usr/bin/python3",
                                               MIROVANDEL_SOURCE_DIR
                                               "/tests/adapters/hostile_modbus_peer.py",
                                               "--rtu",
                                               device,
                                               "--life",
                                               "30"};
              argv.insert(argv.end(), args.begin(), args.end());
              return argv;
          }()) {
        if (child_.waitFor("SERIAL ", std::chrono::seconds(20)).empty())
            throw std::runtime_error("the hostile serial peer did not start");
    }
    ChildProcess& child() { return child_; }

  private:
    ChildProcess child_;
};

// The four words and the flag, registers 0 to 8 without a gap, so a single reply carries them all
// and one bad reply must fail all five. That reply has 3 + 18 + 2 = 23 bytes.
std::vector<std::string> pageNames() {
    std::vector<std::string> names;
    for (int p = 1; p <= 4; ++p)
        names.push_back("Ch1.A1_T_vorein<.mA1_vorein_" + std::to_string(p) + ">");
    names.push_back(kFlag);
    return names;
}

// Every byte of the reply comes in time for a per-byte timeout, the whole
// reply (23 bytes, one every 50 ms) far too late for one deadline.
TEST(HostileModbusRtu, ADribblingControllerCostsOneTimeoutThenFailsFast) {
    TempDir dir;
    PtyPair line(dir);
    // At one byte every 50 ms the 23 bytes need over a second, while the deadline is 300 ms plus
    // some 16 ms of wire time for 31 characters at 19200 baud. A timeout that began again with
    // each byte would never run out.
    HostileLine peer(line.b(), {"--mode", "dribble", "--hr", "0=0,5"});
    ModbusVariableServer vars(parseTagMap(lineMap("rtu:" + line.a() + "@19200,8N1"), "tags.txt"),
                              quick());
    const std::vector<std::string> names = pageNames();
    std::vector<ReadResult> out(names.size());
    vars.GetValues(names, out);
    // No name may get a value, not even one whose registers had arrived before the deadline.
    for (const ReadResult& r : out) {
        ASSERT_TRUE(r.error.has_value()) << "a value after the deadline";
        EXPECT_NE(r.error->description().find("no answer within 300 ms"), std::string::npos)
            << r.error->description();
    }
    // The next tick does not wait for the line again while it is reopened.
    const auto sent = vars.requestsSent();
    vars.GetValues(names, out);
    for (const ReadResult& r : out) {
        ASSERT_TRUE(r.error.has_value());
        EXPECT_NE(r.error->description().find("reconnecting in the background"), std::string::npos)
            << r.error->description();
    }
    EXPECT_EQ(vars.requestsSent(), sent);
}

TEST(HostileModbusRtu, AReplyFromAnotherUnitOrWithABadCrcGivesNoValueAndNoWrite) {
    const struct {
        const char* mode;
        const char* why;
    } cases[] = {
        {"unit", "a reply from unit 2 to unit 1"},
        {"crc", "a reply whose CRC does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each mode gets its own directory, cable and peer, so a link broken by the first case
        // cannot affect the second.
        TempDir dir;
        PtyPair line(dir);
        HostileLine peer(line.b(), {"--mode", c.mode, "--hr", "0=0,5"});
        const std::string server = "rtu:" + line.a() + "@19200,8N1";
        ModbusVariableServer vars(parseTagMap(lineMap(server), "tags.txt"), quick());
        const std::vector<std::string> names = pageNames();
        std::vector<ReadResult> out(names.size());
        vars.GetValues(names, out);
        // Every error must name both the line and the reason, so that someone reading it can tell
        // a wrong unit from a damaged reply.
        for (const ReadResult& r : out) {
            ASSERT_TRUE(r.error.has_value()) << "a value from a bad reply";
            EXPECT_NE(r.error->description().find(server), std::string::npos)
                << r.error->description();
            EXPECT_NE(r.error->description().find(c.why), std::string::npos)
                << r.error->description();
        }
        // The peer takes the write, but its reply proves nothing: the call fails.
        std::string failure;
        // The bad read has left the line reconnecting, so the first tries may fail before anything
        // is sent, with another message. The loop repeats until the error comes from the write
        // itself, at most 50 times with 20 ms between.
        for (int i = 0; i < 50 && failure.find("writing") == std::string::npos; ++i) {
            failure = failureOf([&] { vars.SetValue(kFlag, Variant(std::int16_t{1})); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(failure.find("writing holding 8 of Modbus server " + server), std::string::npos)
            << failure;
        // The write must fail for the same reason as the read. Had it been taken as done, the text
        // would be "no error" and both checks would fail.
        EXPECT_NE(failure.find(c.why), std::string::npos) << failure;
    }
}

}  // namespace
}  // namespace mirovandel::testing
