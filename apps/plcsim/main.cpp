// mirovandel-plcsim: the example line's machine controllers, simulated. A
// Modbus TCP server (or a unit on a Modbus RTU line) holding the registers of
// a visualisation directory's tag map, starting from its variables file,
// printing each write it receives.
#include <csignal>
#include <iostream>

#include "adapters/modbus_transport.hpp"
#include "adapters/variables_file_server.hpp"
#include "cli_conventions.hpp"
#include "hostkit/host_settings.hpp"
#include "hostkit/program_paths.hpp"
#include "plc_sim.hpp"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mirovandel;
    std::string base = exampleDirectory("line-plc");
    std::string tagMap;
    std::string listen = "127.0.0.1";
    int port = 1502;
    std::string rtu;
    std::vector<std::string> flipTexts;

    CLI::App app{"Simulated machine controllers (Modbus TCP or RTU) for a visualisation directory",
                 "mirovandel-plcsim"};
    cli::applyConventions(app);
    app.add_option("--base", base, "visualisation directory whose tag map and variables to hold")
        ->capture_default_str()
        ->check(cli::existingFolderOr(isExampleCopy));
    app.add_option("--tag-map", tagMap, "the tag map (default: tag_map of the host settings)")
        ->check(cli::kReadableFile);
    app.add_option("--listen", listen, "address to listen on")->capture_default_str();
    app.add_option("--port", port, "TCP port (0: any free one)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--rtu", rtu,
                   "serve as a unit on this serial device instead of over TCP (line settings "
                   "and unit from the map's first rtu: address; e.g. the other end of a "
                   "pseudo-terminal pair)")
        ->excludes(app.get_option("--listen"))
        ->excludes(app.get_option("--port"));
    app.add_option("--flip", flipTexts,
                   "ADDRESS:BIT:SECONDS: toggle this bit every SECONDS (of the 32-bit word "
                   "mapped at holding register ADDRESS, else of the register)");
    MIROVANDEL_CLI_PARSE(app, argc, argv);
    std::vector<plcsim::Flip> flips;
    for (const auto& t : flipTexts) {
        plcsim::Flip f;
        if (!plcsim::parseFlip(t, f)) {
            std::cerr << "mirovandel-plcsim: --flip '" << t
                      << "' is not ADDRESS:BIT:SECONDS (bit 0 to 31, at least 0.05 s)\n";
            return 2;
        }
        flips.push_back(f);
    }

    try {
        useExampleLines(base, std::cerr);
        const HostSettings settings = loadHostSettings(base);
        const std::string mapPath = tagMap.empty() ? settings.tagMapPath() : tagMap;
        if (mapPath.empty()) {
            std::cerr << "mirovandel-plcsim: no tag_map in the host settings of '" << base
                      << "' and no --tag-map\n";
            return 2;
        }
        TagMap map = loadTagMap(mapPath);
        // The start values: what the variables file holds for the mapped names.
        std::vector<std::pair<std::string, Variant>> values;
        VariablesFileServer file(settings.variablesPath());
        for (const auto& t : map.tags) {
            try {
                values.emplace_back(t.name, file.GetValue(t.name));
            } catch (const VbError&) {
                // Not in the file: it starts at 0.
            }
        }
        // A serial line's settings and unit: those of the map's first tag on one.
        const ModbusTag* onLine = nullptr;
        for (const auto& t : map.tags)
            if (&map.servers[t.server].via() == &kModbusRtu) {
                onLine = &t;
                break;
            }
        if (!rtu.empty() && onLine == nullptr) {
            std::cerr << "mirovandel-plcsim: --rtu: the tag map '" << mapPath
                      << "' has no rtu: address\n";
            return 2;
        }
        const ModbusEndpoint line =
            onLine != nullptr ? map.servers[onLine->server] : ModbusEndpoint{};
        const int unit = onLine != nullptr ? onLine->unit : 1;
        plcsim::PlcSim sim(std::move(map), values, std::move(flips), std::cout);
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        std::signal(SIGPIPE, SIG_IGN);
        if (rtu.empty())
            sim.serve(listen, port, stopRequested);
        else
            sim.serveRtu(rtu, line, unit, stopRequested);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "mirovandel-plcsim: " << e.what() << "\n";
        return 2;
    }
}
