#pragma once
// A file source for the INI readers that gives what a test scripts: bytes, or
// a failure to open or to read (with support/temp_dir.hpp for real files).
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
    bool exists(const std::string& path) override {
        paths.push_back(path);
        return result == MService::FileRead::Ok;
    }
    MService::FileRead readAll(const std::string& path, std::string& out,
                               std::string& why) override {
        paths.push_back(path);
        out = result == MService::FileRead::Ok ? bytes : std::string();
        why = "scripted failure";
        return result;
    }
};

}  // namespace mirovandel::testing
