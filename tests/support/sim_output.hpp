// What a run of the headless host left: its exit status, both outputs and
// the JSON dumps it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_text.hpp"

namespace mirovandel::testing {

struct SimOutput {
    int status = -1;
    std::string out, err;
    std::vector<nlohmann::json> dumps;  // every JSON line of the output, in order
};

// Runs a shell command that sends its standard output and error to the two
// files, then reads them back.
inline SimOutput runRedirected(const std::string& cmd, const std::filesystem::path& out,
                               const std::filesystem::path& err) {
    SimOutput r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.front() == '{') r.dumps.push_back(nlohmann::json::parse(line));
    return r;
}

}  // namespace mirovandel::testing
