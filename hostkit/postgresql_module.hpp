#pragma once
// The PostgreSQL engine (the preset engine, the change history, the preset sets and the users on
// the plant's server) lives in a module of its own, mirovandel-engine-postgresql.so, which the host
// kit loads the first time a setting names a server: a line on SQLite never maps libpq and the
// libraries it brings (TLS, Kerberos, LDAP).
//
// The module and the host kit come from one build (the module is refused
// otherwise): they share the C++ types of the interfaces below, their
// layout included. The module is never unloaded, since the objects it makes
// live as long as the host.
#include <memory>
#include <string>

#include "hostkit/history_store.hpp"
#include "hostkit/preset_sets.hpp"
#include "hostkit/user_store.hpp"

namespace mirovandel {

struct PostgresModule {
    // Of the module's build: the package version and kPostgresModuleInterface.
    const char* version;
    int interface;
    // The URI with its password replaced by "***", for messages.
    std::string (*redact)(const std::string& uri);
    // Throws VbError(kPgBadUri) for a URI libpq cannot read.
    void (*checkUri)(const std::string& uri);
    // replicationWaitMs: db_replication_wait_ms (PgSession). clusterFile: the
    // line's record of the cluster and timeline it writes to
    // (postgresql_cluster.hpp), which admits every connection; empty: none.
    std::shared_ptr<HistoryStore> (*historyStore)(const std::string& uri, int timeoutMs,
                                                  const std::string& schema,
                                                  HistoryRetention retention, int replicationWaitMs,
                                                  const std::string& clusterFile);
    // The preset engine with the history joined to every database it opens.
    std::unique_ptr<JoinedEngine> (*joinedEngine)(const std::string& uri, int timeoutMs,
                                                  const std::string& schema, int replicationWaitMs,
                                                  const std::string& clusterFile);
    // The preset sets in <schema>.preset_sets (postgresql_sets.hpp).
    std::unique_ptr<SetStore> (*setStore)(const std::string& uri, int timeoutMs,
                                          const std::string& schema, int replicationWaitMs,
                                          const std::string& clusterFile);
    // The users in <schema>.users (postgresql_users.hpp).
    std::unique_ptr<UserStore> (*userStore)(const std::string& uri, int timeoutMs,
                                            const std::string& schema,
                                            const std::string& clusterFile);
    // The engineer's command: the server the URI reaches as primary becomes the
    // cluster and timeline of clusterFile. Returns "system identifier S,
    // timeline T of server host ..."; throws VbError when none can be read.
    std::string (*acceptCluster)(const std::string& uri, int timeoutMs,
                                 const std::string& clusterFile);
};

inline constexpr const char* kPostgresModuleFile = "mirovandel-engine-postgresql.so";
// The module's one exported symbol: a function returning its PostgresModule.
inline constexpr const char* kPostgresModuleEntry = "mirovandel_postgresql_module";
// Raised with any change of PostgresModule or of the types it passes.
inline constexpr int kPostgresModuleInterface = 5;

// The file loaded: $MIROVANDEL_POSTGRESQL_ENGINE when set, else the module
// of the installed package (or, in the build tree, the one beside the program).
std::string postgresModulePath();

// The module, loaded on the first call. Throws VbError(kServiceError) naming
// the file and the loader's reason when it is missing, cannot be loaded, or
// comes from another build; the next call tries again.
const PostgresModule& postgresModule();

}  // namespace mirovandel
