// Re-reading a changed variables file of 1000 and 10,000 variables: the file
// indexed in place (VariablesFile) beside the parser it replaced, which copied
// every line into strings and converted every value (variables_file_before.hpp).
//   Parse*:  the text in memory, parsed; one variable looked up.
//   Reread*: a file given a new mtime each round, then one GetValue: stat,
//            open, read, parse, look up; the peer does the same calls.
//   RereadChanged*: the same, but each round one value in the middle of the
//            file changes its length, so the lines after it move.
//   SetValue*: storing a value the file already holds, and a new one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/posix_file.hpp"
#include "adapters/variables_file.hpp"
#include "adapters/variables_file_server.hpp"
#include "interleaved_main.hpp"
#include "variables_file_before.hpp"

namespace {

using namespace mirovandel;

// A file like a line's: for each machine its page words, change flag,
// designation and a few switches, with a comment a machine.
std::string variablesText(int count) {
    std::string text = "# variables of line 1\n";
    for (int i = 0; i < count; ++i) {
        const int machine = i / 20 + 1;
        const std::string m = 'A' + std::to_string(machine);
        if (i % 20 == 0) text += "# machine " + m + "\n";
        switch (i % 5) {
            case 0:
            case 1:
                text += "Ch1." + m + "_T_vorein<.m" + m + "_vorein_" + std::to_string(i) +
                        "> = Long " + std::to_string(i * 37 % 65536) + "\n";
                break;
            case 2:
                text += "Ch1." + m + "_T_vorein<.m" + m + "_voraender_" + std::to_string(i) +
                        "> = Integer " + std::to_string(i % 2) + "\n";
                break;
            case 3:
                text += "parameter<.maschinenbez_" + std::to_string(i) + "> = String \"Presse " +
                        m + " \\\"Nord\\\"\"\n";
                break;
            case 4:
                text += "Ch-1.param_client<.schalter_" + std::to_string(i) + "> = Boolean " +
                        (i % 3 ? "True" : "False") + "\n";
                break;
        }
    }
    return text;
}

std::string lookedUp(int count) {
    const int i = count / 2 / 5 * 5;  // a Long in the middle
    const std::string m = 'A' + std::to_string(i / 20 + 1);
    return "Ch1." + m + "_T_vorein<.m" + m + "_vorein_" + std::to_string(i) + ">";
}

void ParseBefore(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string text = variablesText(count);
    const std::string name = lookedUp(count);
    for (auto _ : state) {
        before::VariablesFile file = before::parseVariables(text, "variables.txt");
        benchmark::DoNotOptimize(file.find(name));
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void ParseIndexed(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string text = variablesText(count);
    const std::string name = lookedUp(count);
    for (auto _ : state) {
        // The copy stands for the buffer the read fills; the peer reads into
        // one too, but this one parses from its own.
        VariablesFile file = VariablesFile::parse(text, "variables.txt");
        benchmark::DoNotOptimize(file.find(name));
    }
    state.SetItemsProcessed(state.iterations() * count);
}

struct BenchFile {
    std::string path;
    long stamp = 1'000'000'000;
    explicit BenchFile(int count) {
        path = (std::filesystem::temp_directory_path() /
                ("mirovandel-vars-bench-" + std::to_string(count) + ".txt"))
                   .string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << variablesText(count);
    }
    ~BenchFile() {
        std::remove(path.c_str());
        std::remove((path + ".lock").c_str());
    }
    // A new modification time, outside the timed part.
    void touch(benchmark::State& state) {
        state.PauseTiming();
        const struct timespec times[2] = {{++stamp, 0}, {stamp, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        state.ResumeTiming();
    }
};

void RereadBefore(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchFile f(count);
    const std::string name = lookedUp(count);
    for (auto _ : state) {
        f.touch(state);
        posix::FileStamp stamp;
        posix::stampOf(f.path, stamp);
        std::string text;
        posix::readRegularFile(f.path, text);
        before::VariablesFile file = before::parseVariables(text, f.path);
        Variant v = *file.find(name);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void RereadIndexed(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchFile f(count);
    const std::string name = lookedUp(count);
    VariablesFileServer vars(f.path);
    for (auto _ : state) {
        f.touch(state);
        Variant v = vars.GetValue(name);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The floor of a re-read: stat, open, read into a kept buffer, and the
// lines split (each line end found), nothing checked or indexed.
void RereadFloor(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchFile f(count);
    std::string text;
    for (auto _ : state) {
        f.touch(state);
        posix::FileStamp stamp;
        posix::stampOf(f.path, stamp);
        posix::readRegularFile(f.path, text);
        std::size_t lines = 0;
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            p = nl ? static_cast<const char*>(nl) + 1 : end;
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The file of count variables, one value in the middle of it changed.
std::string changedText(int count, int round) {
    std::string text = variablesText(count);
    const std::string name = lookedUp(count) + " = Long ";
    const std::size_t at = text.find(name) + name.size();
    const std::size_t end = text.find('\n', at);
    return text.replace(at, end - at, round % 2 ? "7" : "1234567");
}

struct ChangingFile : BenchFile {
    std::string texts[2];
    int round = 0;
    explicit ChangingFile(int count) : BenchFile(count) {
        for (int i = 0; i < 2; ++i) texts[i] = changedText(count, i);
    }
    // The next of the two texts, outside the timed part.
    void change(benchmark::State& state) {
        state.PauseTiming();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << texts[++round % 2];
        state.ResumeTiming();
        touch(state);
    }
};

void RereadChangedIndexed(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ChangingFile f(count);
    const std::string name = lookedUp(count);
    VariablesFileServer vars(f.path);
    for (auto _ : state) {
        f.change(state);
        Variant v = vars.GetValue(name);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void RereadChangedFloor(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ChangingFile f(count);
    std::string text;
    for (auto _ : state) {
        f.change(state);
        posix::FileStamp stamp;
        posix::stampOf(f.path, stamp);
        posix::readRegularFile(f.path, text);
        std::size_t lines = 0;
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            p = nl ? static_cast<const char*>(nl) + 1 : end;
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// What the control does at every start: stores its own name, unchanged.
void SetValueUnchanged(benchmark::State& state) {
    BenchFile f(static_cast<int>(state.range(0)));
    VariablesFileServer vars(f.path);
    vars.SetValue("Ch-1.intern<.control_name>", Variant("Mirovandel"));
    for (auto _ : state) vars.SetValue("Ch-1.intern<.control_name>", Variant("Mirovandel"));
}

// A changed value: lock, re-read, write, fsync, rename, as before.
void SetValueChanged(benchmark::State& state) {
    BenchFile f(static_cast<int>(state.range(0)));
    VariablesFileServer vars(f.path);
    std::int32_t i = 0;
    for (auto _ : state) vars.SetValue("Ch-1.intern<.counter>", Variant(++i));
}

}  // namespace

BENCHMARK(ParseBefore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseIndexed)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RereadBefore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RereadIndexed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RereadFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RereadChangedIndexed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RereadChangedFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SetValueUnchanged)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SetValueChanged)->Arg(1000)->Unit(benchmark::kMicrosecond);
MIROVANDEL_BENCHMARK_MAIN()
