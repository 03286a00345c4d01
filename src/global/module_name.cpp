#include "global/module_name.hpp"

#include <dlfcn.h>

#include "global/error_reporting.hpp"

namespace mirovandel::MGlobal {
namespace {

// Its address lies in whichever file this code was linked into, so a renamed
// copy of the library finds its own name.
const char kAnchor = 0;

}  // namespace

std::string HoleOCXNamen(Runtime& rt) {
    Procedure proc(rt, "HoleOCXNamen");
    std::string result;
    proc([&] {
        Dl_info info{};
        if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr)
            throw VbError(kFileNotFound, "The library file of the control cannot be found");
        std::string path = info.dli_fname;
        const auto slash = path.find_last_of('/');
        std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        const auto dot = file.find_last_of('.');
        result = (dot == std::string::npos || dot == 0) ? file : file.substr(0, dot);
    });
    return result;
}

}  // namespace mirovandel::MGlobal
