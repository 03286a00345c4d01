// Compiled into every test program when the panel is built: it finds the
// metafile renderer module beside the running program, and a test program
// is not beside it.
#include <cstdlib>

namespace {
const int kWmfModuleSet = ::setenv("MIROVANDEL_WMF_MODULE", MIROVANDEL_WMF_MODULE, 0);
}  // namespace
