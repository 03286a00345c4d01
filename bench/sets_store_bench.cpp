// The preset sets' two stores, turn about in one run: the sets of one
// machine type (1,000 of 10,000) listed newest first, and one set saved over
// an existing name, from a line's SQLite file and from the plant's server;
// beside them, on the server, the bare libpq prepared statements of the same
// work (the floor: no store, no sets made of the rows).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/postgresql_schema.hpp"
#include "hostkit/postgresql_sets.hpp"
#include "hostkit/preset_sets.hpp"
#include "interleaved_main.hpp"
#include "support/pg_server.hpp"
#include "support/sqlite_files.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel {
namespace {

constexpr int kMachines = 10, kSetsEach = 1000;

PresetSet setOf(int machine, int i) {
    PresetSet s;
    // Appended, not "M" + text: GCC 12 warns of an overlap in that form (-Wrestrict).
    s.machineType = std::string("M").append(std::to_string(machine));
    s.name = std::string("set ").append(std::to_string(i));
    s.words = {i, i * 3, i * 7, -1};
    s.host = std::string("panel-").append(std::to_string(machine));
    s.osUser = "op";
    s.passwordLevel = 5;
    s.time = std::string("2026-01-01T00:00:").append(std::to_string(10 + i % 50)).append(".000Z");
    s.comment = std::string("changeover ").append(std::to_string(i));
    return s;
}

std::vector<PresetSet> allSets() {
    std::vector<PresetSet> out;
    for (int m = 0; m < kMachines; ++m)
        for (int i = 0; i < kSetsEach; ++i) out.push_back(setOf(m, i));
    return out;
}

struct Stores {
    Stores() {
        testing::makeDatabase(file, testing::kPresetSchema);
        PgSession admin(server.uri(), 10000);
        createPlantSchema(admin, kDefaultPresetSchema);
        const auto sets = allSets();
        openSetStore(file)->saveAll(sets);
        PostgresSetStore(server.uri(), 10000).saveAll(sets);
        server.exec("ANALYZE mirovandel.preset_sets");
        sqlite = openSetStore(file);
        postgres = std::make_unique<PostgresSetStore>(server.uri(), 10000);
        bare = PQconnectdb(server.uri().c_str());
        if (PQstatus(bare) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(bare));
        prepare("list",
                "SELECT machine_type, name, word_1, word_2, word_3, word_4, saved_host, os_user, "
                "password_level, saved_at, comment FROM mirovandel.preset_sets WHERE "
                "machine_type = $1 ORDER BY saved_at COLLATE \"C\" DESC, machine_type COLLATE "
                "\"C\", name COLLATE \"C\"",
                1);
        prepare("save",
                "INSERT INTO mirovandel.preset_sets (machine_type, name, word_1, word_2, word_3, "
                "word_4, saved_host, os_user, password_level, saved_at, comment) VALUES ($1, $2, "
                "$3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT (machine_type, name) DO UPDATE "
                "SET word_1 = EXCLUDED.word_1, word_2 = EXCLUDED.word_2, word_3 = "
                "EXCLUDED.word_3, word_4 = EXCLUDED.word_4, saved_host = EXCLUDED.saved_host, "
                "os_user = EXCLUDED.os_user, password_level = EXCLUDED.password_level, saved_at = "
                "EXCLUDED.saved_at, comment = EXCLUDED.comment",
                11);
    }
    ~Stores() { PQfinish(bare); }
    void prepare(const char* name, const char* sql, int n) {
        PGresult* r = PQprepare(bare, name, sql, n, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) throw std::runtime_error(PQerrorMessage(bare));
    }
    testing::TempDir dir;
    std::string file = dir / "Mirovandel/Mirovandel.mdb";
    testing::PgServer server;
    std::unique_ptr<SetStore> sqlite, postgres;
    PGconn* bare = nullptr;
};

Stores& stores() {
    static Stores s;
    return s;
}

void BM_ListSqlite(benchmark::State& state) {
    SetStore& s = *stores().sqlite;
    for (auto _ : state) benchmark::DoNotOptimize(s.list("M3"));
}
BENCHMARK(BM_ListSqlite)->Unit(benchmark::kMicrosecond);

void BM_ListPostgres(benchmark::State& state) {
    SetStore& s = *stores().postgres;
    for (auto _ : state) benchmark::DoNotOptimize(s.list("M3"));
}
BENCHMARK(BM_ListPostgres)->Unit(benchmark::kMicrosecond);

void BM_ListBareLibpq(benchmark::State& state) {
    PGconn* c = stores().bare;
    const char* values[] = {"M3"};
    for (auto _ : state) {
        PGresult* r = PQexecPrepared(c, "list", 1, values, nullptr, nullptr, 0);
        if (PQntuples(r) != kSetsEach) state.SkipWithError("wrong row count");
        PQclear(r);
    }
}
BENCHMARK(BM_ListBareLibpq)->Unit(benchmark::kMicrosecond);

void BM_SaveOverSqlite(benchmark::State& state) {
    SetStore& s = *stores().sqlite;
    PresetSet set = setOf(3, 500);
    for (auto _ : state) {
        ++set.words[0];
        s.save(set, true);
    }
}
BENCHMARK(BM_SaveOverSqlite)->Unit(benchmark::kMicrosecond);

void BM_SaveOverPostgres(benchmark::State& state) {
    SetStore& s = *stores().postgres;
    PresetSet set = setOf(3, 500);
    for (auto _ : state) {
        ++set.words[0];
        s.save(set, true);
    }
}
BENCHMARK(BM_SaveOverPostgres)->Unit(benchmark::kMicrosecond);

// The one statement of a save, autocommitted.
void BM_SaveOverBareLibpq(benchmark::State& state) {
    PGconn* c = stores().bare;
    PresetSet set = setOf(3, 500);
    std::vector<std::string> text(11);
    std::vector<const char*> values(11);
    for (auto _ : state) {
        ++set.words[0];
        text = {set.machineType,
                set.name,
                std::to_string(set.words[0]),
                std::to_string(set.words[1]),
                std::to_string(set.words[2]),
                std::to_string(set.words[3]),
                set.host,
                set.osUser,
                std::to_string(*set.passwordLevel),
                set.time,
                set.comment};
        for (std::size_t k = 0; k < text.size(); ++k) values[k] = text[k].c_str();
        PGresult* r = PQexecPrepared(c, "save", 11, values.data(), nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQerrorMessage(c));
        PQclear(r);
    }
}
BENCHMARK(BM_SaveOverBareLibpq)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirovandel

MIROVANDEL_BENCHMARK_MAIN()
