#pragma once
// Helpers of the adapter tests: the shared temporary directory and Variant
// printer.
#include "support/temp_dir.hpp"
#include "support/variant_printer.hpp"
