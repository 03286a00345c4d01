#pragma once
#include <string>

#include "global/runtime.hpp"

namespace mirovandel::MGlobal {

// The file name of the library that holds the control, without directory and
// extension ("Mirovandel" for Mirovandel.so); "" after a reported failure.
std::string HoleOCXNamen(Runtime& rt);

}  // namespace mirovandel::MGlobal
