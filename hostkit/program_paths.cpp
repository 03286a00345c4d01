#include "hostkit/program_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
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
#ifndef MIROVANDEL_INSTALLED_PLUGIN
#define MIROVANDEL_INSTALLED_PLUGIN "/usr/lib/mirovandel"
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

namespace {

fs::path installedExample(const std::string& name) {
    return (programDirectory() / MIROVANDEL_DATA_FROM_BIN / name).lexically_normal();
}

// "a/b/" and "a/./b" name the folder "a/b" names.
bool sameFolder(const std::string& a, const std::string& b) {
    const auto normal = [](const std::string& p) {
        fs::path n = fs::path(p).lexically_normal();
        return n.has_filename() || !n.has_parent_path() ? n : n.parent_path();
    };
    return normal(a) == normal(b);
}

constexpr const char* kExampleLines[] = {"line", "line-plc"};

}  // namespace

std::string exampleDirectory(const std::string& name) {
    std::error_code ec;
    const fs::path installed = installedExample(name);
    if (fs::exists(installed, ec)) {
        try {
            return userStateDirectory(name);
        } catch (const std::runtime_error&) {
            // No home: useExampleDirectory refuses the installed line.
            return installed.string();
        }
    }
    return firstExisting(MIROVANDEL_DATA_FROM_BIN, name);
}

std::string userStateDirectory(const std::string& name) {
    const char* state = std::getenv("XDG_STATE_HOME");
    // XDG's rule for these variables: a relative value is to be ignored.
    if (state != nullptr && *state == '/') return (fs::path(state) / "mirovandel" / name).string();
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || *home != '/')
        throw std::runtime_error("no home folder for the copy of the example line '" + name +
                                 "' (set XDG_STATE_HOME or HOME, or name a line with --base)");
    return (fs::path(home) / ".local/state/mirovandel" / name).string();
}

void useExampleDirectory(const std::string& name, const std::string& base, std::ostream& log) {
    const fs::path installed = installedExample(name);
    std::error_code ec;
    if (!fs::exists(installed, ec)) return;
    if (fs::equivalent(base, installed, ec))
        throw std::runtime_error("the installed example line '" + installed.string() +
                                 "' is never written to: copy it and name the copy with --base");
    std::string copy;
    try {
        copy = userStateDirectory(name);
    } catch (const std::runtime_error&) {
        return;  // base is a line of the user's own
    }
    if (!sameFolder(base, copy) || fs::exists(base, ec)) return;
    // Copied beside its place and then renamed, so that an interrupted copy
    // or a second program starting at the same time never leaves half a line.
    const fs::path target(base);
    const fs::path partial =
        target.parent_path() / (target.filename().string() + ".new-" + std::to_string(getpid()));
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::remove_all(partial, ec);
    if (!ec) fs::copy(installed, partial, fs::copy_options::recursive, ec);
    if (!ec) fs::rename(partial, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        // Another program made it first: that copy is as good.
        if (fs::exists(target, ignored)) return;
        throw std::runtime_error("cannot copy the example line '" + installed.string() + "' to '" +
                                 base + "': " + ec.message() +
                                 " (name a line of your own with --base)");
    }
    log << "copied the example line " << installed.string() << " to " << base
        << " (your own copy, used from now on)\n";
}

void refuseInstalledData(const std::string& path) {
    std::error_code ec;
    const fs::path data = fs::weakly_canonical(
        (programDirectory() / MIROVANDEL_DATA_FROM_BIN).lexically_normal(), ec);
    if (ec || !fs::is_directory(data, ec)) return;
    // Links resolved: a link into the tree is the tree.
    const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return;
    const auto [d, t] = std::mismatch(data.begin(), data.end(), target.begin(), target.end());
    if (d == data.end())
        throw std::runtime_error("'" + path + "' lies in the installed package's data '" +
                                 data.string() +
                                 "', which is never written to: copy the line and name the copy");
}

void useExampleLines(const std::string& base, std::ostream& log) {
    for (const char* name : kExampleLines) useExampleDirectory(name, base, log);
}

bool isExampleCopy(const std::string& base) {
    std::error_code ec;
    for (const char* name : kExampleLines) {
        if (!fs::exists(installedExample(name), ec)) continue;
        try {
            if (sameFolder(base, userStateDirectory(name))) return true;
        } catch (const std::runtime_error&) {
            return false;  // no home: there is no copy to make
        }
    }
    return false;
}

namespace {

// Beside the program or where the package puts it.
std::string ofThePackage(const char* fromBin, const char* installedFolder,
                         const std::string& name) {
    std::string found = firstExisting(fromBin, name);
    std::error_code ec;
    if (fs::exists(found, ec)) return found;
    const fs::path installed = fs::path(installedFolder) / name;
    return fs::exists(installed, ec) ? installed.string() : found;
}

}  // namespace

std::string engineModule(const std::string& name) {
    return ofThePackage(MIROVANDEL_PLUGIN_FROM_BIN, MIROVANDEL_INSTALLED_PLUGIN, name);
}

std::string helperProgram(const std::string& name) {
    return ofThePackage(MIROVANDEL_LIBEXEC_FROM_BIN, MIROVANDEL_INSTALLED_LIBEXEC, name);
}

}  // namespace mirovandel
