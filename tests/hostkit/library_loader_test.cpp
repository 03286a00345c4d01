// Loading the control library: the real one, and the files a host may be
// pointed at by mistake.
#include "library_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace mirovandel
