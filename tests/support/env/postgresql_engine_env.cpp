// Compiled into every test program: the host kit finds the PostgreSQL engine
// module beside the running program, and a test program is not beside it.
#include <cstdlib>

namespace {
const int kPostgresqlEngineSet =
    ::setenv("MIROVANDEL_POSTGRESQL_ENGINE", MIROVANDEL_POSTGRESQL_ENGINE, 0);
}  // namespace
