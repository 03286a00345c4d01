// Preset sets on the example line (the real library; the machine's words in
// the variables file, or on a Modbus TCP controller on loopback):
// loading a set beside its peer, an OK of the same four words by the
// control (both with the read-back and the history transaction), and in the
// panel the list of 1,000 sets of the machine with the comparison of the
// selected one, painted, against one frame (16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "adapters/headless_controls.hpp"
#include "adapters/variables_file_server.hpp"
#include "hostkit/host_adapters.hpp"
#include "hostkit/library_loader.hpp"
#include "hostkit/modbus_backend.hpp"
#include "hostkit/preset_sets_session.hpp"
#include "modbus_server_thread.hpp"
#include "panel_window.hpp"
#include "sets_view.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace mirovandel;
using namespace mirovandel::panel;

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";

std::unique_ptr<testing::TempDir> freshLine() {
    auto dir = std::make_unique<testing::TempDir>();
    const std::string make = std::string("'") + MIROVANDEL_MAKE_LINE + "' '" +
                             MIROVANDEL_SOURCE_DIR "/examples/line' '" + dir->path() +
                             "' >/dev/null";
    if (std::system(make.c_str()) != 0) std::abort();
    // Level 5: every line may change, so an OK and a load write the same.
    VariablesFileServer(*dir / "variables.txt")
        .SetValue("Ch-1.intern<.passwort>", Variant(std::int16_t{5}));
    return dir;
}

enum Backend { kVariablesFile, kModbus };

// The line's words on a Modbus TCP controller on loopback (the example's tag
// map pointed at it); the host's own variables stay in the file.
std::unique_ptr<bench::ServerThread> onController(const std::string& base) {
    auto server = std::make_unique<bench::ServerThread>();
    std::ifstream in(base + "/modbus-tags.txt");
    std::stringstream map;
    map << in.rdbuf();
    std::ofstream(base + "/modbus-tags.txt", std::ios::trunc)
        << std::regex_replace(map.str(), std::regex("127\\.0\\.0\\.1:1502"),
                              "127.0.0.1:" + std::to_string(server->port()));
    std::ofstream(base + "/mirovandel-host.conf", std::ios::app) << "tag_map = modbus-tags.txt\n";
    return server;
}

// The control on the headless controls, as the headless host runs it.
struct HeadlessLine {
    explicit HeadlessLine(Backend backend)
        : dir(freshLine()),
          controller(backend == kModbus ? onController(dir->path()) : nullptr),
          adapters(makeHostAdapters(dir->path(), std::span(&kModbusBackend, 1))) {
        services = adapters.services(&messages);
        runtime = library.entry().createRuntime(&services);
        parts = controls.parts();
        control = library.entry().createControl(runtime, &parts);
        control->UserControl_Initialize();
        control->UserControl_Show();
    }
    ~HeadlessLine() {
        control->UserControl_Terminate();
        library.entry().destroyControl(control);
        library.entry().destroyRuntime(runtime);
    }
    std::unique_ptr<testing::TempDir> dir;
    std::unique_ptr<bench::ServerThread> controller;  // stopped after the adapters
    HostAdapters adapters;
    headless::MessageLog messages{nullptr};
    HostServices services;
    ControlLibrary library{MIROVANDEL_LIBRARY};
    Runtime* runtime = nullptr;
    headless::ControlSet controls{nullptr};
    ControlParts parts;
    ControlInstance* control = nullptr;
};

// The peer: line 1 toggled (not timed), then OK: the control's refresh, the
// four words and the flag through the history layer, the read-back, the
// history transaction, the lock and the footer.
void BM_OkOfFourWords(benchmark::State& state) {
    HeadlessLine l(static_cast<Backend>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        l.control->Schalter_SchalterGedrückt(1);
        state.ResumeTiming();
        l.control->Fußzeile_TasteClick(10);
    }
}
BENCHMARK(BM_OkOfFourWords)
    ->ArgName("modbus")
    ->Arg(kVariablesFile)
    ->Arg(kModbus)
    ->Unit(benchmark::kMicrosecond);

// A load of a set that differs from the machine in line 1, alternating
// between two such sets: the machine's words read, compared, written with
// the flag, read back, the history transaction, then the control's
// WerteLesen.
void BM_LoadSet(benchmark::State& state) {
    HeadlessLine l(static_cast<Backend>(state.range(0)));
    PresetSetsSession sets(l.adapters, nullptr);
    sets.attach(l.control);
    PresetSet a = sets.save("a", "", true);
    a.words[0] ^= 1;
    openSetStore(sets.databasePath())->save(a, true);
    const PresetSet b = sets.save("b", "", true);
    bool toA = true;
    for (auto _ : state) {
        const LoadReport r = sets.load(toA ? a : b);
        if (!r.ok) state.SkipWithError(r.message.c_str());
        toA = !toA;
    }
}
BENCHMARK(BM_LoadSet)
    ->ArgName("modbus")
    ->Arg(kVariablesFile)
    ->Arg(kModbus)
    ->Unit(benchmark::kMicrosecond);

// The panel with 1,000 sets of the machine on the example line.
struct PanelWithSets {
    PanelWithSets() : dir(freshLine()) {
        PanelOptions o;
        o.base = dir->path();
        o.library = MIROVANDEL_LIBRARY;
        o.lang = "de";
        o.unattended = true;
        w = std::make_unique<PanelWindow>(o);
        w->show();
        while (!w->pageShown()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        w->timer().Enabled(false);
        std::vector<PresetSet> many;
        for (int k = 0; k < 1000; ++k) {
            PresetSet s;
            s.machineType = "A1";
            s.name = "set " + std::to_string(k);
            s.words = {k & 0xFFFF, 3, 0x8000, k % 7};
            s.osUser = "op";
            s.passwordLevel = 5;
            char when[32];
            std::snprintf(when, sizeof when, "2026-12-%02dT%02d:%02d:00.000Z", 1 + k / 600,
                          (k / 60) % 10, k % 60);
            s.time = when;
            many.push_back(std::move(s));
        }
        openSetStore(*dir / "Mirovandel/Mirovandel.mdb")->saveAll(many);
        w->setsView().open();
        QCoreApplication::processEvents();
    }
    std::unique_ptr<testing::TempDir> dir;
    std::unique_ptr<PanelWindow> w;
};

// The view read again (the list from the database, the comparison of the
// selected set with the machine, read now) and painted.
void BM_PanelListThousandAndCompare(benchmark::State& state) {
    PanelWithSets p;
    SetsView& view = p.w->setsView();
    if (view.sets().size() != 1000) state.SkipWithError("the view does not list 1000 sets");
    for (auto _ : state) {
        view.refresh();
        (void)view.grab();  // painted
    }
}
BENCHMARK(BM_PanelListThousandAndCompare)->Unit(benchmark::kMillisecond);

// Its parts: the paint alone, and the session's list and comparison alone.
void BM_PanelPaintSetsViewOnly(benchmark::State& state) {
    PanelWithSets p;
    for (auto _ : state) (void)p.w->setsView().grab();
}
BENCHMARK(BM_PanelPaintSetsViewOnly)->Unit(benchmark::kMillisecond);

void BM_SessionListThousandAndCompare(benchmark::State& state) {
    PanelWithSets p;
    for (auto _ : state) {
        const auto all = p.w->sets().list();
        benchmark::DoNotOptimize(p.w->sets().compare(all.front()));
    }
}
BENCHMARK(BM_SessionListThousandAndCompare)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
