#include "global/files_pictures.hpp"

#include "global/error_reporting.hpp"

namespace mirovandel::MGlobal {

std::string HoleDateiNamen(Runtime& rt, const std::string& Name) {
    Procedure proc(rt, "HoleDateiNamen");
    std::string Full;
    proc([&] { Full = rt.fileNameService().ResolvePath(Name); });
    // Only an ordinary file counts: a directory or a device of that name
    // cannot be opened as the file the caller wants.
    if (!Full.empty() && rt.fileAccess().exists(Full)) return Full;
    proc([&] { rt.messageBox().Show("File '" + Full + "' can not be loaded !"); });
    return {};
}

std::shared_ptr<Picture> LadeBild(Runtime& rt, const std::string& Name) {
    try {
        auto picture = rt.pictureLoader().Load(rt.fileNameService().ResolvePath(Name));
        if (picture) return picture;
    } catch (...) {
    }
    try {
        const std::string full = rt.fileNameService().ResolvePath(Name);
        rt.messageBox().Show("Picture '" + full + "' can not be loaded !");
    } catch (...) {
    }
    return {};
}

}  // namespace mirovandel::MGlobal
