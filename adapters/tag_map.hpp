#pragma once
// The tag map: which variables live in a Modbus TCP controller, and where
// (docs/modbus.md). One line a variable:
//
//   NAME = SERVER UNIT TABLE ADDRESS TYPE [WORD_ORDER] [mask_write]
//
// SERVER is HOST:PORT (Modbus TCP) or rtu:DEVICE@BAUD,8N1 (Modbus RTU on a
// serial line); modbus_transport.hpp has a row for each.
//
// The NAME = part and the refusal of a name mapped twice are the shared
// tag-line reader's (tag_lines.hpp); the fields after '=' are parsed here.
//
// Names the map does not hold stay with the host's other variable server.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/variant.hpp"

namespace mirovandel {

enum class ModbusTable { Holding, Coil };
enum class ModbusType { Int16, Int32, Float32, Bool };
// How a 32-bit value is split over two registers (each register is sent
// high byte first, as the protocol fixes).
enum class WordOrder { HighFirst, LowFirst };

struct ModbusTransport;

struct ModbusEndpoint {
    const ModbusTransport* transport = nullptr;  // nullptr: Modbus TCP
    std::string host;                            // TCP: a numeric IPv4 or IPv6 address
    std::uint16_t port = 502;
    std::string device;  // RTU: the serial device
    int baud = 19200;
    char parity = 'N';  // N, E or O
    int dataBits = 8;
    int stopBits = 1;

    bool operator==(const ModbusEndpoint&) const = default;
    // On this machine: a loopback address, or a serial line.
    bool loopback() const;
    // "127.0.0.1:1502", "[::1]:1502", "rtu:/dev/ttyS0@19200,8N1"
    std::string text() const;
    const ModbusTransport& via() const;
};

struct ModbusTag {
    std::string name;
    std::size_t server = 0;  // index into TagMap::servers
    std::uint8_t unit = 1;
    ModbusTable table = ModbusTable::Holding;
    std::uint16_t address = 0;  // protocol address, counted from 0
    ModbusType type = ModbusType::Int16;
    WordOrder order = WordOrder::HighFirst;
    bool maskWrite = false;  // the controller takes function 22 on these registers
    int line = 0;            // of the map file

    int width() const { return type == ModbusType::Int32 || type == ModbusType::Float32 ? 2 : 1; }
};

struct TagMap {
    std::string file;
    std::vector<ModbusEndpoint> servers;  // each server once, in order of first use
    std::vector<ModbusTag> tags;
    std::unordered_map<std::string, std::size_t> index;  // name -> tag

    const ModbusTag* find(const std::string& name) const;
    // "127.0.0.1:1502 unit 1 holding 4 int32", for messages.
    std::string describe(const ModbusTag& tag) const;
};

const char* tableName(ModbusTable table);
const char* typeName(ModbusType type);

// The value of a tag from its registers (width() of them) or its coil:
// int16 as Integer, int32 as Long, float32 as Single, bool as Boolean.
Variant decodeTag(const ModbusTag& tag, const std::uint16_t* regs, const std::uint8_t* bits);
// The registers (width() of them) or the coil for value. Throws the
// conversion's VbError (Overflow, Type mismatch, Invalid use of Null) when
// the value does not fit the tag's type.
void encodeTag(const ModbusTag& tag, const Variant& value, std::uint16_t regs[2], bool& bit);

// fileName only names the map in errors. Throws VbError(kServiceError)
// "Tag map 'FILE' line N: REASON" for a line it cannot use: a bad field, a
// type the table cannot hold, a name mapped twice, registers or coils that
// overlap another line's.
TagMap parseTagMap(std::string_view text, const std::string& fileName);
// Reads and parses the file; a missing or unreadable file throws as above.
TagMap loadTagMap(const std::string& path);

}  // namespace mirovandel
