// What MQTT costs the operator: one OK (four page words and the change
// flag through the history layer, into the variables file and the history
// file, both in memory) with no broker set, with a broker on loopback, and with that broker
// stopped; CPU is the operator's thread's, the publisher's thread apart.
// And the backlog: 10,000 history rows (2,000 OKs of five rows) sent to a
// broker until it acknowledged the last, in seconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "host/contract.hpp"
#include "host/ok_transaction.hpp"
#include "hostkit/host_adapters.hpp"
#include "interleaved_main.hpp"
#include "support/mqtt_broker.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace mirovandel;
using namespace mirovandel::testing;

enum Mode { kOff, kOn, kBrokerGone };

struct Line {
    explicit Line(Mode mode) {
        std::string conf = "read_back = off\n";
        if (mode != kOff) {
            broker = std::make_unique<MosquittoBroker>(dir.path());
            conf += "mqtt_broker = mqtt://127.0.0.1:" + std::to_string(broker->port()) + "\n";
        }
        std::ofstream(dir.path() + "/" + kHostSettingsFile) << conf;
        std::ofstream(dir.path() + "/variables.txt");
        a = std::make_unique<HostAdapters>(makeHostAdapters(dir.path()));
        if (mode != kOff) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!a->mqtt->connected() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (mode == kBrokerGone) {
            broker->stop();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (a->mqtt->connected() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        a->history->remember(contract::kCurrentMachine, Variant(std::int16_t{1}));
        a->history->remember(contract::machineDesignation(1), Variant(std::string("M1")));
    }
    // As the control hands it over: word 1 toggled from its last value.
    void ok(std::int32_t w) {
        OkTransaction t;
        t.designation = "M1";
        for (int p = 1; p <= 4; ++p) {
            OkWord word;
            word.variable = contract::pageWord("M1", p);
            word.page = p;
            word.read = p == 1 ? w - 1 : 0;
            word.value = p == 1 ? w : 0;
            word.toggled = static_cast<std::uint32_t>(*word.read ^ word.value);
            t.words.push_back(std::move(word));
        }
        t.flagVariable = contract::changeFlag("M1");
        runOk(*a->controlVariables, t);
    }
    // In memory: the disk's flushes would drown what the publisher adds.
    TempDir dir{std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp"};
    std::unique_ptr<MosquittoBroker> broker;
    std::unique_ptr<HostAdapters> a;
};

void BM_Ok(benchmark::State& state, Mode mode) {
    Line line(mode);
    std::int32_t w = 0;
    for (auto _ : state) line.ok(++w);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Ok, mqtt_off, kOff)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ok, mqtt_on, kOn)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ok, mqtt_broker_gone, kBrokerGone)->Unit(benchmark::kMicrosecond);

void BM_Backlog10k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        MosquittoBroker broker(dir.path());
        {
            ChangeHistory history(dir.path() + "/log/history.sqlite", {0, 0});
            for (int k = 0; k < 2000; ++k) {
                std::vector<HistoryEntry> rows(5);
                for (int r = 0; r < 5; ++r) {
                    rows[r].host = historyHostName();
                    rows[r].program = "Mirovandel";
                    rows[r].machine = 1;
                    rows[r].designation = "M1";
                    rows[r].kind = r < 4 ? kKindWord : kKindFlag;
                    rows[r].variable =
                        r < 4 ? contract::pageWord("M1", r + 1) : contract::changeFlag("M1");
                    rows[r].oldValue = k;
                    rows[r].newValue = k + 1;
                    rows[r].outcome = kWritten;
                }
                history.append(rows);
            }
        }
        std::ofstream(dir.path() + "/" + kHostSettingsFile)
            << "mqtt_broker = mqtt://127.0.0.1:" << broker.port() << "\nmqtt_backlog_days = 0\n";
        std::ofstream(dir.path() + "/variables.txt");
        state.ResumeTiming();
        HostAdapters a = makeHostAdapters(dir.path());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (a.mqtt->acknowledged() < 2000 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (a.mqtt->acknowledged() < 2000) state.SkipWithError("not all acknowledged");
    }
    state.counters["rows"] = 10000;
}
BENCHMARK(BM_Backlog10k)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

MIROVANDEL_BENCHMARK_MAIN();
