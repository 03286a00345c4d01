#pragma once
// A test body in a child process: for what kills or hangs a process (a
// killed writer, a FIFO that would block) and for a second writer.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace mirovandel::testing
