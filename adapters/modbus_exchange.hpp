#pragma once
// One Modbus request and its reply, on a connected TCP socket or an open
// serial line (RTU), with the reply checked as a careful peer checks it and
// one deadline for the whole exchange.
//
// libmodbus 3.1.6 takes a reply whose unit id differs from the request's,
// whose protocol id is 0x0001 (its check needs both bytes non-zero), whose
// MBAP length disagrees with the frame, and its timeout runs per byte, so a
// controller sending one byte every 150 ms of a 200 ms timeout holds the
// caller for as long as it likes. Here a reply is taken only when
//   transaction id, protocol id 0, unit id        match the request,
//   MBAP length                                   is the frame's length,
//   function code                                 is the request's (or it
//                                                 with 0x80: an exception),
//   byte count or echoed address/quantity/masks   fit the request,
// and nothing follows it; anything else is Broken and the caller closes the
// connection, since what comes next on it can no longer be trusted.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

typedef struct _modbus modbus_t;

namespace mirovandel {

enum class ExchangeStatus {
    Ok,         // reply data in `reply`
    Exception,  // the controller refused: exceptionCode
    Timeout,    // no complete reply before the deadline
    Broken      // the connection failed or the reply breaks the protocol: why
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::Ok;
    int exceptionCode = 0;
    std::string why;
    // The whole request went out: a Timeout or Broken after it leaves open
    // whether the controller acted on it.
    bool sent = false;
    // Broken by a reply that breaks the protocol (not by the connection).
    bool garbled = false;
};

// A request PDU: the function code and its data, as sent.
struct ModbusPdu {
    std::uint8_t bytes[260];
    std::size_t size = 0;
};

ModbusPdu readRequest(std::uint8_t function, std::uint16_t address, std::uint16_t count);
ModbusPdu writeCoilRequest(std::uint16_t address, bool on);
ModbusPdu writeRegistersRequest(std::uint16_t address, std::span<const std::uint16_t> values);
ModbusPdu maskWriteRequest(std::uint16_t address, std::uint16_t andMask, std::uint16_t orMask);

// Sends the request and waits until `deadline` for its reply. For a read,
// `data` receives the reply's data bytes after the byte count (registers high
// byte first, coils packed); other replies leave it alone. Never throws.
ExchangeResult modbusExchange(int fd, std::uint16_t transactionId, std::uint8_t unit,
                              const ModbusPdu& request, std::span<std::uint8_t> data,
                              std::chrono::steady_clock::time_point deadline);

// The same as a Modbus RTU frame (unit, PDU, CRC-16) on a serial line's
// descriptor, with the same checks, the CRC and one deadline: libmodbus's
// serial framing times out per byte like its TCP one. Bytes already waiting
// before the request (the tail of an abandoned reply) are dropped first.
ExchangeResult modbusRtuExchange(int fd, std::uint8_t unit, const ModbusPdu& request,
                                 std::span<std::uint8_t> data,
                                 std::chrono::steady_clock::time_point deadline);

// How long a request and its longest reply take on the wire of a serial
// line (`bitsPerChar`: start, data, parity and stop bits): the part of the
// wait that is the line's, not the controller's. At 9600 baud a read of 125
// registers is 274 ms on the wire alone.
std::chrono::microseconds rtuWireTime(const ModbusPdu& request, int baud, int bitsPerChar);

// The CRC-16 of Modbus RTU over bytes (sent low byte first).
std::uint16_t modbusCrc16(std::span<const std::uint8_t> bytes);

// Over libmodbus's own framing (its CRC, its per-byte timeout): kept for the
// benchmark that weighs the two.
ExchangeResult modbusLibraryExchange(modbus_t* ctx, std::uint8_t unit, const ModbusPdu& request,
                                     std::span<std::uint8_t> data);

// "Illegal data address" and the other texts of the exception codes.
std::string exceptionText(int code);

}  // namespace mirovandel
