// One refresh of the page on screen (the timer's WerteLesen with True)
// against in-memory fakes without a recorder, beside its floor: the same four
// hash-map reads and sixteen bit operations by hand. Heap allocations are
// counted per iteration; the refresh must make none once the page is shown.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "hostkit/host_adapters.hpp"
#include "hostkit/operator_action.hpp"
#include "hostkit/page_watch.hpp"
#include "interleaved_main.hpp"
#include "support/fakes.hpp"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace mirovandel;

std::string seitenVariable(int p) {
    return "Ch1.M1_T_vorein<.mM1_vorein_" + std::to_string(p) + ">";
}

// The same variables on a hash map, as the floor reads them.
class HashVariableServer final : public VariableServer {
  public:
    Variant GetValue(const std::string& name) override {
        auto it = values.find(name);
        if (it == values.end()) throw VbError(kServiceError, "no variable '" + name + "'");
        return it->second;
    }
    std::int16_t SetValue(const std::string& name, const Variant& value) override {
        values[name] = value;
        return 0;
    }
    std::unordered_map<std::string, Variant> values;
};

using testing::MemoryVariableServer;

template <class Server>
std::unique_ptr<Server> makeServer() {
    if constexpr (std::is_same_v<Server, MemoryVariableServer>)
        return std::make_unique<MemoryVariableServer>(nullptr);  // no recorder
    else
        return std::make_unique<Server>();
}

template <class Server>
std::unique_ptr<VariableServer> variables() {
    auto v = makeServer<Server>();
    v->values = {
        {"Ch-1.intern<.aktuelle_maschine>", Variant(std::int16_t{1})},
        {"parameter<.maschinenbez_1>", Variant("M1")},
        {"Ch-1.intern<.passwort>", Variant(std::int16_t{2})},
        {"parameter<.maschinenanzahl>", Variant(std::int16_t{1})},
        {"parameter<.aufloesung>", Variant(std::int16_t{1280})},
        {"Ch-1.param_client<.arabisch>", Variant(false)},
    };
    for (int p = 1; p <= 4; ++p)
        v->values[seitenVariable(p)] = Variant(std::int32_t{0x00015A5A + p});
    return v;
}

// A shown page: start-up, a full read, one line changed by the operator.
// With a watch, the control reads through it and the host's own reads go to
// the same server, as makeHostAdapters wires them.
template <class Server>
struct ShownPage {
    explicit ShownPage(bool watched = false) {
        std::shared_ptr<VariableServer> shared = variables<Server>();
        if (watched) {
            watch = std::make_shared<PageWatch>(shared, notices);
            shared = watch->wrap(shared);
        }
        HostServices s;
        s.createVariableServer = [shared] {
            return std::make_unique<SharedVariableServer>(shared);
        };
        s.createFileNameService = [] {
            return std::make_unique<testing::FakeFileNameService>(nullptr, "/vis");
        };
        s.createErrorReporter = [this] {
            return std::make_unique<testing::RecordingReporter>(&reports);
        };
        s.messageBox = &messages;
        runtime = std::make_unique<Runtime>(std::move(s));
        control = std::make_unique<Mirovandel>(*runtime, controls.parts());
        control->UserControl_Initialize();
        VbBool voll = kVbFalse;
        control->WerteLesen(voll);
        control->Schalter_SchalterGedrückt(3);
    }

    std::shared_ptr<HostNotices> notices = std::make_shared<HostNotices>();
    std::shared_ptr<PageWatch> watch;
    headless::ControlSet controls{nullptr};
    headless::MessageLog messages{nullptr};
    testing::ReporterLog reports;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Mirovandel> control;
};

// The tick against the tests' variable server (an ordered map) and against
// one on a hash map like the floor's.
template <class Server>
void BM_Tick(benchmark::State& state) {
    ShownPage<Server> page;
    VbBool nurLesen = kVbTrue;
    const std::size_t berichte = page.reports.reports.size();
    const long vorher = g_allocations.load();
    for (auto _ : state) page.control->WerteLesen(nurLesen);
    state.counters["allocs_per_tick"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - vorher), benchmark::Counter::kAvgIterations);
    if (page.reports.reports.size() != berichte) state.SkipWithError("the tick reported a failure");
}
BENCHMARK(BM_Tick<MemoryVariableServer>)->Name("BM_Tick/MemoryVariableServer");
BENCHMARK(BM_Tick<HashVariableServer>)->Name("BM_Tick/HashVariableServer");

// The same tick as a host delivers it now: the control's refresh through the
// watch, then the watch's look at the snapshot and its one batch read of
// level and machine. Beside BM_Tick above: the tick before the watch.
template <class Server>
void BM_WatchedTick(benchmark::State& state) {
    ShownPage<Server> page(true);
    VbBool nurLesen = kVbTrue;
    const std::size_t berichte = page.reports.reports.size();
    const long reads = page.watch->batchReads();
    const long vorher = g_allocations.load();
    for (auto _ : state) {
        page.control->WerteLesen(nurLesen);
        if (watchTick(*page.control, *page.watch) != Restart::No)
            state.SkipWithError("the watch restarted the page");
    }
    state.counters["allocs_per_tick"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - vorher), benchmark::Counter::kAvgIterations);
    state.counters["batch_reads_per_tick"] = benchmark::Counter(
        static_cast<double>(page.watch->batchReads() - reads), benchmark::Counter::kAvgIterations);
    if (page.reports.reports.size() != berichte) state.SkipWithError("the tick reported a failure");
}
BENCHMARK(BM_WatchedTick<MemoryVariableServer>)->Name("BM_WatchedTick/MemoryVariableServer");
BENCHMARK(BM_WatchedTick<HashVariableServer>)->Name("BM_WatchedTick/HashVariableServer");

// The floor: the tick's own work without the control around it: the four
// words read in one batch through the same variable server interface into
// Variants (on the hash map), each converted to a number, and the 16
// switches of the page set through the same switch interface.
void BM_TickFloor(benchmark::State& state) {
    std::unique_ptr<VariableServer> server = variables<HashVariableServer>();
    std::array<std::string, 4> names;
    for (int p = 1; p <= 4; ++p) names[static_cast<std::size_t>(p - 1)] = seitenVariable(p);
    std::array<ReadResult, 4> gelesen;
    headless::ControlSet controls{nullptr};
    std::array<Switch*, 16> schalter{};
    for (std::size_t j = 0; j < 16; ++j) schalter[j] = controls.switches[j].get();
    std::array<std::int32_t, 4> werte{};
    constexpr std::size_t seite = 0;
    const long vorher = g_allocations.load();
    for (auto _ : state) {
        server->GetValues(names, gelesen);
        for (std::size_t p = 0; p < 4; ++p)
            if (!gelesen[p].error) werte[p] = gelesen[p].value.toLong();
        for (int j = 0; j < 16; ++j)
            schalter[static_cast<std::size_t>(j)]->Zustand(
                Variant(std::int32_t{werte[seite] & (std::int32_t{1} << j)}));
        benchmark::DoNotOptimize(werte);
    }
    state.counters["allocs_per_tick"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - vorher), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TickFloor);

// The floor this benchmark had before, kept to show how kind it was: plain
// integers from the map and bits into an array, no Variant and no switch.
void BM_TickFloorBefore(benchmark::State& state) {
    std::unordered_map<std::string, std::int32_t> words;
    std::array<std::string, 4> names;
    for (int p = 1; p <= 4; ++p) {
        names[static_cast<std::size_t>(p - 1)] = seitenVariable(p);
        words[seitenVariable(p)] = 0x00015A5A + p;
    }
    std::array<std::int32_t, 4> werte{};
    std::array<std::int32_t, 16> schalter{};
    const long vorher = g_allocations.load();
    for (auto _ : state) {
        for (std::size_t p = 0; p < 4; ++p) werte[p] = words.find(names[p])->second;
        for (int j = 0; j < 16; ++j) schalter[static_cast<std::size_t>(j)] = werte[0] & (1 << j);
        benchmark::DoNotOptimize(werte);
        benchmark::DoNotOptimize(schalter);
    }
    state.counters["allocs_per_tick"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - vorher), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TickFloorBefore);

}  // namespace

MIROVANDEL_BENCHMARK_MAIN()
