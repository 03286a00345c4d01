// mirovandel-jet-reader [--memory-mb N] [--cpu-seconds N] tables FILE | table FILE NAME
//
// Reads a legacy Jet file for the Jet engine of a host, which starts this
// program for every read and takes its answer from descriptor 3 (standard
// output when 3 is not open; see jet_protocol.hpp). Not meant to be run by hand.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "adapters/jet_protocol.hpp"
#include "adapters/jet_reader.hpp"
#include "adapters/posix_file.hpp"
#include "host/error.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define MIROVANDEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIROVANDEL_ASAN 1
#endif
#endif

namespace {

#ifdef MIROVANDEL_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

bool writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t n = data.size();
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

#ifndef MIROVANDEL_VERSION
#define MIROVANDEL_VERSION "0.0.0"
#endif

constexpr const char* kUsage =
    "Usage: mirovandel-jet-reader [--memory-mb N] [--cpu-seconds N] tables FILE | table FILE NAME\n"
    "       mirovandel-jet-reader --version | --help\n"
    "Reads a legacy Jet file for the Jet engine of the hosts, which start this\n"
    "program; not meant to be run by hand. The limits default to\n"
    "$MIROVANDEL_JET_READER_MEMORY_MB (else 512) and\n"
    "$MIROVANDEL_JET_READER_CPU_SECONDS (else 5).\n";

// A whole number from 1 to 1000000, or 0.
long positive(std::string_view text) {
    long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > 1000000) return 0;
    return v;
}

long fromEnvironment(const char* name, long fallback) {
    const char* v = std::getenv(name);
    const long n = v ? positive(v) : 0;
    return n > 0 ? n : fallback;
}

// libmdb trusts the file: a damaged page chain can make it allocate without
// end or loop. The limits end such a read here, before the host's deadline
// and before the machine runs short of memory.
// The CPU limit's hard value lies a second above: the soft one sends
// SIGXCPU, which the host reports as the limit, where an equal hard one
// would send a bare SIGKILL.
bool limit(int resource, rlim_t value, rlim_t above = 0) {
    const rlimit r{value, value + above};
    return ::setrlimit(resource, &r) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    namespace jr = mirovandel::jetreader;
    namespace wire = mirovandel::jetwire;
    long memoryMb = fromEnvironment("MIROVANDEL_JET_READER_MEMORY_MB", 512);
    long cpuSeconds = fromEnvironment("MIROVANDEL_JET_READER_CPU_SECONDS", 5);
    int first = 1;
    while (first + 1 < argc) {
        const std::string_view flag = argv[first];
        long* target = flag == "--memory-mb"     ? &memoryMb
                       : flag == "--cpu-seconds" ? &cpuSeconds
                                                 : nullptr;
        if (target == nullptr) break;
        *target = positive(argv[first + 1]);
        if (*target == 0) {
            std::fprintf(stderr,
                         "mirovandel-jet-reader: %s takes a whole number from 1 to 1000000\n",
                         argv[first]);
            return 2;
        }
        first += 2;
    }
    const int n = argc - first;
    const std::string request = n > 0 ? argv[first] : "";
    if (argc == 2 && request == "--version") {
        std::fputs("mirovandel-jet-reader " MIROVANDEL_VERSION "\n", stdout);
        return 0;
    }
    if (argc == 2 && (request == "--help" || request == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The options come first (taken above); a file or table name may start
    // with a dash, so only the request word is checked for one.
    if (request.rfind('-', 0) == 0) {
        std::fprintf(stderr, "mirovandel-jet-reader: unknown option '%s' (see --help)\n",
                     request.c_str());
        return 2;
    }
    if (request != "tables" && request != "table" && !request.empty()) {
        std::fprintf(stderr, "mirovandel-jet-reader: unknown request '%s' (see --help)\n",
                     request.c_str());
        return 2;
    }
    if (!((request == "tables" && n == 2) || (request == "table" && n == 3))) {
        std::fprintf(stderr,
                     "mirovandel-jet-reader: expected tables FILE or table FILE NAME "
                     "(see --help)\n");
        return 2;
    }
    const std::string path = argv[first + 1];
    // The answer goes to a descriptor of its own: whatever libmdb prints on
    // standard output cannot mix into it.
    const int answerFd = ::fcntl(3, F_GETFD) >= 0 ? 3 : STDOUT_FILENO;
    std::string answer;
    // AddressSanitizer's shadow memory takes terabytes of address space: a
    // build with it keeps only the CPU limit.
    constexpr bool kAddressLimit = !kAddressSanitizer;
    if ((kAddressLimit && !limit(RLIMIT_AS, static_cast<rlim_t>(memoryMb) << 20)) ||
        !limit(RLIMIT_CPU, static_cast<rlim_t>(cpuSeconds), 1)) {
        answer = wire::kFailed + std::string("cannot read '") + path +
                 "': the Jet reader cannot set its limits: " + std::strerror(errno);
        return writeAll(answerFd, answer) ? 0 : 1;
    }
    try {
        // libmdb would print its own "File not found" and go on.
        if (const std::string why = mirovandel::posix::whyNotReadable(path); !why.empty())
            throw std::runtime_error("cannot read '" + path + "': it " + why);
        answer = wire::kOk +
                 (request == "tables" ? jr::tableNames(path) : jr::table(path, argv[first + 2]));
    } catch (const mirovandel::VbError& e) {
        answer = wire::kFailed + e.description();
    } catch (const std::bad_alloc&) {
        answer = wire::kFailed + std::string("'") + path +
                 "' is damaged or no valid Jet database: reading it needs more than the reader's " +
                 std::to_string(memoryMb) + " MB";
    } catch (const std::exception& e) {
        answer = wire::kFailed + std::string(e.what());
    }
    // By hand, a failure is one line on standard error; the host takes the
    // answer from descriptor 3 whatever the status.
    const bool failed = answer[0] == wire::kFailed;
    if (failed && answerFd == STDOUT_FILENO) {
        std::fprintf(stderr, "mirovandel-jet-reader: %s\n", answer.c_str() + 1);
        return 1;
    }
    return writeAll(answerFd, answer) ? (failed ? 1 : 0) : 1;
}
