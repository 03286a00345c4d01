#pragma once
// How GoogleTest prints a Variant in a failure: its type and value, e.g.
// Integer 5, Double 1.5, String "abc", Null. Every test that compares
// Variants includes this (through support/fakes.hpp or directly), so that
// all of them print the same way.
#include <ostream>

#include "host/variant.hpp"

namespace mirovandel {

void PrintTo(const Variant& v, std::ostream* os);

}  // namespace mirovandel
