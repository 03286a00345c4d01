#include "support/pg_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace mirovandel::testing {
namespace {

namespace fs = std::filesystem;

// A free loopback port: the kernel picks one, the server takes it soon after.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) throw std::runtime_error("socket() failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    if (port == 0) throw std::runtime_error("no free loopback port");
    return port;
}

// Runs argv as uid/gid (when we are root) and returns its exit status.
int run(const std::vector<std::string>& argv, uid_t uid, gid_t gid, const std::string& output) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        }
        if (!output.empty()) {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
        }
        ::setenv("LC_ALL", "C", 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The server's main process, from its lock file in the data folder.
pid_t postmasterPid(const std::string& dir) {
    std::ifstream pidFile(dir + "/data/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0)
        throw std::runtime_error("no postmaster.pid in " + dir + "/data");
    return postmaster;
}

// The processes whose parent is parent, found in /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid ...": comm may hold spaces, so from its ')'.
        const std::string stat = readAll(e.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) out.push_back(std::stoi(name));
    }
    return out;
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

Connection connect(const std::string& uri) {
    Connection c(PQconnectdb(uri.c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot connect to the test server: " +
                                 std::string(PQerrorMessage(c.get())));
    return c;
}

}  // namespace

std::string PgServer::binDir() {
    const char* own = std::getenv("MIROVANDEL_PG_BINDIR");
    if (own != nullptr && *own != '\0') return own;
    std::string best;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const fs::path bin = e.path() / "bin";
        if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") &&
            bin.string() > best)  // the newest version installed
            best = bin.string();
    }
    return best;
}

std::string PgServer::missing() {
    if (binDir().empty())
        return "no PostgreSQL server: initdb and pg_ctl not found under /usr/lib/postgresql "
               "(install the Debian package postgresql)";
    return {};
}

void PgServer::makeFolder() {
    std::string pattern = (fs::temp_directory_path() / "mirovandel-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    uid_ = ::geteuid();
    gid_ = ::getegid();
    if (uid_ == 0) {
        // postgres will not run as root: the folder goes to an unprivileged account.
        const passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr) throw std::runtime_error("no account 'nobody' to run the server");
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        if (::chown(dir_.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
    }
    port_ = freePort();
}

PgServer::PgServer() {
    const std::string bin = binDir();
    if (bin.empty()) throw std::runtime_error(missing());
    makeFolder();
    const std::string out = dir_ + "/initdb.log";
    if (run({bin + "/initdb", "-D", dir_ + "/data", "-U", kSuperuser, "--auth-local=trust",
             "--auth-host=scram-sha-256", "--encoding=UTF8", "--locale=C", "--no-sync"},
            uid_, gid_, out) != 0)
        throw std::runtime_error("initdb failed: " + readAll(out));
    start();
    exec(std::string("CREATE DATABASE ") + kDatabase, "postgres");
}

PgServer::PgServer(Standby, const PgServer& primary) {
    const std::string bin = binDir();
    if (bin.empty()) throw std::runtime_error(missing());
    makeFolder();
    const std::string out = dir_ + "/basebackup.log";
    // -R writes primary_conninfo and standby.signal: the copy starts as a
    // standby streaming from the primary's socket.
    if (run({bin + "/pg_basebackup", "-D", dir_ + "/data", "-R", "-X", "stream", "-c", "fast",
             "--no-sync", "-h", primary.socketDir(), "-p", std::to_string(primary.port()), "-U",
             kSuperuser},
            uid_, gid_, out) != 0)
        throw std::runtime_error("pg_basebackup failed: " + readAll(out));
    start();
}

std::unique_ptr<PgServer> PgServer::standbyOf(const PgServer& primary) {
    return std::unique_ptr<PgServer>(new PgServer(Standby{}, primary));
}

void PgServer::promote() {
    if (pgCtl("promote") != 0) throw std::runtime_error("the standby was not promoted: " + log());
}

void PgServer::set(const std::string& name, const std::string& value) {
    exec("ALTER SYSTEM SET " + name + " = '" + value + "'");
    exec("SELECT pg_reload_conf()");
    // The reload is the postmaster's: a new session sees it once done.
    for (int i = 0; i < 200 && scalar("SELECT current_setting('" + name + "')") != value; ++i)
        ::usleep(20 * 1000);
}

pid_t PgServer::walSender() const {
    const std::string pid = scalar("SELECT pid FROM pg_stat_replication LIMIT 1", "postgres");
    return pid.empty() ? 0 : std::stoi(pid);
}

PgServer::~PgServer() {
    thaw();
    if (running_) pgCtl("stop -m immediate");
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

int PgServer::pgCtl(const std::string& args) const {
    std::vector<std::string> argv{
        binDir() + "/pg_ctl", "-D", dir_ + "/data", "-w", "-t", "60", "-l", dir_ + "/server.log"};
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    if (args.rfind("start", 0) == 0) {
        // Durability costs the tests time and shows nothing a fast stop does not.
        argv.push_back("-o");
        argv.push_back("-k " + dir_ + " -p " + std::to_string(port_) +
                       " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=100");
    }
    return run(argv, uid_, gid_, dir_ + "/pg_ctl.log");
}

void PgServer::start() {
    if (running_) return;
    if (pgCtl("start") != 0)
        throw std::runtime_error("the PostgreSQL test server did not start: " + log() +
                                 readAll(dir_ + "/pg_ctl.log"));
    running_ = true;
}

void PgServer::stop() {
    if (!running_) return;
    if (pgCtl("stop -m fast") != 0)
        throw std::runtime_error("the PostgreSQL test server did not stop: " + log());
    running_ = false;
}

void PgServer::kill() {
    if (!running_) return;
    // The postmaster and its children (the backends) at once, as a crash
    // takes them: each by its pid.
    const pid_t postmaster = postmasterPid(dir_);
    std::vector<pid_t> pids = childrenOf(postmaster);
    pids.push_back(postmaster);
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    // Gone once the kernel has reaped them (not our children: poll, bounded).
    for (int i = 0; i < 1000; ++i) {
        bool alive = false;
        for (const pid_t pid : pids) alive = alive || ::kill(pid, 0) == 0;
        if (!alive) break;
        ::usleep(10 * 1000);
    }
    running_ = false;
}

void PgServer::freeze() {
    std::lock_guard lock(frozenMutex_);
    if (!running_ || !frozen_.empty()) return;
    const pid_t postmaster = postmasterPid(dir_);
    // The postmaster first, so that it starts no process once its own are
    // found; each of those leads a session of its own, so each is stopped.
    if (::kill(postmaster, SIGSTOP) != 0) throw std::runtime_error("SIGSTOP failed");
    frozen_.push_back(postmaster);
    for (const pid_t pid : childrenOf(postmaster))
        if (::kill(pid, SIGSTOP) == 0) frozen_.push_back(pid);
}

void PgServer::thaw() {
    std::lock_guard lock(frozenMutex_);
    for (const pid_t pid : frozen_) ::kill(pid, SIGCONT);
    frozen_.clear();
}

FrozenPgServer::FrozenPgServer(PgServer& s, std::chrono::milliseconds most) : s_(s) {
    s_.freeze();
    watchdog_ = std::thread([this, most] {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, most, [this] { return done_; });
        s_.thaw();
    });
}

FrozenPgServer::~FrozenPgServer() {
    {
        std::lock_guard lock(m_);
        done_ = true;
    }
    cv_.notify_one();
    watchdog_.join();
}

std::string PgServer::uri(const std::string& user, const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&port=" + std::to_string(port_) +
           "&user=" + user;
}

std::string PgServer::tcpUri(const std::string& user, const std::string& password,
                             const std::string& database) const {
    return "postgresql://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_) + "/" +
           database;
}

void PgServer::exec(const std::string& sql, const std::string& database) const {
    Connection c = connect(uri(kSuperuser, database));
    Result r(PQexec(c.get(), sql.c_str()), PQclear);
    const auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error("test SQL failed: " + std::string(PQerrorMessage(c.get())) +
                                 " in: " + sql);
}

std::string PgServer::scalar(const std::string& sql, const std::string& database) const {
    Connection c = connect(uri(kSuperuser, database));
    Result r(PQexec(c.get(), sql.c_str()), PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error("test SQL failed: " + std::string(PQerrorMessage(c.get())) +
                                 " in: " + sql);
    if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return {};
    return PQgetvalue(r.get(), 0, 0);
}

void PgServer::createRoles(const std::string& schema) const {
    const std::string roles = readAll(std::string(MIROVANDEL_SOURCE_DIR) + "/sql/roles.sql");
    if (roles.empty()) throw std::runtime_error("sql/roles.sql is missing or empty");
    exec("SET search_path = \"" + schema + "\";\n" + roles);
}

std::string PgServer::log() const {
    return readAll(dir_ + "/server.log");
}

PgServer* sharedPgServer() {
    static std::once_flag once;
    static std::unique_ptr<PgServer> server;
    static std::string failure;
    std::call_once(once, [] {
        if (!PgServer::missing().empty()) return;
        try {
            server = std::make_unique<PgServer>();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    // Installed but not starting is a fault, not a reason to skip.
    if (!failure.empty()) throw std::runtime_error(failure);
    return server.get();
}

}  // namespace mirovandel::testing
