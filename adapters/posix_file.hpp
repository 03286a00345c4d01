#pragma once
// The POSIX file calls the host parts share: opening a file to read without
// ever waiting on a FIFO or device, reading it whole, writing a whole buffer,
// and the stamp that tells one version of a file from the next.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>

#include "adapters/system_calls.hpp"
#include "host/unique_fd.hpp"

namespace mirovandel::posix {

// One version of a file. A writer that renames a new file into place changes
// the inode; one that rewrites in place changes the size or the mtime.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec mtime{};

    static FileStamp of(const struct stat& st);
    bool operator==(const FileStamp& other) const;
};

// The stamp of path, links followed; exists is false when nothing is there
// (ENOENT). Returns 0, or the errno of any other failure.
int stampOf(const std::string& path, FileStamp& stamp);

struct OpenedFile {
    UniqueFd fd;        // open on a regular file, or closed
    struct stat st {};  // of what was opened, also when it was refused for its type
    int error = 0;      // errno of the failed call; 0 when open or refused for its type

    bool ok() const { return static_cast<bool>(fd); }
    bool missing() const { return error == ENOENT; }
    // For a message: the errno text, "is a directory" or "is not a regular file".
    std::string why() const;
};

// Opens path for reading. The open itself is non-blocking, so a FIFO without
// a writer or a device cannot make it wait, and anything that is not a
// regular file is refused before a byte is read.
OpenedFile openRegularFile(const std::string& path);

// What is wrong with reading path as a file, for a message that names it
// first ("'x' " + why): "does not exist", "is a directory", "is not a regular
// file", "cannot be read: <the errno text>"; empty when it can be read.
std::string whyNotReadable(const std::string& path);

// The same for making or replacing a file at path: "is a directory", "is in
// a folder that does not exist", "is not a regular file", "cannot be written:
// <the errno text>"; empty when nothing stands in the way that is known
// before trying.
std::string whyNotWritable(const std::string& path);

// Appends everything from fd up to its end to out, reserving sizeHint bytes
// first. Returns 0 or the errno of the failed read (EINTR is retried).
int readToEnd(int fd, std::string& out, std::size_t sizeHint = 0);

// openRegularFile and readToEnd: bytes holds the whole file when the result
// is ok(); otherwise error (or the type) says why.
OpenedFile readRegularFile(const std::string& path, std::string& bytes);

// Writes all of data, a short write continued. Returns 0 or the errno of the
// failed write.
int writeAll(int fd, std::string_view data, SystemCalls& calls = realSystemCalls());

}  // namespace mirovandel::posix
