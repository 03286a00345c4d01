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

namespace mirovandel::testing {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "mirovandel-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

    // Writes bytes exactly (no line-end translation) and returns the full path.
    std::string write(const std::string& name, std::string_view bytes) const {
        const auto p = std::filesystem::path(path_) / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

  private:
    std::string path_;
};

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
