#pragma once
// mirovandel-sim (--json) as a child process fed through a pipe, so a test
// decides when each command goes; killed by its pid when done.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirovandel::testing {

class SimHost {
  public:
    SimHost(const char* program, const std::filesystem::path& base) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        // Nothing allocates between fork and exec: the caller may have threads.
        const std::string b = base.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(program, program, "--json", "--base", b.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~SimHost() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    void send(const std::string& commands) {
        if (::write(in_, commands.data(), commands.size()) != static_cast<ssize_t>(commands.size()))
            throw std::runtime_error("the host does not take commands");
    }
    // The next dump, waiting up to 20 s; null when none came.
    nlohmann::json nextDump() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
                const std::string line = partial_.substr(0, nl);
                partial_.erase(0, nl + 1);
                if (line.rfind("notice: ", 0) == 0) notices.push_back(line.substr(8));
                if (!line.empty() && line.front() == '{') return nlohmann::json::parse(line);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return nullptr;
            char buf[65536];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return nullptr;
            partial_.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::vector<std::string> notices;

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string partial_;
};

}  // namespace mirovandel::testing
