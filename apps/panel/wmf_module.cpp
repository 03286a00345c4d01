// Loads the metafile renderer module (wmf_renderer.hpp) on the first metafile.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "hostkit/program_paths.hpp"
#include "wmf_renderer.hpp"

namespace mirovandel::panel {
namespace {

const WmfModule* load() {
    const std::string path = wmfModulePath();
    const auto cannot = [&](const std::string& why) {
        return std::runtime_error("cannot load the metafile renderer '" + path + "': " + why);
    };
    // Never closed: the panel plays metafiles until it ends.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw cannot(::dlerror());
    using Entry = const WmfModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "mirovandel_wmf_module"));
    const WmfModule* module = entry != nullptr ? entry() : nullptr;
    if (module == nullptr || module->version == nullptr ||
        std::strcmp(module->version, MIROVANDEL_VERSION) != 0) {
        const char* why = ::dlerror();
        const std::string reason = entry == nullptr && why != nullptr
                                       ? std::string(why)
                                       : std::string("it comes from another build");
        ::dlclose(handle);
        throw cannot(reason);
    }
    return module;
}

}  // namespace

std::string wmfModulePath() {
    if (const char* set = std::getenv("MIROVANDEL_WMF_MODULE"); set != nullptr && *set != '\0')
        return set;
    return engineModule(kWmfModuleFile);
}

std::string wmfToSvg(const std::string& path, const WmfLimits& limits) {
    static const WmfModule* const module = load();
    return module->toSvg(path, limits);
}

}  // namespace mirovandel::panel
