#include "program_paths.hpp"

#include <system_error>
#include <vector>

// Set by the build: each folder relative to the installed programs' folder.
#ifndef MIROVANDEL_PLUGIN_FROM_BIN
#define MIROVANDEL_PLUGIN_FROM_BIN "../lib/mirovandel"
#endif
#ifndef MIROVANDEL_DATA_FROM_BIN
#define MIROVANDEL_DATA_FROM_BIN "../share/mirovandel"
#endif
#ifndef MIROVANDEL_LIBEXEC_FROM_BIN
#define MIROVANDEL_LIBEXEC_FROM_BIN "../libexec/mirovandel"
#endif
// Where the package puts its helpers, for hosts outside the package.
#ifndef MIROVANDEL_INSTALLED_LIBEXEC
#define MIROVANDEL_INSTALLED_LIBEXEC "/usr/libexec/mirovandel"
#endif

namespace mirovandel {

namespace fs = std::filesystem;

namespace {

// The installed place first; the build tree's (beside the program) next.
// When neither exists the installed place is named, so the error says where
// the file belongs.
std::string firstExisting(const char* installedFolder, const std::string& name) {
    const fs::path dir = programDirectory();
    const fs::path installed = (dir / installedFolder / name).lexically_normal();
    std::error_code ec;
    if (fs::exists(installed, ec)) return installed.string();
    const fs::path built = dir / name;
    if (fs::exists(built, ec)) return built.string();
    return installed.string();
}

}  // namespace

fs::path programDirectory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : self.parent_path();
}

std::string defaultControlLibrary() {
    return firstExisting(MIROVANDEL_PLUGIN_FROM_BIN, "Mirovandel.so");
}

std::string exampleDirectory(const std::string& name) {
    return firstExisting(MIROVANDEL_DATA_FROM_BIN, name);
}

std::string helperProgram(const std::string& name) {
    std::string found = firstExisting(MIROVANDEL_LIBEXEC_FROM_BIN, name);
    std::error_code ec;
    if (fs::exists(found, ec)) return found;
    const fs::path installed = fs::path(MIROVANDEL_INSTALLED_LIBEXEC) / name;
    return fs::exists(installed, ec) ? installed.string() : found;
}

}  // namespace mirovandel
