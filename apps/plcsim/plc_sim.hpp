#pragma once
// A simulated machine controller: a Modbus TCP server, or a unit on a Modbus
// RTU line, holding the registers and coils of a tag map, as the controllers
// of a line would.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "adapters/tag_map.hpp"

namespace mirovandel::plcsim {

// Toggles one bit now and then: of the 32-bit value mapped at a register, or
// of the register itself.
struct Flip {
    int address = 0;
    int bit = 0;
    std::chrono::milliseconds period{0};
};

// "ADDRESS:BIT:SECONDS"; false when the text is not one.
bool parseFlip(const std::string& text, Flip& flip);

class PlcSim {
  public:
    // Takes the start values of the mapped names from values (missing ones
    // start at 0). Throws std::runtime_error for a flip outside the map.
    PlcSim(TagMap map, const std::vector<std::pair<std::string, Variant>>& values,
           std::vector<Flip> flips, std::ostream& out);
    ~PlcSim();
    PlcSim(const PlcSim&) = delete;
    PlcSim& operator=(const PlcSim&) = delete;

    // Listens on host:port (port 0: any free one) and serves until stop is
    // set; prints "listening on HOST:PORT" once ready. Throws
    // std::runtime_error when it cannot listen.
    void serve(const std::string& host, int port, const volatile std::sig_atomic_t& stop);
    // Serves as the controller of unit on a serial line: opens device with
    // the line's settings (the map's rtu: address of the other end) and
    // serves until stop is set; prints "serving rtu:DEVICE@... unit N" once
    // ready. Requests for other units go unanswered, as on a real line.
    // Throws std::runtime_error when the device cannot be opened.
    void serveRtu(const std::string& device, const ModbusEndpoint& line, int unit,
                  const volatile std::sig_atomic_t& stop);

  private:
    // Runs due flips; how long until the next one (at most 500 ms, also how
    // soon a stop is seen).
    std::chrono::milliseconds runFlips(std::vector<std::chrono::steady_clock::time_point>& due);
    void handle(const std::uint8_t* query, int length);
    void written(ModbusTable table, int address, int count);
    void takeWords(const ModbusTag& flag);
    void flip(Flip& f);
    Variant value(const ModbusTag& tag) const;
    void store(const ModbusTag& tag, const Variant& v);

    TagMap map_;
    std::vector<Flip> flips_;
    std::ostream& out_;
    modbus_t* ctx_ = nullptr;
    struct FreeMapping {
        void operator()(modbus_mapping_t* m) const { modbus_mapping_free(m); }
    };
    std::unique_ptr<modbus_mapping_t, FreeMapping> mapping_;
};

}  // namespace mirovandel::plcsim
