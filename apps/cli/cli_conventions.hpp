#pragma once
// The command line of every Mirovandel program: --version prints
// "<program> <version>"; --help prints the help and exits 0; a bad command
// line prints one line "<program>: <reason> (see --help)" on standard error
// and exits 2, whatever CLI11's own code for the error.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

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

// The exit status for an error CLI11 raised while parsing. CLI11 checks for
// missing required arguments before it looks at the words it did not take,
// so `export --bogus` would be "DB is required": the word not taken is named
// instead, being the mistake.
inline int exitStatus(const CLI::App& app, const CLI::ParseError& e) {
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        const std::vector<std::string> notTaken = app.remaining(true);
        if (!notTaken.empty())
            return app.exit(CLI::ExtrasError(notTaken)) == 0 ? 0 : kBadCommandLine;
    }
    return app.exit(e) == 0 ? 0 : kBadCommandLine;
}

// A --limit, a count: 1 or more, said plainly (CLI::PositiveNumber names a
// range up to the largest double).
inline const CLI::Validator kAtLeastOne = CLI::Validator(
    [](std::string& text) -> std::string {
        long long n = 0;
        if (CLI::detail::lexical_cast(text, n) && n >= 1) return {};
        return "'" + text + "' is not a whole number of 1 or more";
    },
    "INT>=1");

// An existing folder, named when it is not one.
inline const CLI::Validator kExistingFolder = CLI::Validator(
    [](std::string& text) -> std::string {
        std::error_code ec;
        if (std::filesystem::is_directory(text, ec)) return {};
        return "'" + text + "' is not a folder";
    },
    "DIR");

// An existing folder, or one the program makes before it uses it (madeLater
// says which: the user's copy of an installed example line).
inline CLI::Validator existingFolderOr(bool (*madeLater)(const std::string&)) {
    return CLI::Validator(
        [madeLater](std::string& text) -> std::string {
            std::error_code ec;
            if (std::filesystem::is_directory(text, ec) || madeLater(text)) return {};
            return "'" + text + "' is not a folder";
        },
        "DIR");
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
