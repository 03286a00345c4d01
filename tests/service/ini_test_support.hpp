#pragma once
// Real files in a fresh temp directory, and a file source that fails on demand.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/ini_text.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {

// Gives `result` for every file; with Ok, the bytes given.
struct ScriptedFiles final : MService::FileSource {
    MService::FileRead result = MService::FileRead::Ok;
    std::string bytes;
    std::vector<std::string> paths;  // every path asked for
    MService::FileRead readAll(const std::string& path, std::string& out,
                               std::string& why) override {
        paths.push_back(path);
        out = result == MService::FileRead::Ok ? bytes : std::string();
        why = "scripted failure";
        return result;
    }
};

}  // namespace mirovandel::testing
