// Re-reading a changed variables file of 1000 to 100,000 variables: the file
// indexed in place (VariablesFile) beside the parser it replaced, which copied
// every line into strings and converted every value (variables_file_before.hpp).
//   Parse*:  the text in memory, parsed; one variable looked up.
//   Reread*: a file given a new mtime each round, then one GetValue: stat,
//            open, read, parse, look up; the peer does the same calls.
//   RereadChanged*: the same, but the file changes each round: one value in
//            the middle changes its length (so the lines after it move), or
//            changes keeping its length, or a line comes and goes at the end,
//            or the same text comes again in another file.
//            Beside the floor, a lower one that compares the text read with
//            the one before instead of splitting its lines.
//   SetValue*: storing a value the file already holds, and a new one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

// How the file changes between two rounds.
enum Change : int {
    kLengthChanged = 0,  // a value in the middle gets longer or shorter
    kSameLength = 1,     // a value in the middle changes, its length not
    kLineAppended = 2,   // a line added at the end, removed the next round
    kRewritten = 3,      // the same text again, in another file
};

// The file of count variables, in the text of round (0 or 1) of change.
std::string changedText(int count, int change, int round) {
    std::string text = variablesText(count);
    if (change == kRewritten) return text;
    if (change == kLineAppended)
        return round % 2 ? text + "Ch-1.intern<.zaehler> = Long 1\n" : text;
    const std::string name = lookedUp(count) + " = Long ";
    const std::size_t at = text.find(name) + name.size();
    const std::size_t end = text.find('\n', at);
    const char* const values[2][2] = {{"7", "1234567"}, {"7654321", "1234567"}};
    return text.replace(at, end - at, values[change == kSameLength][round % 2]);
}

// The file's two texts lie in files of their own beside it; each round a
// link to the next one is renamed over it, as a writer's new file is (and
// without writing megabytes outside the timed part).
struct ChangingFile : BenchFile {
    int round = 0;
    ChangingFile(int count, int change) : BenchFile(count) {
        for (int i = 0; i < 2; ++i)
            std::ofstream(textPath(i), std::ios::binary | std::ios::trunc)
                << changedText(count, change, i);
    }
    ~ChangingFile() {
        for (int i = 0; i < 2; ++i) std::remove(textPath(i).c_str());
    }
    std::string textPath(int i) const { return path + '.' + std::to_string(i); }
    // The next of the two texts, outside the timed part.
    void change(benchmark::State& state) {
        state.PauseTiming();
        const std::string link = path + ".new";
        if (::link(textPath(++round % 2).c_str(), link.c_str()) != 0 ||
            std::rename(link.c_str(), path.c_str()) != 0)
            state.SkipWithError("cannot put the next text in place");
        state.ResumeTiming();
        touch(state);
    }
};

void RereadChangedIndexed(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ChangingFile f(count, static_cast<int>(state.range(1)));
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
    ChangingFile f(count, static_cast<int>(state.range(1)));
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

// A lower floor, for a re-read that need not split every line: stat, open,
// read into one of two kept buffers, and each byte of it compared with the
// text read before, eight at a time.
void RereadChangedCompared(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ChangingFile f(count, static_cast<int>(state.range(1)));
    std::string texts[2];
    int i = 0;
    for (auto _ : state) {
        f.change(state);
        posix::FileStamp stamp;
        posix::stampOf(f.path, stamp);
        std::string& text = texts[++i % 2];
        const std::string& before = texts[(i + 1) % 2];
        posix::readRegularFile(f.path, text);
        const std::size_t n = std::min(text.size(), before.size());
        std::uint64_t differ = 0;
        for (std::size_t at = 0; at + 8 <= n; at += 8) {
            std::uint64_t a, b;
            std::memcpy(&a, text.data() + at, 8);
            std::memcpy(&b, before.data() + at, 8);
            differ |= a ^ b;
        }
        benchmark::DoNotOptimize(differ);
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
// Arguments: variables, Change.
BENCHMARK(RereadChangedIndexed)
    ->ArgsProduct({{1000, 10000, 100000}, {kLengthChanged, kSameLength, kLineAppended, kRewritten}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RereadChangedFloor)
    ->ArgsProduct({{1000, 10000, 100000}, {kLengthChanged, kSameLength, kLineAppended, kRewritten}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RereadChangedCompared)
    ->ArgsProduct({{1000, 10000, 100000}, {kLengthChanged, kSameLength, kLineAppended, kRewritten}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SetValueUnchanged)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SetValueChanged)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
MIROVANDEL_BENCHMARK_MAIN()
