#pragma once
// The control's files on the local file system: an ordinary file only, the
// open never waiting on a FIFO or a device (posix_file.hpp). Holds no state,
// so one object may serve every runtime of the process.
#include "host/file_access.hpp"

namespace mirovandel {

class PosixFileAccess final : public FileAccess {
  public:
    // Links followed; false also when stat fails for another reason.
    bool exists(const std::string& path) override;
    // NotOpenable when open, fstat or the file's type refuses it, Failed when
    // a read fails part way; why holds the errno text or the type.
    FileRead readAll(const std::string& path, std::string& bytes, std::string& why) override;
};

}  // namespace mirovandel
