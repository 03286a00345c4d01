#include "adapters/variables_file_server.hpp"
#include "adapters/quoted_text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace mirovandel {
namespace {

// A 32-bit word as the control writes page words: Integer or Long.
std::optional<std::int64_t> integerOf(const Variant& v) {
    if (v.type() == Variant::Type::Long) return static_cast<std::uint32_t>(v.toLong());
    if (v.type() == Variant::Type::Integer) return static_cast<std::uint16_t>(v.toInteger());
    return std::nullopt;
}

constexpr const char* kSource = "VariableServer";
// How often a writer starts again when the lock file or the variables file
// was replaced under it: only a lock file removed while writers run does that.
constexpr int kAttempts = 64;

std::string systemError(const std::string& what, const std::string& file, int err) {
    return "Cannot " + what + " " + inQuotes(file) + ": " + std::strerror(err);
}

std::string parentOf(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

// A name of this writer's own beside file: two writers never share one, even
// when a removed lock file lets them run at the same time.
std::string temporaryName(const std::string& file) {
    std::uint32_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        std::timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        random = static_cast<std::uint32_t>(now.tv_nsec);
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, ".tmp.%ld.%08x", static_cast<long>(::getpid()), random);
    return file + tail;
}

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock held while the descriptor stays open; an empty descriptor when the
// locked inode is no longer the one at path (removed or replaced meanwhile).
UniqueFd lockOnce(const std::string& path) {
    // O_NOFOLLOW: a link planted as the lock file must not create or lock a
    // file elsewhere; O_NONBLOCK: a FIFO there must not hang the writer.
    UniqueFd lock(::open(path.c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
    if (!lock) {
        if (errno == ELOOP)
            throw variableServerError("Cannot open the lock file " + inQuotes(path) +
                                      ": it is a symbolic link");
        throw variableServerError(systemError("create the lock file", path, errno));
    }
    struct stat held {};
    if (::fstat(lock.get(), &held) != 0)
        throw variableServerError(systemError("lock", path, errno));
    if (!S_ISREG(held.st_mode))
        throw variableServerError("Lock file " + inQuotes(path) + " is not an ordinary file");
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw variableServerError(systemError("lock", path, errno));
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !sameInode(held, named)) return {};
    return lock;
}

// Whether the lock taken on lock is still the one at path.
bool stillLocked(const UniqueFd& lock, const std::string& path) {
    struct stat held {
    }, named{};
    return ::fstat(lock.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           sameInode(held, named);
}

// The value and its text as a line would hold them: -0.0 and 0.0 differ.
bool sameStored(const std::optional<Variant>& current, const Variant& value) {
    return current && current->type() == value.type() &&
           formatVariableValue(*current) == formatVariableValue(value);
}

}  // namespace

struct VariablesFileServer::Target {
    std::string file;  // the regular file the name stands for
    std::string dir;   // its folder, where the temporary file goes
};

struct VariablesFileServer::Loaded {
    VariablesFile file;
    posix::OpenedFile opened;  // kept open so that its inode number stays taken
    bool exists() const { return opened.ok(); }
};

VariablesFileServer::VariablesFileServer(std::string path, posix::SystemCalls& calls)
    : path_(std::move(path)), dir_(parentOf(path_)), calls_(&calls) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir_, ec))
        throw VbError(kPathNotFound,
                      "Directory " + inQuotes(dir_) + " of the variables file does not exist",
                      kSource);
}

VariablesFileServer::Target VariablesFileServer::target() const {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {path_, dir_};
    // Written through: replacing the link by a file would part this host from
    // whoever else uses the link's target.
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path_.c_str(), nullptr), std::free);
    if (!real) {
        const int err = errno;
        std::error_code ec;
        const std::string to = std::filesystem::read_symlink(path_, ec).string();
        if (err == ENOENT)
            throw variableServerError("Variables file " + inQuotes(path_) +
                                      " is a symbolic link to " + inQuotes(to) +
                                      ", which does not exist");
        throw variableServerError(systemError("follow the link of the variables file", path_, err));
    }
    const std::string file = real.get();
    return {file, parentOf(file)};
}

VariablesFileServer::Loaded VariablesFileServer::load(const std::string& file,
                                                      VariablesFile* reuse) const {
    Loaded loaded;
    // A re-read fills the storage of the reading before (which is stale).
    VariablesFile earlier;
    if (reuse) {
        earlier = std::move(*reuse);
        *reuse = VariablesFile{};
    }
    std::string text = earlier.releaseBuffer();
    loaded.opened = posix::readRegularFile(file, text);
    if (!loaded.opened.ok()) {
        if (loaded.opened.missing()) return loaded;
        if (loaded.opened.error == 0)
            throw variableServerError("Variables file " + inQuotes(path_) +
                                      " is not an ordinary file");
        throw variableServerError(
            systemError("read the variables file", path_, loaded.opened.error));
    }
    loaded.file = VariablesFile::parse(std::move(text), path_, std::move(earlier));
    return loaded;
}

void VariablesFileServer::refresh() {
    posix::FileStamp now;
    if (const int err = posix::stampOf(path_, now))
        throw variableServerError(systemError("open the variables file", path_, err));
    if (cacheValid_ && now == cacheStamp_) return;
    cacheValid_ = false;
    Loaded loaded = load(path_, &cache_);
    cache_ = std::move(loaded.file);
    cacheStamp_ = loaded.exists() ? posix::FileStamp::of(loaded.opened.st) : posix::FileStamp{};
    cacheValid_ = true;
}

Variant VariablesFileServer::GetValue(const std::string& name) {
    refresh();
    if (std::optional<Variant> v = cache_.find(name)) return std::move(*v);
    throw missing(name);
}

VbError VariablesFileServer::missing(const std::string& name) const {
    return variableServerError("Variable " + inQuotes(name) + " does not exist in " +
                               (cacheStamp_.exists ? "" : "the missing file ") + inQuotes(path_));
}

void VariablesFileServer::GetValues(std::span<const std::string> names, std::span<ReadResult> out) {
    std::optional<VbError> fileError;
    try {
        refresh();
    } catch (const VbError& e) {
        fileError = e;
    }
    for (std::size_t i = 0; i < names.size() && i < out.size(); ++i) {
        std::optional<Variant> v;
        if (!fileError) v = cache_.find(names[i]);
        if (v) {
            out[i].value = std::move(*v);
            out[i].error.reset();
            continue;
        }
        out[i].value = Variant{};
        out[i].error = fileError ? *fileError : missing(names[i]);
    }
}

std::int16_t VariablesFileServer::SetOkWord(const OkWord& word, std::int32_t value) {
    if (!word.read) return SetValue(word.variable, Variant(value));
    // Only the bits the operator toggled are set, on the word as it stands
    // under the lock, so another panel's change in between stays.
    const auto toggled = static_cast<std::uint32_t>(value ^ *word.read);
    if (toggled == 0) return 0;  // none of the bits is ours to write
    Update(word.variable, [&](const Variant* current) {
        const std::optional<std::int64_t> now =
            current ? integerOf(*current) : std::optional<std::int64_t>{};
        if (!now) return Variant(value);
        const auto merged = (static_cast<std::uint32_t>(*now) & ~toggled) |
                            (static_cast<std::uint32_t>(value) & toggled);
        return Variant(static_cast<std::int32_t>(merged));
    });
    return 0;
}

std::int16_t VariablesFileServer::SetValue(const std::string& name, const Variant& value) {
    // The file already says so: no lock, no write (the control stores its own
    // name at every start). Any doubt goes the locked way, which reports it.
    try {
        refresh();
        if (sameStored(cache_.find(name), value) && !storableNameProblem(name)) return 0;
    } catch (const VbError&) {
    }
    Update(name, [&](const Variant*) { return value; });
    return 0;
}

Variant VariablesFileServer::Update(const std::string& name,
                                    const std::function<Variant(const Variant* current)>& change) {
    if (const char* problem = storableNameProblem(name))
        throw variableServerError("Variable " + inQuotes(name) + " cannot be stored in " +
                                  inQuotes(path_) + ": " + problem);
    Variant value;
    modifyLocked([&](VariablesFile& file) {
        const std::optional<Variant> current = file.find(name);
        value = change(current ? &*current : nullptr);
        if (value.type() == Variant::Type::Single || value.type() == Variant::Type::Double) {
            if (!std::isfinite(value.toDouble()))
                throw variableServerError("Variable " + inQuotes(name) + " cannot be stored in " +
                                          inQuotes(path_) + ": the value is not a finite number");
        }
        if (sameStored(current, value)) return false;
        file.set(name, value);
        return true;
    });
    return value;
}

void VariablesFileServer::Remove(const std::string& name) {
    modifyLocked([&](VariablesFile& file) {
        if (!file.remove(name)) throw missing(name);
        return true;
    });
}

void VariablesFileServer::modifyLocked(const std::function<bool(VariablesFile&)>& change) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const Target where = target();
        const std::string lockPath = where.file + ".lock";
        UniqueFd lock = lockOnce(lockPath);
        if (!lock) continue;  // the lock file was removed or replaced while we waited
        // The link may have been pointed elsewhere while we waited.
        if (target().file != where.file) continue;

        // In the cache's storage, which also spares checking again what did
        // not change since it was read; the cache is gone until this ends.
        cacheValid_ = false;
        Loaded old = load(where.file, &cache_);
        if (!change(old.file)) {
            cache_ = std::move(old.file);
            cacheStamp_ = old.exists() ? posix::FileStamp::of(old.opened.st) : posix::FileStamp{};
            cacheValid_ = true;
            return;
        }
        posix::FileStamp written;
        if (!writeLocked(where, old.file, old, lock, lockPath, written)) continue;
        cache_ = std::move(old.file);
        cacheStamp_ = written;
        cacheValid_ = true;
        return;
        // The lock is released when its descriptor closes.
    }
    throw variableServerError(
        "Cannot write " + inQuotes(path_) +
        ": its lock file or the file itself kept being replaced during the write "
        "(is someone removing the lock file?)");
}

bool VariablesFileServer::writeLocked(const Target& where, const VariablesFile& file,
                                      const Loaded& old, UniqueFd& lock,
                                      const std::string& lockPath, posix::FileStamp& written) {
    const std::string text = file.text();
    const std::string tmpPath = temporaryName(where.file);
    // O_EXCL | O_NOFOLLOW: never a file that is already there, nor a link.
    UniqueFd tmp(::open(tmpPath.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (!tmp) throw variableServerError(systemError("create", tmpPath, errno));
    bool keep = false;
    struct Cleanup {
        const std::string& path;
        bool& keep;
        ~Cleanup() {
            if (!keep) ::unlink(path.c_str());
        }
    } cleanup{tmpPath, keep};
    auto failed = [&](const std::string& what) {
        return variableServerError(systemError(what, tmpPath, errno));
    };

    // The mode of the file replaced, before a byte is in the new one.
    if (old.exists() && ::fchmod(tmp.get(), old.opened.st.st_mode & 07777) != 0)
        throw failed("set the mode of");
    if (const int err = posix::writeAll(tmp.get(), text, *calls_))
        throw variableServerError(systemError("write", tmpPath, err));

    // Move the mtime past the old file's so that readers notice the change
    // even when size and inode number happen to repeat.
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::timespec mtime = now;
    if (old.exists()) {
        std::timespec next = old.opened.st.st_mtim;
        if (++next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec = 0;
            ++next.tv_sec;
        }
        if (next.tv_sec > now.tv_sec || (next.tv_sec == now.tv_sec && next.tv_nsec > now.tv_nsec))
            mtime = next;
    }
    const std::timespec times[2] = {{0, UTIME_OMIT}, mtime};
    if (::futimens(tmp.get(), times) != 0) throw failed("set the time of");
    if (calls_->fsync(tmp.get()) != 0) throw failed("flush");
    struct stat st {};
    if (::fstat(tmp.get(), &st) != 0) throw failed("read the state of");

    if (beforeRename_) beforeRename_();

    // Someone removed the lock file while this writer worked, so another one
    // may be at work too: lock the lock file now there, and go on only if the
    // file is still the one read (else start again). Only the file written
    // is redone, so a writer gets through even while the lock file keeps
    // being removed.
    for (int relock = 0; !stillLocked(lock, lockPath); ++relock) {
        if (relock == kAttempts) return false;
        lock = lockOnce(lockPath);
        if (!lock) continue;
        struct stat current {};
        const bool there = ::stat(where.file.c_str(), &current) == 0;
        if (there != old.exists() || (there && !sameInode(current, old.opened.st))) return false;
    }
    const char* const from = tmpPath.c_str();
    const char* const to = where.file.c_str();
    auto cannotReplace = [&](int err) {
        return variableServerError("Cannot replace " + inQuotes(path_) + ": " + std::strerror(err));
    };
    if (!old.exists()) {
        if (calls_->renameat2(from, to, RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) return false;  // created meanwhile: read it first
            if (errno != EINVAL && errno != ENOSYS) throw cannotReplace(errno);
            if (calls_->rename(from, to) != 0) throw cannotReplace(errno);
        }
        keep = true;
    } else if (calls_->renameat2(from, to, RENAME_EXCHANGE) == 0) {
        // tmpPath now names the file displaced. Only the one read may go: any
        // other holds a change this writer has not seen.
        struct stat displaced {};
        if (::lstat(from, &displaced) != 0 || !sameInode(displaced, old.opened.st)) {
            if (calls_->renameat2(from, to, RENAME_EXCHANGE) != 0) keep = true;
            return false;
        }
    } else {
        if (errno == ENOENT) return false;  // removed meanwhile
        if (errno != EINVAL && errno != ENOSYS) throw cannotReplace(errno);
        if (calls_->rename(from, to) != 0) throw cannotReplace(errno);
        keep = true;
    }
    written = posix::FileStamp::of(st);

    // Without this the rename itself may be lost on power failure.
    UniqueFd dir(::open(where.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) throw variableServerError(systemError("open the directory", where.dir, errno));
    // The new text is in place by now: say so, for the caller reads a failure
    // as "not stored".
    if (calls_->fsync(dir.get()) != 0 && errno != EINVAL)
        throw variableServerError(inQuotes(path_) + " holds the new text, but " +
                                  systemError("flush the directory", where.dir, errno) +
                                  " (a power failure may undo the change)");
    return true;
}

}  // namespace mirovandel
