#include "adapters/modbus_exchange.hpp"

#include <modbus/modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace mirovandel {
namespace {

constexpr std::size_t kHeader = 7;  // MBAP: tid, protocol, length, unit
// A PDU has at most 253 bytes, so a whole frame has at most 7 + 253 = 260.
constexpr std::size_t kMaxAdu = kHeader + 253;

// Modbus fields are high byte first whatever the host's order: 0x01 0x2C is 300. The caller makes
// sure that two bytes are there.
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

ExchangeResult broken(std::string why) {
    return {ExchangeStatus::Broken, 0, std::move(why)};
}

// Broken once the request is out.
ExchangeResult lost(std::string why) {
    return {ExchangeStatus::Broken, 0, std::move(why), true};
}

// A reply that breaks the protocol: the peer is there and talking.
ExchangeResult garbled(std::string why) {
    return {ExchangeStatus::Broken, 0, std::move(why), true, true};
}

// Waits for the socket until the deadline: 1 ready, 0 deadline passed, -1 error.
int waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each pass, so an interrupted poll does not restart the whole wait.
        // Rounding up makes 1 ms of the last 0.3 ms; cut to 0 it would report the deadline early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        // An error or hang-up on the descriptor counts as ready too: the read or write that
        // follows reports it.
        if (rc > 0) return 1;
        if (rc < 0 && errno != EINTR) return -1;
    }
}

// What the reply's PDU (function code onwards) must look like.
std::string checkPdu(const ModbusPdu& req, const std::uint8_t* pdu, std::size_t n,
                     std::span<std::uint8_t> data, ExchangeResult& result) {
    // An empty return means an acceptable reply, and that includes an exception, whose code is
    // then in result. The first byte is read before n is looked at, so callers pass at least one
    // byte; their frame checks see to that.
    const std::uint8_t fc = req.bytes[0];
    // A refusal carries the request's function code with the top bit set, 0x83 for a 3, and one
    // byte of exception code.
    if (pdu[0] == (fc | 0x80)) {
        if (n != 2) return "an exception reply of " + std::to_string(n) + " bytes";
        result.status = ExchangeStatus::Exception;
        result.exceptionCode = pdu[1];
        return {};
    }
    if (pdu[0] != fc)
        return "function code " + std::to_string(pdu[0]) + " in reply to " + std::to_string(fc);
    switch (fc) {
        case 1:
        case 3: {
            const std::uint16_t count = be16(req.bytes + 3);
            // Registers take two bytes each, coils one bit each, rounded up to whole bytes: 10
            // registers make 20 bytes, 10 coils (10 + 7) / 8 = 2.
            const std::size_t want = fc == 3 ? 2u * count : (count + 7u) / 8u;
            // The byte count has to match both the request and the PDU's real length: for 10
            // registers it is 20 and n is 22. Testing n first keeps pdu[1] within the reply.
            if (n < 2 || pdu[1] != want || n != 2 + want)
                return "a byte count of " + std::to_string(n < 2 ? 0 : pdu[1]) + " for " +
                       std::to_string(want) + " bytes asked";
            // Checked before the copy, so a refused reply leaves the caller's data untouched.
            if (data.size() < want) return "more data than room for it";
            std::memcpy(data.data(), pdu + 2, want);
            return {};
        }
        case 5:
        case 16:
        case 22:
            // The reply repeats the request's address and quantity (value,
            // masks): one that does not answers some other request.
            {
                // Function, address and one more field make 5 bytes; for function 16 the register
                // values are not repeated. Function 22 has two masks and so 7 bytes.
                const std::size_t echo = fc == 22 ? 7 : 5;
                if (n != echo || std::memcmp(pdu, req.bytes, echo) != 0)
                    return "a reply that does not repeat the request's address and values";
            }
            return {};
        default:
            return "a reply to an unknown function";
    }
}

// Built at compile time: entry i is what eight shift steps make of byte i, so modbusCrc16 needs
// one lookup per byte. Entry 1 goes from 0x0001 over 0xA001 and 0xF001 to 0xC0C1.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}();

// The length of a whole RTU reply from its first three bytes (unit,
// function, first data byte), or 0 for a function no request of ours has.
std::size_t rtuReplySize(const std::uint8_t* head) {
    const std::uint8_t fc = head[1];
    if (fc & 0x80) return 5;  // unit, function, code, CRC
    // For a read, the third byte gives the data length: with 10 registers it is 20 and the frame
    // has 3 + 20 + 2 = 25 bytes. Write replies have a fixed size, the echoed 5 or 7 bytes plus
    // unit and CRC.
    switch (fc) {
        case 1:
        case 3:
            return 3u + head[2] + 2u;
        case 5:
        case 16:
            return 8;
        case 22:
            return 10;
        default:
            return 0;
    }
}

}  // namespace

// The count sits at offset 3, where checkPdu and rtuWireTime read it back to know how long the
// reply has to be.
ModbusPdu readRequest(std::uint8_t function, std::uint16_t address, std::uint16_t count) {
    ModbusPdu p;
    p.bytes[0] = function;
    put16(p.bytes + 1, address);
    put16(p.bytes + 3, count);
    p.size = 5;
    return p;
}

ModbusPdu writeCoilRequest(std::uint16_t address, bool on) {
    ModbusPdu p;
    p.bytes[0] = 5;
    put16(p.bytes + 1, address);
    // Modbus has just these two values for a single coil.
    put16(p.bytes + 3, on ? 0xFF00 : 0x0000);
    p.size = 5;
    return p;
}

// The caller keeps the number of values to 123 at most, as it is not tested here: 6 + 2 * 123 =
// 252 bytes fit a PDU of 253, and one more register would not.
ModbusPdu writeRegistersRequest(std::uint16_t address, std::span<const std::uint16_t> values) {
    ModbusPdu p;
    p.bytes[0] = 16;
    put16(p.bytes + 1, address);
    put16(p.bytes + 3, static_cast<std::uint16_t>(values.size()));
    p.bytes[5] = static_cast<std::uint8_t>(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) put16(p.bytes + 6 + 2 * i, values[i]);
    p.size = 6 + 2 * values.size();
    return p;
}

// The device combines the masks with the register's current value itself, so single bits change
// without a separate read. To set only bit 2, pass andMask 0xFFFB and orMask 0x0004.
ModbusPdu maskWriteRequest(std::uint16_t address, std::uint16_t andMask, std::uint16_t orMask) {
    ModbusPdu p;
    p.bytes[0] = 22;
    put16(p.bytes + 1, address);
    put16(p.bytes + 3, andMask);
    put16(p.bytes + 5, orMask);
    p.size = 7;
    return p;
}

ExchangeResult modbusExchange(int fd, std::uint16_t tid, std::uint8_t unit,
                              const ModbusPdu& request, std::span<std::uint8_t> data,
                              std::chrono::steady_clock::time_point deadline) {
    // Bytes nobody asked for (a late reply, a confused peer) would be taken
    // for this reply's.
    std::uint8_t buf[kMaxAdu + 1];
    const ssize_t stale = ::recv(fd, buf, 1, MSG_DONTWAIT | MSG_PEEK);
    if (stale > 0) return broken("bytes arrived that answer no request");
    if (stale == 0) return broken("the connection was closed by the server");
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return broken(std::strerror(errno));

    std::uint8_t req[kMaxAdu];
    put16(req, tid);
    put16(req + 2, 0);
    put16(req + 4, static_cast<std::uint16_t>(request.size + 1));
    req[6] = unit;
    std::memcpy(req + kHeader, request.bytes, request.size);
    const std::size_t reqSize = kHeader + request.size;
    for (std::size_t sent = 0; sent < reqSize;) {
        const ssize_t rc = ::send(fd, req + sent, reqSize - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (rc > 0) {
            sent += static_cast<std::size_t>(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int w = waitFor(fd, POLLOUT, deadline);
            if (w == 0) return {ExchangeStatus::Timeout, 0, {}};
            if (w < 0) return broken(std::strerror(errno));
            continue;
        }
        return broken(std::strerror(errno));
    }

    // One deadline for the whole reply, however the peer spaces its bytes.
    std::size_t have = 0, want = kHeader;
    while (have < want) {
        const int w = waitFor(fd, POLLIN, deadline);
        if (w == 0) return {ExchangeStatus::Timeout, 0, {}, true};
        if (w < 0) return lost(std::strerror(errno));
        // Room for one byte more than the frame, so that a longer one shows.
        const ssize_t rc = ::recv(fd, buf + have, sizeof buf - have, MSG_DONTWAIT);
        if (rc == 0) return lost("the connection was closed by the server");
        if (rc < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return lost(std::strerror(errno));
        }
        have += static_cast<std::size_t>(rc);
        if (want == kHeader && have >= kHeader) {
            if (be16(buf) != tid)
                return garbled("a reply with transaction id " + std::to_string(be16(buf)) +
                               " to request " + std::to_string(tid));
            if (be16(buf + 2) != 0)
                return garbled("a reply with protocol id " + std::to_string(be16(buf + 2)));
            const std::uint16_t length = be16(buf + 4);
            if (length < 3 || length > 254)
                return garbled("a reply with MBAP length " + std::to_string(length));
            if (buf[6] != unit)
                return garbled("a reply from unit " + std::to_string(buf[6]) + " to unit " +
                               std::to_string(unit));
            want = kHeader - 1 + length;
        }
        if (have > want) return garbled("a reply longer than its MBAP length");
    }
    ExchangeResult result;
    if (std::string why = checkPdu(request, buf + kHeader, want - kHeader, data, result);
        !why.empty())
        return garbled(why);
    result.sent = true;
    return result;
}

// The time request and reply spend on the line, without the device's own delay or the silence
// between frames. Reading 10 registers at 9600 baud with 11 bits per character is 8 + 25 = 33
// characters, or 37812 microseconds.
std::chrono::microseconds rtuWireTime(const ModbusPdu& request, int baud, int bitsPerChar) {
    std::size_t reply = 10;  // the longest of the writes' replies (function 22)
    const std::uint8_t fc = request.bytes[0];
    if (fc == 1 || fc == 3) {
        const std::uint16_t count = be16(request.bytes + 3);
        reply = 5u + (fc == 3 ? 2u * count : (count + 7u) / 8u);
    }
    const auto chars = static_cast<std::int64_t>(request.size + 3 + reply);
    // The count is 64 bits wide because 200 characters of 11 bits times a million already exceed a
    // 32-bit int. A baud rate of 0 is taken as 1, so the division holds.
    return std::chrono::microseconds(chars * bitsPerChar * 1'000'000 / std::max(baud, 1));
}

std::uint16_t modbusCrc16(std::span<const std::uint8_t> bytes) {
    // Every sum starts from 0xFFFF, which is also the result for no bytes at all.
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
    return crc;
}

ExchangeResult modbusRtuExchange(int fd, std::uint8_t unit, const ModbusPdu& request,
                                 std::span<std::uint8_t> data,
                                 std::chrono::steady_clock::time_point deadline) {
    // A line has no connection to tell a late reply from this one's: what
    // is waiting now answers some earlier request.
    ::tcflush(fd, TCIFLUSH);
    std::uint8_t buf[MODBUS_RTU_MAX_ADU_LENGTH + 1];
    for (;;) {
        const ssize_t rc = ::read(fd, buf, sizeof buf);
        if (rc > 0) continue;
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return broken(std::strerror(errno));
        break;
    }

    std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    req[0] = unit;
    std::memcpy(req + 1, request.bytes, request.size);
    const std::uint16_t crc = modbusCrc16(std::span<const std::uint8_t>(req, request.size + 1));
    req[request.size + 1] = static_cast<std::uint8_t>(crc & 0xFF);
    req[request.size + 2] = static_cast<std::uint8_t>(crc >> 8);
    const std::size_t reqSize = request.size + 3;
    for (std::size_t sent = 0; sent < reqSize;) {
        const ssize_t rc = ::write(fd, req + sent, reqSize - sent);
        if (rc > 0) {
            sent += static_cast<std::size_t>(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int w = waitFor(fd, POLLOUT, deadline);
            if (w == 0) return {ExchangeStatus::Timeout, 0, {}};
            if (w < 0) return broken(std::strerror(errno));
            continue;
        }
        return broken(std::strerror(errno));
    }

    // One deadline for the whole reply; its length shows from its third byte.
    std::size_t have = 0, want = 3;
    bool sized = false;
    while (have < want) {
        const int w = waitFor(fd, POLLIN, deadline);
        if (w == 0) return {ExchangeStatus::Timeout, 0, {}, true};
        if (w < 0) return lost(std::strerror(errno));
        // One byte more than the frame, so that a longer one shows.
        const ssize_t rc = ::read(fd, buf + have, (sized ? want + 1 : sizeof buf) - have);
        if (rc == 0) return lost("the serial line was closed");
        if (rc < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return lost(std::strerror(errno));
        }
        have += static_cast<std::size_t>(rc);
        if (!sized && have >= 3) {
            if (buf[0] != unit)
                return garbled("a reply from unit " + std::to_string(buf[0]) + " to unit " +
                               std::to_string(unit));
            want = rtuReplySize(buf);
            if (want == 0)
                return garbled("function code " + std::to_string(buf[1]) + " in reply to " +
                               std::to_string(request.bytes[0]));
            // A byte count the line's largest frame cannot hold is not read
            // into a buffer of that size.
            if (want > MODBUS_RTU_MAX_ADU_LENGTH)
                return garbled("a reply of " + std::to_string(want) + " bytes, longer than " +
                               std::to_string(MODBUS_RTU_MAX_ADU_LENGTH) + " of any RTU frame");
            sized = true;
        }
        if (sized && have > want) return garbled("a reply longer than its frame");
    }
    const std::uint16_t got = static_cast<std::uint16_t>(buf[want - 2] | (buf[want - 1] << 8));
    if (got != modbusCrc16(std::span<const std::uint8_t>(buf, want - 2)))
        return garbled("a reply whose CRC does not match");
    ExchangeResult result;
    if (std::string why = checkPdu(request, buf + 1, want - 3, data, result); !why.empty())
        return garbled(why);
    result.sent = true;
    return result;
}

ExchangeResult modbusLibraryExchange(modbus_t* ctx, std::uint8_t unit, const ModbusPdu& request,
                                     std::span<std::uint8_t> data) {
    std::uint8_t req[kMaxAdu];
    req[0] = unit;
    std::memcpy(req + 1, request.bytes, request.size);
    // libmodbus drops a serial frame of another unit (then answering 0).
    modbus_set_slave(ctx, unit);
    if (modbus_send_raw_request(ctx, req, static_cast<int>(request.size + 1)) < 0)
        return broken(modbus_strerror(errno));
    // libmodbus fills up to the longest ADU of any of its transports.
    std::uint8_t rsp[MODBUS_MAX_ADU_LENGTH];
    const int rc = modbus_receive_confirmation(ctx, rsp);
    if (rc < 0) {
        if (errno == ETIMEDOUT) return {ExchangeStatus::Timeout, 0, {}};
        return broken(modbus_strerror(errno));
    }
    // Unit, PDU, two bytes of CRC.
    if (rc < 4) return broken("a reply of " + std::to_string(rc) + " bytes");
    if (rsp[0] != unit)
        return broken("a reply from unit " + std::to_string(rsp[0]) + " to unit " +
                      std::to_string(unit));
    ExchangeResult result;
    if (std::string why =
            checkPdu(request, rsp + 1, static_cast<std::size_t>(rc) - 3, data, result);
        !why.empty())
        return broken(why);
    return result;
}

std::string exceptionText(int code) {
    switch (code) {
        case 1:
            return "Illegal function";
        case 2:
            return "Illegal data address";
        case 3:
            return "Illegal data value";
        case 4:
            return "Slave device or server failure";
        case 5:
            return "Acknowledge";
        case 6:
            return "Slave device or server is busy";
        case 7:
            return "Negative acknowledge";
        case 8:
            return "Memory parity error";
        case 10:
            return "Gateway path unavailable";
        case 11:
            return "Target device failed to respond";
        // A code without a text here, such as 9, is shown by its number.
        default:
            return "exception code " + std::to_string(code);
    }
}

}  // namespace mirovandel
