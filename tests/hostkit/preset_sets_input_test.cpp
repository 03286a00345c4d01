// What a preset set takes as a name, as text and as a time.
#include "hostkit/preset_sets_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/error.hpp"
#include "host/error_numbers.hpp"

namespace mirovandel::testing {
namespace {

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(SetInput, NamesAreCountedInCharactersAndRefuseEveryControlCharacter) {
    struct Case {
        const char* what;
        std::string name;
        std::string problem;  // "" when taken
    } cases[] = {
        {"64 letters é (128 bytes)", times("é", 64), ""},
        {"65 letters é", times("é", 65), "it has 65 characters"},
        {"64 ASCII letters", std::string(64, 'a'), ""},
        {"65 ASCII letters", std::string(65, 'a'), "it has 65 characters"},
        {"64 characters of four bytes", times("\U0001F600", 64), ""},
        {"empty", "", "it has 0 characters"},
        {"blanks and a no-break space", "PE 80\u00A0mm", ""},
        {"a tab (C0)", "PE\t80", "character 3 is a control character (U+0009)"},
        {"DEL", "PE\x7F", "character 3 is a control character (U+007F)"},
        {"NEL (C1)", "PE\u008580", "character 3 is a control character (U+0085)"},
        {"CSI (C1)", "\u009B31m", "character 1 is a control character (U+009B)"},
        {"the last C1", "x\u009F", "character 2 is a control character (U+009F)"},
        {"a lone byte 0x85", "PE\x85", "character 3 is no UTF-8"},
        {"a sequence cut off", "PE\xC3", "character 3 is no UTF-8"},
        {"an overlong slash", "\xC0\xAF", "character 1 is no UTF-8"},
        {"a surrogate", "\xED\xA0\x80", "character 1 is no UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(setNameProblem(c.name), c.problem);
    }
    // Any length of text, with the same characters refused.
    EXPECT_EQ(setTextProblem(times("é", 500)), "");
    EXPECT_EQ(setTextProblem(""), "");
    EXPECT_EQ(setTextProblem("host\u0085"), "character 5 is a control character (U+0085)");
}

TEST(SetInput, TimesAreValidDatesInOneFormWithMilliseconds) {
    struct Case {
        const char* text;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"2026-12-25T04:10:00.000Z", "2026-12-25T04:10:00.000Z"},
        {"2026-12-25T04:10:00Z", "2026-12-25T04:10:00.000Z"},
        {"2026-12-25T04:10:00.5Z", "2026-12-25T04:10:00.500Z"},
        {"2026-12-25T04:10:00.123456789Z", "2026-12-25T04:10:00.123Z"},
        {"2024-02-29T23:59:59.999Z", "2024-02-29T23:59:59.999Z"},
        {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000Z"},
        {"2026-02-30T00:00:00.000Z", nullptr},
        {"2023-02-29T00:00:00.000Z", nullptr},
        {"1900-02-29T00:00:00.000Z", nullptr},
        {"2026-04-31T00:00:00.000Z", nullptr},
        {"2026-13-01T00:00:00.000Z", nullptr},
        {"2026-00-01T00:00:00.000Z", nullptr},
        {"2026-12-00T00:00:00.000Z", nullptr},
        {"2026-12-25T24:00:00.000Z", nullptr},
        {"2026-12-25T23:60:00.000Z", nullptr},
        {"2026-12-25T23:59:60.000Z", nullptr},
        {"2026-12-25 04:10:00.000Z", nullptr},
        {"2026-12-25T04:10:00.000", nullptr},
        {"2026-12-25T04:10:00.000z", nullptr},
        {"2026-12-25T04:10:00.Z", nullptr},
        {"2026-12-25T04:10:00.1234567890Z", nullptr},
        {"2026-12-25T04:10:00,000Z", nullptr},
        {"2026-12-25T04:10:00.000+01:00", nullptr},
        {"+026-12-25T04:10:00.000Z", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto stored = storedSetTime(c.text);
        if (c.stored)
            EXPECT_EQ(stored.value_or("refused"), c.stored);
        else
            EXPECT_FALSE(stored) << *stored;
    }
}

// The stored form sorts as text in the order of the times, whatever form
// they came in.
TEST(SetInput, StoredTimesSortAsTextInTimeOrder) {
    const std::vector<std::string> inOrder = {
        "2026-12-25T04:10:00Z",   "2026-12-25T04:10:00.001Z",  "2026-12-25T04:10:00.01Z",
        "2026-12-25T04:10:00.1Z", "2026-12-25T04:10:00.9999Z", "2026-12-25T04:10:01Z"};
    std::vector<std::string> stored;
    for (const auto& t : inOrder) stored.push_back(storedSetTime(t).value_or("refused"));
    EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
    EXPECT_EQ(std::adjacent_find(stored.begin(), stored.end()), stored.end());
    // Without the stored form the text order is wrong: "...00Z" sorts after "...00.001Z".
    EXPECT_GT(inOrder[0], inOrder[1]);

    try {
        setTimeToStore("2026-02-30T00:00:00.000Z", "PE 80");
        ADD_FAILURE() << "30 February stored";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kSetError);
        EXPECT_NE(e.description().find("'PE 80'"), std::string::npos) << e.description();
    }
    EXPECT_EQ(setTimeToStore("2026-12-25T04:10:00Z", "x"), "2026-12-25T04:10:00.000Z");
    // An empty time is the time of the save, in the stored form.
    const std::string now = setTimeToStore("", "x");
    EXPECT_EQ(storedSetTime(now).value_or("refused"), now);
}

}  // namespace
}  // namespace mirovandel::testing
