#pragma once
// A runtime for the fuzz targets: message boxes are swallowed, files come from
// the fuzz input, nothing touches the disk.
#include <cstdlib>
#include <string>
#include <string_view>

#include "global/runtime.hpp"
#include "service/ini_text.hpp"

namespace mirovandel::fuzz {

struct SilentBox final : MessageBox {
    void Show(const std::string&) override {}
};

struct BytesSource final : MService::FileSource {
    std::string_view bytes;
    bool exists(const std::string&) override { return true; }
    MService::FileRead readAll(const std::string&, std::string& out, std::string&) override {
        out.assign(bytes);
        return MService::FileRead::Ok;
    }
};

struct FuzzRuntime {
    SilentBox box;
    Runtime rt{[this] {
        HostServices s;
        s.messageBox = &box;
        return s;
    }()};
};

// Names to look up, taken from the input's own lines so that look-ups hit.
template <class F>
void forSomeNames(std::string_view data, F&& lookup) {
    std::string section;
    int budget = 64;
    MService::forEachLine(data, [&](std::string_view line, bool) {
        if (budget-- <= 0) return false;
        if (!line.empty() && line.front() == '[') {
            const auto end = line.find(']');
            section.assign(line.substr(1, end == std::string_view::npos ? line.npos : end - 1));
        } else {
            lookup(section, std::string(line.substr(0, line.find('='))));
        }
        return true;
    });
}

inline void check(bool ok, const char* what) {
    if (!ok) {
        __builtin_printf("invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace mirovandel::fuzz
