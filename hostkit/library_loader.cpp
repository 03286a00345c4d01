#include "hostkit/library_loader.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace mirovandel {

ControlLibrary::ControlLibrary(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    // dlopen searches the library path for a bare name; a host names a file.
    const std::string file = path_.find('/') == std::string::npos ? "./" + path_ : path_;
    if (!std::filesystem::is_regular_file(file, ec))
        throw std::runtime_error("cannot load the control library '" + path_ +
                                 "': the file does not exist");
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error("cannot load the control library '" + path_ + "': " + dlerror());
    loaded_ = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
    auto fn = reinterpret_cast<MirovandelEntryFn>(dlsym(handle, "mirovandel_entry"));
    if (fn == nullptr || (entry_ = fn()) == nullptr) {
        throw std::runtime_error("'" + path_ +
                                 "' is not the control library: it has no entry point "
                                 "mirovandel_entry");
    }
    if (entry_->abiVersion != MIROVANDEL_ABI_VERSION) {
        const int found = entry_->abiVersion;
        throw std::runtime_error("'" + path_ + "' has interface version " + std::to_string(found) +
                                 ", this host needs " + std::to_string(MIROVANDEL_ABI_VERSION));
    }
}

RuntimeHandle::RuntimeHandle(const ControlLibrary& library, const HostServices& services)
    : entry_(&library.entry()) {
    Runtime* runtime = entry_->createRuntime(&services);
    if (runtime == nullptr)
        throw std::runtime_error("the control library cannot create its runtime");
    // The deleter keeps the library loaded until the runtime is destroyed.
    runtime_ = std::shared_ptr<Runtime>(runtime, [entry = entry_, loaded = library.loaded_](
                                                     Runtime* r) { entry->destroyRuntime(r); });
}

ControlHandle::ControlHandle(const RuntimeHandle& runtime, const ControlParts& parts)
    : entry_(runtime.entry_), runtime_(runtime.runtime_) {
    if (!runtime_) throw std::runtime_error("no runtime to create a control with");
    control_ = entry_->createControl(runtime_.get(), &parts);
    if (control_ == nullptr)
        throw std::runtime_error("the control library cannot create a control");
}

ControlHandle::ControlHandle(ControlHandle&& other) noexcept
    : entry_(other.entry_),
      control_(std::exchange(other.control_, nullptr)),
      runtime_(std::move(other.runtime_)) {}

ControlHandle& ControlHandle::operator=(ControlHandle&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = other.entry_;
        control_ = std::exchange(other.control_, nullptr);
        runtime_ = std::move(other.runtime_);
    }
    return *this;
}

void ControlHandle::reset() {
    if (control_ != nullptr) entry_->destroyControl(std::exchange(control_, nullptr));
    runtime_.reset();
}

std::string ControlLibrary::controlName() const {
    return std::filesystem::path(path_).stem().string();
}

}  // namespace mirovandel
