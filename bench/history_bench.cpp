// What the change history layer adds, beside the bare server or engine in
// the same run: one timer tick (the batch read of the four page words), one
// OK (four words and the change flag; with the layer also the read-back and
// one history transaction) and one limit save (16 rows in one transaction;
// with the layer the history row in the same one). Over the in-memory fake
// (the layer's own cost), the variables file and a Modbus TCP controller on
// loopback (what a host pays).
//
// The history file on its own, at 0, 100k and 1M rows: one OK's five rows
// through ChangeHistory::append (after: the trim on its own thread), the
// same through the statements the history ran before (a max(action)
// without an index, and the trim whose search scanned the table;
// "before"), as it ran before the trimming thread (the next action from the
// index, and every 20th append a bounded trim pass of its own on the OK's
// thread; "inline trim"), and the floor: the same rows in one bare
// transaction on the same kind of file. CPU is the OK thread's; the "all
// threads" figures add the trimming thread's.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "adapters/modbus_variable_server.hpp"
#include "adapters/sqlite_database.hpp"
#include "adapters/variables_file_server.hpp"
#include "hostkit/recording_database_engine.hpp"
#include "hostkit/recording_variable_server.hpp"
#include "hostkit/routing_variable_server.hpp"
#include "hostkit/sqlite_history_store.hpp"
#include "interleaved_main.hpp"
#include "modbus_server_thread.hpp"
#include "support/fakes.hpp"
#include "support/sqlite_files.hpp"

namespace {

using namespace mirovandel;
using namespace mirovandel::testing;

const std::string kNames[] = {"Ch1.M1_T_vorein<.mM1_vorein_1>", "Ch1.M1_T_vorein<.mM1_vorein_2>",
                              "Ch1.M1_T_vorein<.mM1_vorein_3>", "Ch1.M1_T_vorein<.mM1_vorein_4>"};
const std::string kFlag = "Ch1.M1_T_vorein<.mM1_voraender>";

enum Backend { kMemory, kFile, kModbus };
enum Layer { kBare, kRecording };

struct Setup {
    Setup(Backend backend, Layer layer) {
        if (backend == kMemory) {
            auto m = std::make_shared<MemoryVariableServer>(nullptr);
            for (const auto& n : kNames) m->values[n] = Variant(std::int32_t{0});
            inner = m;
        } else if (backend == kModbus) {
            modbus = std::make_unique<bench::ServerThread>();
            std::string map;
            for (int p = 0; p < 4; ++p)
                map += kNames[p] + " = 127.0.0.1:" + std::to_string(modbus->port()) +
                       " 1 holding " + std::to_string(2 * p) + " int32\n";
            map +=
                kFlag + " = 127.0.0.1:" + std::to_string(modbus->port()) + " 1 holding 8 int16\n";
            auto m = std::make_shared<ModbusVariableServer>(parseTagMap(map, "bench-tags.txt"),
                                                            ModbusOptions{});
            std::vector<std::string> claimed;
            for (const auto& t : m->map().tags) claimed.push_back(t.name);
            auto routing = std::make_shared<RoutingVariableServer>(
                std::make_shared<MemoryVariableServer>(nullptr));
            routing->addBackend(std::move(m), claimed, "Modbus");
            inner = std::move(routing);
        } else {
            inner = std::make_shared<VariablesFileServer>(dir / "variables.txt");
            for (const auto& n : kNames) inner->SetValue(n, Variant(std::int32_t{0}));
            inner->SetValue(kFlag, Variant(std::int16_t{0}));
        }
        for (const char* n : {"Ch-1.intern<.aktuelle_maschine>", "Ch-1.intern<.passwort>"})
            inner->SetValue(n, Variant(std::int16_t{1}));
        inner->SetValue("parameter<.maschinenbez_1>", Variant("M1"));
        server = inner;
        if (layer == kRecording) {
            auto recorder = std::make_shared<HistoryRecorder>(
                std::make_shared<SqliteHistoryStore>(
                    std::make_shared<ChangeHistory>(dir / "log/history.sqlite")),
                [](const VbError&, const std::string&) {}, std::make_shared<HostNotices>());
            server = std::make_shared<RecordingVariableServer>(inner, recorder);
            for (const char* n : {"Ch-1.intern<.aktuelle_maschine>", "Ch-1.intern<.passwort>",
                                  "parameter<.maschinenbez_1>"})
                server->GetValue(n);
        }
    }
    TempDir dir;
    std::unique_ptr<bench::ServerThread> modbus;  // stopped after the servers
    std::shared_ptr<VariableServer> inner, server;
};

void BM_Tick(benchmark::State& state) {
    Setup s(static_cast<Backend>(state.range(0)), static_cast<Layer>(state.range(1)));
    ReadResult out[4];
    for (auto _ : state) {
        s.server->GetValues(kNames, out);
        benchmark::DoNotOptimize(out);
    }
}

void BM_Ok(benchmark::State& state) {
    Setup s(static_cast<Backend>(state.range(0)), static_cast<Layer>(state.range(1)));
    ReadResult out[4];
    std::int32_t word = 0;
    for (auto _ : state) {
        s.server->GetValues(kNames, out);  // the refresh OK begins with
        word ^= 1;                         // one line toggled each time
        s.server->SetValue(kNames[0], Variant(word));
        for (int p = 1; p < 4; ++p) s.server->SetValue(kNames[p], Variant(std::int32_t{0}));
        s.server->SetValue(kFlag, Variant(std::int16_t{1}));
    }
}

// The control's write-back of one page: 16 rows by bookmark, one changed.
void BM_LimitSave(benchmark::State& state) {
    TempDir dir;
    const std::string file = dir / "presets.mdb";
    std::string sql = kPresetSchema;
    for (int bit = 0; bit < 16; ++bit)
        sql += "INSERT INTO PRESET_DEFS VALUES (" + std::to_string(bit + 1) + ", 'M1', '" +
               kNames[0] + "', " + std::to_string(bit) + ", 0, 1000, 5, 100, 2, 'n');\n";
    makeDatabase(file, sql);
    std::unique_ptr<DatabaseEngine> engine = std::make_unique<SqliteEngine>();
    if (state.range(0) == kRecording) {
        auto history = std::make_shared<ChangeHistory>(dir / "log/history.sqlite");
        auto recorder = std::make_shared<HistoryRecorder>(
            std::make_shared<SqliteHistoryStore>(history),
            [](const VbError&, const std::string&) {}, std::make_shared<HostNotices>());
        engine = std::make_unique<RecordingDatabaseEngine>(
            makeSqliteJoinedEngine(std::make_unique<SqliteEngine>(), history), recorder);
    }
    double max = 100;
    for (auto _ : state) {
        max += 1;
        auto db = engine->OpenDatabase(file);
        auto rs = db->OpenRecordset("SELECT PRESET_DEFS.* FROM PRESET_DEFS");
        db->BeginTrans();
        for (std::uint8_t row = 1; row <= 16; ++row) {
            rs->MoveTo({row, 0, 0, 0, 0, 0, 0, 0});
            rs->Edit();
            rs->SetField("abs_max", Variant(1000.0));
            rs->SetField("abs_min", Variant(0.0));
            rs->SetField("offset_or_bitno", Variant(std::int16_t(row - 1)));
            rs->SetField("Max", Variant(row == 3 ? max : 100.0));
            rs->SetField("Min", Variant(5.0));
            rs->SetField("Pass", Variant(std::int16_t{2}));
            rs->Update();
        }
        db->CommitTrans();
        rs->Close();
        db->Close();
    }
}

// A history file of young rows (5 an action), made once for each size and
// copied for every run; "before" files lack the index on actions.
std::string historyTemplate(std::int64_t rows, bool actionIndex) {
    static TempDir dir;
    static std::map<std::pair<std::int64_t, bool>, std::string> made;
    auto& path = made[{rows, actionIndex}];
    if (!path.empty()) return path;
    path = dir / ("h" + std::to_string(rows) + (actionIndex ? "i" : "") + ".sqlite");
    {
        ChangeHistory h(path);
        h.list({});
    }
    const std::string sql =
        std::string(actionIndex ? "" : "DROP INDEX changes_action;") +
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO changes (time, action, host, kind, variable, outcome, old_value, "
        "new_value) SELECT '" +
        historyTimeNow() + "', (i + 4) / 5, 'panel1', 'word', '" + kNames[0] +
        "', 'written', i, i + 1 FROM n WHERE " + std::to_string(rows) + " > 0";
    execSql(path, sql);
    return path;
}

std::vector<HistoryEntry> okRows() {
    std::vector<HistoryEntry> rows(5);
    for (int k = 0; k < 5; ++k) {
        HistoryEntry& e = rows[static_cast<std::size_t>(k)];
        e.host = "panel1";
        e.osUser = "operator";
        e.program = "Mirovandel";
        e.machine = 1;
        e.designation = "M1";
        e.passwordLevel = 5;
        e.kind = k < 4 ? kKindWord : kKindFlag;
        e.variable = k < 4 ? kNames[k] : kFlag;
        e.outcome = kWritten;
        if (k < 4) {
            e.oldValue = 0x25;
            e.newValue = 0x23;
            e.linesOn = "2";
            e.linesOff = "3";
        }
    }
    return rows;
}

enum HistoryWay { kBefore, kAfter, kFloor, kInlineTrim };

// The statements of one OK's history as they ran before, on a raw connection.
struct BeforeHistory {
    explicit BeforeHistory(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db, 250);
    }
    ~BeforeHistory() { sqlite3_close_v2(db); }
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3* db = nullptr;
};

void insertOk(sqlite3* db, sqlite3_stmt* ins, std::vector<HistoryEntry>& rows,
              std::int64_t action) {
    for (HistoryEntry& e : rows) {
        const std::string now = historyTimeNow();
        sqlite3_bind_text(ins, 1, now.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins, 2, action);
        sqlite3_bind_text(ins, 3, e.host.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 4, e.osUser.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 5, e.program.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(ins, 6, *e.machine);
        sqlite3_bind_text(ins, 7, e.designation.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(ins, 8, *e.passwordLevel);
        sqlite3_bind_text(ins, 9, e.kind.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 10, e.variable.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 11, e.outcome.c_str(), -1, SQLITE_STATIC);
        if (e.oldValue) {
            sqlite3_bind_int64(ins, 12, *e.oldValue);
            sqlite3_bind_int64(ins, 13, *e.newValue);
            sqlite3_bind_text(ins, 14, e.linesOn.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 15, e.linesOff.c_str(), -1, SQLITE_STATIC);
        }
        if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(ins);
        sqlite3_clear_bindings(ins);
    }
}

constexpr const char* kInsertOk =
    "INSERT INTO changes (time, action, host, os_user, program, machine, designation, "
    "password_level, kind, variable, outcome, old_value, new_value, lines_on, lines_off) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

// One OK's history as the file wrote it with the trim on the OK's thread:
// statements prepared for each append, the next action from the index, and
// after the first append and then every 20th one bounded trim pass in a
// transaction of its own that does not wait for a lock.
void inlineTrimOk(BeforeHistory& h, std::vector<HistoryEntry>& rows, std::int64_t& appends) {
    h.exec("BEGIN IMMEDIATE");
    sqlite3_stmt* next = nullptr;
    sqlite3_prepare_v2(h.db, "SELECT coalesce(max(action), 0) + 1 FROM main.changes", -1, &next,
                       nullptr);
    sqlite3_step(next);
    const std::int64_t action = sqlite3_column_int64(next, 0);
    sqlite3_finalize(next);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(h.db, kInsertOk, -1, &ins, nullptr);
    insertOk(h.db, ins, rows, action);
    sqlite3_finalize(ins);
    h.exec("COMMIT");
    if (appends >= 0 && ++appends < HistoryRetention::kTrimEvery) return;
    appends = 0;
    sqlite3_busy_timeout(h.db, 0);
    sqlite3_stmt* trim = nullptr;
    sqlite3_prepare_v2(h.db,
                       "DELETE FROM changes WHERE id IN (SELECT id FROM changes WHERE id < "
                       "max(coalesce((SELECT id FROM (SELECT id, time FROM changes ORDER BY id "
                       "LIMIT 500 + 1) WHERE time >= ?1 ORDER BY id LIMIT 1), (SELECT max(id) + 1 "
                       "FROM changes), 0), coalesce((SELECT max(id) FROM changes) - ?2 + 1, 0)) "
                       "ORDER BY id LIMIT 500)",
                       -1, &trim, nullptr);
    sqlite3_bind_text(trim, 1, "2024-12-25T00:00:00", -1, SQLITE_STATIC);
    sqlite3_bind_int64(trim, 2, 1000000);
    sqlite3_step(trim);
    sqlite3_finalize(trim);
    sqlite3_busy_timeout(h.db, 250);
}

void BM_HistoryOk(benchmark::State& state) {
    const auto way = static_cast<HistoryWay>(state.range(1));
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    std::filesystem::copy_file(historyTemplate(state.range(0), way != kBefore), path);
    auto rows = okRows();
    // The longest single OK of the run, beside the mean.
    double longest = 0;
    const auto timed = [&](const auto& ok) {
        const auto start = std::chrono::steady_clock::now();
        ok();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        longest = std::max(longest, took.count());
    };
    if (way == kAfter) {
        ChangeHistory history(path);
        for (auto _ : state) timed([&] { history.append(rows); });
        state.counters["longest_ms"] = longest;
        return;
    }
    BeforeHistory h(path);
    if (way == kInlineTrim) {
        std::int64_t appends = -1;
        for (auto _ : state) timed([&] { inlineTrimOk(h, rows, appends); });
        state.counters["longest_ms"] = longest;
        return;
    }
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(h.db,
                       "INSERT INTO changes (time, action, host, os_user, program, machine, "
                       "designation, password_level, kind, variable, outcome, old_value, "
                       "new_value, lines_on, lines_off) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                       "?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                       -1, &ins, nullptr);
    // Before: the next action by max() over the table, and every 100th
    // append the trim whose search scanned it.
    sqlite3_stmt* next = nullptr;
    sqlite3_prepare_v2(h.db, "SELECT coalesce(max(action), 0) + 1 FROM changes", -1, &next,
                       nullptr);
    sqlite3_stmt* trim = nullptr;
    sqlite3_prepare_v2(h.db,
                       "DELETE FROM changes WHERE id IN (SELECT id FROM changes WHERE 0 OR id < "
                       "coalesce((SELECT id FROM changes WHERE time >= ?1 ORDER BY id LIMIT 1), "
                       "(SELECT max(id) + 1 FROM changes)) OR id <= (SELECT max(id) FROM "
                       "changes) - ?2 ORDER BY id LIMIT 2000)",
                       -1, &trim, nullptr);
    std::int64_t action = state.range(0) / 5 + 1, appends = -1;
    for (auto _ : state) {
        timed([&] {
            h.exec("BEGIN IMMEDIATE");
            if (way == kBefore) {
                sqlite3_step(next);
                action = sqlite3_column_int64(next, 0);
                sqlite3_reset(next);
            }
            insertOk(h.db, ins, rows, action++);
            h.exec("COMMIT");
            if (way == kBefore && (appends < 0 || ++appends >= 100)) {
                appends = 0;
                sqlite3_bind_text(trim, 1, "2020-01-01T00:00:00", -1, SQLITE_STATIC);
                sqlite3_bind_int64(trim, 2, 1000000);
                sqlite3_step(trim);
                sqlite3_reset(trim);
            }
        });
    }
    state.counters["longest_ms"] = longest;
    sqlite3_finalize(trim);
    sqlite3_finalize(next);
    sqlite3_finalize(ins);
}

// OKs while the trimming thread works through a large excess at 1M rows
// (the bound lowered to half): what an OK waits for a pass. "longest_ms" is
// the longest single OK of a repetition.
void BM_HistoryOkDuringCatchUp(benchmark::State& state) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    std::filesystem::copy_file(historyTemplate(1000000, true), path);
    auto rows = okRows();
    ChangeHistory history(path, {730, 500000});
    double longest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        history.append(rows);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        longest = std::max(longest, took.count());
    }
    state.counters["longest_ms"] = longest;
}

// One trim pass that removes a full batch at 1M rows: the longest an OK
// waits for the trimming thread.
void BM_HistoryTrimBatch(benchmark::State& state) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    std::filesystem::copy_file(historyTemplate(1000000, true), path);
    ChangeHistory history(path, {730, 1});
    for (auto _ : state) history.trim();
}

// One trim pass with nothing to remove (the common case) at the default
// bounds, before and after.
void BM_HistoryTrimNothing(benchmark::State& state) {
    const auto way = static_cast<HistoryWay>(state.range(1));
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    std::filesystem::copy_file(historyTemplate(state.range(0), way != kBefore), path);
    if (way == kAfter) {
        ChangeHistory history(path);
        for (auto _ : state) history.trim();
        return;
    }
    BeforeHistory h(path);
    sqlite3_stmt* trim = nullptr;
    sqlite3_prepare_v2(h.db,
                       "DELETE FROM changes WHERE id IN (SELECT id FROM changes WHERE 0 OR id < "
                       "coalesce((SELECT id FROM changes WHERE time >= ?1 ORDER BY id LIMIT 1), "
                       "(SELECT max(id) + 1 FROM changes)) OR id <= (SELECT max(id) FROM "
                       "changes) - ?2 ORDER BY id LIMIT 2000)",
                       -1, &trim, nullptr);
    for (auto _ : state) {
        sqlite3_bind_text(trim, 1, "2020-01-01T00:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_int64(trim, 2, 1000000);
        sqlite3_step(trim);
        sqlite3_reset(trim);
    }
    sqlite3_finalize(trim);
}

}  // namespace

BENCHMARK(BM_HistoryOk)
    ->ArgNames({"rows", "way"})
    ->ArgsProduct({{0, 100000, 1000000}, {kBefore, kAfter, kFloor, kInlineTrim}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_HistoryOk)
    ->Name("BM_HistoryOkAllThreads")
    ->ArgNames({"rows", "way"})
    ->ArgsProduct({{0, 100000, 1000000}, {kAfter, kInlineTrim}})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_HistoryOkDuringCatchUp)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HistoryTrimBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HistoryTrimNothing)
    ->ArgNames({"rows", "way"})
    ->ArgsProduct({{0, 100000, 1000000}, {kBefore, kAfter}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Tick)
    ->ArgNames({"backend", "history"})
    ->Args({kMemory, kBare})
    ->Args({kMemory, kRecording})
    ->Args({kFile, kBare})
    ->Args({kFile, kRecording})
    ->Args({kModbus, kBare})
    ->Args({kModbus, kRecording})
    ->UseRealTime();
BENCHMARK(BM_Ok)
    ->ArgNames({"backend", "history"})
    ->Args({kMemory, kBare})
    ->Args({kMemory, kRecording})
    ->Args({kFile, kBare})
    ->Args({kFile, kRecording})
    ->Args({kModbus, kBare})
    ->Args({kModbus, kRecording})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_LimitSave)
    ->ArgNames({"history"})
    ->Arg(kBare)
    ->Arg(kRecording)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
MIROVANDEL_BENCHMARK_MAIN()
