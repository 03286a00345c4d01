#include "adapters/posix_file_access.hpp"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "adapters/posix_file.hpp"

namespace mirovandel {

bool PosixFileAccess::exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileRead PosixFileAccess::readAll(const std::string& path, std::string& bytes, std::string& why) {
    bytes.clear();
    const posix::OpenedFile f = posix::openRegularFile(path);
    if (!f.ok()) {
        why = f.why();
        return FileRead::NotOpenable;
    }
    try {
        if (const int err =
                posix::readToEnd(f.fd.get(), bytes, static_cast<std::size_t>(f.st.st_size))) {
            why = std::strerror(err);
            bytes.clear();
            return FileRead::Failed;
        }
    } catch (const std::bad_alloc&) {
        bytes.clear();
        bytes.shrink_to_fit();
        why = "out of memory";
        return FileRead::Failed;
    }
    return FileRead::Ok;
}

}  // namespace mirovandel
