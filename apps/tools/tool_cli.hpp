#pragma once
// The command-line conventions of our tools: --version, and a bad command
// line ends with one line naming the reason and exit status 2.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

namespace mirovandel::tools {

inline void addVersion(CLI::App& app) {
    app.set_version_flag("--version", std::string(app.get_name()) + " " + MIROVANDEL_VERSION);
}

// Parses; returns -1 to go on, else the exit status to return.
inline int parseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app.get_name() << ": " << e.what() << " (try --help)\n";
        return 2;
    }
    return -1;
}

}  // namespace mirovandel::tools
