// Hostile replies at the frame level: every byte count, every MBAP length,
// every truncation, for read and write requests, on a TCP stream (a socket
// pair) and on a serial line (a pseudo-terminal pair). None may give data,
// touch the caller's buffer or be read past the frame's buffer (the
// sanitizer build runs the same table).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/modbus_exchange.hpp"

namespace mirovandel::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint8_t kUnit = 1;
constexpr std::uint16_t kTid = 0x1234;

enum class Link { Tcp, Rtu };
enum class After { Stay, Close };  // what the peer does once its reply is out

const char* name(Link l) {
    return l == Link::Tcp ? "TCP" : "RTU";
}

void readExactly(int fd, std::uint8_t* p, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
        pollfd w{fd, POLLIN, 0};
        if (::poll(&w, 1, 2000) <= 0) throw std::runtime_error("no request reached the peer");
        const ssize_t rc = ::read(fd, p + got, n - got);
        if (rc <= 0) throw std::runtime_error("the request was cut off");
        got += static_cast<std::size_t>(rc);
    }
}

void writeAll(int fd, const Bytes& b) {
    for (std::size_t sent = 0; sent < b.size();) {
        const ssize_t rc = ::write(fd, b.data() + sent, b.size() - sent);
        if (rc <= 0) return;  // the exchange gave up and closed its end
        sent += static_cast<std::size_t>(rc);
    }
}

// The two ends: `host` for the exchange (non-blocking), `peer` for the test.
struct Ends {
    int host = -1, peer = -1;
    explicit Ends(Link link) {
        if (link == Link::Tcp) {
            int fds[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
                throw std::runtime_error("socketpair failed");
            host = fds[0];
            peer = fds[1];
            ::fcntl(host, F_SETFL, O_NONBLOCK);
            return;
        }
        peer = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (peer < 0 || ::grantpt(peer) != 0 || ::unlockpt(peer) != 0)
            throw std::runtime_error("no pseudo-terminal");
        host = ::open(::ptsname(peer), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (host < 0) throw std::runtime_error("cannot open the pseudo-terminal's line");
        termios t{};
        ::tcgetattr(host, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(host, TCSANOW, &t);
    }
    ~Ends() {
        closePeer();
        if (host >= 0) ::close(host);
    }
    void closePeer() {
        if (peer >= 0) ::close(peer);
        peer = -1;
    }
    Ends(const Ends&) = delete;
    Ends& operator=(const Ends&) = delete;
};

Bytes withCrc(Bytes b) {
    const std::uint16_t crc = modbusCrc16(b);
    b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    return b;
}

// The whole frame for a reply PDU: the MBAP header with `mbapLength`
// (negative: the true one), or the unit and a valid CRC.
Bytes frameOf(Link link, const Bytes& pdu, int mbapLength = -1) {
    if (link == Link::Rtu) {
        Bytes f{kUnit};
        f.insert(f.end(), pdu.begin(), pdu.end());
        return withCrc(f);
    }
    const auto length = static_cast<std::uint16_t>(mbapLength < 0 ? pdu.size() + 1 : mbapLength);
    Bytes f{kTid >> 8,
            kTid & 0xFF,
            0,
            0,
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length & 0xFF),
            kUnit};
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}

struct Outcome {
    ExchangeResult result;
    Bytes data;
};

// One exchange of request against a peer that answers with `reply`.
Outcome exchange(Link link, const ModbusPdu& request, const Bytes& reply, After after,
                 std::chrono::milliseconds wait = 2000ms) {
    Ends ends(link);
    const std::size_t requestSize = link == Link::Tcp ? 7 + request.size : request.size + 3;
    std::string peerFailure;
    std::thread peer([&] {
        try {
            Bytes got(requestSize);
            readExactly(ends.peer, got.data(), got.size());
            writeAll(ends.peer, reply);
            if (after == After::Close) ends.closePeer();
        } catch (const std::exception& e) {
            peerFailure = e.what();
        }
    });
    Outcome o;
    // The caller's buffer holds exactly what was asked, so a write past it shows.
    std::size_t asked = 0;
    if (request.bytes[0] == 3) asked = 2u * ((request.bytes[3] << 8) | request.bytes[4]);
    if (request.bytes[0] == 1) asked = (((request.bytes[3] << 8) | request.bytes[4]) + 7u) / 8u;
    std::vector<std::uint8_t> room(asked, 0xA5);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    o.result = link == Link::Tcp ? modbusExchange(ends.host, kTid, kUnit, request, room, deadline)
                                 : modbusRtuExchange(ends.host, kUnit, request, room, deadline);
    peer.join();
    EXPECT_EQ(peerFailure, "");
    o.data = room;
    return o;
}

bool untouched(const Bytes& data) {
    for (const std::uint8_t b : data)
        if (b != 0xA5) return false;
    return true;
}

std::string describe(const ExchangeResult& r) {
    switch (r.status) {
        case ExchangeStatus::Ok:
            return "Ok";
        case ExchangeStatus::Exception:
            return "Exception " + std::to_string(r.exceptionCode);
        case ExchangeStatus::Timeout:
            return "Timeout";
        case ExchangeStatus::Broken:
            return "Broken: " + r.why;
    }
    return "?";
}

const std::uint16_t kTwoWords[2] = {7, 9};

struct Request {
    const char* what;
    ModbusPdu pdu;
    std::size_t goodCount;  // the one byte count a read's reply may carry; 0 for a write
};

const Request kRequests[] = {
    {"two holding registers", readRequest(3, 0, 2), 4},
    {"125 holding registers", readRequest(3, 0, 125), 250},
    {"twelve coils", readRequest(1, 0, 12), 2},
    {"two registers written", writeRegistersRequest(0, kTwoWords), 0},
};

TEST(ModbusFrames, EveryByteCountOfAReadReplyIsTakenOnlyWhenItIsTheOneAsked) {
    for (const Link link : {Link::Tcp, Link::Rtu}) {
        for (const Request& req : kRequests) {
            for (unsigned count = 0; count <= 255; ++count) {
                SCOPED_TRACE(std::string(name(link)) + ", " + req.what + ", byte count " +
                             std::to_string(count));
                // A read reply (of the request's function for a read, of
                // function 3 for a write) whose data is as long as it says.
                Bytes pdu{req.goodCount > 0 ? req.pdu.bytes[0] : std::uint8_t{3},
                          static_cast<std::uint8_t>(count)};
                for (unsigned i = 0; i < count; ++i) pdu.push_back(static_cast<std::uint8_t>(i));
                const Outcome o = exchange(link, req.pdu, frameOf(link, pdu), After::Stay);
                if (req.goodCount != 0 && count == req.goodCount) {
                    ASSERT_EQ(o.result.status, ExchangeStatus::Ok) << describe(o.result);
                    for (unsigned i = 0; i < count; ++i) ASSERT_EQ(o.data[i], i);
                    continue;
                }
                ASSERT_EQ(o.result.status, ExchangeStatus::Broken) << describe(o.result);
                EXPECT_TRUE(untouched(o.data));
                // A frame longer than the protocol allows is refused from its
                // header, before a byte of it is read past the buffer.
                if (pdu.size() > 253) {
                    EXPECT_NE(o.result.why.find(link == Link::Tcp ? "MBAP length" : "longer than"),
                              std::string::npos)
                        << o.result.why;
                }
            }
        }
    }
}

TEST(ModbusFrames, EveryMbapLengthButTheTrueOneBreaksTheReply) {
    const Request& req = kRequests[0];
    const Bytes pdu{3, 4, 0, 7, 0, 9};
    std::vector<int> lengths = {0x7FFF, 0x8000, 0xFFFF};
    for (int length = 0; length <= 300; ++length) lengths.push_back(length);
    for (const int length : lengths) {
        SCOPED_TRACE("MBAP length " + std::to_string(length));
        // The peer hangs up after the frame: a longer length waits for nothing.
        const Outcome o =
            exchange(Link::Tcp, req.pdu, frameOf(Link::Tcp, pdu, length), After::Close);
        if (length == 7) {
            ASSERT_EQ(o.result.status, ExchangeStatus::Ok) << describe(o.result);
            EXPECT_EQ(o.data, (Bytes{0, 7, 0, 9}));
            continue;
        }
        ASSERT_EQ(o.result.status, ExchangeStatus::Broken) << describe(o.result);
        EXPECT_TRUE(untouched(o.data));
    }
}

// Good replies of each kind, to be cut short, lengthened or left unfinished.
struct GoodReply {
    const char* what;
    const Request* request;
    Bytes pdu;
};

std::vector<GoodReply> goodReplies() {
    return {
        {"a read reply", &kRequests[0], {3, 4, 0, 7, 0, 9}},
        {"a coil reply", &kRequests[2], {1, 2, 0x0F, 0x05}},
        {"a write reply", &kRequests[3], {16, 0, 0, 0, 2}},
        {"an exception", &kRequests[0], {0x83, 2}},
    };
}

TEST(ModbusFrames, AReplyCutShortOrLongerThanItsFrameGivesNothing) {
    for (const Link link : {Link::Tcp, Link::Rtu}) {
        for (const GoodReply& g : goodReplies()) {
            SCOPED_TRACE(std::string(name(link)) + ", " + g.what);
            const Bytes whole = frameOf(link, g.pdu);
            const Outcome good = exchange(link, g.request->pdu, whole, After::Stay);
            ASSERT_NE(good.result.status, ExchangeStatus::Broken) << describe(good.result);
            ASSERT_NE(good.result.status, ExchangeStatus::Timeout);

            for (std::size_t cut = 0; cut < whole.size(); ++cut) {
                SCOPED_TRACE("the first " + std::to_string(cut) + " bytes");
                const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
                // A stream that ends there is broken; a line only goes quiet.
                const Outcome o = exchange(link, g.request->pdu, part,
                                           link == Link::Tcp ? After::Close : After::Stay,
                                           link == Link::Tcp ? 2000ms : 30ms);
                EXPECT_EQ(o.result.status,
                          link == Link::Tcp ? ExchangeStatus::Broken : ExchangeStatus::Timeout)
                    << describe(o.result);
                EXPECT_TRUE(untouched(o.data));
            }
            // A byte more than the frame, in the same write.
            Bytes longer = whole;
            longer.push_back(0);
            const Outcome o = exchange(link, g.request->pdu, longer, After::Stay);
            EXPECT_EQ(o.result.status, ExchangeStatus::Broken) << describe(o.result);
            EXPECT_TRUE(untouched(o.data));
        }
    }
}

TEST(ModbusFrames, AWriteReplyThatDoesNotRepeatTheRequestIsBroken) {
    const Request& req = kRequests[3];
    const Bytes good{16, 0, 0, 0, 2};
    for (const Link link : {Link::Tcp, Link::Rtu}) {
        for (std::size_t at = 1; at < good.size(); ++at) {
            SCOPED_TRACE(std::string(name(link)) + ", byte " + std::to_string(at) + " changed");
            Bytes pdu = good;
            pdu[at] ^= 0x01;
            const Outcome o = exchange(link, req.pdu, frameOf(link, pdu), After::Stay);
            EXPECT_EQ(o.result.status, ExchangeStatus::Broken) << describe(o.result);
            EXPECT_NE(o.result.why.find("does not repeat"), std::string::npos) << o.result.why;
        }
    }
}

}  // namespace
}  // namespace mirovandel::testing
