#pragma once
// Loads the control library a host runs: dlopen, the one entry point, the
// interface version check. Every host loads it through here.
#include <string>

#include "host/control_api.hpp"

namespace mirovandel {

class ControlLibrary {
  public:
    // Throws std::runtime_error naming the file when it is missing, cannot be
    // loaded, has no entry point or speaks another interface version.
    explicit ControlLibrary(std::string path);
    // Unloads the library: every runtime and instance it made must be gone.
    ~ControlLibrary();
    ControlLibrary(const ControlLibrary&) = delete;
    ControlLibrary& operator=(const ControlLibrary&) = delete;

    const MirovandelEntry& entry() const { return *entry_; }
    const std::string& path() const { return path_; }
    // The control's name: the file name without folder and extension.
    std::string controlName() const;

  private:
    std::string path_;
    void* handle_ = nullptr;
    const MirovandelEntry* entry_ = nullptr;
};

}  // namespace mirovandel
