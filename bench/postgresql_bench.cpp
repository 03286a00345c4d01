// The plant database on a PostgreSQL server started for the run (the tests'
// fixture), 20,000 definitions of 40 machine types:
//  - a page change's definition read through the host's engine (recording
//    layer, PostgreSQL engine) against one bare libpq prepared
//    SELECT ... WHERE machine_type = $1 of the same rows, turn about;
//  - the whole page change of a started control on it;
//  - a limit save with its history row against the bare UPDATE and INSERT
//    in one transaction, turn about;
//  - twenty panels each changing page once a second: each page change's
//    p99 and the server's CPU share.
// MIROVANDEL_BENCH_SERVER_CPUS (a list as taskset takes it, "3" or "3,4")
// pins the server's processes, so that it and the benchmark (taskset -c)
// keep to cores of their own.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <libpq-fe.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/headless_controls.hpp"
#include "adapters/postgresql_schema.hpp"
#include "control/mirovandel.hpp"
#include "hostkit/postgresql_history.hpp"
#include "hostkit/recording_database_engine.hpp"
#include "service/preset_table.hpp"
#include "support/fakes.hpp"
#include "support/pg_server.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel {
namespace {

using testing::FakeFileNameService;
using testing::FakePictureLoader;
using testing::MemoryVariableServer;
using testing::RecordingReporter;
using testing::ReporterLog;

constexpr int kMachines = 40, kRowsEach = 500;

std::string pageWord(const std::string& bez, int p) {
    return "Ch1." + bez + "_T_vorein<.m" + bez + "_vorein_" + std::to_string(p) + ">";
}

long postmasterPid(const testing::PgServer& s) {
    std::ifstream pidFile(s.socketDir() + "/data/postmaster.pid");
    long pid = 0;
    pidFile >> pid;
    return pid;
}

// The postmaster on the cores MIROVANDEL_BENCH_SERVER_CPUS lists: the
// backends it starts from now on inherit them.
void pinServer(const testing::PgServer& s) {
    const char* list = std::getenv("MIROVANDEL_BENCH_SERVER_CPUS");
    if (list == nullptr || *list == '\0') return;
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        const std::size_t dash = part.find('-');
        const int from = std::stoi(part.substr(0, dash));
        const int to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
        for (int c = from; c <= to; ++c) CPU_SET(c, &set);
    }
    if (::sched_setaffinity(static_cast<pid_t>(postmasterPid(s)), sizeof set, &set) != 0)
        throw std::runtime_error("cannot pin the server to the cores " + std::string(list));
}

// The server and its 20,000 rows, made once for the run.
testing::PgServer& plant() {
    static std::unique_ptr<testing::PgServer> server = [] {
        auto s = std::make_unique<testing::PgServer>();
        pinServer(*s);
        PgSession session(s->uri(), 10000);
        createPlantSchema(session, kDefaultPresetSchema);
        s->exec(
            "INSERT INTO mirovandel.preset_defs (machine_type, var_name, offset_or_bitno, "
            "abs_min, abs_max, \"Min\", \"Max\", \"Pass\") SELECT 'M' || m, 'Ch1.M' || m || "
            "'_T_vorein<.mM' || m || '_vorein_' || (r / 16 + 1) || '>', r % 16, 0, 200, r % 7, 100 "
            "+ r % 11, 0 FROM generate_series(1, " +
            std::to_string(kMachines) + ") m, generate_series(0, " + std::to_string(kRowsEach - 1) +
            ") r ORDER BY random()");
        s->exec("ANALYZE mirovandel.preset_defs");
        return s;
    }();
    return *server;
}

// A started and shown control of machine M7 on the plant database, wired as
// the host kit wires it (history in the same database).
struct Panel {
    explicit Panel(const std::string& machine = "M7") {
        auto store = std::make_shared<PostgresHistoryStore>(plant().uri(), 2000);
        recorder = std::make_shared<HistoryRecorder>(
            store, [](const VbError&, const std::string&) {}, std::make_shared<HostNotices>());
        HostServices s;
        s.createVariableServer = [machine] {
            auto v = std::make_unique<MemoryVariableServer>(nullptr);
            v->values = {
                {"Ch-1.intern<.aktuelle_maschine>", Variant(std::int16_t{1})},
                {"parameter<.maschinenbez_1>", Variant(machine)},
                {"Ch-1.intern<.passwort>", Variant(std::int16_t{2})},
                {"parameter<.aufloesung>", Variant(std::int16_t{1280})},
                {"Ch-1.param_client<.arabisch>", Variant(false)},
                {"Ch-1.param_client<.hintergrundgrafik>", Variant(false)},
                {"parameter<.maschinenanzahl>", Variant(std::int16_t{1})},
            };
            for (int p = 1; p <= 4; ++p)
                v->values[pageWord(machine, p)] = Variant(std::int32_t{0x5A5A});
            return v;
        };
        s.createFileNameService = [this] {
            return std::make_unique<FakeFileNameService>(nullptr, dir.path());
        };
        s.createErrorReporter = [this] { return std::make_unique<RecordingReporter>(&log); };
        s.createDatabaseEngine = [r = recorder] {
            return std::make_unique<RecordingDatabaseEngine>(
                makePostgresJoinedEngine(std::make_unique<PostgresEngine>(plant().uri(), 2000)), r);
        };
        s.messageBox = &messages;
        s.pictureLoader = &pictures;
        rt = std::make_unique<Runtime>(std::move(s));
        control = std::make_unique<Mirovandel>(*rt, controls.parts());
        control->UserControl_Initialize();
        const std::string name = control->Snapshot().ocxName;
        std::filesystem::create_directories(std::filesystem::path(dir.path()) / name);
        // The core still asks whether the file the control names exists.
        std::ofstream(dir / (name + "/" + name + ".mdb")).put('\n');
        dbName = name + "\\" + name + ".mdb";
        control->UserControl_Show();
    }
    std::int16_t readPage(const std::string& machine, int page) {
        return MService::INI_Datenbank_Einlesen(*rt, dbName, machine, pageWord(machine, page));
    }

    testing::TempDir dir;
    std::string dbName;
    ReporterLog log;
    std::shared_ptr<HistoryRecorder> recorder;
    headless::MessageLog messages{nullptr};
    FakePictureLoader pictures{nullptr};
    headless::ControlSet controls{nullptr};
    std::unique_ptr<Runtime> rt;
    std::unique_ptr<Mirovandel> control;
};

struct BareConnection {
    BareConnection() : c(PQconnectdb(plant().uri().c_str())) {
        if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
    }
    ~BareConnection() { PQfinish(c); }
    void prepare(const char* name, const char* sql) {
        PGresult* r = PQprepare(c, name, sql, 0, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) throw std::runtime_error(PQerrorMessage(c));
    }
    PGconn* c;
};

// The bare read: the prepared SELECT, every row's values converted.
int bareRead(BareConnection& b, const std::string& machine, std::vector<PresetDef>& out) {
    const char* v[] = {machine.c_str()};
    PGresult* r = PQexecPrepared(b.c, "page", 1, v, nullptr, nullptr, 0);
    const int n = PQntuples(r);
    for (int i = 0; i < n && i < static_cast<int>(out.size()); ++i) {
        PresetDef& d = out[static_cast<std::size_t>(i)];
        d.var_name = PQgetvalue(r, i, 2);
        d.offset_or_bitno = static_cast<std::int16_t>(std::atoi(PQgetvalue(r, i, 3)));
        d.abs_min = std::strtod(PQgetvalue(r, i, 4), nullptr);
        d.abs_max = std::strtod(PQgetvalue(r, i, 5), nullptr);
        d.Min = std::strtod(PQgetvalue(r, i, 6), nullptr);
        d.Max = std::strtod(PQgetvalue(r, i, 7), nullptr);
        d.Pass = static_cast<std::int16_t>(std::atoi(PQgetvalue(r, i, 8)));
    }
    PQclear(r);
    return n;
}

void skipOnReports(benchmark::State& state, const Panel& p) {
    if (!p.log.reports.empty())
        state.SkipWithError(
            ("a failure was reported: " + p.log.reports.front().description).c_str());
}

using Clock = std::chrono::steady_clock;
double us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void BM_PageReadVsBareSelect(benchmark::State& state) {
    Panel panel;
    BareConnection bare;
    bare.prepare("page",
                 "SELECT id, machine_type, var_name, offset_or_bitno, abs_min, abs_max, \"Min\", "
                 "\"Max\", \"Pass\" FROM mirovandel.preset_defs WHERE machine_type = $1 ORDER BY "
                 "id");
    std::vector<PresetDef> rows(kRowsEach);
    Clock::duration ours{}, floor{};
    int m = 0;
    for (auto _ : state) {
        const std::string machine = 'M' + std::to_string(m++ % kMachines + 1);
        const auto t0 = Clock::now();
        if (panel.readPage(machine, 1) != 16) state.SkipWithError("the page was not read");
        const auto t1 = Clock::now();
        if (bareRead(bare, machine, rows) != kRowsEach) state.SkipWithError("bare read short");
        const auto t2 = Clock::now();
        ours += t1 - t0;
        floor += t2 - t1;
    }
    skipOnReports(state, panel);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = us(ours) / n;
    state.counters["bare_us"] = us(floor) / n;
    state.counters["ratio"] = us(ours) / us(floor);
}

void BM_WholePageChange(benchmark::State& state) {
    Panel panel;
    for (auto _ : state) panel.control->SeiteWechseln();
    skipOnReports(state, panel);
    if (panel.rt->presets().PresetDefAnzahl != 16) state.SkipWithError("page not read");
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each turn: the engine saves Max of its first line, then the bare
// statements do the same on another machine's row.
void BM_LimitSaveVsBareUpdateAndInsert(benchmark::State& state) {
    Panel panel;
    BareConnection bare;
    bare.prepare("up", "UPDATE mirovandel.preset_defs SET \"Max\" = $1 WHERE id = $2");
    bare.prepare("hist",
                 "INSERT INTO mirovandel.changes (time, action, host, os_user, program, kind, "
                 "variable, outcome, machine_type, bit, old_min, new_min, old_max, new_max, "
                 "old_pass, new_pass) VALUES ($1, $2, 'h', 'u', 'bench', 'definition', $3, "
                 "'saved', 'M8', 0, 0, 0, $4, $5, 0, 0)");
    panel.readPage("M7", 1);
    // Bare: the first row of machine M8, page 1.
    const std::string id = plant().scalar(
        "SELECT id FROM mirovandel.preset_defs WHERE machine_type = 'M8' ORDER BY id LIMIT 1");
    auto exec = [&](const char* sql) { PQclear(PQexec(bare.c, sql)); };
    std::vector<double> ours, floor;
    double max = 100;
    const auto save = [&](Panel& p) {
        p.rt->presets().PresetDefTable[1].Max = max;
        const auto t0 = Clock::now();
        MService::INI_Datenbank_Schreiben(*p.rt, p.dbName, "alle");
        return us(Clock::now() - t0);
    };
    for (auto _ : state) {
        max += 1;
        ours.push_back(save(panel));
        const auto t1 = Clock::now();
        const std::string value = std::to_string(max), was = std::to_string(max - 1);
        const std::string now = historyTimeNow(), action = std::to_string(state.iterations());
        exec("BEGIN");
        const char* upV[] = {value.c_str(), id.c_str()};
        PQclear(PQexecPrepared(bare.c, "up", 2, upV, nullptr, nullptr, 0));
        const char* hV[] = {now.c_str(), action.c_str(), "v", was.c_str(), value.c_str()};
        PQclear(PQexecPrepared(bare.c, "hist", 5, hV, nullptr, nullptr, 0));
        exec("COMMIT");
        floor.push_back(us(Clock::now() - t1));
    }
    skipOnReports(state, panel);
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / static_cast<double>(v.size());
    };
    state.counters["ours_us"] = mean(ours);
    state.counters["bare_us"] = mean(floor);
    state.counters["ratio"] = mean(ours) / mean(floor);
    // Medians of the single saves: one slow turn weighs less.
    state.counters["ours_p50_us"] = median(ours);
    state.counters["bare_p50_us"] = median(floor);
    state.counters["p50_ratio"] = median(ours) / median(floor);
}

// CPU seconds of the server's processes (the postmaster and its children).
double serverCpuSeconds() {
    const long postmaster = postmasterPid(plant());
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        const long pid = std::stol(name);
        if (pid != postmaster && ppid != postmaster) continue;
        std::string skip;
        for (int i = 0; i < 9; ++i) rest >> skip;  // pgrp .. cmajflt
        double utime = 0, stime = 0;
        rest >> utime >> stime;
        total += (utime + stime) / tick;
    }
    return total;
}

void BM_TwentyPanelsOnePageChangeASecond(benchmark::State& state) {
    constexpr int kPanels = 20;
    const int seconds = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Panel>> panels;
    for (int i = 0; i < kPanels; ++i)
        panels.push_back(std::make_unique<Panel>('M' + std::to_string(i % kMachines + 1)));
    std::vector<double> times;
    for (auto _ : state) {
        const double cpu0 = serverCpuSeconds();
        const auto start = Clock::now();
        std::vector<std::vector<double>> each(kPanels);
        std::vector<std::thread> threads;
        for (int i = 0; i < kPanels; ++i)
            threads.emplace_back([&, i] {
                Panel& p = *panels[static_cast<std::size_t>(i)];
                // Spread over the second, as panels are.
                auto next = start + std::chrono::milliseconds(1000 * i / kPanels);
                for (int s = 0; s < seconds; ++s) {
                    std::this_thread::sleep_until(next);
                    const auto t0 = Clock::now();
                    p.control->SeiteWechseln();
                    each[static_cast<std::size_t>(i)].push_back(us(Clock::now() - t0));
                    next += std::chrono::seconds(1);
                }
            });
        for (auto& t : threads) t.join();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["server_cpu_pct"] = 100.0 * (serverCpuSeconds() - cpu0) / wall;
        for (auto& e : each) times.insert(times.end(), e.begin(), e.end());
    }
    for (const auto& p : panels) skipOnReports(state, *p);
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["page_changes"] = static_cast<double>(times.size());
        state.counters["p50_us"] = times[times.size() / 2];
        state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
        state.counters["max_us"] = times.back();
    }
}

BENCHMARK(BM_PageReadVsBareSelect);
BENCHMARK(BM_WholePageChange);
BENCHMARK(BM_LimitSaveVsBareUpdateAndInsert);
BENCHMARK(BM_TwentyPanelsOnePageChangeASecond)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirovandel

BENCHMARK_MAIN();
