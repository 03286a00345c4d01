#pragma once
// The system calls with which a writer changes the disk, behind one seam so
// that a test can fail any one of them (a full disk, a failed flush, a
// refused rename) and check that nothing is lost and the failure is told.
// Each has the contract and the errno of the call it is named after.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstddef>

namespace mirovandel::posix {

class SystemCalls {
  public:
    virtual ~SystemCalls() = default;
    virtual ssize_t write(int fd, const void* data, std::size_t size) {
        return ::write(fd, data, size);
    }
    virtual int fsync(int fd) { return ::fsync(fd); }
    virtual int rename(const char* from, const char* to) { return ::rename(from, to); }
    // renameat2 in the current directory, with RENAME_EXCHANGE or RENAME_NOREPLACE.
    virtual int renameat2(const char* from, const char* to, unsigned flags) {
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
    }
};

// The calls themselves; holds no state.
inline SystemCalls& realSystemCalls() {
    static SystemCalls calls;
    return calls;
}

}  // namespace mirovandel::posix
