// Compiled into every test program: the Jet engine finds its reader program
// beside the running program, and a test program is not beside it.
#include <cstdlib>

namespace {
const int kJetReaderSet = ::setenv("MIROVANDEL_JET_READER", MIROVANDEL_JET_READER, 0);
}  // namespace
