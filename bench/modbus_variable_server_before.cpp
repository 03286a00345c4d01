#include "modbus_variable_server_before.hpp"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace mirovandel::before {
namespace {

constexpr const char* kSource = "VariableServer";
constexpr auto kFirstRetry = std::chrono::milliseconds(100);

VbError serviceError(std::string description) {
    return VbError(kServiceError, std::move(description), kSource);
}

std::string inQuotes(const std::string& s) {
    return "'" + s + "'";
}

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
modbus_t* connectTo(const ModbusEndpoint& ep, const ModbusOptionsBefore& options,
                    std::string& why) {
    modbus_t* ctx = modbus_new_tcp_pi(ep.host.c_str(), std::to_string(ep.port).c_str());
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
    return ctx;
}

// An exception response: the controller is there and refused this request.
bool isException(int err) {
    return err >= EMBXILFUN && err <= EMBXGTAR;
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

    // Under mutex_.
    bool down = false;
    modbus_t* ready = nullptr;  // connected by the reconnect thread, not yet taken over
    std::string lastError;
    std::chrono::steady_clock::time_point nextTry;
    std::chrono::milliseconds backoff{0};
};

ModbusVariableServer::ModbusVariableServer(TagMap map, ModbusOptionsBefore options,
                                           std::unique_ptr<VariableServer> others)
    : map_(std::move(map)), options_(options), others_(std::move(others)) {
    for (const auto& ep : map_.servers) links_.push_back(std::make_unique<Link>(ep));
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
    return serviceError("Variable " + inQuotes(tag.name) + ": no connection to Modbus server " +
                        map_.servers[tag.server].text() + " (" + why +
                        "), reconnecting in the background");
}

VbError ModbusVariableServer::failure(const ModbusTag& tag, const char* doing,
                                      const std::string& why, bool exception) const {
    if (exception)
        return serviceError("Variable " + inQuotes(tag.name) + ": " + doing + " " +
                            where(map_, tag) + " was refused with the exception " + inQuotes(why));
    return serviceError("Variable " + inQuotes(tag.name) + ": " + doing + " " + where(map_, tag) +
                        " failed (" + why + "), reconnecting in the background");
}

std::string ModbusVariableServer::requestError(Link& link, int err, bool& exception) {
    exception = isException(err);
    std::string why = modbus_strerror(err);
    if (err == ETIMEDOUT)
        why = "no answer within " + std::to_string(options_.responseTimeout.count()) + " ms";
    // After a timeout a late answer could be taken for the next one: start afresh.
    if (!exception) connectionLost(link, why);
    if (exception) link.answered = true;
    return why;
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
            out[i].value = Variant{};
            out[i].error = makeError(*map_.find(names[i]));
        }
    };

    std::string why;
    modbus_t* ctx = acquire(link, why);
    if (ctx == nullptr) {
        failAll([&](const ModbusTag& t) { return noConnection(t, why); });
        return;
    }
    modbus_set_slave(ctx, first.unit);
    ++requests_;
    const int rc = first.table == ModbusTable::Coil
                       ? modbus_read_bits(ctx, start, count, bits_.data())
                       : modbus_read_registers(ctx, start, count, regs_.data());
    if (rc != count) {
        const int err = rc < 0 ? errno : EMBBADDATA;
        bool exception = false;
        why = requestError(link, err, exception);
        if (exception && block.size() > 1) {
            // Which of them does the controller refuse? Ask for each alone.
            for (std::size_t k = 0; k < block.size(); ++k)
                readBlock(block.subspan(k, 1), names, out);
            return;
        }
        failAll([&](const ModbusTag& t) { return failure(t, "reading", why, exception); });
        return;
    }
    link.answered = true;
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
    if (order_.empty() && others_) {
        others_->GetValues(names, out);
        return;
    }
    if (order_.size() < n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (map_.find(names[i]) != nullptr) continue;
            try {
                if (!others_) throw notMapped(names[i]);
                out[i].value = others_->GetValue(names[i]);
                out[i].error.reset();
            } catch (const VbError& e) {
                out[i].value = Variant{};
                out[i].error = e;
            }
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
    return serviceError("Variable " + inQuotes(name) + " is not in the tag map " +
                        inQuotes(map_.file));
}

Variant ModbusVariableServer::GetValue(const std::string& name) {
    if (map_.find(name) == nullptr) {
        if (!others_) throw notMapped(name);
        return others_->GetValue(name);
    }
    ReadResult r;
    GetValues(std::span<const std::string>(&name, 1), std::span<ReadResult>(&r, 1));
    if (r.error) throw *r.error;
    return r.value;
}

std::int16_t ModbusVariableServer::SetValue(const std::string& name, const Variant& value) {
    const ModbusTag* tag = map_.find(name);
    if (tag == nullptr) {
        if (!others_) throw notMapped(name);
        return others_->SetValue(name, value);
    }
    std::uint16_t regs[2] = {0, 0};
    bool bit = false;
    try {
        encodeTag(*tag, value, regs, bit);
    } catch (const VbError& e) {
        throw serviceError("Variable " + inQuotes(name) + ": " + valueText(value) +
                           " does not fit " + typeName(tag->type) + " (" + e.description() +
                           "); nothing was sent to " + where(map_, *tag));
    }

    Link& link = *links_[tag->server];
    std::string why;
    modbus_t* ctx = acquire(link, why);
    if (ctx == nullptr) throw noConnection(*tag, why);
    modbus_set_slave(ctx, tag->unit);
    ++requests_;
    // Registers always go with function 16, so a 32-bit value is never split.
    const int rc = tag->table == ModbusTable::Coil
                       ? modbus_write_bit(ctx, tag->address, bit ? 1 : 0)
                       : modbus_write_registers(ctx, tag->address, tag->width(), regs);
    if (rc < 0) {
        const int err = errno;
        bool exception = false;
        why = requestError(link, err, exception);
        throw failure(*tag, "writing", why, exception);
    }
    link.answered = true;
    return 0;
}

}  // namespace mirovandel::before
