#include "adapters/modbus_variable_server.hpp"

#include <fcntl.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <tuple>

#include "adapters/modbus_exchange.hpp"
#include "adapters/modbus_transport.hpp"
#include "adapters/quoted_text.hpp"
#include "host/error_numbers.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "VariableServer";
constexpr auto kFirstRetry = std::chrono::milliseconds(100);

void setTimeout(modbus_t* ctx, std::chrono::milliseconds t) {
    const auto ms = static_cast<std::uint32_t>(std::max<std::int64_t>(t.count(), 1));
    modbus_set_response_timeout(ctx, ms / 1000, (ms % 1000) * 1000);
    modbus_set_byte_timeout(ctx, ms / 1000, (ms % 1000) * 1000);
}

void closeContext(modbus_t*& ctx) {
    if (ctx == nullptr) return;
    modbus_close(ctx);
    modbus_free(ctx);
    ctx = nullptr;
}

// A connected context, or nullptr and why not.
modbus_t* connectTo(const ModbusEndpoint& ep, const ModbusOptions& options, std::string& why) {
    modbus_t* ctx = ep.via().open(ep);
    if (ctx == nullptr) {
        why = std::strerror(errno);
        return nullptr;
    }
    // libmodbus waits for a connection as long as for a response.
    setTimeout(ctx, options.connectTimeout);
    if (modbus_connect(ctx) != 0) {
        why = modbus_strerror(errno);
        if (errno == ETIMEDOUT || errno == EINPROGRESS)
            why = "no connection within " + std::to_string(options.connectTimeout.count()) + " ms";
        modbus_free(ctx);
        return nullptr;
    }
    setTimeout(ctx, options.responseTimeout);
    // The exchanges wait by poll against their deadline, never in a read or write.
    if (&ep.via() != &kModbusTcp) {
        const int fd = modbus_get_socket(ctx);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return ctx;
}

std::string valueText(const Variant& v) {
    if (v.isNull()) return "Null";
    if (v.isEmpty()) return "Empty";
    try {
        return inQuotes(v.toString());
    } catch (const VbError&) {
        return "the value";
    }
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::uint32_t joined(const std::uint16_t* r, int width) {
    return width == 2 ? (std::uint32_t{r[0]} << 16) | r[1] : r[0];
}

std::string where(const TagMap& map, const ModbusTag& tag) {
    return std::string(tableName(tag.table)) + " " + std::to_string(tag.address) +
           " of Modbus server " + map.servers[tag.server].text() + " unit " +
           std::to_string(tag.unit);
}

}  // namespace

struct ModbusVariableServer::Link {
    explicit Link(ModbusEndpoint ep) : endpoint(std::move(ep)) {}
    const ModbusEndpoint endpoint;
    modbus_t* ctx = nullptr;  // the caller's own; never touched by the reconnect thread
    bool answered = false;    // ctx has answered a request (caller's)
    // Goes on across reconnects, so a late reply meant for an earlier
    // connection never matches a request of this one.
    std::uint16_t nextTid = 0;

    // Under mutex_.
    bool down = false;
    modbus_t* ready = nullptr;  // connected by the reconnect thread, not yet taken over
    std::string lastError;
    std::chrono::steady_clock::time_point nextTry;
    std::chrono::milliseconds backoff{0};
};

ModbusVariableServer::ModbusVariableServer(TagMap map, ModbusOptions options)
    : map_(std::move(map)), options_(options) {
    std::random_device seed;
    for (const auto& ep : map_.servers) {
        links_.push_back(std::make_unique<Link>(ep));
        links_.back()->nextTid = static_cast<std::uint16_t>(seed());
    }
    order_.reserve(16);
    regs_.resize(MODBUS_MAX_READ_REGISTERS);
    bits_.resize(MODBUS_MAX_READ_BITS);
}

ModbusVariableServer::~ModbusVariableServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (reconnector_.joinable()) reconnector_.join();
    for (auto& link : links_) {
        closeContext(link->ctx);
        closeContext(link->ready);
    }
}

modbus_t* ModbusVariableServer::acquire(Link& link, std::string& why) {
    if (link.ctx != nullptr) return link.ctx;
    {
        std::lock_guard lock(mutex_);
        if (link.ready != nullptr) {
            link.ctx = link.ready;
            link.ready = nullptr;
            link.answered = false;
            return link.ctx;
        }
        if (link.down) {
            why = link.lastError;
            return nullptr;
        }
    }
    // First use: connect here, once; afterwards only the reconnect thread does.
    link.ctx = connectTo(link.endpoint, options_, why);
    if (link.ctx == nullptr) connectionLost(link, why);
    return link.ctx;
}

void ModbusVariableServer::connectionLost(Link& link, const std::string& why) {
    closeContext(link.ctx);
    // A controller that takes connections but never answers would otherwise
    // cost a timeout every few ticks: the wait grows until a request succeeds.
    const bool grow = !link.answered;
    link.answered = false;
    std::lock_guard lock(mutex_);
    closeContext(link.ready);
    link.down = true;
    link.lastError = why;
    link.backoff = grow && link.backoff.count() > 0
                       ? std::min(link.backoff * 2, options_.reconnectMax)
                       : kFirstRetry;
    link.nextTry = std::chrono::steady_clock::now() + link.backoff;
    if (!reconnector_.joinable()) reconnector_ = std::thread([this] { reconnectLoop(); });
    wake_.notify_all();
}

void ModbusVariableServer::reconnectLoop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        Link* due = nullptr;
        for (auto& link : links_)
            if (link->down && (due == nullptr || link->nextTry < due->nextTry)) due = link.get();
        if (due == nullptr) {
            wake_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < due->nextTry) {
            wake_.wait_until(lock, due->nextTry);
            continue;
        }
        lock.unlock();
        std::string why;
        modbus_t* ctx = connectTo(due->endpoint, options_, why);
        lock.lock();
        if (stop_) {
            closeContext(ctx);
            break;
        }
        if (ctx != nullptr) {
            due->ready = ctx;
            due->down = false;
        } else {
            due->lastError = why;
            due->backoff = std::min(due->backoff * 2, options_.reconnectMax);
            due->nextTry = std::chrono::steady_clock::now() + due->backoff;
        }
    }
}

VbError ModbusVariableServer::noConnection(const ModbusTag& tag, const std::string& why) const {
    return variableServerError(
        "Variable " + inQuotes(tag.name) + ": no connection to Modbus server " +
        map_.servers[tag.server].text() + " (" + why + "), reconnecting in the background");
}

VbError ModbusVariableServer::failure(const ModbusTag& tag, const char* doing,
                                      const std::string& why, bool exception) const {
    if (exception)
        return variableServerError("Variable " + inQuotes(tag.name) + ": " + doing + " " +
                                   where(map_, tag) + " was refused with the exception " +
                                   inQuotes(why));
    return variableServerError("Variable " + inQuotes(tag.name) + ": " + doing + " " +
                               where(map_, tag) + " failed (" + why +
                               "), reconnecting in the background");
}

ExchangeResult ModbusVariableServer::exchange(Link& link, modbus_t* ctx, std::uint8_t unit,
                                              const ModbusPdu& request,
                                              std::span<std::uint8_t> data) {
    ++requests_;
    // One deadline for the whole exchange, however slowly the peer answers;
    // on a serial line plus the time the bytes take on the wire.
    auto deadline = std::chrono::steady_clock::now() + options_.responseTimeout;
    const ModbusEndpoint& ep = link.endpoint;
    if (&ep.via() != &kModbusTcp)
        deadline += rtuWireTime(request, ep.baud,
                                1 + ep.dataBits + (ep.parity != 'N' ? 1 : 0) + ep.stopBits);
    // The frames are ours on either transport; libmodbus only opens the
    // socket or the serial line.
    const int fd = modbus_get_socket(ctx);
    ExchangeResult r = &ep.via() == &kModbusTcp
                           ? modbusExchange(fd, link.nextTid++, unit, request, data, deadline)
                           : modbusRtuExchange(fd, unit, request, data, deadline);
    switch (r.status) {
        case ExchangeStatus::Ok:
            link.answered = true;
            break;
        case ExchangeStatus::Exception:
            link.answered = true;
            r.why = exceptionText(r.exceptionCode);
            break;
        case ExchangeStatus::Timeout:
            r.why = "no answer within " + std::to_string(options_.responseTimeout.count()) + " ms";
            // A late answer could be taken for the next one: start afresh.
            connectionLost(link, r.why);
            break;
        case ExchangeStatus::Broken:
            // Nothing more on this connection can be trusted.
            connectionLost(link, r.why);
            break;
    }
    return r;
}

void ModbusVariableServer::readBlock(std::span<const std::uint32_t> block,
                                     std::span<const std::string> names,
                                     std::span<ReadResult> out) {
    const ModbusTag& first = *map_.find(names[block.front()]);
    const ModbusTag& last = *map_.find(names[block.back()]);
    const int start = first.address;
    const int count = last.address + last.width() - start;
    Link& link = *links_[first.server];
    auto failAll = [&](auto makeError) {
        for (std::uint32_t i : block) {
            const ModbusTag& t = *map_.find(names[i]);
            out[i].value = Variant{};
            out[i].error = makeError(t);
        }
    };

    std::string why;
    modbus_t* ctx = acquire(link, why);
    if (ctx == nullptr) {
        failAll([&](const ModbusTag& t) { return noConnection(t, why); });
        return;
    }
    const bool coils = first.table == ModbusTable::Coil;
    const ExchangeResult r = exchange(link, ctx, first.unit,
                                      readRequest(coils ? 1 : 3, static_cast<std::uint16_t>(start),
                                                  static_cast<std::uint16_t>(count)),
                                      raw_);
    if (r.status != ExchangeStatus::Ok) {
        const bool exception = r.status == ExchangeStatus::Exception;
        if (exception && block.size() > 1) {
            // Which of them does the controller refuse? Ask for each alone.
            for (std::size_t k = 0; k < block.size(); ++k)
                readBlock(block.subspan(k, 1), names, out);
            return;
        }
        failAll([&](const ModbusTag& t) { return failure(t, "reading", r.why, exception); });
        return;
    }
    if (coils) {
        for (int i = 0; i < count; ++i)
            bits_[static_cast<std::size_t>(i)] =
                (raw_[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
    } else {
        for (int i = 0; i < count; ++i)
            regs_[static_cast<std::size_t>(i)] =
                static_cast<std::uint16_t>((raw_[static_cast<std::size_t>(2 * i)] << 8) |
                                           raw_[static_cast<std::size_t>(2 * i + 1)]);
    }
    for (std::uint32_t i : block) {
        const ModbusTag& t = *map_.find(names[i]);
        const int at = t.address - start;
        out[i].value = decodeTag(t, regs_.data() + at, bits_.data() + at);
        out[i].error.reset();
    }
}

void ModbusVariableServer::GetValues(std::span<const std::string> names,
                                     std::span<ReadResult> out) {
    const std::size_t n = std::min(names.size(), out.size());
    order_.clear();
    for (std::size_t i = 0; i < n; ++i)
        if (map_.find(names[i]) != nullptr) order_.push_back(static_cast<std::uint32_t>(i));
    if (order_.size() < n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (map_.find(names[i]) != nullptr) continue;
            out[i].value = Variant{};
            out[i].error = notMapped(names[i]);
        }
    }

    // By place, then by position: std::sort allocates nothing, unlike stable_sort.
    auto key = [&](std::uint32_t i) {
        const ModbusTag& t = *map_.find(names[i]);
        return std::make_tuple(t.server, t.unit, t.table, t.address, i);
    };
    std::sort(order_.begin(), order_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    std::size_t begin = 0;
    while (begin < order_.size()) {
        const ModbusTag& first = *map_.find(names[order_[begin]]);
        const int limit =
            first.table == ModbusTable::Coil ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
        int end = first.address + first.width();
        std::size_t next = begin + 1;
        for (; next < order_.size(); ++next) {
            const ModbusTag& t = *map_.find(names[order_[next]]);
            const int tEnd = std::max(end, t.address + t.width());
            // Only adjacent ones: a gap may be an address the controller refuses.
            if (t.server != first.server || t.unit != first.unit || t.table != first.table ||
                t.address > end || tEnd - first.address > limit)
                break;
            end = tEnd;
        }
        readBlock(std::span<const std::uint32_t>(order_).subspan(begin, next - begin), names, out);
        begin = next;
    }
}

VbError ModbusVariableServer::notMapped(const std::string& name) const {
    return variableServerError("Variable " + inQuotes(name) + " is not in the tag map " +
                               inQuotes(map_.file));
}

Variant ModbusVariableServer::GetValue(const std::string& name) {
    if (map_.find(name) == nullptr) throw notMapped(name);
    ReadResult r;
    GetValues(std::span<const std::string>(&name, 1), std::span<ReadResult>(&r, 1));
    if (r.error) throw *r.error;
    return r.value;
}

std::int16_t ModbusVariableServer::SetValue(const std::string& name, const Variant& value) {
    return write(name, value, nullptr);
}

std::int16_t ModbusVariableServer::SetOkWord(const OkWord& word, std::int32_t value) {
    return write(word.variable, Variant(value), &word);
}

void ModbusVariableServer::reconnectNow(Link& link) {
    std::string why;
    modbus_t* ctx = connectTo(link.endpoint, options_, why);
    if (ctx == nullptr) return;  // the reconnect thread goes on trying
    std::lock_guard lock(mutex_);
    closeContext(link.ready);
    link.ctx = ctx;
    link.answered = false;
    link.down = false;
}

std::int16_t ModbusVariableServer::write(const std::string& name, const Variant& value,
                                         const OkWord* ok) {
    const ModbusTag* tag = map_.find(name);
    if (tag == nullptr) throw notMapped(name);
    std::uint16_t regs[2] = {0, 0};
    bool bit = false;
    try {
        encodeTag(*tag, value, regs, bit);
    } catch (const VbError& e) {
        throw variableServerError("Variable " + inQuotes(name) + ": " + valueText(value) +
                                  " does not fit " + typeName(tag->type) + " (" + e.description() +
                                  "); nothing was sent to " + where(map_, *tag));
    }

    Link& link = *links_[tag->server];
    std::string why;
    modbus_t* ctx = acquire(link, why);
    if (ctx == nullptr) throw noConnection(*tag, why);
    auto failed = [&](const ExchangeResult& r) {
        if (r.sent && (r.status == ExchangeStatus::Timeout || r.status == ExchangeStatus::Broken)) {
            // A controller that garbles its answer is there: a connection of
            // its own lets the caller read back at once what it took.
            if (r.garbled) reconnectNow(link);
            return VbError(kAnswerLost,
                           "Variable " + inQuotes(tag->name) + ": writing " + where(map_, *tag) +
                               " went out, but its answer was lost (" + r.why +
                               "); whether the controller took it is not known",
                           kSource);
        }
        return failure(*tag, "writing", r.why, r.status == ExchangeStatus::Exception);
    };

    // A word of an OK: only the bits the operator toggled are his, the rest
    // may be another panel's newer change.
    const bool merge = ok != nullptr && ok->read && tag->table == ModbusTable::Holding &&
                       tag->type != ModbusType::Float32;
    if (merge) {
        const int w = tag->width();
        const std::uint32_t wanted = joined(regs, w);
        const auto before = static_cast<std::uint32_t>(*ok->read) & (w == 2 ? ~0u : 0xFFFFu);
        const std::uint32_t toggled = wanted ^ before;
        if (tag->maskWrite) {
            // The controller applies the bits itself: nothing in between is lost.
            for (int i = 0; i < w; ++i) {
                const int shift = 16 * (w - 1 - i);
                const auto t = static_cast<std::uint16_t>(toggled >> shift);
                const auto on = static_cast<std::uint16_t>(wanted >> shift);
                const ExchangeResult r =
                    exchange(link, ctx, tag->unit,
                             maskWriteRequest(static_cast<std::uint16_t>(tag->address + i),
                                              static_cast<std::uint16_t>(~t),
                                              static_cast<std::uint16_t>(on & t)),
                             {});
                if (r.status != ExchangeStatus::Ok) throw failed(r);
            }
            return 0;
        }
        // Without it: the word as it stands now, right before the write.
        std::uint8_t now[4] = {0, 0, 0, 0};
        const ExchangeResult r = exchange(
            link, ctx, tag->unit, readRequest(3, tag->address, static_cast<std::uint16_t>(w)), now);
        if (r.status != ExchangeStatus::Ok)
            throw failure(*tag, "reading before writing", r.why,
                          r.status == ExchangeStatus::Exception);
        const std::uint16_t held[2] = {static_cast<std::uint16_t>((now[0] << 8) | now[1]),
                                       static_cast<std::uint16_t>((now[2] << 8) | now[3])};
        const std::uint32_t current = joined(held, w);
        if (current != before) {
            // Another panel's newer word: of ours there is nothing in it, or
            // it already holds what we want.
            if (toggled == 0 || current == wanted) return 0;
            auto shown = [&](const std::uint16_t* r16) {
                return hex(static_cast<std::uint32_t>(decodeTag(*tag, r16, nullptr).toLong()));
            };
            std::uint16_t was[2] = {static_cast<std::uint16_t>(w == 2 ? before >> 16 : before),
                                    static_cast<std::uint16_t>(before & 0xFFFF)};
            throw VbError(kChangedMeanwhile,
                          "Variable " + inQuotes(name) + ": " + where(map_, *tag) + " holds " +
                              shown(held) + ", no longer the " + shown(was) +
                              " read at OK: another panel changed it meanwhile, so this OK's "
                              "change is not written over it",
                          kSource);
        }
    }
    const ModbusPdu request =
        tag->table == ModbusTable::Coil
            ? writeCoilRequest(tag->address, bit)
            : writeRegistersRequest(
                  tag->address,
                  std::span<const std::uint16_t>(regs, static_cast<std::size_t>(tag->width())));
    // Registers always go with function 16, so a 32-bit value is never split.
    const ExchangeResult r = exchange(link, ctx, tag->unit, request, {});
    if (r.status != ExchangeStatus::Ok) throw failed(r);
    return 0;
}

}  // namespace mirovandel
