#pragma once
// Helpers of the adapter tests: a temporary directory, Variant printing, a
// child process with a time limit.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/variant.hpp"
#include "settings_variable_server.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel {
// Readable Variants in failure messages.
inline void PrintTo(const Variant& v, std::ostream* os) {
    *os << formatVariableValue(v);
}
}  // namespace mirovandel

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
