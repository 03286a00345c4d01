// One OK over Modbus TCP on loopback, the way a host runs it: the control
// (switch press, then WerteSchreiben) through the page watch and the routing
// server to the Modbus server, against a libmodbus server thread; with
// Arg(1) also through the host kit's history layer (a history file in the
// temporary folder, read-back), with Arg(0) without it. The same source builds
// against an earlier tree, so the two binaries are run side by side against
// the same server (scripts/bench-ok-side-by-side.sh); each prints the
// requests an OK sends.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "adapters/modbus_variable_server.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/history_recorder.hpp"
#include "hostkit/host_adapters.hpp"
#include "hostkit/page_watch.hpp"
#include "hostkit/recording_variable_server.hpp"
#include "hostkit/routing_variable_server.hpp"
#include "hostkit/sqlite_history_store.hpp"
#include "interleaved_main.hpp"
#include "modbus_server_thread.hpp"
#include "support/control_access.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace mirovandel;
using namespace mirovandel::testing;

std::string tagMap(int port) {
    const std::string server = "127.0.0.1:" + std::to_string(port) + " 1 ";
    std::string map;
    for (int p = 1; p <= 4; ++p)
        map += pageWord(p) + " = " + server + "holding " + std::to_string(2 * (p - 1)) + " int32\n";
    return map + kChangeFlag + " = " + server + "holding 8 int16\n";
}

void BM_OkOverModbus(benchmark::State& state) {
    bench::ServerThread server;
    TempDir dir;
    auto modbus = std::make_shared<ModbusVariableServer>(
        parseTagMap(tagMap(server.port()), "tags.txt"), ModbusOptions{});
    Fixture fx;
    auto memory = std::make_shared<MemoryVariableServer>(nullptr);
    memory->values = fx.initialValues;
    auto routing = std::make_shared<RoutingVariableServer>(memory);
    std::vector<std::string> claimed;
    for (const auto& t : modbus->map().tags) claimed.push_back(t.name);
    routing->addBackend(modbus, claimed, "Modbus");
    auto notices = std::make_shared<HostNotices>();
    auto recorder = std::make_shared<HistoryRecorder>(
        std::make_shared<SqliteHistoryStore>(
            std::make_shared<ChangeHistory>(dir / "log/history.sqlite")),
        [](const VbError&, const std::string&) {}, notices);
    PageWatch watch(routing, notices);
    std::shared_ptr<VariableServer> chain =
        state.range(0) != 0
            ? watch.wrap(std::make_shared<RecordingVariableServer>(routing, recorder))
            : watch.wrap(routing);
    HostServices h = fx.runtime->host();
    h.createVariableServer = [chain] { return std::make_unique<SharedVariableServer>(chain); };
    fx.runtime = std::make_unique<Runtime>(h);
    Mirovandel& c = fx.control();
    c.UserControl_Initialize();
    MirovandelTestAccess{c}.SeitenAnzahl() = 4;
    VbBool voll = kVbFalse;
    c.WerteLesen(voll);

    const auto before = modbus->requestsSent();
    for (auto _ : state) {
        c.Schalter_SchalterGedrückt(2);
        c.WerteSchreiben();
    }
    state.counters["requests/OK"] = static_cast<double>(modbus->requestsSent() - before) /
                                    static_cast<double>(state.iterations());
    if (!fx.reporterLog.reports.empty())
        state.SkipWithError(fx.reporterLog.reports[0].description.c_str());
}
BENCHMARK(BM_OkOverModbus)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

MIROVANDEL_BENCHMARK_MAIN();
