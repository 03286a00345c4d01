#include "adapters/posix_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace mirovandel::posix {

FileStamp FileStamp::of(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool FileStamp::operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
}

int stampOf(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        stamp = FileStamp::of(st);
        return 0;
    }
    stamp = FileStamp{};
    return errno == ENOENT ? 0 : errno;
}

std::string OpenedFile::why() const {
    if (error != 0) return std::strerror(error);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!ok()) return "is not a regular file";
    return {};
}

OpenedFile openRegularFile(const std::string& path) {
    OpenedFile f;
    f.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!f.fd) {
        f.error = errno;
        return f;
    }
    if (::fstat(f.fd.get(), &f.st) != 0) {
        f.error = errno;
        f.fd.reset();
        return f;
    }
    if (!S_ISREG(f.st.st_mode)) {
        f.fd.reset();
        return f;
    }
    // Blocking again: reads of a regular file never wait anyway, and callers
    // may hand the descriptor to stdio.
    const int flags = ::fcntl(f.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(f.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        f.error = errno;
        f.fd.reset();
    }
    return f;
}

std::string whyNotReadable(const std::string& path) {
    const OpenedFile f = openRegularFile(path);
    if (f.ok()) return {};
    // ENOTDIR: a part of the path is a file, so the file is not there either.
    if (f.error == ENOENT || f.error == ENOTDIR) return "does not exist";
    if (f.error != 0) return std::string("cannot be read: ") + std::strerror(f.error);
    return f.why();
}

std::string whyNotWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "is a directory";
        if (!S_ISREG(st.st_mode)) return "is not a regular file";
        if (::access(path.c_str(), W_OK) != 0)
            return std::string("cannot be written: ") + std::strerror(errno);
        return {};
    }
    if (errno != ENOENT) return std::string("cannot be written: ") + std::strerror(errno);
    const std::size_t slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "is in a folder that does not exist";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::string("cannot be written: ") + std::strerror(errno);
    return {};
}

int readToEnd(int fd, std::string& out, std::size_t sizeHint) {
    const std::size_t start = out.size();
    // One byte more than expected, so that a file of the expected size ends
    // with a read of 0 bytes and not with a resize.
    std::size_t have = start;
    out.resize(start + sizeHint + 1);
    for (;;) {
        if (have == out.size()) out.resize(out.size() * 2);  // the file grew
        const ssize_t got = ::read(fd, out.data() + have, out.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            out.resize(start);
            return err;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    out.resize(have);
    return 0;
}

OpenedFile readRegularFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    OpenedFile f = openRegularFile(path);
    if (!f.ok()) return f;
    if (const int err = readToEnd(f.fd.get(), bytes, static_cast<std::size_t>(f.st.st_size))) {
        f.error = err;
        f.fd.reset();
    }
    return f;
}

int writeAll(int fd, std::string_view data, SystemCalls& calls) {
    while (!data.empty()) {
        const ssize_t n = calls.write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace mirovandel::posix
