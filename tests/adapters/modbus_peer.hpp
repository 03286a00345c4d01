#pragma once
// Modbus peers that nobody here wrote: the pymodbus server of modbus_peer.py
// as a child process on 127.0.0.1, and mbpoll as a client. Every wait is
// bounded; the server is stopped by its pid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace mirovandel::testing {

// A program as a child process whose standard output the test reads line by
// line; stopped by its pid (SIGTERM, then SIGKILL after 5 s).
class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // pymodbus logs every closed connection; keep the test output readable.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first line starting with prefix, waiting up to timeout; empty if none.
    std::string waitFor(const std::string& prefix,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = clock::now() + timeout;
        for (std::size_t seen = 0;;) {
            for (; seen < lines_.size(); ++seen)
                if (lines_[seen].rfind(prefix, 0) == 0) return lines_[seen];
            if (!readSome(deadline)) return {};
        }
    }
    // The lines starting with prefix, waiting up to 5 s for at least n.
    std::vector<std::string> linesStartingWith(const std::string& prefix, std::size_t n = 0) {
        const auto deadline = clock::now() + std::chrono::seconds(5);
        for (;;) {
            std::vector<std::string> w;
            for (const auto& l : lines_)
                if (l.rfind(prefix, 0) == 0) w.push_back(l);
            if (w.size() >= n || !readSome(deadline)) return w;
        }
    }

    // Its lines starting with prefix once its output has been quiet for
    // 200 ms: what it printed before answering a request is all there.
    std::vector<std::string> settledLines(const std::string& prefix) {
        while (readSome(clock::now() + std::chrono::milliseconds(200))) {
        }
        std::vector<std::string> w;
        for (const auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) w.push_back(l);
        return w;
    }

    // Waits up to 5 s for the process to end by itself (true when it did).
    bool exited() {
        if (pid_ <= 0) return true;
        for (const auto deadline = clock::now() + std::chrono::seconds(5);
             clock::now() < deadline;) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            ::usleep(10'000);
        }
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!exited()) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

  private:
    using clock = std::chrono::steady_clock;

    // Reads what is there before deadline; false at the deadline or at the end.
    bool readSome(clock::time_point deadline) {
        if (out_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        partial_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

// The pymodbus server of modbus_peer.py (or, by script, the hostile one of
// hostile_modbus_peer.py).
class ModbusPeer {
  public:
    static constexpr const char* kHostile = "hostile_modbus_peer.py";
    // Starts the server (port 0: an ephemeral one) and waits up to 20 s for
    // it to listen. args: further options of the script.
    explicit ModbusPeer(std::vector<std::string> args = {}, int port = 0,
                        const std::string& script = "modbus_peer.py") {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         MIROVANDEL_SOURCE_DIR "/tests/adapters/" + script,
                                         "--port", std::to_string(port)};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(argv);
        const std::string ready = child_->waitFor("PORT ", std::chrono::seconds(20));
        if (ready.empty()) throw std::runtime_error("the pymodbus server did not start");
        port_ = std::stoi(ready.substr(5));
    }

    int port() const { return port_; }

    // The writes received so far ("hr 0 0 37"), waiting up to 5 s for at least n.
    std::vector<std::string> writes(std::size_t n = 0) {
        std::vector<std::string> w = child_->linesStartingWith("W ", n);
        for (auto& l : w) l.erase(0, 2);
        return w;
    }
    // Its lines starting with prefix, once it has been quiet for 200 ms.
    std::vector<std::string> settledLines(const std::string& prefix) {
        return child_->settledLines(prefix);
    }
    bool exited() { return child_->exited(); }
    void stop() { child_->stop(); }

  private:
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};

// The pymodbus server of modbus_peer.py as Modbus RTU on a serial device.
class ModbusPeerOnLine {
  public:
    // Starts it and waits up to 20 s for the device to be open.
    explicit ModbusPeerOnLine(const std::string& device, std::vector<std::string> args = {}) {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         MIROVANDEL_SOURCE_DIR "/tests/adapters/modbus_peer.py",
                                         "--rtu", device};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(argv);
        if (child_->waitFor("SERIAL ", std::chrono::seconds(20)).empty())
            throw std::runtime_error("the pymodbus serial server did not start");
    }
    std::vector<std::string> writes(std::size_t n = 0) {
        std::vector<std::string> w = child_->linesStartingWith("W ", n);
        for (auto& l : w) l.erase(0, 2);
        return w;
    }

  private:
    std::unique_ptr<ChildProcess> child_;
};

// Runs mbpoll once against 127.0.0.1 (1 s timeout) and returns its output;
// with values it writes them.
inline std::string mbpoll(int port, const std::string& options, const std::string& values = "") {
    const std::string cmd = "mbpoll -m tcp -1 -o 1 -p " + std::to_string(port) + " " + options +
                            " 127.0.0.1 " + values + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    return out;
}

}  // namespace mirovandel::testing
