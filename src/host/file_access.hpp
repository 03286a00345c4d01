#pragma once
// How the control reaches files: the host answers whether an ordinary file is
// there and hands over a file's whole bytes. The core makes no file system
// call of its own, so a host may give it files from anywhere, and a test or
// a fuzzer may fail or feed each read. Called on the user-interface thread.
#include <string>

namespace mirovandel {

enum class FileRead {
    Ok,           // the whole file is in bytes
    NotOpenable,  // missing, bad name, no access, or not a regular file
    Failed,       // opened, but a read failed part way
};

class FileAccess {
  public:
    virtual ~FileAccess() = default;
    // Whether path names an ordinary file (a directory, a pipe or a device
    // does not count, and nothing is opened to find out). Never throws.
    virtual bool exists(const std::string& path) = 0;
    // Reads the whole file at path into bytes (replacing them); why names the
    // cause when the result is not Ok. Only an ordinary file opens, so a read
    // never waits on a pipe nor runs without end. Never throws for a bad file.
    virtual FileRead readAll(const std::string& path, std::string& bytes, std::string& why) = 0;
};

}  // namespace mirovandel
