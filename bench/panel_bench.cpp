// The panel on the example line, offscreen: the first complete page (window,
// library, Initialize, Show, every widget painted) and one timer tick with
// its repaint, idle and with a changed bit. The peer is the headless host's
// controls ticking the same control on the same variables file: what the
// widgets add to a tick. The whole-process runs start the programs as an
// operator would and report their peak memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "adapters/headless_controls.hpp"
#include "adapters/variables_file_server.hpp"
#include "hostkit/host_adapters.hpp"
#include "hostkit/library_loader.hpp"
#include "interleaved_main.hpp"
#include "panel_window.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace mirovandel;
using namespace mirovandel::panel;

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";

testing::TempDir& line() {
    static testing::TempDir dir;
    static const bool made = [] {
        const std::string make = std::string("'") + MIROVANDEL_MAKE_LINE + "' '" +
                                 MIROVANDEL_SOURCE_DIR "/examples/line' '" + dir.path() + "'";
        return std::system(make.c_str()) == 0;
    }();
    if (!made) std::abort();
    return dir;
}

PanelOptions options() {
    PanelOptions o;
    o.base = line().path();
    o.library = MIROVANDEL_LIBRARY;
    o.lang = "de";
    o.unattended = true;
    return o;
}

std::unique_ptr<PanelWindow> shownPanel() {
    auto w = std::make_unique<PanelWindow>(options());
    w->show();
    while (!w->pageShown()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    (void)w->grab();
    return w;
}

void BM_PanelFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        auto w = shownPanel();
        // Every widget painted once: the page as the operator first sees it.
        QImage page = w->grab().toImage();
        benchmark::DoNotOptimize(page.constBits());
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PanelFirstPage)->Unit(benchmark::kMillisecond);

// What a screenshot run adds after the first page: the grab and the PNG.
void BM_PanelScreenshotPng(benchmark::State& state) {
    auto w = shownPanel();
    w->timer().Enabled(false);
    const QString png = QString::fromStdString(line() / "bench.png");
    for (auto _ : state)
        if (!w->grab().toImage().save(png, "PNG")) state.SkipWithError("cannot write the PNG");
}
BENCHMARK(BM_PanelScreenshotPng)->Unit(benchmark::kMillisecond);

// One tick, then the event loop until every repaint it asked for is done.
void tickAndPaint(PanelWindow& w) {
    w.control().TimerZyklus_Timer();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void BM_PanelTickIdle(benchmark::State& state) {
    auto w = shownPanel();
    w->timer().Enabled(false);  // the benchmark ticks, not the QTimer
    for (auto _ : state) tickAndPaint(*w);
}
BENCHMARK(BM_PanelTickIdle)->Unit(benchmark::kMicrosecond);

// The tick as the timer delivers it: the panel's routine around the control's
// (its watch's look at the page, the one batch read of level and machine, the
// marks and state on the switches and header), then the repaints. Beside
// BM_PanelTickIdle: the control's tick alone.
void BM_PanelTimerTickIdle(benchmark::State& state) {
    auto w = shownPanel();
    w->timer().Enabled(false);
    const long before = w->watch().batchReads();
    for (auto _ : state) {
        emit w->timer().tick();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    state.counters["batch_reads_per_tick"] = benchmark::Counter(
        static_cast<double>(w->watch().batchReads() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PanelTimerTickIdle)->Unit(benchmark::kMicrosecond);

void BM_PanelTickChanged(benchmark::State& state) {
    auto w = shownPanel();
    w->timer().Enabled(false);
    VariablesFileServer vars(line() / "variables.txt");
    std::int32_t word = 37;
    for (auto _ : state) {
        state.PauseTiming();
        word ^= 2;  // line 2 on and off
        vars.SetValue(kPage1, Variant(word));
        state.ResumeTiming();
        tickAndPaint(*w);
    }
}
BENCHMARK(BM_PanelTickChanged)->Unit(benchmark::kMicrosecond);

// The peer: the same library and adapters with the headless controls.
void BM_HeadlessTick(benchmark::State& state) {
    HostAdapters adapters = makeHostAdapters(line().path());
    headless::MessageLog messages(nullptr);
    HostServices services = adapters.services(&messages);
    ControlLibrary library(MIROVANDEL_LIBRARY);
    Runtime* runtime = library.entry().createRuntime(&services);
    headless::ControlSet controls(nullptr);
    ControlParts parts = controls.parts();
    ControlInstance* control = library.entry().createControl(runtime, &parts);
    control->UserControl_Initialize();
    control->UserControl_Show();
    for (auto _ : state) control->TimerZyklus_Timer();
    control->UserControl_Terminate();
    library.entry().destroyControl(control);
    library.entry().destroyRuntime(runtime);
}
BENCHMARK(BM_HeadlessTick)->Unit(benchmark::kMicrosecond);

// Runs a program to its end through the peak-memory helper; the program's
// peak resident memory in KiB, -1 on failure. Adds the CPU time it took
// (user and system, its own and the helper's) to *cpuSeconds.
long runProcess(std::vector<std::string> args, double* cpuSeconds = nullptr) {
    const std::string peakFile = line() / "peak.txt";
    args.insert(args.begin(), {MIROVANDEL_PEAK_MEMORY, peakFile});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    if (cpuSeconds != nullptr) {
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        *cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    long peak = -1;
    std::ifstream(peakFile) >> peak;
    return peak;
}

// Process start to exit of `mirovandel-panel --screenshot`: the first
// complete page, its grab and the PNG written (BM_PanelScreenshotPng), the
// end of the process.
void runPanel(benchmark::State& state, const std::string& panel) {
    const std::string png = line() / "bench.png";
    long peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        peak = runProcess({panel, "--base", line().path(), "--library", MIROVANDEL_LIBRARY,
                           "--lang", "de", "--screenshot", png},
                          &cpu);
        if (peak < 0) state.SkipWithError("mirovandel-panel failed");
    }
    state.counters["peak_KiB"] = static_cast<double>(peak);
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_PanelProcessScreenshot(benchmark::State& state) {
    runPanel(state, MIROVANDEL_PANEL);
}
BENCHMARK(BM_PanelProcessScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// Another build's panel beside this one's, in the same run, when
// MIROVANDEL_PANEL_BEFORE names it (a copy of an earlier build's program).
void BM_PanelBeforeProcessScreenshot(benchmark::State& state) {
    runPanel(state, std::getenv("MIROVANDEL_PANEL_BEFORE"));
}
const bool kBeforeRegistered = [] {
    const char* before = std::getenv("MIROVANDEL_PANEL_BEFORE");
    if (before != nullptr && *before != '\0')
        benchmark::RegisterBenchmark("BM_PanelBeforeProcessScreenshot",
                                     BM_PanelBeforeProcessScreenshot)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

// The peer: the headless host started, its first page shown, ended.
void BM_HeadlessProcessFirstPage(benchmark::State& state) {
    const std::string script = line() / "first-page.sim";
    std::ofstream(script) << "create\nshow\nquit\n";
    long peak = 0;
    for (auto _ : state) {
        peak = runProcess({MIROVANDEL_SIM, "--base", line().path(), "--library", MIROVANDEL_LIBRARY,
                           "--script", script});
        if (peak < 0) state.SkipWithError("mirovandel-sim failed");
    }
    state.counters["peak_KiB"] = static_cast<double>(peak);
}
BENCHMARK(BM_HeadlessProcessFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Qt floor of BM_PanelProcessScreenshot: a minimal window of 40 children
// with the line's service picture, shown, grabbed, written as a PNG.
void BM_QtFloorProcess(benchmark::State& state) {
    const std::string png = line() / "floor.png";
    long peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        peak = runProcess({MIROVANDEL_QT_FLOOR, line() / "Standard/service_1280.bmp", png}, &cpu);
        if (peak < 0) state.SkipWithError("qt_floor failed");
    }
    state.counters["peak_KiB"] = static_cast<double>(peak);
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QtFloorProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return mirovandel::bench::interleavedMain(argc, argv);
}
