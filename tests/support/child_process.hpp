#pragma once
// A test body in a child process: for what kills or hangs a process (a
// killed writer, a FIFO that would block) and for a second writer.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>

namespace mirovandel::testing {

// Runs body in a child process; its exit code is 0 when body returned true.
inline pid_t spawn(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        ::_exit(ok ? 0 : 1);
    }
    return pid;
}

// The exit code of pid, or minus the signal that ended it.
inline int exitCode(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// body in a child that SIGALRM ends after seconds: a call that would wait for
// ever fails the test instead of hanging it. 0 when body returned true.
inline int withinSeconds(unsigned seconds, const std::function<bool()>& body) {
    return exitCode(spawn([&] {
        ::alarm(seconds);
        return body();
    }));
}

// Runs work in a child and kills it (SIGKILL) at a moment of the caller's
// choosing: delay after the child called ready(), which it does once its
// first step is done, so every kill lands in the middle of the work.
// Returns false when the child ended before it was ready.
inline bool killAfterFirstStep(
    std::chrono::microseconds delay,
    const std::function<void(const std::function<void()>& ready)>& work) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(ready[0]);
        bool told = false;
        work([&] {
            if (!told) told = ::write(ready[1], "x", 1) == 1;
        });
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const bool wasReady = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (wasReady) ::usleep(static_cast<useconds_t>(delay.count()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return wasReady;
}

}  // namespace mirovandel::testing
