// The shared part of a tag map: which backend takes a line, with its name
// and its address fields, before any backend looks at the address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/tag_lines.hpp"

namespace mirovandel::testing {
namespace {

bool alphaClaims(std::string_view server) {
    return server.starts_with("alpha:");
}
bool betaClaims(std::string_view server) {
    return server.starts_with("beta:") || server.empty();
}
constexpr TagBackendRow kRows[] = {{"alpha", alphaClaims}, {"beta", betaClaims}};

struct Taken {
    std::string name;
    std::size_t backend;
    std::vector<std::string> fields;
    int line;
    bool operator==(const Taken&) const = default;
};

std::vector<Taken> read(std::string_view text) {
    std::vector<Taken> out;
    readTagLines(text, "tags.txt", kRows, [&](const TagLine& l) {
        out.push_back({l.name, l.backend, {l.fields.begin(), l.fields.end()}, l.line});
    });
    return out;
}

TEST(TagLines, EachLineGoesToTheBackendThatClaimsItsAddress) {
    const std::string text =
        "\xEF\xBB\xBF# two backends\r\n"
        "Ch1.A1_T_vorein<.mA1_vorein_1> = alpha:1 holding 0\r\n"
        "\n"
        "; a comment\n"
        "  spaced name  =\tbeta:x  7 \n"
        "first = alpha:2 x\n"
        "empty =\n"
        "last = beta:y";
    const std::vector<Taken> want = {
        {"Ch1.A1_T_vorein<.mA1_vorein_1>", 0, {"alpha:1", "holding", "0"}, 2},
        {"spaced name", 1, {"beta:x", "7"}, 5},
        {"first", 0, {"alpha:2", "x"}, 6},
        {"empty", 1, {}, 7},
        {"last", 1, {"beta:y"}, 8},
    };
    EXPECT_EQ(read(text), want);
}

TEST(TagLines, ALineItCannotUseIsRefusedWithItsNumber) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"a = alpha:1\nno equals sign\n",
         "Tag map 'tags.txt' line 2: no '=' between variable name and address"},
        {"  = alpha:1\n", "Tag map 'tags.txt' line 1: no variable name before '='"},
        {"a = gamma:1\n", "Tag map 'tags.txt' line 1: no backend takes the address 'gamma:1'"},
        {"a = alpha:1\n# x\nb = beta:1\na = beta:2\n",
         "Tag map 'tags.txt' line 4: variable 'a' is already mapped in line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            read(c.text);
            ADD_FAILURE() << "no refusal";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), kServiceError);
            EXPECT_EQ(e.description(), c.message);
        }
    }
}

TEST(TagLines, TheBackendsOwnRefusalComesBeforeADuplicateName) {
    std::vector<int> seen;
    try {
        readTagLines("a = alpha:1\na = beta:bad\n", "tags.txt", kRows, [&](const TagLine& l) {
            seen.push_back(l.line);
            if (l.fields[0] == "beta:bad") throw tagLineError("tags.txt", l.line, "bad field");
        });
        FAIL() << "no refusal";
    } catch (const VbError& e) {
        EXPECT_EQ(e.description(), "Tag map 'tags.txt' line 2: bad field");
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace mirovandel::testing
