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

#include <string>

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
    // The server's log so far.
    std::string log() const;

  private:
    int pgCtl(const std::string& args) const;
    std::string dir_;
    int port_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool running_ = false;
};

// One server shared by every test of a program, started on first use; null
// (with the reason in PgServer::missing()) when there is none.
PgServer* sharedPgServer();

}  // namespace mirovandel::testing

// Skips the test, with the reason, when no server can be started.
#define MIROVANDEL_REQUIRE_PG(server)                                                  \
    ::mirovandel::testing::PgServer* server = ::mirovandel::testing::sharedPgServer(); \
    if (server == nullptr) GTEST_SKIP() << ::mirovandel::testing::PgServer::missing()
