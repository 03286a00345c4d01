// Reading one page's 1000 definitions out of a 20,000-row preset table, and
// writing 1000 definitions back, through the control's routines and the
// SQLite engine; each beside its floor, the same work done with the sqlite3
// library directly: one connection and one prepared statement, both kept
// from one round to the next as the engine keeps its own, nothing else.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "adapters/posix_file_access.hpp"
#include "adapters/sqlite_database.hpp"
#include "global/runtime.hpp"
#include "interleaved_main.hpp"
#include "service/preset_table.hpp"

namespace {

using namespace mirovandel;

constexpr int kRows = 20000;
constexpr const char* kMachine = "M3";
const std::string kVar = "Ch1.M3_T_vorein<.mM3_vorein_2>";

struct BaseDir final : FileNameService {
    explicit BaseDir(std::string b) : base(std::move(b)) {}
    std::string ResolvePath(const std::string& name) override {
        std::string rel = name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        return base + "/" + rel;
    }
    std::int16_t OperatingAllowed() override { return 1; }
    std::string base;
};

struct NoBox final : MessageBox {
    void Show(const std::string& text) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
};

// A figure measured over failures would be meaningless: a benchmark that
// saw a report stops with an error.
long g_reports = 0;

struct CountingReporter final : ErrorReporter {
    void ErrMessage(double, const std::string& d, const std::string&, const std::string& p,
                    bool) override {
        if (g_reports++ == 0) std::fprintf(stderr, "report in %s: %s\n", p.c_str(), d.c_str());
    }
    void CloseMe() override {}
};

void checkQuiet(benchmark::State& state, long before) {
    if (g_reports != before) state.SkipWithError("the control reported a failure");
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
        std::abort();
    }
}

// 10 machines with 2 pages of 1000 rows each, mixed in rowid order.
struct Table {
    Table() {
        char pattern[] = "/tmp/mirovandel-bench-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::create_directories(dir + "/Mirovandel");
        file = dir + "/Mirovandel/Mirovandel.mdb";
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        exec(db,
             "CREATE TABLE PRESET_DEFS (id INTEGER PRIMARY KEY, machine_type TEXT, var_name TEXT,"
             " offset_or_bitno INTEGER, abs_min REAL, abs_max REAL, Min REAL, Max REAL,"
             " Pass INTEGER, description TEXT)");
        exec(db, "BEGIN");
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO PRESET_DEFS VALUES (NULL, ?, ?, ?, 0, 400, 20, 200, ?, ?)",
                           -1, &ins, nullptr);
        std::vector<int> order(kRows);
        for (int i = 0; i < kRows; ++i) order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(1));
        for (int k : order) {
            const int machine = k / 2000, page = 1 + (k / 1000) % 2;
            const std::string m = 'M' + std::to_string(machine);
            const std::string var =
                "Ch1." + m + "_T_vorein<.m" + m + "_vorein_" + std::to_string(page) + ">";
            sqlite3_bind_text(ins, 1, m.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, var.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 3, k % 16);
            sqlite3_bind_int(ins, 4, k % 6);
            sqlite3_bind_text(ins, 5, "a line of the example", -1, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec(db, "COMMIT");
        sqlite3_close(db);

        HostServices s;
        s.createFileNameService = [this] { return std::make_unique<BaseDir>(dir); };
        s.createDatabaseEngine = [] { return std::make_unique<SqliteEngine>(); };
        s.createErrorReporter = [] { return std::make_unique<CountingReporter>(); };
        s.messageBox = &box;
        s.fileAccess = &files;
        rt = std::make_unique<Runtime>(std::move(s));
    }
    ~Table() { std::filesystem::remove_all(dir); }

    PosixFileAccess files;
    std::string dir, file;
    NoBox box;
    std::unique_ptr<Runtime> rt;
};

Table& table() {
    static Table t;
    return t;
}

struct Def {
    sqlite3_int64 rowid;
    double abs_max, abs_min, max, min;
    int bit, pass;
    std::string var;
};

void BM_Einlesen(benchmark::State& state) {
    Table& t = table();
    const long reports = g_reports;
    for (auto _ : state) {
        const auto n =
            MService::INI_Datenbank_Einlesen(*t.rt, "Mirovandel\\Mirovandel.mdb", kMachine, kVar);
        if (n != 1000) state.SkipWithError("not 1000 definitions");
        benchmark::DoNotOptimize(n);
    }
    checkQuiet(state, reports);
}

// A connection and one statement, kept as the engine keeps its own.
struct Kept {
    Kept(const std::string& file, const char* sql) {
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
            std::abort();
        }
    }
    ~Kept() {
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
};

// The floor: the same SELECT, every row stepped, the two compared columns
// read, the taken rows' values copied out.
int readFloor(Kept& k, std::vector<Def>& defs) {
    {
        sqlite3_stmt* st = k.st;
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* m = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if (m == nullptr || std::strcmp(m, kMachine) != 0) continue;
            const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            if (v == nullptr || kVar != v) continue;
            Def& d = defs[static_cast<std::size_t>(++n)];
            d.rowid = sqlite3_column_int64(st, 0);
            d.abs_max = sqlite3_column_double(st, 5);
            d.abs_min = sqlite3_column_double(st, 4);
            d.bit = sqlite3_column_int(st, 3);
            d.max = sqlite3_column_double(st, 7);
            d.min = sqlite3_column_double(st, 6);
            d.pass = sqlite3_column_int(st, 8);
            d.var = v;
        }
        sqlite3_reset(st);
        return n;
    }
}

constexpr const char* kSelect = "SELECT PRESET_DEFS.* FROM PRESET_DEFS";

void BM_EinlesenFloor(benchmark::State& state) {
    Table& t = table();
    Kept k(t.file, kSelect);
    std::vector<Def> defs(1001);
    for (auto _ : state) {
        if (readFloor(k, defs) != 1000) state.SkipWithError("not 1000 rows");
        benchmark::DoNotOptimize(defs.data());
    }
}

// Stepping alone, for scale.
void BM_SelectStepOnly(benchmark::State& state) {
    Table& t = table();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(t.file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT PRESET_DEFS.* FROM PRESET_DEFS", -1, &st, nullptr);
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++n;
        sqlite3_finalize(st);
        sqlite3_close(db);
        benchmark::DoNotOptimize(n);
    }
}

// One save: every definition's Max raised by one, which the control writes
// by bookmark (only that column differs from the reading).
void saveRaised(Table& t) {
    for (int p = 1; p <= 1000; ++p)
        t.rt->presets().PresetDefTable[static_cast<std::size_t>(p)].Max += 1;
    MService::INI_Datenbank_Schreiben(*t.rt, "Mirovandel\\Mirovandel.mdb", "alle");
}

void BM_Schreiben(benchmark::State& state) {
    Table& t = table();
    const long reports = g_reports;
    if (MService::INI_Datenbank_Einlesen(*t.rt, "Mirovandel\\Mirovandel.mdb", kMachine, kVar) !=
        1000)
        state.SkipWithError("not 1000 definitions");
    for (auto _ : state) saveRaised(t);
    checkQuiet(state, reports);
}

std::vector<sqlite3_int64> takenRowids(const std::string& file) {
    std::vector<sqlite3_int64> rowids;
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            db, "SELECT rowid FROM PRESET_DEFS WHERE machine_type = ?1 AND var_name = ?2", -1, &st,
            nullptr);
        sqlite3_bind_text(st, 1, kMachine, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, kVar.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(st) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    return rowids;
}

// The floor: the same writes the save makes, the one changed column of
// each definition by rowid, in one transaction. Each value is what the row
// holds plus one, as in the save, so that the floor and the control can
// take turns on the same file without either seeing the other's change.
constexpr const char* kUpdateMax = "UPDATE PRESET_DEFS SET Max = Max + 1 WHERE rowid = ?1";

void writeFloor(Kept& k, const std::vector<sqlite3_int64>& rowids) {
    exec(k.db, "BEGIN IMMEDIATE");
    for (auto id : rowids) {
        sqlite3_bind_int64(k.st, 1, id);
        if (sqlite3_step(k.st) != SQLITE_DONE) std::abort();
        sqlite3_reset(k.st);
    }
    exec(k.db, "COMMIT");
}

void BM_SchreibenFloor(benchmark::State& state) {
    Table& t = table();
    const auto rowids = takenRowids(t.file);
    Kept k(t.file, kUpdateMax);
    for (auto _ : state) writeFloor(k, rowids);
}

// Ours and the floor taken turn about within one run, so that a machine
// busy with other work slows both alike; the ratio is the figure.
template <class Ours, class Floor>
void sideBySide(benchmark::State& state, Ours&& ours, Floor&& floor) {
    using clock = std::chrono::steady_clock;
    clock::duration a{}, b{};
    for (auto _ : state) {
        auto t0 = clock::now();
        ours();
        auto t1 = clock::now();
        floor();
        auto t2 = clock::now();
        a += t1 - t0;
        b += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(a).count() / n;
    state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(b).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(a) / std::chrono::duration<double>(b);
}

void BM_EinlesenVsFloor(benchmark::State& state) {
    Table& t = table();
    const long reports = g_reports;
    Kept k(t.file, kSelect);
    std::vector<Def> defs(1001);
    sideBySide(
        state,
        [&] {
            if (MService::INI_Datenbank_Einlesen(*t.rt, "Mirovandel\\Mirovandel.mdb", kMachine,
                                                 kVar) != 1000)
                state.SkipWithError("not 1000 definitions");
        },
        [&] {
            if (readFloor(k, defs) != 1000) state.SkipWithError("not 1000 rows");
        });
    checkQuiet(state, reports);
}

// The floor's raise is then a change the control did not make: the
// control's view of the rows follows it as a re-read would (outside the
// timing), so that its next save changes the same column by the same step.
void BM_SchreibenVsFloor(benchmark::State& state) {
    Table& t = table();
    const long reports = g_reports;
    if (MService::INI_Datenbank_Einlesen(*t.rt, "Mirovandel\\Mirovandel.mdb", kMachine, kVar) !=
        1000)
        state.SkipWithError("not 1000 definitions");
    const auto rowids = takenRowids(t.file);
    Kept k(t.file, kUpdateMax);
    sideBySide(
        state, [&] { saveRaised(t); },
        [&] {
            writeFloor(k, rowids);
            state.PauseTiming();
            for (int p = 1; p <= 1000; ++p) {
                const auto pos = static_cast<std::size_t>(p);
                t.rt->presets().PresetDefTable[pos].Max += 1;
                t.rt->presets().PresetDefWieGelesen[pos].Wert.Max += 1;
            }
            state.ResumeTiming();
        });
    checkQuiet(state, reports);
}

BENCHMARK(BM_Einlesen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EinlesenFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectStepOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Schreiben)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchreibenFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EinlesenVsFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchreibenVsFloor)->Unit(benchmark::kMillisecond);

}  // namespace

MIROVANDEL_BENCHMARK_MAIN()
