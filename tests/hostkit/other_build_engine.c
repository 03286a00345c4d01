/* An engine module of another build: its entry point answers with another
 * version, and nothing of its table may be called. */
#include <stddef.h>

struct other_module {
    const char* version;
    int interface;
    void* functions[4];
};

const struct other_module* mirovandel_postgresql_module(void) {
    static const struct other_module module = {"0.0.0-other", 1, {NULL, NULL, NULL, NULL}};
    return &module;
}
