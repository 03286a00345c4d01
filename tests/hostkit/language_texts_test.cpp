#include "hostkit/language_texts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "adapters/support.hpp"
#include "hostkit/notices.hpp"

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

// A line's files that lack a text the control or the host kit shows to the
// operator give its English text, never the bare key; what the files give
// stays theirs, and other keys still show themselves.
TEST(LanguageTexts, TextsTheOperatorMustReadHaveBuiltInEnglishWhereTheFileLacksThem) {
    TempDir dir;
    dir.write("Language/de.txt", "Notice.LinkBack = Verbindung wieder da\n1101 = Seite\n");
    const LanguageTexts t = loadLanguageTexts(dir.path(), "de");
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"Standard.15001", "This line has no definition: its limits cannot be set."},
        {"Standard.15002", "The definitions of this page could not be read"},
        {"Notice.LinesLocked", "The definitions of this page could not be read"},
        {"Notice.NotCurrentPress", "the values are not current"},
        {"Notice.LinkBack", "Verbindung wieder da"},
        {"1101", "Seite"},
        {"Standard.15000", "Standard.15000"},
        {"@Mirovandel.A1.3", "@Mirovandel.A1.3"},
    };
    const auto filled = withBuiltInTexts(t.texts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_NE(t.lookup(c.key).find(c.text), std::string::npos) << t.lookup(c.key);
        const auto it = filled.find(c.key);
        EXPECT_EQ(it == filled.end() ? std::string(c.key) : it->second, t.lookup(c.key));
    }
    for (const std::string& key : builtInNoticeKeys()) EXPECT_EQ(filled.count(key), 1u) << key;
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

}  // namespace
}  // namespace mirovandel
