#include "hostkit/language_texts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "adapters/support.hpp"

namespace mirovandel {
namespace {

using testing::TempDir;
using testing::withinSeconds;

TEST(LanguageTexts, ReadsKeysAndTextsAndNamesABadLine) {
    TempDir dir;
    dir.write("Language/de.txt",
              "\xEF\xBB\xBF# Deutsch\r\n@Mirovandel.A1.1 = Überdruck \r\n\n1101=Seite\n");
    const LanguageTexts t = loadLanguageTexts(dir.path(), "de");
    EXPECT_EQ(t.lookup("@Mirovandel.A1.1"), "Überdruck");
    EXPECT_EQ(t.lookup("1101"), "Seite");
    EXPECT_EQ(t.lookup("missing"), "missing");

    dir.write("Language/en.txt", "1101 = Page\nno equals\n");
    try {
        loadLanguageTexts(dir.path(), "en");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), dir / "Language/en.txt" + ":2: no '=' in the line");
    }
}

TEST(LanguageTexts, FifoOrDirectoryInPlaceOfTheFileIsRefusedAtOnce) {
    for (const bool fifo : {true, false}) {
        TempDir dir;
        dir.write("Language/keep.txt", "");
        const std::string file = dir / "Language/de.txt";
        ASSERT_EQ(fifo ? ::mkfifo(file.c_str(), 0600) : ::mkdir(file.c_str(), 0700), 0);
        // A FIFO made the host wait for ever; a directory gave no texts.
        EXPECT_EQ(
            withinSeconds(10,
                          [&] {
                              try {
                                  loadLanguageTexts(dir.path(), "de");
                              } catch (const std::runtime_error& e) {
                                  return std::string(e.what()) ==
                                         "cannot read the language texts '" + file + "': " +
                                             (fifo ? "is not a regular file" : "is a directory");
                              }
                              return false;
                          }),
            0)
            << (fifo ? "FIFO" : "directory");
    }
}

// A line's files that lack the control's messages or a notice still give
// the operator words, not a bare key.
TEST(LanguageTexts, AKeyTheFileLacksHasItsBuiltInText) {
    LanguageTexts t;
    t.texts["Standard.15001"] = "Keine Definition.";
    EXPECT_EQ(t.lookup("Standard.15001"), "Keine Definition.");
    t.texts.clear();
    EXPECT_EQ(t.lookup("Standard.15001"), "This line has no definition: its limits cannot be set.");
    EXPECT_EQ(t.lookup("Standard.15000"), "No operating permission: presets must not be changed.");
    EXPECT_NE(t.lookup("Standard.15002"), "Standard.15002");
    EXPECT_EQ(t.lookup("Notice.LinkBack"), "The controller's values can be read again.");
    EXPECT_EQ(t.lookup("@Mirovandel.A1.3"), "@Mirovandel.A1.3");
    EXPECT_EQ(t.lookup("Notice.NoSuchKey"), "Notice.NoSuchKey");
}

}  // namespace
}  // namespace mirovandel
