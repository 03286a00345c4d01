// Reading a 5000-line page INI file and looking up 100 entries: the control's
// own reader beside inih (INIReader) and Qt's QSettings on the same file.
// Each round gives the file a new modification time, so that no peer can
// answer from a cache of the unchanged file (QSettings keeps one per process).
#include <INIReader.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QSettings>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/posix_file_access.hpp"
#include "interleaved_main.hpp"
#include "service/ini_reader.hpp"

namespace {

using namespace mirovandel;

struct Lookup {
    std::string section, key, expected;
};

// 250 sections of 19 entries: 5000 lines, Windows-1252 with CR LF, like a
// page INI file of many machines. Picture names use "/" here: QSettings reads
// a backslash as an escape and would not find the same values.
struct PageFile {
    std::string path;
    std::vector<Lookup> lookups;

    PageFile() {
        path = (std::filesystem::temp_directory_path() / "mirovandel-ini-bench.ini").string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (int m = 1; m <= 250; ++m) {
            out << "[Maschine" << m << "]\r\n";
            for (int t = 1; t <= 18; ++t)
                out << "Taste" << t << "=Standard/F_Taste_" << m << "_" << t << "_1280.gif\r\n";
            out << "Beschriftung=\xDC"
                   "berdruck pr\xFC"
                   "fen "
                << m << "\r\n";
        }
        for (int i = 0; i < 100; ++i) {
            const int m = 1 + (i * 97) % 250;
            const int t = 1 + (i * 7) % 18;
            lookups.push_back(
                {"Maschine" + std::to_string(m), "Taste" + std::to_string(t),
                 "Standard/F_Taste_" + std::to_string(m) + "_" + std::to_string(t) + "_1280.gif"});
        }
    }
    ~PageFile() { std::remove(path.c_str()); }

    // A new modification time, outside the timed part.
    void touch(benchmark::State& state, long& stamp) const {
        state.PauseTiming();
        const struct timespec times[2] = {{++stamp, 0}, {stamp, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        state.ResumeTiming();
    }
};

const PageFile& page() {
    static const PageFile file;
    return file;
}

struct NoBox final : MessageBox {
    void Show(const std::string&) override {}
};

void OwnReader(benchmark::State& state) {
    NoBox box;
    PosixFileAccess files;
    HostServices services;
    services.messageBox = &box;
    services.fileAccess = &files;
    Runtime rt(std::move(services));
    long stamp = 1'000'000'000;
    std::size_t wrong = 0;
    for (auto _ : state) {
        page().touch(state, stamp);
        MService::OpenIni(rt, page().path, false, true);
        for (const auto& l : page().lookups)
            wrong += MService::FindeIniEintrag(rt, l.section, l.key, true) != l.expected;
        MService::CloseIni(rt);
    }
    if (wrong != 0) state.SkipWithError("own reader found wrong values");
    state.counters["lines"] = rt.ini().IniAnzahlZeilen;
}

void Inih(benchmark::State& state) {
    long stamp = 1'000'000'000;
    std::size_t wrong = 0;
    for (auto _ : state) {
        page().touch(state, stamp);
        INIReader reader(page().path);
        for (const auto& l : page().lookups)
            wrong += reader.Get(l.section, l.key, "") != l.expected;
    }
    if (wrong != 0) state.SkipWithError("inih found wrong values");
}

void QtSettings(benchmark::State& state) {
    const QString path = QString::fromStdString(page().path);
    std::vector<QString> keys;
    for (const auto& l : page().lookups)
        keys.push_back(QString::fromStdString(l.section + "/" + l.key));
    long stamp = 1'000'000'000;
    std::size_t wrong = 0;
    for (auto _ : state) {
        page().touch(state, stamp);
        QSettings settings(path, QSettings::IniFormat);
        for (std::size_t i = 0; i < keys.size(); ++i)
            wrong += settings.value(keys[i]).toString().toStdString() != page().lookups[i].expected;
    }
    if (wrong != 0) state.SkipWithError("QSettings found wrong values");
}

}  // namespace

BENCHMARK(OwnReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(Inih)->Unit(benchmark::kMicrosecond);
BENCHMARK(QtSettings)->Unit(benchmark::kMicrosecond);
MIROVANDEL_BENCHMARK_MAIN()
