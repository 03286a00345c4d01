#pragma once
// The command line of every Mirovandel program: --version prints
// "<program> <version>"; --help prints the help and exits 0; a bad command
// line prints one line "<program>: <reason> (see --help)" on standard error
// and exits 2, whatever CLI11's own code for the error.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>

#ifndef MIROVANDEL_VERSION
#define MIROVANDEL_VERSION "0.0.0"
#endif

namespace mirovandel::cli {

inline constexpr int kBadCommandLine = 2;

inline void applyConventions(CLI::App& app) {
    app.set_version_flag("--version", app.get_name() + " " + MIROVANDEL_VERSION,
                         "print the program's name and version and exit");
    app.failure_message([](const CLI::App* a, const CLI::Error& e) {
        std::string reason = e.what();
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        return a->get_name() + ": " + reason + " (see --help)\n";
    });
}

// The exit status for an error CLI11 raised while parsing.
inline int exitStatus(const CLI::App& app, const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kBadCommandLine;
}

}  // namespace mirovandel::cli

// Parses or returns from main with the conventions' status.
#define MIROVANDEL_CLI_PARSE(app, argc, argv)                      \
    do {                                                           \
        try {                                                      \
            (app).parse((argc), (argv));                           \
        } catch (const CLI::ParseError& parseError) {              \
            return mirovandel::cli::exitStatus((app), parseError); \
        }                                                          \
    } while (false)
