#include "adapters/variables_file.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "host/error.hpp"
#include "support.hpp"

namespace mirovandel {
namespace {

// The index against a plain map over many changes: growth of the name table,
// removals that renumber lines, lines rewritten twice, and a re-parse of the
// printed text.
TEST(VariablesFile, IndexAgreesWithAMapThroughSetsAndRemovals) {
    VariablesFile file = VariablesFile::parse("# head\n\nkeep = Long 7\n", "v.txt");
    std::map<std::string, Variant> model{{"keep", Variant(std::int32_t{7})}};
    std::mt19937 random(42);
    for (int step = 0; step < 20000; ++step) {
        const std::string name = "Ch1.A" + std::to_string(random() % 3000) + "<.m>";
        if (random() % 4 == 0) {
            EXPECT_EQ(file.remove(name), model.erase(name) == 1) << name;
        } else {
            const Variant value = random() % 2 ? Variant(static_cast<std::int32_t>(random()))
                                               : Variant('t' + std::to_string(step));
            file.set(name, value);
            model[name] = value;
        }
    }
    EXPECT_EQ(file.variableCount(), model.size());
    const VariablesFile reread = VariablesFile::parse(file.text(), "v.txt");
    for (const VariablesFile* f : {static_cast<const VariablesFile*>(&file), &reread}) {
        EXPECT_EQ(f->variableCount(), model.size());
        for (const auto& [name, value] : model) EXPECT_EQ(f->find(name), value) << name;
        EXPECT_FALSE(f->find("Ch1.A3000<.m>"));
    }
    EXPECT_TRUE(file.text().starts_with("# head\n\nkeep = Long 7\n"));
}

// Lines shorter than parsing expects grow the line list and the name table
// while the file is read; a duplicate after that growth is still found.
TEST(VariablesFile, ShortLinesGrowTheIndexWhileParsing) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += 'v' + std::to_string(i) + "=Null\n";
    const VariablesFile file = VariablesFile::parse(text, "v.txt");
    EXPECT_EQ(file.variableCount(), 5000u);
    for (int i = 0; i < 5000; ++i) EXPECT_TRUE(file.contains('v' + std::to_string(i))) << i;
    EXPECT_FALSE(file.contains("v5000"));
    try {
        VariablesFile::parse(text + "v17=Empty\n", "v.txt");
        ADD_FAILURE() << "duplicate accepted";
    } catch (const VbError& e) {
        EXPECT_EQ(e.description(),
                  "Variables file 'v.txt' line 5001: variable 'v17' is already defined in line 18");
    }
}

TEST(VariablesFile, LinesNotChangedArePrintedAsTheyStood) {
    VariablesFile file = VariablesFile::parse(
        "; c\r\n  a =  integer  1 \r\nb = String \"x = \\\"y\\\"\"\nz=Null", "v.txt");
    EXPECT_EQ(file.find("b"), Variant("x = \"y\""));
    file.set("a", Variant(std::int16_t{2}));
    file.set("c", Variant(true));
    file.set("a", Variant(std::int16_t{3}));
    EXPECT_TRUE(file.remove("c"));
    file.set("d", Variant(2.5));
    EXPECT_EQ(file.text(),
              "; c\na = Integer 3\nb = String \"x = \\\"y\\\"\"\nz=Null\nd = Double 2.5\n");
    EXPECT_EQ(VariablesFile{}.text(), "");
    EXPECT_FALSE(VariablesFile{}.find("a"));
}

// Reading skips one mark at the start of the file; a line that opens the
// printed file with a mark of its own must keep it through the next reading.
TEST(VariablesFile, NameOpeningWithAByteOrderMarkKeepsItWhenPrinted) {
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        const char* removeFirst;  // a line before the marked one, or nullptr
    };
    for (const Case& c : {Case{mark + mark + "a = Long 1\n", nullptr},
                          Case{mark + "x = Long 0\n" + mark + "a = Long 1\n", "x"}}) {
        VariablesFile file = VariablesFile::parse(c.text, "v.txt");
        if (c.removeFirst) {
            EXPECT_TRUE(file.remove(c.removeFirst));
        }
        file.set("b", Variant(std::int32_t{2}));
        const VariablesFile reread = VariablesFile::parse(file.text(), "v.txt");
        EXPECT_EQ(reread.find(mark + "a"), Variant(std::int32_t{1})) << c.text;
        EXPECT_FALSE(reread.contains("a")) << c.text;
        EXPECT_EQ(reread.variableCount(), 2u) << c.text;
    }
    // The file's own mark is not written back.
    EXPECT_EQ(VariablesFile::parse(mark + "a = Long 1\n", "v.txt").text(), "a = Long 1\n");
}

// A re-read in the storage of the reading before takes lines whose bytes
// did not change without checking them again: whatever changed, moved or was
// written in between, it must give what a fresh parse of the new text gives.
TEST(VariablesFile, ReReadAgreesWithAFreshParse) {
    struct Case {
        const char* what;
        std::string before, after;
        void (*edit)(VariablesFile&);  // applied to the earlier reading, or null
    };
    const std::string base = "# head\na = Long 1\nb = String \"x\"\n\nc = Boolean True\n";
    const std::vector<Case> cases = {
        {"the same text", base, base, nullptr},
        {"a value changed", base, "# head\na = Long 2\nb = String \"x\"\n\nc = Boolean True\n",
         nullptr},
        {"a value made bad", base, "# head\na = Long x\nb = String \"x\"\n\nc = Boolean True\n",
         nullptr},
        {"a line added in the middle", base,
         "# head\na = Long 1\nn = Null\nb = String \"x\"\n\nc = Boolean True\n", nullptr},
        {"a line removed", base, "# head\nb = String \"x\"\n\nc = Boolean True\n", nullptr},
        {"lines reordered", base, "# head\nc = Boolean True\nb = String \"x\"\n\na = Long 1\n",
         nullptr},
        {"a changed line repeats a later name", base,
         "# head\nc = Long 1\nb = String \"x\"\n\nc = Boolean True\n", nullptr},
        {"a changed line repeats an earlier name", base,
         "# head\na = Long 1\nb = String \"x\"\n\na = Empty\n", nullptr},
        {"a comment becomes a variable", base,
         "a = Long 1\na = Long 1\nb = String \"x\"\n\nc = Boolean True\n", nullptr},
        {"a variable becomes a comment", base,
         "# head\n#a = Long 1\nb = String \"x\"\n\nc = Boolean True\n", nullptr},
        {"blanks and CRs around the same bytes", base,
         "# head\r\n  a = Long 1\r\nb = String \"x\"\r\n\r\nc = Boolean True", nullptr},
        {"a byte-order mark in front", base, "\xEF\xBB\xBF" + base, nullptr},
        {"the byte-order mark dropped", "\xEF\xBB\xBF" + base, base, nullptr},
        {"CR line ends dropped", "# c\r\na = Long 1\r\n", "# c\na = Long 1\n", nullptr},
        {"CR line ends kept, a later line changed", "a = Null\r\nb = Empty\r\nc = Null\r\n",
         "a = Null\r\nb = Long 1\r\nc = Null\r\n", nullptr},
        {"a CR line end added", "a = Null\nb = Empty\n", "a = Null\r\nb = Empty\n", nullptr},
        {"a comment that ends in a CR of its own", "# c\r\r\nb = Null\n", "# c\r\nb = Null\n",
         nullptr},
        {"the last line loses its line end", base, base.substr(0, base.size() - 1), nullptr},
        {"a line joined to the next", base,
         "# head\na = Long 1b = String \"x\"\n\nc = Boolean True\n", nullptr},
        {"a line shortened to a prefix", "a = String \"xy\"\n", "a = String \"x\n", nullptr},
        {"a line written in between, read back", base, "",
         [](VariablesFile& f) { f.set("b", Variant(std::int32_t{5})); }},
        // A name the file cannot hold, written without the server's checks:
        // its line must be checked when read back, not taken as written.
        {"a line written in between that does not read back", base, "",
         [](VariablesFile& f) { f.set("a=b", Variant(std::int32_t{5})); }},
        {"a line removed in between, read back", base, "", [](VariablesFile& f) { f.remove("a"); }},
        {"a line removed in between, then the old text", base, base,
         [](VariablesFile& f) { f.remove("a"); }},
    };
    const auto outcome = [](const std::string& text, VariablesFile* earlier) {
        std::string result;
        try {
            const VariablesFile file =
                earlier ? VariablesFile::parse(text, "v.txt", std::move(*earlier))
                        : VariablesFile::parse(text, "v.txt");
            result = std::to_string(file.variableCount()) + " variables\n" + file.text();
            for (const char* name : {"a", "b", "c", "n", "a=b"}) {
                const auto value = file.find(name);
                result += std::string(name) + ": " +
                          (value ? formatVariableValue(*value) : std::string("missing")) + "\n";
            }
        } catch (const VbError& e) {
            result = e.description();
        }
        return result;
    };
    for (const Case& c : cases) {
        VariablesFile earlier = VariablesFile::parse(c.before, "v.txt");
        if (c.edit) c.edit(earlier);
        const std::string after = c.after.empty() ? earlier.text() : c.after;
        std::string buffer = earlier.releaseBuffer();
        buffer.assign(after);
        EXPECT_EQ(outcome(buffer, &earlier), outcome(after, nullptr)) << c.what;
    }
    // Three readings in a row, each in the storage of the one before: the
    // buffers change places, the kept text must follow.
    VariablesFile file = VariablesFile::parse(base, "v.txt");
    for (const std::string& text : std::vector<std::string>{
             "# head\na = Long 3\n", "x = Null\na = Long 3\n", "a = Long 3\n"}) {
        std::string buffer = file.releaseBuffer();
        buffer.assign(text);
        file = VariablesFile::parse(std::move(buffer), "v.txt", std::move(file));
        EXPECT_EQ(file.text(), VariablesFile::parse(text, "v.txt").text());
        EXPECT_EQ(file.find("a"), Variant(std::int32_t{3})) << text;
    }
}

}  // namespace
}  // namespace mirovandel
