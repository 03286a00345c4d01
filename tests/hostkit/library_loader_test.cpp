// Loading the control library: the real one, and the files a host may be
// pointed at by mistake.
#include "hostkit/library_loader.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "adapters/headless_controls.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel {
namespace {

TEST(ControlLibrary, LoadsTheControlAndNamesItAfterItsFile) {
    ControlLibrary library(MIROVANDEL_LIBRARY);
    EXPECT_EQ(library.entry().abiVersion, MIROVANDEL_ABI_VERSION);
    EXPECT_NE(library.entry().createRuntime, nullptr);
    EXPECT_EQ(library.controlName(), "Mirovandel");

    testing::TempDir dir;
    const std::string copy = dir / "Presets2.so";
    std::filesystem::copy_file(MIROVANDEL_LIBRARY, copy);
    EXPECT_EQ(ControlLibrary(copy).controlName(), "Presets2");
}

TEST(ControlLibrary, RefusesWhatIsNotTheControlNamingTheFile) {
    testing::TempDir dir;
    dir.write("text.so", "not a library\n");
    struct Case {
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {dir / "missing.so", "does not exist"},
        {dir.path(), "does not exist"},
        {dir / "text.so", "cannot load"},
        {NOT_THE_CONTROL_LIBRARY, "is not the control library"},
    };
    for (const Case& c : cases) {
        try {
            ControlLibrary library(c.path);
            ADD_FAILURE() << c.path << " was loaded";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.path), std::string::npos) << what;
            EXPECT_NE(what.find(c.why), std::string::npos) << what;
        }
    }
}

// Whether the control library is mapped into this process now.
bool loaded() {
    void* h = dlopen(MIROVANDEL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

// The services a control starts on: the example's first machine in memory.
HostServices memoryServices() {
    HostServices services;
    services.createVariableServer = [] {
        auto v = std::make_unique<testing::MemoryVariableServer>(nullptr);
        v->values["Ch-1.intern<.aktuelle_maschine>"] = Variant(std::int16_t{1});
        v->values["parameter<.maschinenbez_1>"] = Variant("A1");
        v->values["Ch-1.intern<.passwort>"] = Variant(std::int16_t{1});
        v->values["parameter<.aufloesung>"] = Variant(std::int16_t{1280});
        v->values["Ch-1.param_client<.arabisch>"] = Variant(false);
        return v;
    };
    services.createFileNameService = [] {
        return std::make_unique<testing::FakeFileNameService>(nullptr, "/nonexistent");
    };
    return services;
}

// Whatever order a host lets go of the library, its runtime and its
// control, the code of the control stays loaded until the last of them is
// gone, and then it is unloaded.
TEST(ControlHandles, TheLibraryStaysLoadedUntilTheLastHandleIsGone) {
    ASSERT_FALSE(loaded());
    const HostServices services = memoryServices();
    headless::ControlSet children;
    const ControlParts parts = children.parts();
    std::optional<ControlLibrary> library(std::in_place, MIROVANDEL_LIBRARY);
    RuntimeHandle runtime(*library, services);
    ControlHandle control(runtime, parts);
    library.reset();
    runtime.reset();
    ASSERT_TRUE(loaded());
    control->UserControl_Initialize();  // would fault on unmapped code
    EXPECT_EQ(control->Snapshot().ocxName, "Mirovandel");
    control->UserControl_Terminate();

    // Moved, the control is destroyed once, by its new owner.
    ControlHandle moved = std::move(control);
    EXPECT_FALSE(control);
    EXPECT_TRUE(control == nullptr);
    EXPECT_TRUE(moved);
    moved.reset();
    EXPECT_FALSE(moved);
    EXPECT_FALSE(loaded());
}

// An early failure, as in a host whose set-up throws after the runtime was
// made: everything made so far is destroyed before the library goes.
TEST(ControlHandles, AThrowAfterTheRuntimeLeavesNothingBehind) {
    const HostServices services = memoryServices();
    headless::ControlSet children;
    const ControlParts parts = children.parts();
    try {
        ControlLibrary library(MIROVANDEL_LIBRARY);
        RuntimeHandle runtime(library, services);
        ControlHandle first(runtime, parts);
        // A second control on the same runtime, then the failure.
        ControlHandle second(runtime, parts);
        ASSERT_TRUE(first && second);
        throw std::runtime_error("the host's set-up failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the host's set-up failed");
    }
    EXPECT_FALSE(loaded());

    // An empty runtime handle makes no control.
    EXPECT_THROW(ControlHandle(RuntimeHandle(), parts), std::runtime_error);
}

}  // namespace
}  // namespace mirovandel
