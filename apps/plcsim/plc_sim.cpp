/*
 * Runs a simulated controller in one thread. The constructor sizes and fills a libmodbus mapping
 * of registers and coils from the tag map; then one of the two serve methods creates ctx_ and
 * loops over select until the stop flag is set. Each request read goes to handle, which lets
 * libmodbus answer it and change the mapping, and reports writes through written. A nonzero change
 * flag makes takeWords read the page words and clear the flag. Timed flips change the same mapping
 * between requests, so no locking is needed.
 */
#include "plc_sim.hpp"

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "host/contract.hpp"
#include "host/error.hpp"

namespace mirovandel::plcsim {
namespace {

using Clock = std::chrono::steady_clock;

// Succeeds only when the number fills the whole text: from_chars stops at the first character it
// cannot use, so "12x" fails, as do an empty text and a value too large for T.
template <typename T>
bool whole(std::string_view s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc{} && end == s.data() + s.size();
}

std::string shown(const Variant& v) {
    try {
        return v.toString();
    } catch (const VbError&) {
        return "?";
    }
}

}  // namespace

// Splits at the first two colons: "100:3:2.5" gives address 100, bit 3 and a period of 2500 ms. A
// third colon lands in the seconds and fails there. On false, flip may already hold some of the
// parsed fields.
bool parseFlip(const std::string& text, Flip& flip) {
    const std::size_t a = text.find(':');
    const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos) return false;
    const std::string_view s(text);
    double seconds = 0;
    if (!whole(s.substr(0, a), flip.address) || !whole(s.substr(a + 1, b - a - 1), flip.bit) ||
        !whole(s.substr(b + 1), seconds) || !(seconds >= 0.05 && seconds <= 86400))
        return false;
    flip.period = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    return flip.address >= 0 && flip.address <= 65535 && flip.bit >= 0 && flip.bit <= 31;
}

PlcSim::PlcSim(TagMap map, const std::vector<std::pair<std::string, Variant>>& values,
               std::vector<Flip> flips, std::ostream& out)
    : map_(std::move(map)), flips_(std::move(flips)), out_(out) {
    // Each table ends just past its highest tag, and starts from 1 so that neither is empty. A tag
    // of width 2 at address 10 needs a table of 12.
    int registers = 1, coils = 1;
    for (const auto& t : map_.tags)
        (t.table == ModbusTable::Coil ? coils : registers) =
            std::max(t.table == ModbusTable::Coil ? coils : registers, t.address + t.width());
    mapping_.reset(modbus_mapping_new(coils, 0, registers, 0));
    if (mapping_ == nullptr) throw std::runtime_error("out of memory for the registers");
    for (const auto& [name, v] : values)
        if (const ModbusTag* tag = map_.find(name)) {
            try {
                store(*tag, v);
            } catch (const VbError& e) {
                throw std::runtime_error("the start value of '" + name + "' does not fit " +
                                         typeName(tag->type) + ": " + e.description());
            }
        }
    // A flip at the first register of an Int32 tag may reach bit 31, as flip works on the whole
    // value there; elsewhere only the register's own 16 bits exist.
    for (const auto& f : flips_) {
        bool wide = false;
        for (const auto& t : map_.tags)
            if (t.table == ModbusTable::Holding && t.address == f.address &&
                t.type == ModbusType::Int32)
                wide = true;
        if (f.address >= registers || f.bit >= (wide ? 32 : 16))
            throw std::runtime_error("--flip " + std::to_string(f.address) + ":" +
                                     std::to_string(f.bit) +
                                     ": no such bit among the holding registers of the map");
    }
}

PlcSim::~PlcSim() {
    if (ctx_ != nullptr) {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
}

Variant PlcSim::value(const ModbusTag& tag) const {
    return decodeTag(tag, mapping_->tab_registers + tag.address, mapping_->tab_bits + tag.address);
}

// encodeTag fills both a register pair and a bit, and the tag's table decides which of them is
// kept.
void PlcSim::store(const ModbusTag& tag, const Variant& v) {
    std::uint16_t regs[2] = {0, 0};
    bool bit = false;
    encodeTag(tag, v, regs, bit);
    if (tag.table == ModbusTable::Coil) {
        mapping_->tab_bits[tag.address] = bit ? 1 : 0;
        return;
    }
    for (int i = 0; i < tag.width(); ++i) mapping_->tab_registers[tag.address + i] = regs[i];
}

// One context serves all the connections: the loop points ctx_ at a client's socket just before
// reading from it, so the reply in handle goes back to the same client.
void PlcSim::serve(const std::string& host, int port, const volatile std::sig_atomic_t& stop) {
    ctx_ = modbus_new_tcp_pi(host.c_str(), std::to_string(port).c_str());
    if (ctx_ == nullptr) throw std::runtime_error(std::string("cannot listen: ") + strerror(errno));
    const int server = modbus_tcp_pi_listen(ctx_, 8);
    if (server < 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                                 modbus_strerror(errno));
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&bound), &len);
    const int actual =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    const bool v6 = host.find(':') != std::string::npos;
    out_ << "listening on " << (v6 ? "[" + host + "]" : host) << ":" << actual << std::endl;

    std::vector<Clock::time_point> due;
    for (const auto& f : flips_) due.push_back(Clock::now() + f.period);
    runFlips(due);
    std::vector<int> clients;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(server, &readable);
        int top = server;
        for (int c : clients) {
            FD_SET(c, &readable);
            top = std::max(top, c);
        }
        const auto wait = runFlips(due);
        timeval tv{static_cast<time_t>(wait.count() / 1000),
                   static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        const int n = ::select(top + 1, &readable, nullptr, nullptr, &tv);
        // A signal interrupts select with EINTR; that is no failure, as the loop then looks at
        // stop again. errno is read before runFlips can change it.
        if (n < 0 && errno != EINTR) throw std::runtime_error(strerror(errno));
        // Flips that fell due during the wait are made before the requests are answered, so the
        // replies show them.
        runFlips(due);
        if (n <= 0) continue;
        if (FD_ISSET(server, &readable)) {
            const int c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) clients.push_back(c);
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (!FD_ISSET(*it, &readable)) {
                ++it;
                continue;
            }
            modbus_set_socket(ctx_, *it);
            const int rc = modbus_receive(ctx_, query);
            if (rc > 0) handle(query, rc);
            // A negative result, which libmodbus also gives when the client has closed the
            // connection, drops the client; 0 means a request to ignore and keeps it.
            if (rc < 0) {
                ::close(*it);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (int c : clients) ::close(c);
    ::close(server);
}

// Makes at most one change per flip and call. The next time is counted from the due time and not
// from now, so delays do not add up; a flip several periods late gets a wait of 0 and catches up
// over the next calls.
std::chrono::milliseconds PlcSim::runFlips(std::vector<Clock::time_point>& due) {
    auto wait = std::chrono::milliseconds(500);
    for (std::size_t i = 0; i < flips_.size(); ++i) {
        if (Clock::now() >= due[i]) {
            flip(flips_[i]);
            due[i] += flips_[i].period;
        }
        wait = std::min(
            wait,
            std::max(std::chrono::milliseconds(0),
                     std::chrono::duration_cast<std::chrono::milliseconds>(due[i] - Clock::now())));
    }
    return wait;
}

void PlcSim::serveRtu(const std::string& device, const ModbusEndpoint& line, int unit,
                      const volatile std::sig_atomic_t& stop) {
    ctx_ = modbus_new_rtu(device.c_str(), line.baud, line.parity, line.dataBits, line.stopBits);
    if (ctx_ == nullptr)
        throw std::runtime_error("cannot use " + device + ": " + modbus_strerror(errno));
    if (modbus_set_slave(ctx_, unit) != 0 || modbus_connect(ctx_) != 0)
        throw std::runtime_error("cannot open " + device + ": " + modbus_strerror(errno));
    ModbusEndpoint served = line;
    served.device = device;
    out_ << "serving " << served.text() << " unit " << unit << std::endl;

    std::vector<Clock::time_point> due;
    for (const auto& f : flips_) due.push_back(Clock::now() + f.period);
    std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    const int fd = modbus_get_socket(ctx_);
    while (!stop) {
        const auto wait = runFlips(due);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval tv{static_cast<time_t>(wait.count() / 1000),
                   static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        const int n = ::select(fd + 1, &readable, nullptr, nullptr, &tv);
        if (n < 0 && errno != EINTR) throw std::runtime_error(strerror(errno));
        if (n <= 0) continue;
        const int rc = modbus_receive(ctx_, query);
        if (rc > 0) {
            handle(query, rc);
        } else if (rc < 0) {
            // A garbled or cut frame: drop what is left of it and wait for the next.
            if (errno == EIO || errno == EBADF)
                throw std::runtime_error(device + ": " + modbus_strerror(errno));
            modbus_flush(ctx_);
        }
    }
}

// After the header of h bytes come the function code, a two-byte address and a two-byte count or
// value, high byte first. For function 16 with the bytes 00 64 00 02 the address is 100 and the
// count 2. Functions 5 and 6 carry a value in the count's place, so their count is 1.
void PlcSim::handle(const std::uint8_t* query, int length) {
    const int h = modbus_get_header_length(ctx_);
    if (length < h + 5) {
        modbus_reply(ctx_, query, length, mapping_.get());
        return;
    }
    const int function = query[h];
    const int address = (query[h + 1] << 8) | query[h + 2];
    const int count = function == 15 || function == 16 ? (query[h + 3] << 8) | query[h + 4] : 1;
    // The reply also carries out the write, so written must run after it to see the new values.
    if (modbus_reply(ctx_, query, length, mapping_.get()) < 0) return;
    // A request beyond the table gets an exception reply, which is no failure above; the range
    // checks keep it from being reported as a write.
    if (function == 5 || function == 15) {
        if (address + count <= mapping_->nb_bits) written(ModbusTable::Coil, address, count);
    } else if (function == 6 || function == 16) {
        if (address + count <= mapping_->nb_registers)
            written(ModbusTable::Holding, address, count);
    }
}

// Compares half-open ranges, so a tag is reported if the request touches any part of it: a tag of
// width 2 at 100 is hit by a write of one register at 101. The whole tag is then read back.
void PlcSim::written(ModbusTable table, int address, int count) {
    std::vector<const ModbusTag*> flags;
    bool any = false;
    for (const auto& t : map_.tags) {
        if (t.table != table || t.address + t.width() <= address || t.address >= address + count)
            continue;
        any = true;
        const Variant v = value(t);
        out_ << "write " << t.name << " = " << shown(v) << " (" << tableName(table) << " "
             << t.address << ")" << std::endl;
        if (contract::parseMachineVariable(t.name).kind == contract::MachineVariable::ChangeFlag &&
            v.toDouble() != 0)
            flags.push_back(&t);
    }
    if (!any)
        for (int a = address; a < address + count; ++a)
            out_ << "write " << tableName(table) << " " << a << " = "
                 << (table == ModbusTable::Coil ? mapping_->tab_bits[a]
                                                : mapping_->tab_registers[a])
                 << " (not in the map)" << std::endl;
    // Flags are handled after all tags are logged, so words written in the same request are shown
    // before the flag is cleared.
    for (const ModbusTag* f : flags) takeWords(*f);
}

// As a controller does: on the change flag it takes the page words of its
// machine and clears the flag again.
void PlcSim::takeWords(const ModbusTag& flag) {
    const std::string_view machine = contract::parseMachineVariable(flag.name).designation;
    out_ << "took the words of " << std::string_view(flag.name).substr(0, flag.name.rfind('_'))
         << ":";
    for (int p = 1; p <= contract::kPages; ++p) {
        const ModbusTag* word = map_.find(contract::pageWord(machine, p));
        out_ << " " << (word != nullptr ? shown(value(*word)) : "-");
    }
    // Stored straight into the mapping, so no write is logged and written does not run again; a
    // client sees the cleared flag at its next read.
    store(flag, Variant(std::int16_t{0}));
    out_ << "; change flag cleared" << std::endl;
}

// An Int32 tag is changed as one value, so bits 0 to 31 count across its registers: 5 with bit 1
// flipped becomes 7 and prints 1, the next flip gives 5 and prints 0. Flips do not go through
// written, so flipping a change flag does not make takeWords run.
void PlcSim::flip(Flip& f) {
    for (const auto& t : map_.tags)
        if (t.table == ModbusTable::Holding && t.address == f.address &&
            t.type == ModbusType::Int32) {
            const auto word = static_cast<std::uint32_t>(value(t).toLong()) ^ (1u << f.bit);
            store(t, Variant(static_cast<std::int32_t>(word)));
            out_ << "flip " << t.name << " bit " << f.bit << ": " << ((word >> f.bit) & 1u)
                 << std::endl;
            return;
        }
    std::uint16_t& reg = mapping_->tab_registers[f.address];
    reg = static_cast<std::uint16_t>(reg ^ (1u << f.bit));
    out_ << "flip holding " << f.address << " bit " << f.bit << ": " << ((reg >> f.bit) & 1u)
         << std::endl;
}

}  // namespace mirovandel::plcsim
