/*
 * Turns a relative name in Windows form into a path below one base directory, tolerating different
 * letter case. The constructor fixes two forms of the base: base_ as written, from which returned
 * paths are built, and realBase_ with links followed, which serves for comparison. ResolvePath
 * first rejects names by their text, then walks the components against the disk, and last follows
 * the links of the finished path, so that this check sees the spelling found on disk. folded is
 * the one rule for equal letters, shared by the directory search and sameNameIgnoringCase.
 */
#include "adapters/base_dir_file_names.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace mirovandel {
namespace {

constexpr const char* kSource = "FileNameService";

VbError refused(const std::string& name, const std::string& why) {
    return VbError(kServiceError, "File name '" + name + "' refused: " + why, kSource);
}

// Code points of a UTF-8 text, letters folded to lower case for ASCII and
// Latin-1; a byte that is no valid UTF-8 stands for itself above U+10FFFF.
std::u32string folded(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The offset keeps a stray byte apart from real characters: byte 0xE4 alone becomes
        // 0x1100E4 and so does not equal the character U+00E4.
        char32_t cp = 0x110000 + b;
        std::size_t len = 1;
        if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size() &&
            (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            // Five bits come from the lead byte and six from the next: C3 84 gives (3 << 6) | 4 =
            // 0xC4, which the Latin-1 step below turns into 0xE4, the value of C3 A4.
            cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if (b < 0x80) {
            cp = b;
        }
        // Longer sequences are compared byte by byte: no case folding there.
        if (cp >= U'A' && cp <= U'Z') cp += 0x20;
        // 0xD7 is the multiplication sign, which has no lower case; adding 0x20 would make it
        // equal to the division sign 0xF7.
        if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) cp += 0x20;
        out += cp;
        i += len;
    }
    return out;
}

bool exists(const std::string& path) {
    // lstat looks at the entry itself, so a link whose target is missing still counts as an exact
    // match.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of dir that matches component without regard to case; empty
// when none does or dir cannot be listed.
std::string findIgnoringCase(const std::string& dir, const std::string& component) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return {};
    const std::u32string want = folded(component);
    std::string best;
    while (dirent* e = ::readdir(d.get())) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        // readdir promises no order; keeping the smallest name makes the choice independent of it.
        if (folded(entry) == want && (best.empty() || entry < best)) best = entry;
    }
    return best;
}

// Where path leads once every symbolic link in it is followed; the part that
// does not exist is taken as written. nullopt when the links loop.
std::optional<std::filesystem::path> followLinks(std::filesystem::path path) {
    namespace fs = std::filesystem;
    for (int hops = 0; hops < 40; ++hops) {
        std::vector<fs::path> missing;  // innermost first
        fs::path existing = path;
        std::error_code ec;
        // status follows links, so a link to nothing is peeled off as missing too; the loop ends
        // at the root at the latest.
        while (!fs::exists(fs::status(existing, ec)) && existing.has_relative_path()) {
            missing.push_back(existing.filename());
            existing = existing.parent_path();
        }
        fs::path real = fs::canonical(existing, ec);
        if (ec) return std::nullopt;
        if (missing.empty()) return real;
        // The first part that does not exist may still be a link to nothing.
        const fs::path first = real / missing.back();
        if (fs::is_symlink(fs::symlink_status(first, ec))) {
            const fs::path target = fs::read_symlink(first, ec);
            if (ec) return std::nullopt;
            path = target.is_absolute() ? target : real / target;
            // Puts the parts below the link back, without the link itself: for /v/out/a.txt with
            // out linking to the absent /tmp/x, the next round examines /tmp/x/a.txt.
            for (auto it = missing.rbegin() + 1; it != missing.rend(); ++it) path /= *it;
            continue;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) real /= *it;
        return real.lexically_normal();
    }
    return std::nullopt;
}

bool within(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    // The slash test keeps a sibling out: /data/vis2 starts with /data/vis but is not inside it.
    return path == dir ||
           (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

}  // namespace

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    return folded(a) == folded(b);
}

BaseDirFileNameService::BaseDirFileNameService(std::string base, std::int16_t operatingAllowed,
                                               bool followLinksOutside)
    : operatingAllowed_(operatingAllowed), followLinksOutside_(followLinksOutside) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(base, ec);
    if (ec || !std::filesystem::is_directory(p, ec))
        throw VbError(kPathNotFound, "Visualisation directory '" + base + "' not found", kSource);
    // A trailing slash is removed, except from the root, because ResolvePath adds its own before
    // each component.
    base_ = p.lexically_normal().string();
    while (base_.size() > 1 && base_.back() == '/') base_.pop_back();
    realBase_ = std::filesystem::canonical(base_, ec).string();
    if (ec)
        throw VbError(kPathNotFound,
                      "Visualisation directory '" + base + "' cannot be resolved: " + ec.message(),
                      kSource);
}

std::string BaseDirFileNameService::ResolvePath(const std::string& name) {
    if (name.empty()) throw refused(name, "the name is empty");
    if (name.find('\0') != std::string::npos) throw refused(name, "it contains a NUL character");
    if (name.front() == '\\' || name.front() == '/')
        throw refused(name, "an absolute name leaves the visualisation directory");
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        throw refused(name, "a drive leaves the visualisation directory");

    std::vector<std::string> components;
    std::string current;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        // The extra pass at i == name.size() closes the last component, which has no separator
        // after it.
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            if (current == "..") throw refused(name, "'..' leaves the visualisation directory");
            if (!current.empty() && current != ".") components.push_back(current);
            current.clear();
        } else {
            current += name[i];
        }
    }
    if (components.empty()) throw refused(name, "it names no file");

    std::string path = base_ == "/" ? std::string() : base_;
    bool matching = true;
    for (const auto& component : components) {
        // With Standard/exit.gif on disk, standard\EXIT.GIF becomes Standard first, and exit.gif
        // is then searched for inside that, so each step depends on the spelling found before.
        std::string next = path + "/" + component;
        if (matching && !exists(next)) {
            const std::string match = findIgnoringCase(path.empty() ? "/" : path, component);
            if (match.empty())
                matching = false;  // the rest does not exist either: keep it as given
            else
                next = path + "/" + match;
        }
        path = std::move(next);
    }
    if (!followLinksOutside_) {
        const std::optional<std::filesystem::path> real = followLinks(path);
        if (!real) throw refused(name, "its symbolic links loop or cannot be followed");
        if (!within(real->string(), realBase_))
            throw refused(name, "a symbolic link leads out of the visualisation directory, to '" +
                                    real->string() +
                                    "' (the host setting follow_links_outside allows that)");
    }
    return path;
}

}  // namespace mirovandel
