#pragma once
// The Modbus transports, one row each: how a tag map writes a controller's
// address, and how libmodbus reaches it. The links, batching, time-outs and
// reconnects of ModbusVariableServer are the same for every row; a new
// transport is a file with its row and a line in modbusTransports().
#include <span>
#include <string>
#include <string_view>

typedef struct _modbus modbus_t;

namespace mirovandel {

struct ModbusEndpoint;

struct ModbusTransport {
    const char* prefix;  // of the address in the tag map ("rtu:"); "" for HOST:PORT
    const char* name;    // "Modbus TCP", for messages
    // Parses the address after the prefix into ep; an empty result when
    // fine, else the reason.
    std::string (*parse)(std::string_view text, ModbusEndpoint& ep);
    // A new, unconnected context for ep (modbus_connect connects it), or
    // nullptr with errno set.
    modbus_t* (*open)(const ModbusEndpoint& ep);
    // The address as the tag map writes it.
    std::string (*text)(const ModbusEndpoint& ep);
    // Whether the controller is on this machine (no notice needed).
    bool (*local)(const ModbusEndpoint& ep);
    // Units the transport can address (libmodbus refuses others).
    unsigned maxUnit;
    bool unitZero;  // whether 0 addresses one controller (not a broadcast)
};

// Rows in the order they are tried; the last has the empty prefix.
std::span<const ModbusTransport* const> modbusTransports();

extern const ModbusTransport kModbusTcp;  // modbus_transport.cpp
extern const ModbusTransport kModbusRtu;  // modbus_rtu.cpp

// The TCP row's parts that read and write addresses (tag_map.cpp).
std::string parseTcpEndpoint(std::string_view text, ModbusEndpoint& ep);
bool tcpLoopback(const ModbusEndpoint& ep);
std::string tcpText(const ModbusEndpoint& ep);

}  // namespace mirovandel
