// The entry point of mirovandel-engine-postgresql.so (postgresql_module.hpp).
#include "adapters/postgresql_session.hpp"
#include "hostkit/postgresql_history.hpp"
#include "hostkit/postgresql_module.hpp"
#include "hostkit/postgresql_sets.hpp"
#include "hostkit/postgresql_users.hpp"

namespace mirovandel {
namespace {

std::string redact(const std::string& uri) {
    return redactConnectionString(uri);
}

void checkUri(const std::string& uri) {
    PgSession check(uri, 1);  // reads the URI, connects to nothing
}

std::shared_ptr<PgClusterRecord> record(const std::string& clusterFile) {
    return clusterFile.empty() ? nullptr : std::make_shared<PgClusterRecord>(clusterFile);
}

std::shared_ptr<HistoryStore> historyStore(const std::string& uri, int timeoutMs,
                                           const std::string& schema, HistoryRetention retention,
                                           int replicationWaitMs, const std::string& clusterFile) {
    auto store = std::make_shared<PostgresHistoryStore>(uri, timeoutMs, schema, retention,
                                                        replicationWaitMs);
    store->guard(record(clusterFile));
    return store;
}

std::unique_ptr<JoinedEngine> joinedEngine(const std::string& uri, int timeoutMs,
                                           const std::string& schema, int replicationWaitMs,
                                           const std::string& clusterFile) {
    auto engine = std::make_unique<PostgresEngine>(uri, timeoutMs, schema, replicationWaitMs);
    engine->guard(record(clusterFile));
    return makePostgresJoinedEngine(std::move(engine));
}

std::unique_ptr<SetStore> setStore(const std::string& uri, int timeoutMs, const std::string& schema,
                                   int replicationWaitMs, const std::string& clusterFile) {
    auto store = std::make_unique<PostgresSetStore>(uri, timeoutMs, schema, replicationWaitMs);
    store->guard(record(clusterFile));
    return store;
}

std::unique_ptr<UserStore> userStore(const std::string& uri, int timeoutMs,
                                     const std::string& schema, const std::string& clusterFile) {
    auto store = std::make_unique<PostgresUserStore>(uri, timeoutMs, schema);
    store->guard(record(clusterFile));
    return store;
}

std::string acceptCluster(const std::string& uri, int timeoutMs, const std::string& clusterFile) {
    return acceptPlantCluster(uri, timeoutMs, clusterFile);
}

}  // namespace
}  // namespace mirovandel

extern "C" __attribute__((visibility("default"))) const mirovandel::PostgresModule*
mirovandel_postgresql_module() {
    using namespace mirovandel;
    static const PostgresModule module{MIROVANDEL_VERSION,
                                       kPostgresModuleInterface,
                                       redact,
                                       checkUri,
                                       historyStore,
                                       joinedEngine,
                                       setStore,
                                       userStore,
                                       acceptCluster};
    return &module;
}
