#include <charconv>

#include "hostkit/variable_backends.hpp"

namespace mirovandel {
namespace {

std::string parseTagMap(const std::string& v, HostSettings& s) {
    if (v.empty()) return "tag_map is empty";
    s.tagMap = v;
    return {};
}

template <std::int32_t HostSettings::*Field>
std::string parseModbusMs(const std::string& v, HostSettings& s, const char* key) {
    std::int32_t& ms = s.*Field;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
    if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || ms < 1 || ms > 60000)
        return std::string(key) + " must be a whole number of milliseconds from 1 to 60000, not '" +
               v + "'";
    return {};
}

std::string parseResponse(const std::string& v, HostSettings& s) {
    return parseModbusMs<&HostSettings::modbusResponseTimeoutMs>(v, s,
                                                                 "modbus_response_timeout_ms");
}
std::string parseConnect(const std::string& v, HostSettings& s) {
    return parseModbusMs<&HostSettings::modbusConnectTimeoutMs>(v, s, "modbus_connect_timeout_ms");
}
std::string parseReconnect(const std::string& v, HostSettings& s) {
    return parseModbusMs<&HostSettings::modbusReconnectMaxMs>(v, s, "modbus_reconnect_max_ms");
}

constexpr BackendSetting kRows[] = {
    {"tag_map", &HostSettings::tagMap, "Modbus", parseTagMap},
    {"modbus_response_timeout_ms", nullptr, "Modbus", parseResponse},
    {"modbus_connect_timeout_ms", nullptr, "Modbus", parseConnect},
    {"modbus_reconnect_max_ms", nullptr, "Modbus", parseReconnect},
};

}  // namespace

std::span<const BackendSetting> backendSettings() {
    return kRows;
}

}  // namespace mirovandel
