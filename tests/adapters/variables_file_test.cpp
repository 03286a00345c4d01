#include "adapters/variables_file.hpp"

#include <gtest/gtest.h>

#include <cctype>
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

// The names a text's lines hold, roughly as the parser finds them: what a
// reading must find, or must no longer find.
std::vector<std::string> namesIn(const std::string& text) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (const std::size_t eq = line.find('='); eq != std::string::npos) {
            const std::size_t b = line.find_first_not_of(" \t");
            const std::size_t e = line.find_last_not_of(" \t", eq - 1);
            if (b < eq && e != std::string::npos && e >= b)
                names.push_back(line.substr(b, e - b + 1));
        }
        pos = end + 1;
    }
    return names;
}

// Everything a reading tells: its variables, printed text and the value of
// each name given.
std::string describe(const VariablesFile& file, const std::vector<std::string>& names) {
    std::string result = std::to_string(file.variableCount()) + " variables\n" + file.text();
    for (const std::string& name : names) {
        const auto value = file.find(name);
        result +=
            name + ": " + (value ? formatVariableValue(*value) : std::string("missing")) + "\n";
    }
    return result;
}

// The same of text read in the storage of earlier (when given), or its error.
std::string outcome(const std::string& text, VariablesFile* earlier,
                    const std::vector<std::string>& names) {
    try {
        return describe(earlier ? VariablesFile::parse(text, "v.txt", std::move(*earlier))
                                : VariablesFile::parse(text, "v.txt"),
                        names);
    } catch (const VbError& e) {
        return e.description();
    }
}

// The names of both texts, and a few no line holds.
std::vector<std::string> namesOfBoth(const std::string& before, const std::string& after) {
    std::vector<std::string> names = namesIn(before);
    for (std::string& name : namesIn(after)) names.push_back(std::move(name));
    for (const char* name : {"a", "b", "c", "n", "a=b", "v"}) names.emplace_back(name);
    return names;
}

// A file of twelve lines: comments, a blank line, every type, a CR line end.
const std::string kTwelve =
    "# line 1\n"
    "v1 = Long 1\n"
    "v2 = Integer 2\n"
    "; machine A\n"
    "v4 = String \"four\"\n"
    "v5 = Long 5\r\n"
    "v6 = Boolean True\n"
    "\n"
    "v8 = Double 0.5\n"
    "v9 = Null\n"
    "# end\n"
    "v11 = Empty\n";

// text with the first occurrence of from replaced by to.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string twelveWith(const std::string& from, const std::string& to) {
    return with(kTwelve, from, to);
}

// A re-read in the storage of the reading before takes lines whose bytes
// did not change without checking them again, and when the text changed in
// one stretch the lines after it, moved, with their name table entries:
// whatever changed, moved or was written in between, it must give what a
// fresh parse of the new text gives.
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
        // The rest of the mark is no mark: the first line holds it.
        {"the byte-order mark loses its first byte", "\xEF\xBB\xBF" + base, "\xBB\xBF" + base,
         nullptr},
        {"the mark of a one-line file loses its first byte",
         "\xEF\xBB\xBF"
         "a = Null",
         "\xBB\xBF"
         "a = Null",
         nullptr},
        {"the first line of a marked file changed", "\xEF\xBB\xBF" + kTwelve.substr(9),
         "\xEF\xBB\xBF" + twelveWith("v1 = Long 1", "v1 = Long 11").substr(9), nullptr},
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
        {"a line written in between, then the old text", base, base,
         [](VariablesFile& f) { f.set("n", Variant(std::int32_t{5})); }},

        // The lines after a change move: their table entries must follow.
        {"a middle line grows", kTwelve, twelveWith("Long 5", "Long 555555"), nullptr},
        {"a middle line shrinks", kTwelve, twelveWith("String \"four\"", "String \"\""), nullptr},
        {"a middle line changes, same length", kTwelve, twelveWith("Long 5", "Long 7"), nullptr},
        {"a line inserted", kTwelve, twelveWith("v6 =", "n = Long 3\nv6 ="), nullptr},
        {"lines inserted, a comment among them", kTwelve,
         twelveWith("v6 =", "# new\nn = Long 3\n\nv6 ="), nullptr},
        {"a line removed", kTwelve, twelveWith("v5 = Long 5\r\n", ""), nullptr},
        {"a variable removed with the comment above it", kTwelve,
         twelveWith("; machine A\nv4 = String \"four\"\n", ""), nullptr},
        {"the first line changed", kTwelve, twelveWith("# line 1", "v = Long 0"), nullptr},
        {"the first line removed", kTwelve, twelveWith("# line 1\n", ""), nullptr},
        {"a line put first", kTwelve, "n = Null\n" + kTwelve, nullptr},
        {"the last line changed", kTwelve, twelveWith("v11 = Empty", "v11 = String \"eleven\""),
         nullptr},
        {"the last line removed", kTwelve, twelveWith("v11 = Empty\n", ""), nullptr},
        {"a line appended", kTwelve, kTwelve + "n = Long 13\n", nullptr},
        {"a last line without its line end grows", kTwelve.substr(0, kTwelve.size() - 1),
         twelveWith("v11 = Empty\n", "v11 = Long 11"), nullptr},
        {"the last line, without its line end, gets a digit more",
         twelveWith("v11 = Empty\n", "v11 = Long 1"), twelveWith("v11 = Empty\n", "v11 = Long 12"),
         nullptr},
        {"a line appended after a last line without its line end",
         kTwelve.substr(0, kTwelve.size() - 1), kTwelve + "n = Null", nullptr},
        {"a CR line end dropped in the middle", kTwelve, twelveWith("5\r\n", "5\n"), nullptr},
        {"two lines joined in the middle", kTwelve, twelveWith("True\n\nv8", "True\nv8"), nullptr},
        {"a line split in two", kTwelve, twelveWith("v9 = Null", "v9 = Null\nn = Empty"), nullptr},
        {"a variable becomes a comment, moving the rest", kTwelve,
         twelveWith("v5 = Long 5", "# v5 was here"), nullptr},
        {"one of several equal lines removed", "#\n#\n#\na = Null\n#\n#\nb = Null\n",
         "#\n#\na = Null\n#\n#\nb = Null\n", nullptr},
        {"a line repeated", kTwelve,
         twelveWith("v6 = Boolean True\n", "v6 = Boolean True\nv6 = Boolean True\n"), nullptr},
        // Faults in the stretch, and their line numbers after a shift.
        {"a changed line repeats a name of the moved tail", kTwelve,
         twelveWith("v5 = Long 5", "v9 = Long 55"), nullptr},
        {"an inserted line repeats a name of the moved tail", kTwelve,
         twelveWith("v4 =", "v8 = Long 3\nv4 ="), nullptr},
        {"a changed line repeats a name before it", kTwelve,
         twelveWith("v5 = Long 5", "v1 = Long 55"), nullptr},
        {"a changed line repeats the name of its own earlier line", kTwelve,
         twelveWith("v6 = Boolean True", "v6 = Boolean True\nv6 = Null"), nullptr},
        {"a bad value in an inserted line", kTwelve, twelveWith("v6 =", "n = Long x\nv6 ="),
         nullptr},
        {"a line inserted on top and a bad value further down", kTwelve,
         "n = Null\n" + twelveWith("v9 = Null", "v9 = Integer 99999"), nullptr},
        {"a line removed on top and a repeated name further down", kTwelve,
         with(twelveWith("# line 1\n", ""), "v9 = Null", "v2 = Null"), nullptr},
    };
    for (const Case& c : cases) {
        VariablesFile earlier = VariablesFile::parse(c.before, "v.txt");
        if (c.edit) c.edit(earlier);
        const std::string after = c.after.empty() ? earlier.text() : c.after;
        const std::vector<std::string> names = namesOfBoth(c.before, after);
        std::string buffer = earlier.releaseBuffer();
        buffer.assign(after);
        EXPECT_EQ(outcome(buffer, &earlier, names), outcome(after, nullptr, names)) << c.what;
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

// Readings one after another, each in the storage of the one before and each
// a few lines changed, inserted or removed somewhere in a file of a few
// hundred lines (larger than the stretch a re-read checks by itself), now and
// then a write in between: each must agree with a fresh parse.
TEST(VariablesFile, ReReadsInARowAgreeWithFreshParses) {
    std::mt19937 random(19);
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i)
        lines.push_back(i % 9 == 0
                            ? "# group " + std::to_string(i)
                            : "Ch1.A_T<.v" + std::to_string(i) + "> = Long " + std::to_string(i));
    const auto join = [](const std::vector<std::string>& ls) {
        std::string text;
        for (const std::string& l : ls) text += l + '\n';
        return text;
    };
    std::string text = join(lines);
    VariablesFile file = VariablesFile::parse(text, "v.txt");
    int failures = 0;
    for (int step = 0; step < 300; ++step) {
        std::vector<std::string> next = lines;
        const std::size_t at = random() % next.size();
        const std::string fresh = "Ch1.A_T<.n" + std::to_string(step) + "> = Integer 1";
        switch (random() % 8) {
            case 0:  // grows
                next[at] += next[at].starts_with('#') ? " more" : "0";
                break;
            case 1: {  // shrinks; a number keeps a digit
                std::string& line = next[at];
                const bool comment = line.starts_with('#');
                if (line.size() > 2 && (comment || std::isdigit(line[line.size() - 2])))
                    line.pop_back();
                break;
            }
            case 2:
                next.insert(next.begin() + static_cast<std::ptrdiff_t>(at), fresh);
                break;
            case 3:
                if (next.size() > 50) next.erase(next.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 4:  // a few lines apart
                next[at] = "# changed " + std::to_string(step);
                next[(at + random() % 30) % next.size()] += " ";
                break;
            case 5:  // repeats another line's name
                next.insert(next.begin() + static_cast<std::ptrdiff_t>(at),
                            next[random() % next.size()]);
                break;
            case 6:  // a bad value
                next[at] = "bad" + std::to_string(step) + " = Long x";
                break;
            case 7:
                next.push_back(fresh);
                break;
        }
        const std::string nextText = join(next);
        const std::vector<std::string> names = namesOfBoth(text, nextText);
        const std::string expected = outcome(nextText, nullptr, names);
        if (step % 37 == 0) file.set("Ch1.A_T<.written>", Variant(std::int32_t{step}));
        std::string buffer = file.releaseBuffer();
        buffer.assign(nextText);
        try {
            file = VariablesFile::parse(std::move(buffer), "v.txt", std::move(file));
        } catch (const VbError& e) {
            EXPECT_EQ(e.description(), expected) << "step " << step;
            ++failures;
            file = VariablesFile::parse(text, "v.txt");  // the file as it was
            continue;
        }
        EXPECT_EQ(describe(file, names), expected) << "step " << step;
        lines = std::move(next);
        text = nextText;
    }
    EXPECT_GT(failures, 0);  // the faulty files were among them
}

}  // namespace
}  // namespace mirovandel
