#pragma once
// Helpers of the adapter tests: the shared temporary directory, Variant
// printer and child process.
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/variant_printer.hpp"
