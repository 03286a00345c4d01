#include "global/files_pictures.hpp"

namespace mirovandel::MGlobal {

std::string HoleDateiNamen(Runtime&, const std::string&) {
    return {};
}
std::shared_ptr<Picture> LadeBild(Runtime&, const std::string&) {
    return {};
}

}  // namespace mirovandel::MGlobal
