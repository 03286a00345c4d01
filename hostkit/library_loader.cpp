#include "library_loader.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace mirovandel {

ControlLibrary::ControlLibrary(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    // dlopen searches the library path for a bare name; a host names a file.
    const std::string file = path_.find('/') == std::string::npos ? "./" + path_ : path_;
    if (!std::filesystem::is_regular_file(file, ec))
        throw std::runtime_error("cannot load the control library '" + path_ +
                                 "': the file does not exist");
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error("cannot load the control library '" + path_ + "': " + dlerror());
    auto fn = reinterpret_cast<MirovandelEntryFn>(dlsym(handle_, "mirovandel_entry"));
    if (fn == nullptr || (entry_ = fn()) == nullptr) {
        dlclose(handle_);
        throw std::runtime_error("'" + path_ +
                                 "' is not the control library: it has no entry point "
                                 "mirovandel_entry");
    }
    if (entry_->abiVersion != MIROVANDEL_ABI_VERSION) {
        const int found = entry_->abiVersion;
        dlclose(handle_);
        throw std::runtime_error("'" + path_ + "' has interface version " + std::to_string(found) +
                                 ", this host needs " + std::to_string(MIROVANDEL_ABI_VERSION));
    }
}

ControlLibrary::~ControlLibrary() {
    dlclose(handle_);
}

std::string ControlLibrary::controlName() const {
    return std::filesystem::path(path_).stem().string();
}

}  // namespace mirovandel
