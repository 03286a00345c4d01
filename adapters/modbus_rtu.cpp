// Modbus RTU: controllers on a serial line (RS-232 or RS-485), several units
// on one line. The tag map writes the line as rtu:DEVICE@BAUD,8N1 (data bits
// 7 or 8, parity N, E or O, stop bits 1 or 2). One link a line: every unit on
// it shares the device, as only one request can be on the wire at a time.
#include <modbus/modbus.h>

#include <charconv>

#include "adapters/modbus_transport.hpp"
#include "adapters/tag_map.hpp"

namespace mirovandel {
namespace {

std::string parseRtu(std::string_view text, ModbusEndpoint& ep) {
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos || at == 0)
        return "serial line '" + std::string(text) +
               "' is not rtu:DEVICE@BAUD,FRAME (for example rtu:/dev/ttyS0@19200,8N1)";
    const std::string_view device = text.substr(0, at);
    const std::string_view rest = text.substr(at + 1);
    const std::size_t comma = rest.find(',');
    const std::string_view baud = rest.substr(0, comma);
    int b = 0;
    const auto [end, ec] = std::from_chars(baud.data(), baud.data() + baud.size(), b);
    if (baud.empty() || ec != std::errc{} || end != baud.data() + baud.size() || b < 50 ||
        b > 4000000)
        return "baud rate '" + std::string(baud) + "' is not a number from 50 to 4000000";
    const std::string_view frame =
        comma == std::string_view::npos ? std::string_view("8N1") : rest.substr(comma + 1);
    if (frame.size() != 3 || (frame[0] != '7' && frame[0] != '8') ||
        (frame[1] != 'N' && frame[1] != 'E' && frame[1] != 'O') ||
        (frame[2] != '1' && frame[2] != '2'))
        return "frame '" + std::string(frame) +
               "' is not DATA PARITY STOP (7 or 8, N E or O, 1 or 2; for example 8N1)";
    ep.device = std::string(device);
    ep.baud = b;
    ep.dataBits = frame[0] - '0';
    ep.parity = frame[1];
    ep.stopBits = frame[2] - '0';
    ep.host.clear();
    ep.port = 0;
    return {};
}

modbus_t* openRtu(const ModbusEndpoint& ep) {
    return modbus_new_rtu(ep.device.c_str(), ep.baud, ep.parity, ep.dataBits, ep.stopBits);
}

std::string rtuText(const ModbusEndpoint& ep) {
    return "rtu:" + ep.device + "@" + std::to_string(ep.baud) + "," + std::to_string(ep.dataBits) +
           ep.parity + std::to_string(ep.stopBits);
}

// A serial line ends at this machine.
bool rtuLocal(const ModbusEndpoint&) {
    return true;
}

}  // namespace

const ModbusTransport kModbusRtu{"rtu:",  "Modbus RTU", parseRtu, openRtu,
                                 rtuText, rtuLocal,     247,      false};

}  // namespace mirovandel
