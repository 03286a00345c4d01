#pragma once
// A real PostgreSQL server for one test program: initdb and pg_ctl of the
// Debian package in a fresh folder, listening on a Unix socket in that
// folder and on an ephemeral loopback port. The server's processes run as
// an unprivileged account when the tests run as root (postgres refuses
// root). Every wait is bounded (pg_ctl -w -t). Stopped and removed when the
// object goes.
//
// Local (socket) connections are trusted; loopback connections need a
// password (scram-sha-256), so a test can show that one never leaks.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirovandel::testing {

class PgServer {
  public:
    static constexpr const char* kSuperuser = "mirovandel_admin";
    static constexpr const char* kDatabase = "plant";

    // The folder holding initdb and pg_ctl, or empty when the package is
    // not installed.
    static std::string binDir();
    // Why the tests skip: empty when a server can be started.
    static std::string missing();

    // Makes the cluster and starts it with database kDatabase; throws
    // std::runtime_error with the server's log when it does not start.
    PgServer();
    // A streaming standby of primary (pg_basebackup -R over its socket), hot,
    // on a socket and port of its own; started.
    static std::unique_ptr<PgServer> standbyOf(const PgServer& primary);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Fast shutdown (connections are cut, open transactions are rolled
    // back); start() brings it back on the same socket and port.
    void stop();
    void start();
    // SIGKILL of the server's processes, as a crash: nothing is rolled back
    // or closed by the server; start() brings it back, recovering.
    void kill();
    bool running() const { return running_; }
    // A standby becomes a primary on the next timeline (pg_ctl promote -w).
    void promote();
    // Sets a server parameter (ALTER SYSTEM) and waits, bounded, until a new
    // session sees it.
    void set(const std::string& name, const std::string& value);
    // The primary's WAL sender to its standby; 0 when it has none. (A
    // standby's receiver stopped still gets what is in its socket.)
    pid_t walSender() const;
    // SIGSTOP to the server and every process of it: connections are still
    // taken by the kernel, nothing answers. thaw() sends SIGCONT; the
    // destructor does too.
    // Both may be called from any thread.
    void freeze();
    void thaw();

    const std::string& socketDir() const { return dir_; }
    int port() const { return port_; }
    // A libpq URI over the socket for user (no password needed).
    std::string uri(const std::string& user = kSuperuser,
                    const std::string& database = kDatabase) const;
    // A libpq URI over loopback TCP, with the password in it.
    std::string tcpUri(const std::string& user, const std::string& password,
                       const std::string& database = kDatabase) const;
    // Runs SQL as the superuser; throws std::runtime_error with the
    // server's message on failure.
    void exec(const std::string& sql, const std::string& database = kDatabase) const;
    // The first column of the first row of a query, as text ("" for Null).
    std::string scalar(const std::string& sql, const std::string& database = kDatabase) const;
    // The roles of the shipped sql/roles.sql on schema, as an administrator
    // makes them (the roles are the cluster's, the grants the schema's).
    static constexpr const char* kPanelRole = "mirovandel_panel";
    static constexpr const char* kEngineeringRole = "mirovandel_engineering";
    void createRoles(const std::string& schema) const;
    // The server's log so far.
    std::string log() const;

  private:
    struct Standby {};
    PgServer(Standby, const PgServer& primary);
    void makeFolder();
    int pgCtl(const std::string& args) const;
    std::string dir_;
    int port_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool running_ = false;
    std::mutex frozenMutex_;
    std::vector<pid_t> frozen_;  // the processes stopped
};

// Freezes the server for a scope, at most for `most`: resumed however the
// scope ends (a failed assertion included), and by a watchdog when a call
// under test hangs past that, so the test fails instead of hanging.
class FrozenPgServer {
  public:
    explicit FrozenPgServer(PgServer& s, std::chrono::milliseconds most = std::chrono::seconds(8));
    ~FrozenPgServer();
    FrozenPgServer(const FrozenPgServer&) = delete;
    FrozenPgServer& operator=(const FrozenPgServer&) = delete;

  private:
    PgServer& s_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watchdog_;
};

// One server shared by every test of a program, started on first use; null
// (with the reason in PgServer::missing()) when there is none.
PgServer* sharedPgServer();

}  // namespace mirovandel::testing

// Skips the test, with the reason, when no server can be started.
#define MIROVANDEL_REQUIRE_PG(server)                                                  \
    ::mirovandel::testing::PgServer* server = ::mirovandel::testing::sharedPgServer(); \
    if (server == nullptr) GTEST_SKIP() << ::mirovandel::testing::PgServer::missing()
