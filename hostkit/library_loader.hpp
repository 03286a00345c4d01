#pragma once
// Loads the control library a host runs: dlopen, the one entry point, the
// interface version check; and owns what it makes, the runtime and the
// control instances. Every host loads it through here.
#include <cstddef>
#include <memory>
#include <string>

#include "host/control_api.hpp"

namespace mirovandel {

class ControlLibrary {
  public:
    // Throws std::runtime_error naming the file when it is missing, cannot be
    // loaded, has no entry point or speaks another interface version.
    explicit ControlLibrary(std::string path);
    // The library stays loaded while a RuntimeHandle or ControlHandle made
    // from it lives, so the order in which a host lets them go is free.
    ~ControlLibrary() = default;
    ControlLibrary(const ControlLibrary&) = delete;
    ControlLibrary& operator=(const ControlLibrary&) = delete;

    const MirovandelEntry& entry() const { return *entry_; }
    const std::string& path() const { return path_; }
    // The control's name: the file name without folder and extension.
    std::string controlName() const;

  private:
    friend class RuntimeHandle;
    std::string path_;
    std::shared_ptr<void> loaded_;  // dlclose when the last owner goes
    const MirovandelEntry* entry_ = nullptr;
};

// The one runtime of a library in this process, destroyed when the last
// copy of the handle and the last control made with it are gone.
class RuntimeHandle {
  public:
    RuntimeHandle() = default;
    // Throws std::runtime_error when the library makes no runtime.
    RuntimeHandle(const ControlLibrary& library, const HostServices& services);

    Runtime* get() const { return runtime_.get(); }
    explicit operator bool() const { return runtime_ != nullptr; }
    void reset() { runtime_.reset(); }

  private:
    friend class ControlHandle;
    const MirovandelEntry* entry_ = nullptr;
    std::shared_ptr<Runtime> runtime_;  // holds the library loaded
};

// One instance of the control, destroyed with its handle (or by reset).
// The host's child controls in parts must outlive it.
class ControlHandle {
  public:
    ControlHandle() = default;
    // Throws std::runtime_error when the library makes no control.
    ControlHandle(const RuntimeHandle& runtime, const ControlParts& parts);
    ~ControlHandle() { reset(); }
    ControlHandle(ControlHandle&& other) noexcept;
    ControlHandle& operator=(ControlHandle&& other) noexcept;
    ControlHandle(const ControlHandle&) = delete;
    ControlHandle& operator=(const ControlHandle&) = delete;

    ControlInstance* get() const { return control_; }
    ControlInstance* operator->() const { return control_; }
    ControlInstance& operator*() const { return *control_; }
    explicit operator bool() const { return control_ != nullptr; }
    friend bool operator==(const ControlHandle& h, std::nullptr_t) { return h.control_ == nullptr; }
    // Destroys the control now; the handle is empty afterwards.
    void reset();

  private:
    const MirovandelEntry* entry_ = nullptr;
    ControlInstance* control_ = nullptr;
    std::shared_ptr<Runtime> runtime_;  // outlives the control
};

}  // namespace mirovandel
