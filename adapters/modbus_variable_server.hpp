#pragma once
// A variable server for the names of a tag map, over Modbus TCP or RTU
// (libmodbus); any other name fails (the host kit routes names to it).
//
// Each controller of the map (a TCP address, or a serial line with all its
// units) has one link:
//
//   Unused --first call--> connecting on the calling thread (connect timeout)
//     -> Connected                                  on success
//     -> Down                                       on failure
//   Connected --connection fault or timeout--> Down (the context is closed)
//   Connected --exception response--> Connected     (only that call fails)
//   Down --reconnect thread connects a context of its own--> Ready
//   Ready --next call takes the context over--> Connected
//
// Invariants: the calling (user-interface) thread only ever uses its own
// context; the reconnect thread only ever uses the one it is connecting and
// hands it over under the mutex, so no context is used by two threads. While
// a link is Down every call on it fails at once, so a dead controller costs
// the caller at most one timeout (the request in flight when it died, or the
// first connect) and never one per variable. Retries wait 100 ms, doubling
// up to reconnectMax; the wait is reset only once a request is answered, so
// a controller that takes connections but never answers costs one timeout
// ever more rarely.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "adapters/modbus_exchange.hpp"
#include "adapters/tag_map.hpp"
#include "host/services.hpp"

typedef struct _modbus modbus_t;

namespace mirovandel {

struct ModbusOptions {
    std::chrono::milliseconds responseTimeout{200};
    std::chrono::milliseconds connectTimeout{1000};
    std::chrono::milliseconds reconnectMax{2000};
};

class ModbusVariableServer : public VariableServer {
  public:
    ModbusVariableServer(TagMap map, ModbusOptions options);
    ~ModbusVariableServer() override;
    ModbusVariableServer(const ModbusVariableServer&) = delete;
    ModbusVariableServer& operator=(const ModbusVariableServer&) = delete;

    // A mapped name is read with one request: int16 as Integer, int32 as Long,
    // float32 as Single, bool as Boolean. Throws VbError(kServiceError) naming
    // the variable and the server when there is no connection, the request
    // fails or times out, or the controller answers with an exception.
    Variant GetValue(const std::string& name) override;
    // Converts first and refuses a value that does not fit the mapped type
    // before anything is sent; a 32-bit value goes in one request (function
    // 16), a register in function 16, a coil in function 5. Returns 0; throws
    // as GetValue, and kAnswerLost when the request went out and its answer
    // timed out or broke the protocol (a broken one is followed by a new
    // connection at once, so that a read-back can tell what arrived).
    std::int16_t SetValue(const std::string& name, const Variant& value) override;
    // A word of an OK: with mask_write only the toggled bits go out;
    // without it the word is read first, and one that no longer holds the
    // value read at OK is not written over (kChangedMeanwhile) unless none
    // of the toggled bits remain to be written.
    std::int16_t SetOkWord(const OkWord& word, std::int32_t value) override;
    // Adjacent registers (or coils) of one controller, unit and table are read
    // in one request, up to 125 registers or 2000 coils. A block answered with
    // an exception is read name by name, so the failure names the variable
    // the controller refuses.
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override;

    const TagMap& map() const { return map_; }
    // Requests sent to controllers so far (for the benchmark and the tests).
    std::uint64_t requestsSent() const { return requests_; }

  private:
    struct Link;

    // The link's context, or nullptr and why there is no connection.
    modbus_t* acquire(Link& link, std::string& why);
    void connectionLost(Link& link, const std::string& why);
    // A new connection on the calling thread, for a link whose last answer broke.
    void reconnectNow(Link& link);
    std::int16_t write(const std::string& name, const Variant& value, const OkWord* ok);
    // One request within the response timeout; a timeout or a reply that
    // breaks the protocol closes the link. why is filled unless Ok.
    ExchangeResult exchange(Link& link, modbus_t* ctx, std::uint8_t unit, const ModbusPdu& request,
                            std::span<std::uint8_t> data);
    VbError noConnection(const ModbusTag& tag, const std::string& why) const;
    VbError failure(const ModbusTag& tag, const char* doing, const std::string& why,
                    bool exception) const;
    VbError notMapped(const std::string& name) const;
    // Reads the names at positions block (adjacent, one server, unit, table).
    void readBlock(std::span<const std::uint32_t> block, std::span<const std::string> names,
                   std::span<ReadResult> out);
    void reconnectLoop();

    TagMap map_;
    ModbusOptions options_;
    std::vector<std::unique_ptr<Link>> links_;  // one for each map_.servers
    std::uint64_t requests_ = 0;

    // Scratch of GetValues, kept so that a tick allocates nothing.
    std::vector<std::uint32_t> order_;
    std::vector<std::uint16_t> regs_;
    std::vector<std::uint8_t> bits_;
    std::uint8_t raw_[256] = {};  // a read reply's data bytes

    std::mutex mutex_;  // guards the shared part of every Link and stop_
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread reconnector_;
};

}  // namespace mirovandel
