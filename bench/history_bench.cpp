// What the change history layer adds, beside the bare server or engine in
// the same run: one timer tick (the batch read of the four page words), one
// OK (four words and the change flag; with the layer also the read-back and
// one history transaction) and one limit save (16 rows in one transaction;
// with the layer the history row in the same one). Over the in-memory fake
// (the layer's own cost), the variables file and a Modbus TCP controller on
// loopback (what a host pays).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "modbus_server_thread.hpp"
#include "modbus_variable_server.hpp"
#include "recording_database_engine.hpp"
#include "recording_variable_server.hpp"
#include "settings_variable_server.hpp"
#include "sqlite_history_store.hpp"
#include "sqlite_database.hpp"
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
            inner = std::make_shared<ModbusVariableServer>(
                parseTagMap(map, "bench-tags.txt"), ModbusOptions{},
                std::make_unique<MemoryVariableServer>(nullptr));
        } else {
            inner = std::make_shared<SettingsVariableServer>(dir / "variables.txt");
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
            std::make_shared<SqliteHistoryStore>(history), [](const VbError&, const std::string&) {},
            std::make_shared<HostNotices>());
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

}  // namespace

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
BENCHMARK_MAIN();
