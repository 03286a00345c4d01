#include "settings_variable_server.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "host/text.hpp"
#include "quoted_text.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "VariableServer";

VbError serviceError(std::string description) {
    return VbError(kServiceError, std::move(description), kSource);
}

std::string inQuotes(const std::string& s) {
    return "'" + s + "'";
}

std::string systemError(const std::string& what, const std::string& file, int err) {
    return "Cannot " + what + " " + inQuotes(file) + ": " + std::strerror(err);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// Why a name cannot be a line of the file, or nullptr.
const char* nameProblem(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (isBlank(name.front()) || isBlank(name.back()))
        return "the name starts or ends with a blank";
    if (name.front() == '#' || name.front() == ';') return "the name starts with a comment sign";
    for (char c : name) {
        if (c == '=') return "the name contains '='";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "the name contains a control character";
    }
    return nullptr;
}

template <typename T>
bool parseInteger(std::string_view s, T& out) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return false;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

template <typename T>
bool parseFloat(std::string_view s, T& out) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return false;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty() && std::isfinite(out);
}

template <typename T>
std::string shortest(T v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

// A quoted text with escapes; error names what is wrong, empty when fine.
bool parseText(std::string_view s, std::string& out, std::string& error) {
    if (s.size() < 2 || s.front() != '"') {
        error = "a String value must be in double quotes";
        return false;
    }
    out.clear();
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == s.size()) break;
        switch (s[i]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                error = std::string("unknown escape '\\") + s[i] + "' in a String value";
                return false;
        }
    }
    if (i >= s.size()) {
        error = "the String value has no closing quote";
        return false;
    }
    if (!trimBlanks(s.substr(i + 1)).empty()) {
        error = "text after the closing quote of a String value";
        return false;
    }
    return true;
}

bool parseValue(std::string_view typed, Variant& value, std::string& error) {
    std::size_t cut = 0;
    while (cut < typed.size() && !isBlank(typed[cut])) ++cut;
    const std::string_view type = typed.substr(0, cut);
    const std::string_view rest = trimBlanks(typed.substr(cut));
    auto wants = [&](bool hasValue) {
        if (hasValue && rest.empty()) {
            error = "the type " + std::string(type) + " needs a value";
            return false;
        }
        if (!hasValue && !rest.empty()) {
            error = "the type " + std::string(type) + " takes no value";
            return false;
        }
        return true;
    };
    auto bad = [&](const char* what) {
        error = inQuotes(std::string(rest)) + " is not " + what;
        return false;
    };
    if (equalsNoCase(type, "Integer")) {
        std::int16_t v;
        if (!wants(true)) return false;
        if (!parseInteger(rest, v)) return bad("an Integer (-32768 to 32767)");
        value = v;
    } else if (equalsNoCase(type, "Long")) {
        std::int32_t v;
        if (!wants(true)) return false;
        if (!parseInteger(rest, v)) return bad("a Long (-2147483648 to 2147483647)");
        value = v;
    } else if (equalsNoCase(type, "Single")) {
        float v;
        if (!wants(true)) return false;
        if (!parseFloat(rest, v)) return bad("a Single");
        value = v;
    } else if (equalsNoCase(type, "Double")) {
        double v;
        if (!wants(true)) return false;
        if (!parseFloat(rest, v)) return bad("a Double");
        value = v;
    } else if (equalsNoCase(type, "Boolean")) {
        if (!wants(true)) return false;
        if (equalsNoCase(rest, "True"))
            value = true;
        else if (equalsNoCase(rest, "False"))
            value = false;
        else
            return bad("a Boolean (True or False)");
    } else if (equalsNoCase(type, "String")) {
        std::string v;
        if (!wants(true) || !parseText(rest, v, error)) return false;
        value = std::move(v);
    } else if (equalsNoCase(type, "Null")) {
        if (!wants(false)) return false;
        value = Variant::null();
    } else if (equalsNoCase(type, "Empty")) {
        if (!wants(false)) return false;
        value = Variant{};
    } else {
        error = type.empty() ? std::string("no type after '='")
                             : "unknown type " + inQuotes(std::string(type)) +
                                   " (Integer, Long, Single, Double, Boolean, String, Null or "
                                   "Empty)";
        return false;
    }
    return true;
}

std::string entryLine(const std::string& name, const Variant& value) {
    return name + " = " + formatVariableValue(value);
}

// A descriptor closed on every path.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        // Not retried on EINTR: on Linux the descriptor is gone either way.
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, const std::string& data, const std::string& file) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw serviceError(systemError("write", file, errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

const Variant* VariablesFile::find(const std::string& name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &lines[it->second].value;
}

void VariablesFile::set(const std::string& name, const Variant& value) {
    auto it = index.find(name);
    if (it == index.end()) {
        index.emplace(name, lines.size());
        lines.push_back({entryLine(name, value), name, value});
        return;
    }
    VariablesLine& line = lines[it->second];
    line.value = value;
    line.text = entryLine(name, value);
}

bool VariablesFile::remove(const std::string& name) {
    auto it = index.find(name);
    if (it == index.end()) return false;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(it->second));
    index.clear();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].name.empty()) index.emplace(lines[i].name, i);
    return true;
}

std::string VariablesFile::text() const {
    std::string out;
    for (const auto& line : lines) {
        out += line.text;
        out += '\n';
    }
    return out;
}

std::string formatVariableValue(const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Empty:
            return "Empty";
        case Variant::Type::Null:
            return "Null";
        case Variant::Type::Integer:
            return "Integer " + std::to_string(value.toInteger());
        case Variant::Type::Long:
            return "Long " + std::to_string(value.toLong());
        case Variant::Type::Single:
            return "Single " + shortest(value.toSingle());
        case Variant::Type::Double:
            return "Double " + shortest(value.toDouble());
        case Variant::Type::Boolean:
            return value.toBoolean() ? "Boolean True" : "Boolean False";
        case Variant::Type::String:
            return "String " + quoteText(value.toString());
    }
    return "Empty";
}

VariablesFile parseVariables(std::string_view text, const std::string& fileName) {
    VariablesFile file;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t lineNo = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        auto fail = [&](const std::string& why) {
            return serviceError("Variables file " + inQuotes(fileName) + " line " +
                                std::to_string(lineNo) + ": " + why);
        };
        const std::string_view body = trimBlanks(raw);
        if (body.empty() || body.front() == '#' || body.front() == ';') {
            file.lines.push_back({std::string(raw), {}, {}});
            continue;
        }
        const std::size_t eq = body.find('=');
        if (eq == std::string_view::npos) throw fail("no '=' between name and value");
        const std::string name(trimBlanks(body.substr(0, eq)));
        if (name.empty()) throw fail("no variable name before '='");
        if (const char* problem = nameProblem(name)) throw fail(problem);
        Variant value;
        std::string error;
        if (!parseValue(trimBlanks(body.substr(eq + 1)), value, error)) throw fail(error);
        auto [it, fresh] = file.index.emplace(name, file.lines.size());
        if (!fresh)
            throw fail("variable " + inQuotes(name) + " is already defined in line " +
                       std::to_string(it->second + 1));
        file.lines.push_back({std::string(raw), name, std::move(value)});
    }
    return file;
}

bool SettingsVariableServer::Stamp::operator==(const Stamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
}

SettingsVariableServer::SettingsVariableServer(std::string path)
    : path_(std::move(path)), lockPath_(path_ + ".lock"), tmpPath_(path_ + ".tmp") {
    dir_ = std::filesystem::path(path_).parent_path().string();
    if (dir_.empty()) dir_ = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir_, ec))
        throw VbError(kPathNotFound,
                      "Directory " + inQuotes(dir_) + " of the variables file does not exist",
                      kSource);
}

VariablesFile SettingsVariableServer::load(Stamp& stamp) const {
    Fd f(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT) {
            stamp = Stamp{};
            return {};
        }
        throw serviceError(systemError("open the variables file", path_, errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw serviceError(systemError("read", path_, errno));
    if (!S_ISREG(st.st_mode))
        throw serviceError("Variables file " + inQuotes(path_) + " is not an ordinary file");
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw serviceError(systemError("read the variables file", path_, errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    VariablesFile parsed = parseVariables(text, path_);
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime = st.st_mtim;
    return parsed;
}

void SettingsVariableServer::refresh() {
    Stamp now;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        now.exists = true;
        now.device = st.st_dev;
        now.inode = st.st_ino;
        now.size = st.st_size;
        now.mtime = st.st_mtim;
    } else if (errno != ENOENT) {
        throw serviceError(systemError("open the variables file", path_, errno));
    }
    if (cacheValid_ && now == cacheStamp_) return;
    cacheValid_ = false;
    Stamp read;
    cache_ = load(read);
    cacheStamp_ = read;
    cacheValid_ = true;
}

Variant SettingsVariableServer::GetValue(const std::string& name) {
    refresh();
    if (const Variant* v = cache_.find(name)) return *v;
    throw missing(name);
}

VbError SettingsVariableServer::missing(const std::string& name) const {
    return serviceError("Variable " + inQuotes(name) + " does not exist in " +
                        (cacheStamp_.exists ? "" : "the missing file ") + inQuotes(path_));
}

void SettingsVariableServer::GetValues(std::span<const std::string> names,
                                       std::span<ReadResult> out) {
    std::optional<VbError> fileError;
    try {
        refresh();
    } catch (const VbError& e) {
        fileError = e;
    }
    for (std::size_t i = 0; i < names.size() && i < out.size(); ++i) {
        const Variant* v = fileError ? nullptr : cache_.find(names[i]);
        if (v) {
            out[i].value = *v;
            out[i].error.reset();
            continue;
        }
        out[i].value = Variant{};
        out[i].error = fileError ? *fileError : missing(names[i]);
    }
}

std::int16_t SettingsVariableServer::SetValue(const std::string& name, const Variant& value) {
    Update(name, [&](const Variant*) { return value; });
    return 0;
}

Variant SettingsVariableServer::Update(
    const std::string& name, const std::function<Variant(const Variant* current)>& change) {
    if (const char* problem = nameProblem(name))
        throw serviceError("Variable " + inQuotes(name) + " cannot be stored in " +
                           inQuotes(path_) + ": " + problem);
    Variant value;
    modifyLocked([&](VariablesFile& file) {
        value = change(file.find(name));
        if (value.type() == Variant::Type::Single || value.type() == Variant::Type::Double) {
            if (!std::isfinite(value.toDouble()))
                throw serviceError("Variable " + inQuotes(name) + " cannot be stored in " +
                                   inQuotes(path_) + ": the value is not a finite number");
        }
        file.set(name, value);
    });
    return value;
}

void SettingsVariableServer::Remove(const std::string& name) {
    modifyLocked([&](VariablesFile& file) {
        if (!file.remove(name)) throw missing(name);
    });
}

void SettingsVariableServer::modifyLocked(const std::function<void(VariablesFile&)>& change) {
    Fd lock(::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (lock.fd < 0) throw serviceError(systemError("create the lock file", lockPath_, errno));
    while (::flock(lock.fd, LOCK_EX) != 0) {
        if (errno != EINTR) throw serviceError(systemError("lock", lockPath_, errno));
    }
    // The lock is released when the descriptor closes.

    Stamp old;
    VariablesFile file = load(old);
    change(file);
    Stamp written;
    writeLocked(file, old, written);
    cache_ = std::move(file);
    cacheStamp_ = written;
    cacheValid_ = true;
}

void SettingsVariableServer::writeLocked(const VariablesFile& file, const Stamp& old,
                                         Stamp& written) {
    const std::string text = file.text();
    struct stat oldSt {};
    mode_t mode = 0666;
    if (old.exists && ::stat(path_.c_str(), &oldSt) == 0) mode = oldSt.st_mode & 07777;

    // The temp name is fixed: only the lock holder writes it, and a leftover
    // from a crash is simply overwritten.
    Fd tmp(::open(tmpPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (tmp.fd < 0) throw serviceError(systemError("create", tmpPath_, errno));
    auto discard = [&](const std::string& what) {
        const int err = errno;
        ::unlink(tmpPath_.c_str());
        return serviceError(systemError(what, tmpPath_, err));
    };
    try {
        writeAll(tmp.fd, text, tmpPath_);
    } catch (...) {
        ::unlink(tmpPath_.c_str());
        throw;
    }
    if (old.exists && ::fchmod(tmp.fd, mode) != 0) throw discard("set the mode of");

    // Move the mtime past the old file's so that readers notice the change
    // even when size and inode number happen to repeat.
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::timespec mtime = now;
    if (old.exists) {
        std::timespec next = old.mtime;
        if (++next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec = 0;
            ++next.tv_sec;
        }
        if (next.tv_sec > now.tv_sec || (next.tv_sec == now.tv_sec && next.tv_nsec > now.tv_nsec))
            mtime = next;
    }
    const std::timespec times[2] = {{0, UTIME_OMIT}, mtime};
    if (::futimens(tmp.fd, times) != 0) throw discard("set the time of");
    if (::fsync(tmp.fd) != 0) throw discard("flush");
    struct stat st {};
    if (::fstat(tmp.fd, &st) != 0) throw discard("read the state of");

    if (beforeRename_) beforeRename_();

    if (::rename(tmpPath_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpPath_.c_str());
        throw serviceError("Cannot replace " + inQuotes(path_) + ": " + std::strerror(err));
    }
    written.exists = true;
    written.device = st.st_dev;
    written.inode = st.st_ino;
    written.size = st.st_size;
    written.mtime = st.st_mtim;

    // Without this the rename itself may be lost on power failure.
    Fd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) throw serviceError(systemError("open the directory", dir_, errno));
    if (::fsync(dir.fd) != 0 && errno != EINVAL)
        throw serviceError(systemError("flush the directory", dir_, errno));
}

}  // namespace mirovandel
