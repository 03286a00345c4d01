// The one C entry point of Mirovandel.so: a host that loads the library with
// dlopen creates runtimes and control instances through it.
#include "control/mirovandel.hpp"
#include "global/runtime.hpp"
#include "host/control_api.hpp"

#ifndef MIROVANDEL_VERSION
#define MIROVANDEL_VERSION "0.0.0"
#endif

namespace {

mirovandel::Runtime* createRuntime(const mirovandel::HostServices* services) {
    try {
        // A null services pointer is allowed and stands for a default-constructed HostServices.
        return new mirovandel::Runtime(services ? *services : mirovandel::HostServices{});
    } catch (...) {
        // No exception may cross the C interface, so a failed construction, out of memory
        // included, reaches the host as null.
        return nullptr;
    }
}

void destroyRuntime(mirovandel::Runtime* runtime) {
    delete runtime;
}

mirovandel::ControlInstance* createControl(mirovandel::Runtime* runtime,
                                           const mirovandel::ControlParts* parts) {
    if (runtime == nullptr || parts == nullptr) return nullptr;
    try {
        return new mirovandel::Mirovandel(*runtime, *parts);
    } catch (...) {
        return nullptr;
    }
}

void destroyControl(mirovandel::ControlInstance* control) {
    // Deleting null does nothing, so the null of a failed createControl may be passed here.
    delete control;
}

// Filled by position: the order must follow MirovandelEntry's fields.
const MirovandelEntry kEntry{MIROVANDEL_ABI_VERSION, MIROVANDEL_VERSION, createRuntime,
                             destroyRuntime,         createControl,      destroyControl};

}  // namespace

// Unmangled and exported so that dlsym finds it; the table is static, so the host must not free
// it.
extern "C" __attribute__((visibility("default"))) const MirovandelEntry* mirovandel_entry() {
    return &kEntry;
}
