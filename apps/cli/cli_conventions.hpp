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

#include "adapters/posix_file.hpp"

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

// A file to read, or why it cannot be: "'x' is a directory".
inline std::string notReadable(const std::string& path) {
    const std::string why = posix::whyNotReadable(path);
    return why.empty() ? why : "'" + path + "' " + why;
}
inline std::string notWritable(const std::string& path) {
    const std::string why = posix::whyNotWritable(path);
    return why.empty() ? why : "'" + path + "' " + why;
}
inline const CLI::Validator kReadableFile =
    CLI::Validator([](std::string& text) { return notReadable(text); }, "FILE");
inline const CLI::Validator kWritableFile =
    CLI::Validator([](std::string& text) { return notWritable(text); }, "FILE");

// A mistyped command word, of which CLI11 says only that it was not
// expected: the one line naming the commands there are, or "" when the
// command words are known.
inline std::string unknownCommand(CLI::App& app, int argc, char** argv) {
    CLI::App* at = &app;
    for (int i = 1; i < argc && argv[i][0] != '-'; ++i) {
        const auto subs = at->get_subcommands([](CLI::App*) { return true; });
        if (subs.empty()) return {};
        CLI::App* next = nullptr;
        for (CLI::App* s : subs)
            if (s->check_name(argv[i])) next = s;
        if (next == nullptr) {
            std::string names;
            for (const CLI::App* s : subs) names += (names.empty() ? "" : ", ") + s->get_name();
            return app.get_name() + ": '" + argv[i] + "' is not a command" +
                   (at == &app ? std::string() : " of " + at->get_name()) + "; the commands are " +
                   names + " (see --help)\n";
        }
        at = next;
    }
    return {};
}

// A schema of the plant database, named as the host settings' database_schema
// takes it, so a tool never reaches a schema no host could name.
inline const CLI::Validator kSchemaName = CLI::Validator(
    [](std::string& text) -> std::string {
        bool plain = !text.empty() && text.size() < 64 && !(text[0] >= '0' && text[0] <= '9');
        for (char c : text)
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
        if (plain) return {};
        return "'" + text +
               "' is no schema name: lower-case letters, digits and _, not starting with a digit";
    },
    "SCHEMA");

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
