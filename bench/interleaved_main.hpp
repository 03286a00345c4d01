#pragma once
// The benchmarks' main: unless the command line says otherwise, every
// benchmark runs in five repetitions interleaved in random order with the
// other benchmarks' of the same process, so that a figure and its floor are
// taken on the same machine at the same time; the medians are what to quote.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace mirovandel::bench {

inline int interleavedMain(int argc, char** argv) {
    std::vector<std::string> given(argv, argv + argc);
    const auto has = [&](const std::string& flag) {
        for (const auto& a : given)
            if (a.rfind(flag, 0) == 0) return true;
        return false;
    };
    std::vector<std::string> extra;
    if (!has("--benchmark_enable_random_interleaving"))
        extra.emplace_back("--benchmark_enable_random_interleaving=true");
    if (!has("--benchmark_repetitions")) extra.emplace_back("--benchmark_repetitions=5");
    if (!has("--benchmark_display_aggregates_only"))
        extra.emplace_back("--benchmark_display_aggregates_only=true");
    std::vector<char*> args;
    for (auto& a : given) args.push_back(a.data());
    for (auto& a : extra) args.push_back(a.data());
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace mirovandel::bench

#define MIROVANDEL_BENCHMARK_MAIN()                            \
    int main(int argc, char** argv) {                          \
        return mirovandel::bench::interleavedMain(argc, argv); \
    }
