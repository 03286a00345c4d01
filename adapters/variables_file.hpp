#pragma once
// The text format of the variables file (docs/variables-file.md): parsing,
// look-up, changing a line and printing the file again.
//
// A parsed file is its own text, indexed in place: each line is a span of
// the text, names are found through an open-addressing table of line
// numbers, and a value stays text until it is asked for. Parsing still
// checks every line, so a malformed file is refused as a whole. A changed
// line's new text is appended to the buffer; lines not changed are printed
// back byte for byte (line ends become "\n"; the file's byte-order mark is
// not written, unless the first line starts with one of its own).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/variant.hpp"

namespace mirovandel {

class VariablesFile {
  public:
    // Parses text, which the result keeps; fileName only names it in errors.
    // Throws VbError(kServiceError) naming the file and line.
    static VariablesFile parse(std::string text, const std::string& fileName);
    // The same, in the storage of an earlier file (left empty), whose size
    // also sizes the name table: a re-read of a file that grew little
    // allocates nothing and touches no more memory than it needs.
    static VariablesFile parse(std::string text, const std::string& fileName,
                               VariablesFile&& earlier);
    // A buffer, emptied, for the next read to fill; the file is then empty
    // but keeps its storage, its size and its text for the next parse, which
    // takes a line whose bytes it already checked as it was. A file not
    // changed since it was parsed also keeps its name table: when the new
    // text differs from it in one stretch, the lines before and after that
    // stretch are taken as they were (those after it moved), with their
    // table entries, and only the stretch is checked and entered.
    std::string releaseBuffer();

    bool contains(std::string_view name) const { return lineOf(name) != kNone; }
    // The value of name, converted from its text now; nullopt when missing.
    std::optional<Variant> find(std::string_view name) const;
    // Rewrites the line of name as "name = Type value", or adds one at the end.
    void set(std::string_view name, const Variant& value);
    bool remove(std::string_view name);  // false when there is no such variable
    std::size_t variableCount() const { return entries_; }
    std::string text() const;

  private:
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    struct Span {
        std::uint32_t begin = 0, size = 0;
    };
    struct Line {
        Span raw;                // the line without its line end
        Span name;               // empty for a comment or blank line
        Span value;              // "Type value", blanks trimmed
        std::uint32_t hash = 0;  // of the name, when there is one
    };

    // A slot of the name table. Its hash spares most probes a look at the
    // line and the text, which lie elsewhere in memory.
    struct Slot {
        std::uint32_t line = 0;  // line number + 1; 0 is a free slot
        std::uint32_t hash = 0;
    };

    std::string_view view(Span s) const { return {buf_.data() + s.begin, s.size}; }
    std::uint32_t lineOf(std::string_view name) const;
    std::uint32_t lineOf(std::string_view name, std::uint32_t hash) const;
    // The line already holding line's name, or kNone after adding it.
    std::uint32_t insert(std::uint32_t line, std::uint32_t hash);
    // Takes the entry of line (which has a name) out of the table.
    void erase(std::uint32_t line, std::uint32_t hash);
    void rebuildTable(std::size_t capacity);
    // An empty table for capacity names, in the storage the table has.
    void clearTable(std::size_t capacity);
    // Checks the line of buf_ [begin, end) (no line end) and finds its name
    // and value; false, with the reason in error, when it is malformed.
    bool readLine(std::size_t begin, std::size_t end, Line& line, std::string& error) const;
    // Builds the file from the kept reading and the stretch in which the
    // text differs from it (see releaseBuffer); false when that stretch is
    // most of the file, or holds a fault, which the full parse then reports.
    bool rereadStretch();

    std::string buf_;
    std::vector<Line> lines_;
    std::vector<Slot> slots_;
    std::size_t entries_ = 0;
    std::size_t linesHint_ = 0, namesHint_ = 0;  // of the file before releaseBuffer
    // Up to parsedSize_, buf_ is the text as read (set() appends after it).
    std::size_t parsedSize_ = 0;
    // The reading before, kept by releaseBuffer: a line whose bytes have not
    // changed is not parsed again. Afterwards the storage for the next one.
    std::string kept_;
    std::vector<Line> keptLines_;
    std::size_t keptParsed_ = 0;
    // Whether lines_ and slots_ are as parse() made them (no set or remove
    // since), and the same of the kept reading, whose table keptSlots_ is
    // (when it is, else its storage).
    bool asParsed_ = false, keptAsParsed_ = false;
    std::vector<Slot> keptSlots_;
    std::size_t keptEntries_ = 0;
    // The changed stretch's lines, while they are read.
    std::vector<Line> stretch_;
};

// VariablesFile::parse.
inline VariablesFile parseVariables(std::string text, const std::string& fileName) {
    return VariablesFile::parse(std::move(text), fileName);
}

// "Type value" as the file stores it, e.g. `Long 1280`, `String "a\"b"`.
std::string formatVariableValue(const Variant& value);

// Why a name cannot be read from a line of the file, or nullptr.
const char* variableNameProblem(std::string_view name);
// Why a name must not be written, or nullptr: besides what a line cannot
// hold, a byte-order mark (it would vanish on re-read when the name opens
// the file) and every other control character.
const char* storableNameProblem(std::string_view name);

}  // namespace mirovandel
