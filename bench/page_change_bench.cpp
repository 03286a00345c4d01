// One page change (SeiteWechseln) with 1000 definitions for the page on
// screen, with nothing recorded. The table lives either in the tests'
// in-memory engine or in a real SQLite file; both load it through the same
// definition-table routines. Beside it, the floor: the same 1000 rows copied
// into the table and 16 look-ups, without the control; and the page change
// over an empty table, the control's own share.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/sqlite_database.hpp"
#include "interleaved_main.hpp"
#include "support/control_access.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel {
namespace {

using testing::FakeFileNameService;
using testing::FakePictureLoader;
using testing::MemoryDatabaseEngine;
using testing::MemoryTable;
using testing::MemoryVariableServer;
using testing::RecordingReporter;
using testing::ReporterLog;

constexpr int kRows = 1000;

std::string pageWord(const std::string& bez, int p) {
    return "Ch1." + bez + "_T_vorein<.m" + bez + "_vorein_" + std::to_string(p) + ">";
}

struct Row {
    std::int16_t bit;
    double min, max;
};
Row row(int r) {
    return {static_cast<std::int16_t>(r % 16), static_cast<double>(r % 7),
            100.0 + static_cast<double>(r % 11)};
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string what = err ? err : "sqlite3_exec failed";
        sqlite3_free(err);
        throw std::runtime_error(what);
    }
}

// The rows of bez, and `others` rows of eight other machines spread evenly
// between them; with the index the tools make.
void writeSqliteTable(const std::string& file, const std::string& bez, int rows, int others = 0,
                      bool indexed = false) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create");
    exec(db,
         "CREATE TABLE PRESET_DEFS (id INTEGER PRIMARY KEY, machine_type TEXT, var_name TEXT, "
         "offset_or_bitno INTEGER, abs_min REAL, abs_max REAL, Min REAL, Max REAL, Pass INTEGER)");
    exec(db, "BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO PRESET_DEFS (machine_type, var_name, offset_or_bitno, abs_min, "
                       "abs_max, Min, Max, Pass) VALUES (?1, ?2, ?3, 0, 200, ?4, ?5, 0)",
                       -1, &ins, nullptr);
    const auto insert = [&](const std::string& machine, int r) {
        const Row x = row(r);
        const std::string word = pageWord(machine, 1);
        sqlite3_bind_text(ins, 1, machine.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, word.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, x.bit);
        sqlite3_bind_double(ins, 4, x.min);
        sqlite3_bind_double(ins, 5, x.max);
        if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(ins);
    };
    int placed = 0;
    for (int r = 0; r < rows; ++r) {
        insert(bez, r);
        const long upTo = static_cast<long>(others) * (r + 1) / rows;
        for (; placed < upTo; ++placed) insert('M' + std::to_string(2 + placed % 8), placed);
    }
    sqlite3_finalize(ins);
    if (indexed) exec(db, "CREATE INDEX PRESET_DEFS_machine_type ON PRESET_DEFS(machine_type)");
    exec(db, "COMMIT");
    sqlite3_close(db);
}

MemoryTable memoryTable(const std::string& bez, int rows) {
    MemoryTable t;
    for (int r = 0; r < rows; ++r) {
        const Row x = row(r);
        t.rows.push_back({{"machine_type", Variant(bez)},
                          {"var_name", Variant(pageWord(bez, 1))},
                          {"offset_or_bitno", Variant(x.bit)},
                          {"abs_min", Variant(0.0)},
                          {"abs_max", Variant(200.0)},
                          {"Min", Variant(x.min)},
                          {"Max", Variant(x.max)},
                          {"Pass", Variant(std::int16_t{0})}});
    }
    return t;
}

// A started and shown control on a line of one machine at 1280, with every
// host part silent.
struct Line {
    Line(bool sqlite, int rows, int others = 0, bool indexed = false) {
        HostServices s;
        s.createVariableServer = [this] {
            auto v = std::make_unique<MemoryVariableServer>(nullptr);
            v->values = {
                {"Ch-1.intern<.aktuelle_maschine>", Variant(std::int16_t{1})},
                {"parameter<.maschinenbez_1>", Variant("M1")},
                {"Ch-1.intern<.passwort>", Variant(std::int16_t{2})},
                {"parameter<.aufloesung>", Variant(std::int16_t{1280})},
                {"Ch-1.param_client<.arabisch>", Variant(false)},
                {"Ch-1.param_client<.hintergrundgrafik>", Variant(false)},
                {"parameter<.maschinenanzahl>", Variant(std::int16_t{1})},
            };
            for (int p = 1; p <= 4; ++p)
                v->values[pageWord("M1", p)] = Variant(std::int32_t{0x5A5A});
            return v;
        };
        s.createFileNameService = [this] {
            return std::make_unique<FakeFileNameService>(nullptr, dir.path());
        };
        s.createErrorReporter = [this] { return std::make_unique<RecordingReporter>(&log); };
        if (sqlite)
            s.createDatabaseEngine = [] { return std::make_unique<SqliteEngine>(); };
        else
            s.createDatabaseEngine = [this] {
                return std::make_unique<MemoryDatabaseEngine>(&databases);
            };
        s.messageBox = &messages;
        s.pictureLoader = &pictures;
        s.fileAccess = &files;
        rt = std::make_unique<Runtime>(std::move(s));
        control = std::make_unique<Mirovandel>(*rt, controls.parts());
        control->UserControl_Initialize();

        const std::string name = control->Snapshot().ocxName;
        const auto folder = std::filesystem::path(dir.path()) / name;
        std::filesystem::create_directories(folder);
        file = (folder / (name + ".mdb")).string();
        if (sqlite) {
            writeSqliteTable(file, "M1", rows, others, indexed);
        } else {
            std::ofstream(file).put('\n');
            databases[file] = memoryTable("M1", rows);
        }
        control->UserControl_Show();
    }

    testing::TempDir dir;
    std::string file;
    ReporterLog log;
    headless::MessageLog messages{nullptr};
    FakePictureLoader pictures{nullptr};
    PosixFileAccess files;
    std::map<std::string, MemoryTable> databases;
    headless::ControlSet controls{nullptr};
    std::unique_ptr<Runtime> rt;
    std::unique_ptr<Mirovandel> control;
};

void checkQuiet(benchmark::State& state, const Line& line, int rows) {
    // A page change that failed somewhere would measure the wrong thing.
    if (!line.log.reports.empty())
        state.SkipWithError(("a failure was reported: " + line.log.reports.front().description +
                             " in " + line.log.reports.front().procedure)
                                .c_str());
    else if (line.rt->presets().PresetDefAnzahl != rows)
        state.SkipWithError("the definitions were not loaded");
    else if (rows > 0 && MirovandelTestAccess{*line.control}.Eintraege()(16).offset_or_bitno != 15)
        state.SkipWithError("line 16 has no definition");
}

void pageChange(benchmark::State& state, bool sqlite, int rows = kRows) {
    Line line(sqlite, rows);
    for (auto _ : state) {
        line.control->SeiteWechseln();
        benchmark::ClobberMemory();
    }
    checkQuiet(state, line, rows);
    state.counters["rows"] = rows;
}

void BM_PageChange_MemoryEngine(benchmark::State& state) {
    pageChange(state, false);
}
void BM_PageChange_SqliteEngine(benchmark::State& state) {
    pageChange(state, true);
}
// The control's own share: the same page change with an empty table.
void BM_PageChange_NoDefinitions(benchmark::State& state) {
    pageChange(state, false, 0);
}

// The floor: the rows of the in-memory table converted into the definition
// table and the 16 lines looked up, with no control, database or children.
void BM_Floor_CopyAndLookUp(benchmark::State& state) {
    const MemoryTable t = memoryTable("M1", kRows);
    std::vector<PresetDef> table(kRows + 1);
    const std::string word = pageWord("M1", 1);
    std::array<PresetDef, 16> lines{};
    for (auto _ : state) {
        int n = 0;
        for (const auto& r : t.rows) {
            if (r.at("machine_type").toString() != "M1" || r.at("var_name").toString() != word)
                continue;
            PresetDef& d = table[static_cast<std::size_t>(++n)];
            d.abs_max = r.at("abs_max").toDouble();
            d.abs_min = r.at("abs_min").toDouble();
            d.offset_or_bitno = r.at("offset_or_bitno").toInteger();
            d.Max = r.at("Max").toDouble();
            d.Min = r.at("Min").toDouble();
            d.Pass = r.at("Pass").toInteger();
            d.var_name = r.at("var_name").toString();
        }
        for (int i = 0; i < 16; ++i) {
            int found = -1;
            for (int p = 1; p <= n; ++p)
                if (table[static_cast<std::size_t>(p)].offset_or_bitno == i &&
                    table[static_cast<std::size_t>(p)].var_name == word)
                    found = p;
            if (found > 0)
                lines[static_cast<std::size_t>(i)] = table[static_cast<std::size_t>(found)];
        }
        benchmark::DoNotOptimize(lines);
        benchmark::ClobberMemory();
    }
}

// A bare reader of the file that keeps its connection and its prepared
// query and its page cache between page changes, as the engine does: every row of the query
// stepped, the two compared columns read, the taken rows copied out, the 16
// lines looked up. The query is the full scan, or by the index.
struct BareReader {
    BareReader(const std::string& file, bool byIndex) {
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(db, ("PRAGMA cache_size = -" + std::to_string(kSqlitePageCacheKiB)).c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           byIndex ? "SELECT * FROM PRESET_DEFS WHERE machine_type = ?1 ORDER BY "
                                     "rowid"
                                   : "SELECT PRESET_DEFS.* FROM PRESET_DEFS",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, "M1", -1, SQLITE_STATIC);
    }
    ~BareReader() {
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    BareReader(const BareReader&) = delete;
    BareReader& operator=(const BareReader&) = delete;
    int read(const std::string& word, std::vector<PresetDef>& table,
             std::array<PresetDef, 16>& lines);
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
};

int BareReader::read(const std::string& word, std::vector<PresetDef>& table,
                     std::array<PresetDef, 16>& lines) {
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* m = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        if (m == nullptr || std::strcmp(m, "M1") != 0) continue;
        const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        if (v == nullptr || word != v) continue;
        PresetDef& d = table[static_cast<std::size_t>(++n)];
        d.offset_or_bitno = static_cast<std::int16_t>(sqlite3_column_int(st, 3));
        d.abs_min = sqlite3_column_double(st, 4);
        d.abs_max = sqlite3_column_double(st, 5);
        d.Min = sqlite3_column_double(st, 6);
        d.Max = sqlite3_column_double(st, 7);
        d.Pass = static_cast<std::int16_t>(sqlite3_column_int(st, 8));
        d.var_name = v;
    }
    sqlite3_reset(st);
    for (int i = 0; i < 16; ++i) {
        int found = -1;
        for (int p = 1; p <= n; ++p)
            if (table[static_cast<std::size_t>(p)].offset_or_bitno == i &&
                table[static_cast<std::size_t>(p)].var_name == word)
                found = p;
        if (found > 0) lines[static_cast<std::size_t>(i)] = table[static_cast<std::size_t>(found)];
    }
    return n;
}

// A page change on the SQLite engine and the bare full scan taken turn
// about within one run, so that a busy machine slows both alike; the ratio
// is the figure. The argument is the number of rows.
void BM_PageChangeVsBareFullScan(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Line line(true, rows);
    BareReader bare(line.file, false);
    const std::string word = pageWord("M1", 1);
    std::vector<PresetDef> table(static_cast<std::size_t>(rows) + 1);
    std::array<PresetDef, 16> lines{};
    using clock = std::chrono::steady_clock;
    clock::duration ours{}, floor{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        line.control->SeiteWechseln();
        const auto t1 = clock::now();
        if (bare.read(word, table, lines) != rows)
            state.SkipWithError("the scan did not find every row");
        const auto t2 = clock::now();
        benchmark::DoNotOptimize(lines);
        ours += t1 - t0;
        floor += t2 - t1;
    }
    checkQuiet(state, line, rows);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
    state.counters["scan_us"] = std::chrono::duration<double, std::micro>(floor).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(ours) / std::chrono::duration<double>(floor);
}

// A page change of 1000 definitions in a table of `total` rows, the other
// machines' rows between them, turn about with the floor: the bare query by
// the index on a kept connection (on a copy of the file that has the index).
// way 0: the file without the index (every row read: before); 1: with it.
void BM_PageChangeByIndex(benchmark::State& state) {
    const int total = static_cast<int>(state.range(0));
    const bool indexed = state.range(1) != 0;
    Line line(true, kRows, total - kRows, indexed);
    const std::string floorFile = line.file + ".indexed";
    std::filesystem::copy_file(line.file, floorFile);
    if (!indexed) {
        sqlite3* db = nullptr;
        sqlite3_open(floorFile.c_str(), &db);
        exec(db, "CREATE INDEX PRESET_DEFS_machine_type ON PRESET_DEFS(machine_type)");
        sqlite3_close(db);
    }
    BareReader bare(floorFile, true);
    const std::string word = pageWord("M1", 1);
    std::vector<PresetDef> table(kRows + 1);
    std::array<PresetDef, 16> lines{};
    using clock = std::chrono::steady_clock;
    clock::duration ours{}, floor{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        line.control->SeiteWechseln();
        const auto t1 = clock::now();
        if (bare.read(word, table, lines) != kRows)
            state.SkipWithError("the query did not find every row");
        const auto t2 = clock::now();
        benchmark::DoNotOptimize(lines);
        ours += t1 - t0;
        floor += t2 - t1;
    }
    checkQuiet(state, line, kRows);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
    state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floor).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(ours) / std::chrono::duration<double>(floor);
}

BENCHMARK(BM_PageChange_MemoryEngine);
BENCHMARK(BM_PageChange_SqliteEngine);
BENCHMARK(BM_PageChange_NoDefinitions);
BENCHMARK(BM_Floor_CopyAndLookUp);
BENCHMARK(BM_PageChangeVsBareFullScan)->Arg(100)->Arg(1000);
BENCHMARK(BM_PageChangeByIndex)
    ->ArgNames({"rows", "indexed"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirovandel

MIROVANDEL_BENCHMARK_MAIN()
