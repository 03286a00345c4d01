#pragma once
#include <memory>
#include <string>

#include "global/runtime.hpp"

namespace mirovandel::MGlobal {

// The full path of Name if it is an ordinary file, else "" after the message
// "File '<path>' can not be loaded !".
std::string HoleDateiNamen(Runtime& rt, const std::string& Name);

// The picture, or none after the message "Picture '<path>' can not be loaded !";
// never reports to the error reporter.
std::shared_ptr<Picture> LadeBild(Runtime& rt, const std::string& Name);

}  // namespace mirovandel::MGlobal
