// mirovandel-sim: the headless host. Runs the control from the real library
// on a visualisation directory, from a script, standard input or a terminal.
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "cli_conventions.hpp"
#include "hostkit/program_paths.hpp"
#include "sim.hpp"

int main(int argc, char** argv) {
    mirovandel::sim::Options options;
    options.base = mirovandel::defaultExampleLine();
    options.library = mirovandel::defaultControlLibrary();
    std::string script;
    int operatingAllowed = 0;

    CLI::App app{"Headless host of the Mirovandel operator-page control", "mirovandel-sim"};
    mirovandel::cli::applyConventions(app);
    app.add_option("--base", options.base, "visualisation directory")
        ->capture_default_str()
        ->check(mirovandel::cli::existingFolderOr(mirovandel::isExampleCopy));
    app.add_option("--library", options.library, "the control library to load")
        ->capture_default_str()
        ->check(mirovandel::cli::kReadableFile);
    app.add_option("--script", script, "run the commands of this file instead of standard input")
        ->check(mirovandel::cli::kReadableFile);
    app.add_flag("--json", options.json, "dump prints one JSON object on one line");
    auto* lang = app.add_option("--lang", options.lang, "language of the texts (de, en)")
                     ->capture_default_str();
    auto* allowed = app.add_option("--operating-allowed", operatingAllowed,
                                   "the value OperatingAllowed answers (overrides the setting)");
    app.footer(mirovandel::sim::Sim::helpText());
    MIROVANDEL_CLI_PARSE(app, argc, argv);
    if (allowed->count() > 0) options.operatingAllowed = operatingAllowed;
    options.langChosen = lang->count() > 0;

    try {
        mirovandel::useExampleLines(options.base, std::cerr);
        mirovandel::sim::Sim sim(options, std::cout, std::cerr);
        if (!script.empty()) {
            std::ifstream in(script);
            if (!in) {
                std::cerr << "mirovandel-sim: cannot read the script '" << script << "'\n";
                return 2;
            }
            return sim.runStream(in, script, false);
        }
        const bool terminal = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
        return sim.runStream(std::cin, "<stdin>", terminal);
    } catch (const std::exception& e) {
        std::cerr << "mirovandel-sim: " << e.what() << "\n";
        return 2;
    }
}
