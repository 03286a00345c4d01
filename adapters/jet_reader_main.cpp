// mirovandel-jet-reader tables FILE | table FILE NAME
//
// Reads a legacy Jet file for the Jet engine of a host, which starts this
// program for every read and takes its answer from standard output (see
// jet_protocol.hpp). Not meant to be run by hand.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "host/error.hpp"
#include "jet_protocol.hpp"
#include "jet_reader.hpp"

namespace {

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
    "Usage: mirovandel-jet-reader tables FILE | table FILE NAME | --version | --help\n"
    "Reads a legacy Jet file for the Jet engine of the hosts, which start this\n"
    "program; not meant to be run by hand.\n";

}  // namespace

int main(int argc, char** argv) {
    namespace jr = mirovandel::jetreader;
    namespace wire = mirovandel::jetwire;
    const std::string request = argc > 1 ? argv[1] : "";
    if (argc == 2 && request == "--version") {
        std::fputs("mirovandel-jet-reader " MIROVANDEL_VERSION "\n", stdout);
        return 0;
    }
    if (argc == 2 && (request == "--help" || request == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "mirovandel-jet-reader: unknown option '%s' (see --help)\n",
                         argv[i]);
            return 2;
        }
    if (request != "tables" && request != "table" && !request.empty()) {
        std::fprintf(stderr, "mirovandel-jet-reader: unknown request '%s' (see --help)\n",
                     request.c_str());
        return 2;
    }
    if (!((request == "tables" && argc == 3) || (request == "table" && argc == 4))) {
        std::fprintf(stderr,
                     "mirovandel-jet-reader: expected tables FILE or table FILE NAME "
                     "(see --help)\n");
        return 2;
    }
    std::string answer;
    try {
        answer = wire::kOk +
                 (request == "tables" ? jr::tableNames(argv[2]) : jr::table(argv[2], argv[3]));
    } catch (const mirovandel::VbError& e) {
        answer = wire::kFailed + e.description();
    } catch (const std::exception& e) {
        answer = wire::kFailed + std::string(e.what());
    }
    return writeAll(STDOUT_FILENO, answer) ? 0 : 1;
}
