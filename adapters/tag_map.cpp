#include "adapters/tag_map.hpp"

#include <arpa/inet.h>
#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <tuple>

#include "adapters/modbus_transport.hpp"
#include "adapters/posix_file.hpp"
#include "adapters/quoted_text.hpp"
#include "adapters/tag_lines.hpp"
#include "host/error.hpp"
#include "host/text.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "VariableServer";

template <typename T>
bool parseUnsigned(std::string_view s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc{} && end == s.data() + s.size();
}

}  // namespace

// "HOST:PORT" with a numeric host; IPv6 in brackets. Empty error when fine.
std::string parseTcpEndpoint(std::string_view text, ModbusEndpoint& ep) {
    std::string_view host, port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return "server " + inQuotes(text) + " is not [IPV6]:PORT";
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        in6_addr a6{};
        if (inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1)
            return inQuotes(host) + " is not a numeric IPv6 address";
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return "server " + inQuotes(text) + " has no port (HOST:PORT)";
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        in_addr a4{};
        // Names would need a resolver call that can block the user interface.
        if (inet_pton(AF_INET, std::string(host).c_str(), &a4) != 1)
            return inQuotes(host) + " is not a numeric IPv4 address (host names are not taken)";
    }
    std::uint16_t p = 0;
    if (!parseUnsigned(port, p) || p == 0)
        return "port " + inQuotes(port) + " is not a number from 1 to 65535";
    ep.host = std::string(host);
    ep.port = p;
    return {};
}

bool tcpLoopback(const ModbusEndpoint& ep) {
    const std::string& host = ep.host;
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
}

std::string tcpText(const ModbusEndpoint& ep) {
    const std::string h = ep.host.find(':') != std::string::npos ? "[" + ep.host + "]" : ep.host;
    return h + ":" + std::to_string(ep.port);
}

const ModbusTransport& ModbusEndpoint::via() const {
    return transport != nullptr ? *transport : kModbusTcp;
}

bool ModbusEndpoint::loopback() const {
    return via().local(*this);
}

std::string ModbusEndpoint::text() const {
    return via().text(*this);
}

const char* tableName(ModbusTable table) {
    return table == ModbusTable::Coil ? "coil" : "holding";
}

const char* typeName(ModbusType type) {
    switch (type) {
        case ModbusType::Int16:
            return "int16";
        case ModbusType::Int32:
            return "int32";
        case ModbusType::Float32:
            return "float32";
        case ModbusType::Bool:
            return "bool";
    }
    return "int16";
}

const ModbusTag* TagMap::find(const std::string& name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &tags[it->second];
}

std::string TagMap::describe(const ModbusTag& tag) const {
    return servers[tag.server].text() + " unit " + std::to_string(tag.unit) + " " +
           tableName(tag.table) + " " + std::to_string(tag.address) + " " + typeName(tag.type);
}

Variant decodeTag(const ModbusTag& tag, const std::uint16_t* regs, const std::uint8_t* bits) {
    switch (tag.type) {
        case ModbusType::Int16:
            return Variant(static_cast<std::int16_t>(regs[0]));
        case ModbusType::Bool:
            return Variant(bits[0] != 0);
        case ModbusType::Int32:
        case ModbusType::Float32:
            break;
    }
    const bool highFirst = tag.order == WordOrder::HighFirst;
    const std::uint32_t high = highFirst ? regs[0] : regs[1];
    const std::uint32_t low = highFirst ? regs[1] : regs[0];
    const std::uint32_t word = (high << 16) | low;
    if (tag.type == ModbusType::Float32) return Variant(std::bit_cast<float>(word));
    return Variant(static_cast<std::int32_t>(word));
}

void encodeTag(const ModbusTag& tag, const Variant& value, std::uint16_t regs[2], bool& bit) {
    std::uint32_t word = 0;
    switch (tag.type) {
        case ModbusType::Int16:
            regs[0] = static_cast<std::uint16_t>(value.toInteger());
            return;
        case ModbusType::Bool:
            bit = value.toBoolean();
            return;
        case ModbusType::Int32:
            word = static_cast<std::uint32_t>(value.toLong());
            break;
        case ModbusType::Float32: {
            const double d = value.toDouble();
            if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) throw VbError::overflow();
            word = std::bit_cast<std::uint32_t>(static_cast<float>(d));
            break;
        }
    }
    const auto high = static_cast<std::uint16_t>(word >> 16);
    const auto low = static_cast<std::uint16_t>(word & 0xFFFFu);
    const bool highFirst = tag.order == WordOrder::HighFirst;
    regs[0] = highFirst ? high : low;
    regs[1] = highFirst ? low : high;
}

namespace {

// Every address is Modbus's: the TCP row takes what no other prefix does.
bool modbusClaims(std::string_view) {
    return true;
}

constexpr TagBackendRow kModbusRows[] = {{"modbus", modbusClaims}};

}  // namespace

TagMap parseTagMap(std::string_view text, const std::string& fileName) {
    TagMap map;
    map.file = fileName;
    readTagLines(text, fileName, kModbusRows, [&](const TagLine& line) {
        auto fail = [&](const std::string& why) { return tagLineError(fileName, line.line, why); };
        ModbusTag tag;
        tag.line = line.line;
        tag.name = line.name;
        auto f = line.fields;
        // The controller takes Mask Write Register (function 22) for this word.
        if (f.size() >= 6 && f.back() == "mask_write") {
            tag.maskWrite = true;
            f.pop_back();
        }
        if (f.size() < 5 || f.size() > 6)
            throw fail("expected SERVER UNIT TABLE ADDRESS TYPE [WORD_ORDER] [mask_write], found " +
                       std::to_string(f.size()) + " fields");

        ModbusEndpoint ep;
        const ModbusTransport* via = nullptr;
        for (const ModbusTransport* t : modbusTransports())
            if (f[0].starts_with(t->prefix)) {
                via = t;
                break;
            }
        ep.transport = via == &kModbusTcp ? nullptr : via;
        if (std::string why = via->parse(f[0].substr(std::strlen(via->prefix)), ep); !why.empty())
            throw fail(why);
        auto known = std::find(map.servers.begin(), map.servers.end(), ep);
        tag.server = static_cast<std::size_t>(known - map.servers.begin());
        if (known == map.servers.end()) map.servers.push_back(ep);

        unsigned unit = 0;
        // libmodbus takes 0 to 247 and 255 (the TCP "no unit") only; on a
        // serial line 0 is a broadcast, which nobody answers.
        if (!via->unitZero) {
            if (!parseUnsigned(f[1], unit) || unit == 0 || unit > via->maxUnit)
                throw fail("unit " + inQuotes(f[1]) + " is not a number from 1 to " +
                           std::to_string(via->maxUnit) + " (" + via->name + ")");
        } else if (!parseUnsigned(f[1], unit) || (unit > 247 && unit != 255)) {
            throw fail("unit " + inQuotes(f[1]) + " is not a number from 0 to 247, or 255");
        }
        tag.unit = static_cast<std::uint8_t>(unit);

        if (f[2] == "holding")
            tag.table = ModbusTable::Holding;
        else if (f[2] == "coil")
            tag.table = ModbusTable::Coil;
        else
            throw fail("table " + inQuotes(f[2]) + " is not holding or coil");

        if (f[4] == "int16")
            tag.type = ModbusType::Int16;
        else if (f[4] == "int32")
            tag.type = ModbusType::Int32;
        else if (f[4] == "float32")
            tag.type = ModbusType::Float32;
        else if (f[4] == "bool")
            tag.type = ModbusType::Bool;
        else
            throw fail("type " + inQuotes(f[4]) + " is not int16, int32, float32 or bool");
        if ((tag.table == ModbusTable::Coil) != (tag.type == ModbusType::Bool))
            throw fail(tag.table == ModbusTable::Coil
                           ? std::string("a coil holds type bool, not ") + typeName(tag.type)
                           : std::string("a holding register holds int16, int32 or float32, "
                                         "not bool (use table coil)"));

        unsigned address = 0;
        if (!parseUnsigned(f[3], address) || address + static_cast<unsigned>(tag.width()) > 65536)
            throw fail("address " + inQuotes(f[3]) + " is not a number from 0 to " +
                       std::to_string(65536 - tag.width()));
        tag.address = static_cast<std::uint16_t>(address);

        if (f.size() == 6) {
            // A misspelt mask_write lands here: say what the field may be.
            if (f[5] != "high_first" && f[5] != "low_first")
                throw fail("field 6 " + inQuotes(f[5]) +
                           " is no word order (high_first, low_first) and not mask_write");
            if (tag.width() != 2)
                throw fail("a word order applies to int32 and float32 only, not to " +
                           std::string(typeName(tag.type)));
            if (f[5] == "high_first")
                tag.order = WordOrder::HighFirst;
            else if (f[5] == "low_first")
                tag.order = WordOrder::LowFirst;
            else
                throw fail("word order " + inQuotes(f[5]) + " is not high_first or low_first");
        }

        if (tag.maskWrite && tag.table != ModbusTable::Holding)
            throw fail("mask_write applies to holding registers only");

        // A name mapped twice is refused by readTagLines once this returns.
        map.index.emplace(tag.name, map.tags.size());
        map.tags.push_back(std::move(tag));
    });

    // Two names on one register would read each other's writes: a typing error.
    std::vector<const ModbusTag*> sorted;
    for (const auto& t : map.tags) sorted.push_back(&t);
    auto key = [](const ModbusTag* t) {
        return std::make_tuple(t->server, t->unit, t->table, t->address);
    };
    std::sort(sorted.begin(), sorted.end(),
              [&](const ModbusTag* a, const ModbusTag* b) { return key(a) < key(b); });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const ModbusTag& a = *sorted[i - 1];
        const ModbusTag& b = *sorted[i];
        if (a.server == b.server && a.unit == b.unit && a.table == b.table &&
            a.address + a.width() > b.address) {
            const ModbusTag& later = a.line > b.line ? a : b;
            const ModbusTag& earlier = a.line > b.line ? b : a;
            throw VbError(kServiceError,
                          "Tag map " + inQuotes(fileName) + " line " + std::to_string(later.line) +
                              ": " + inQuotes(later.name) + " overlaps " + inQuotes(earlier.name) +
                              " of line " + std::to_string(earlier.line) + " (" +
                              map.describe(earlier) + ")",
                          kSource);
        }
    }
    return map;
}

TagMap loadTagMap(const std::string& path) {
    // A FIFO or a directory is refused at once, not waited on or read empty.
    std::string text;
    const posix::OpenedFile f = posix::readRegularFile(path, text);
    if (!f.ok())
        throw VbError(kServiceError, "Tag map " + inQuotes(path) + ": cannot be read: " + f.why(),
                      kSource);
    return parseTagMap(text, path);
}

}  // namespace mirovandel
