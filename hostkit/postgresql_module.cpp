#include "hostkit/postgresql_module.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "host/error.hpp"
#include "host/error_numbers.hpp"
#include "hostkit/program_paths.hpp"

namespace mirovandel {
namespace {

[[noreturn]] void cannotLoad(const std::string& path, const std::string& why) {
    throw VbError(kServiceError,
                  "Cannot load the PostgreSQL engine '" + path +
                      "', which a line on a PostgreSQL server needs: " + why,
                  "PostgresModule");
}

std::string loaderError() {
    const char* why = ::dlerror();
    return why != nullptr ? why : "unknown reason";
}

const PostgresModule* load() {
    const std::string path = postgresModulePath();
    // Never closed: the stores and engines it makes live as long as the host.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) cannotLoad(path, loaderError());
    using Entry = const PostgresModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kPostgresModuleEntry));
    if (entry == nullptr) {
        const std::string why = loaderError();
        ::dlclose(handle);
        cannotLoad(path, why);
    }
    const PostgresModule* module = entry();
    if (module == nullptr || module->version == nullptr ||
        std::strcmp(module->version, MIROVANDEL_VERSION) != 0 ||
        module->interface != kPostgresModuleInterface) {
        const std::string theirs = module != nullptr && module->version != nullptr
                                       ? std::string(module->version)
                                       : std::string("unknown");
        ::dlclose(handle);
        cannotLoad(path, "it comes from another build (version " + theirs + ", this host's is " +
                             MIROVANDEL_VERSION + ")");
    }
    return module;
}

}  // namespace

std::string postgresModulePath() {
    if (const char* set = std::getenv("MIROVANDEL_POSTGRESQL_ENGINE");
        set != nullptr && *set != '\0')
        return set;
    return engineModule(kPostgresModuleFile);
}

const PostgresModule& postgresModule() {
    static const PostgresModule* const module = load();
    return *module;
}

}  // namespace mirovandel
