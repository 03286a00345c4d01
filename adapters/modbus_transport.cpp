#include "adapters/modbus_transport.hpp"

#include <modbus/modbus.h>

#include "adapters/tag_map.hpp"

namespace mirovandel {
namespace {

modbus_t* openTcp(const ModbusEndpoint& ep) {
    return modbus_new_tcp_pi(ep.host.c_str(), std::to_string(ep.port).c_str());
}

// The table itself: the empty prefix last, as it takes every address.
const ModbusTransport* const kRows[] = {&kModbusRtu, &kModbusTcp};

}  // namespace

const ModbusTransport kModbusTcp{"",  "Modbus TCP", parseTcpEndpoint, openTcp, tcpText, tcpLoopback,
                                 247, true};

std::span<const ModbusTransport* const> modbusTransports() {
    return kRows;
}

}  // namespace mirovandel
