#pragma once
// mirovandel-sim as a child process fed line by line, for stories in which
// something happens to the line between two commands (a file replaced, a
// controller stopped). Each batch of commands ends with a marker command whose
// answer the test waits for, so it never sleeps on a guess; every wait is
// bounded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace mirovandel::testing {

class LiveSim {
  public:
    LiveSim(const std::string& sim, const std::string& base) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> argv = {sim, "--json", "--base", base};
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + sim);
    }
    ~LiveSim() {
        if (in_ >= 0) ::close(in_);  // end of input: the sim ends
        if (pid_ > 0) {
            bool ended = false;
            for (int i = 0; i < 500 && !ended; ++i) {
                ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
                if (!ended) ::usleep(10'000);
            }
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (out_ >= 0) ::close(out_);
    }
    LiveSim(const LiveSim&) = delete;
    LiveSim& operator=(const LiveSim&) = delete;

    // Runs the commands (one a line) and returns what the sim printed for them.
    std::string run(const std::string& commands) {
        const std::string marker = "get \"end of batch " + std::to_string(++batch_) + "\"";
        const std::string text =
            commands + (commands.empty() || commands.back() == '\n' ? "" : "\n") + marker + "\n";
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("cannot write to the sim");
        // The marker names no variable: its answer is the error naming it.
        const std::string answer = "end of batch " + std::to_string(batch_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const auto at = seen_.find(answer);
            if (at != std::string::npos) {
                const auto lineEnd = seen_.find('\n', at);
                if (lineEnd != std::string::npos) {
                    std::string got = seen_.substr(0, seen_.rfind('\n', at) + 1);
                    seen_.erase(0, lineEnd + 1);
                    return got;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("the sim did not answer: " + seen_);
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[8192];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("the sim ended: " + seen_);
            seen_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The page as the dump command gives it.
    nlohmann::json dump() {
        const std::string out = run("dump");
        std::string last;
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end - at);
            if (!line.empty() && line.front() == '{') last = line;
            at = end == std::string::npos ? out.size() : end + 1;
        }
        if (last.empty()) throw std::runtime_error("no dump in: " + out);
        return nlohmann::json::parse(last);
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int batch_ = 0;
    std::string seen_;
};

}  // namespace mirovandel::testing
