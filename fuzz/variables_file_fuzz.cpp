// The variables file indexed in place, on arbitrary bytes, against the parser
// it replaced: the same files accepted with the same values, the same error
// for the rest; and printing, changing and parsing again lose no value. (The
// text itself is not always stable: one CR of a line ending in several is
// taken as its line end at each reading, as before.) Re-reads in the storage
// of the reading before are held to the old parser too: of the last input,
// and of the input with one line changed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/variables_file.hpp"
#include "host/error.hpp"
#include "variables_file_before.hpp"

using namespace mirovandel;

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Text the index printed must always parse again.
VariablesFile reparsed(const VariablesFile& file) {
    try {
        return VariablesFile::parse(file.text(), "v.txt");
    } catch (const VbError& e) {
        std::fprintf(stderr, "%s\n", e.description().c_str());
        check(false, "printed text parses again");
    }
    return {};
}

// The input with one of its lines changed, chosen by pick: removed,
// repeated, grown, shortened, or a line put before it; so that a re-read
// meets a text that differs in one stretch, the lines after it moved.
std::string edited(const std::string& bytes, std::uint64_t pick) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') starts.push_back(i + 1);
    const std::size_t line = pick % starts.size();
    const std::size_t begin = starts[line];
    const std::size_t next = line + 1 < starts.size() ? starts[line + 1] : bytes.size();
    std::size_t end = next;  // before the line end
    if (end > begin && bytes[end - 1] == '\n') --end;
    std::string out = bytes;
    switch ((pick >> 16) % 5) {
        case 0:
            out.erase(begin, next - begin);
            break;
        case 1:
            out.insert(next, bytes.substr(begin, next - begin) + (next == end ? "\n" : ""));
            break;
        case 2:
            out.insert(end, std::string(1 + (pick >> 24) % 3, '1'));
            break;
        case 3:
            if (end > begin) out.erase(end - 1, 1);
            break;
        case 4:
            out.insert(begin, "fuzz<.line> = Long 5\n");
            break;
    }
    return out;
}

// after read in the storage of a reading of before (when before parses),
// held to the old parser: the same error, or the same variables; and the
// same text as a fresh parse; then before again in the storage of that.
void rereadAgrees(const std::string& before, const std::string& after) {
    VariablesFile file;
    try {
        file = VariablesFile::parse(before, "v.txt");
    } catch (const VbError&) {
        return;  // a kept reading is one that parsed
    }
    for (const std::string* text : {&after, &before}) {
        std::string oldError, newError;
        before::VariablesFile old;
        try {
            old = before::parseVariables(*text, "v.txt");
        } catch (const VbError& e) {
            oldError = e.description();
        }
        try {
            std::string buffer = file.releaseBuffer();
            buffer.assign(*text);
            file = VariablesFile::parse(std::move(buffer), "v.txt", std::move(file));
        } catch (const VbError& e) {
            newError = e.description();
        }
        check(oldError == newError, "the same error in a re-read of an edited text");
        if (!newError.empty()) return;
        check(file.variableCount() == old.index.size(), "as many variables in an edited re-read");
        for (const auto& [name, line] : old.index)
            check(file.find(name) == old.lines[line].value, "the same value in an edited re-read");
        check(file.text() == VariablesFile::parse(*text, "v.txt").text(),
              "the same text in an edited re-read");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string oldError, newError;
    before::VariablesFile old;
    VariablesFile now;
    try {
        old = before::parseVariables(bytes, "v.txt");
    } catch (const VbError& e) {
        oldError = e.description();
    }
    try {
        now = VariablesFile::parse(bytes, "v.txt");
    } catch (const VbError& e) {
        newError = e.description();
    }
    check(oldError == newError, "the same error, or none");

    // A re-read in the storage of the file read before (the last input's):
    // the same error or the same variables, whatever sizes that storage had.
    static VariablesFile previous;
    std::string reusedError;
    VariablesFile reused;
    try {
        std::string buffer = previous.releaseBuffer();
        buffer.assign(bytes);
        reused = VariablesFile::parse(std::move(buffer), "v.txt", std::move(previous));
    } catch (const VbError& e) {
        reusedError = e.description();
    }
    check(previous.variableCount() == 0 && !previous.contains("x"), "the earlier file is empty");
    check(reusedError == newError, "the same error in reused storage");
    if (reusedError.empty()) {
        check(reused.variableCount() == old.index.size(), "as many variables in reused storage");
        for (const auto& [name, line] : old.index)
            check(reused.find(name) == old.lines[line].value, "the same value in reused storage");
        check(reused.text() == now.text(), "the same text in reused storage");
        previous = std::move(reused);
    }
    // The input and an edit of it, each read in the storage of the other.
    const std::string edit = edited(bytes, std::hash<std::string>{}(bytes));
    rereadAgrees(bytes, edit);
    rereadAgrees(edit, bytes);
    if (!newError.empty()) return 0;

    check(now.variableCount() == old.index.size(), "as many variables");
    for (const auto& [name, line] : old.index)
        check(now.find(name) == old.lines[line].value, "the same value");

    // Without CRs the text comes back byte for byte: less only the mark that
    // opened the file and with a line end after the last line.
    const std::string printed = now.text();
    if (bytes.find('\r') == std::string::npos) {
        std::string expected = bytes;
        if (expected.starts_with(kMark) && !expected.substr(3).starts_with(kMark))
            expected.erase(0, 3);
        if (!expected.empty() && expected.back() != '\n') expected += '\n';
        check(printed == expected, "lines printed as they stood");
    }

    // Printed and parsed again: the same variables, and printed text that
    // holds no CR is a fixed point.
    const VariablesFile again = reparsed(now);
    check(again.variableCount() == old.index.size(), "as many variables after printing");
    for (const auto& [name, line] : old.index)
        check(again.find(name) == old.lines[line].value, "the value survives printing");
    if (printed.find('\r') == std::string::npos)
        check(again.text() == printed, "printing is stable");

    // A change to every variable, one removed, one added, parsed again.
    const std::string added = "fuzz<.added>";
    VariablesFile changed = now;
    std::string removed;
    for (const auto& [name, line] : old.index) {
        if (name == added) continue;
        if (removed.empty()) {
            removed = name;
            check(changed.remove(name), "remove finds it");
            continue;
        }
        changed.set(name, Variant(static_cast<std::int32_t>(line)));
    }
    changed.set(added, Variant("x\"\\\n"));
    const VariablesFile reread = reparsed(changed);
    const std::size_t expectedCount =
        old.index.size() - (removed.empty() ? 0 : 1) + (old.index.count(added) ? 0 : 1);
    check(changed.variableCount() == expectedCount && reread.variableCount() == expectedCount,
          "as many variables after changes");
    for (const auto& [name, line] : old.index) {
        if (name == added) continue;
        check(name == removed ? !reread.contains(name)
                              : reread.find(name) == Variant(static_cast<std::int32_t>(line)),
              "every change survives");
    }
    check(reread.find(added) == Variant("x\"\\\n"), "the added one survives");
    return 0;
}
