// The shared library as a host loads it: one exported entry point, its own
// name from its file, and a renamed copy that is a second control.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fakes.hpp"

namespace mirovandel {
namespace {

namespace fs = std::filesystem;

// Holds one loaded copy of the library open for as long as the object lives. What entry points to
// comes out of that library, so it must not be used after the destructor has called dlclose. A
// failed load leaves both pointers null, which the test checks before going on.
struct LoadedLibrary {
    explicit LoadedLibrary(const std::string& path) {
        // RTLD_NOW resolves the functions the library needs here, so a missing one fails the load
        // and not a later call. RTLD_LOCAL keeps its symbols out of the lookup for other
        // libraries, which matters when two copies with the same symbol names share one process.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            entry = reinterpret_cast<MirovandelEntryFn>(dlsym(handle, "mirovandel_entry"))();
    }
    ~LoadedLibrary() {
        if (handle != nullptr) dlclose(handle);
    }
    void* handle = nullptr;
    const MirovandelEntry* entry = nullptr;
};

// Takes one control through its whole life using just the functions in the entry table, and tears
// down in reverse order: terminate, destroy the control, destroy the runtime.
std::string startUpName(const MirovandelEntry* entry) {
    // Borrowed pointer, filled in when the factory below runs; ownership goes to the caller of the
    // factory.
    testing::MemoryVariableServer* vars = nullptr;
    HostServices services;
    services.createVariableServer = [&] {
        auto v = std::make_unique<testing::MemoryVariableServer>(nullptr);
        v->values["Ch-1.intern<.aktuelle_maschine>"] = Variant(std::int16_t{1});
        v->values["parameter<.maschinenbez_1>"] = Variant("A1");
        v->values["Ch-1.intern<.passwort>"] = Variant(std::int16_t{1});
        v->values["parameter<.aufloesung>"] = Variant(std::int16_t{1280});
        v->values["Ch-1.param_client<.arabisch>"] = Variant(false);
        vars = v.get();
        return v;
    };
    services.createFileNameService = [] {
        return std::make_unique<testing::FakeFileNameService>(nullptr, "/nonexistent");
    };
    headless::ControlSet set;
    auto parts = set.parts();
    Runtime* rt = entry->createRuntime(&services);
    ControlInstance* control = entry->createControl(rt, &parts);
    control->UserControl_Initialize();
    std::string name = control->Snapshot().ocxName;
    // The name must also have reached the variable server. This is looked up before the teardown,
    // while the borrowed pointer still has a server behind it.
    EXPECT_EQ(vars->values["Ch-1.intern<.ocxname>"], Variant(name));
    control->UserControl_Terminate();
    entry->destroyControl(control);
    entry->destroyRuntime(rt);
    return name;
}

TEST(LibraryTest, LoadsThroughItsEntryPointAndNamesItselfAfterItsFile) {
    LoadedLibrary lib(MIROVANDEL_LIBRARY);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    ASSERT_NE(lib.entry, nullptr);
    EXPECT_EQ(lib.entry->abiVersion, MIROVANDEL_ABI_VERSION);
    EXPECT_EQ(startUpName(lib.entry), "Mirovandel");
}

TEST(LibraryTest, ARenamedCopyIsASecondControlWithItsOwnName) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("mirovandel-lib-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(MIROVANDEL_LIBRARY, dir / "Presets2.so", fs::copy_options::overwrite_existing);
    {
        // Both are open at once. The copy is a file of its own, so dlopen gives it a separate
        // handle and separate globals; loading the same file twice would give the same handle
        // again. The block closes both before the directory is removed.
        LoadedLibrary original(MIROVANDEL_LIBRARY);
        LoadedLibrary copy((dir / "Presets2.so").string());
        ASSERT_NE(copy.handle, nullptr) << dlerror();
        ASSERT_NE(original.handle, copy.handle);
        EXPECT_EQ(startUpName(copy.entry), "Presets2");
        EXPECT_EQ(startUpName(original.entry), "Mirovandel");
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mirovandel
