// The cost of one log-in: verifying a PIN against its hash at the panel's
// cost (3 passes, 256 MiB), beside libsodium's interactive cost (2 passes,
// 64 MiB) as the floor a guesser would face at the least. The panel's figure
// is meant to lie between 0.2 and 0.5 s.
#include <benchmark/benchmark.h>

#include "hostkit/pin_hash.hpp"

namespace {

using namespace mirovandel;

void verifyAt(benchmark::State& state, const PinHashCost& cost) {
    const std::string hash = hashPin("4711", cost);
    for (auto _ : state) benchmark::DoNotOptimize(verifyPin(hash, "4711"));
    state.counters["MiB"] = static_cast<double>(cost.memBytes >> 20);
}

void BM_LoginAtThePanelsCost(benchmark::State& state) {
    verifyAt(state, PinHashCost{});
}
void BM_LoginAtInteractiveCost(benchmark::State& state) {
    verifyAt(state, PinHashCost{2, std::size_t{64} << 20});
}

BENCHMARK(BM_LoginAtThePanelsCost)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoginAtInteractiveCost)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
