#pragma once
// Helpers of the adapter tests: a temporary directory, Variant printing.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/variant.hpp"
#include "settings_variable_server.hpp"
#include "support/temp_dir.hpp"
#include "support/variant_printer.hpp"

namespace mirovandel {
// Readable Variants in failure messages.
inline void PrintTo(const Variant& v, std::ostream* os) {
    *os << formatVariableValue(v);
}
}  // namespace mirovandel

namespace mirovandel::testing {}  // namespace mirovandel::testing
