#pragma once
// Preset sets: a machine type's four page words under a name, kept in the
// preset database beside PRESET_DEFS (table PRESET_SETS, docs/preset-sets.md),
// compared with what the machine holds and loaded back at a changeover.
//
// The store is an interface, so that each engine of the definitions holds
// the sets beside them: the SQLite one creates PRESET_SETS on the first save,
// the plant's server keeps them in its preset_sets (postgresql_sets.hpp), a
// legacy Jet file is read-only (it lists no sets and refuses to save, naming
// the converter).
//
// A load is an OK (host/ok_transaction.hpp): all of its words and the flag
// at the controller, or what it held. A line whose password level is above
// the operator's keeps the machine's bit, as do bits 16 to 31, which belong
// to no line.
//
// Failures: VbError kSetError, kSetExists, kSetReadOnly (host/error_numbers.hpp),
// naming the file or the variable.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/contract.hpp"
#include "host/database.hpp"
#include "host/error.hpp"
#include "host/error_numbers.hpp"
#include "host/services.hpp"

namespace mirovandel {

class HistoryRecorder;

inline constexpr const char* kSetsTable = "PRESET_SETS";
inline constexpr const char* kKindSetLoaded = "set loaded";
inline constexpr const char* kKindSetSaved = "set saved";
inline constexpr int kSetPages = contract::kPages;
inline constexpr int kLinesPerPage = 16;

struct PresetSet {
    std::string machineType;  // the machine designation, as machine_type in PRESET_DEFS
    std::string name;
    std::array<std::int32_t, kSetPages> words{};
    std::string host, osUser;                   // who saved it
    std::optional<std::int32_t> passwordLevel;  // at which level
    std::string time;                           // UTC, the history's form
    std::string comment;

    bool line(int page, int line) const {
        return (static_cast<std::uint32_t>(words[page - 1]) >> (line - 1) & 1u) != 0;
    }
};

// What a save did, as the database's unique key on machine type and name
// decided it: another host may have saved the name a moment before.
enum class SetSaved { New, Replaced };

class SetStore {
  public:
    virtual ~SetStore() = default;
    // The sets of one machine type (all types when empty), newest first.
    // Throws VbError when the file cannot be read.
    virtual std::vector<PresetSet> list(const std::string& machineType) = 0;
    virtual std::optional<PresetSet> find(const std::string& machineType,
                                          const std::string& name) = 0;
    // Stores one set. Throws kSetExists when the name is taken and replace is
    // false, kSetReadOnly on a store that cannot be written.
    virtual SetSaved save(const PresetSet& set, bool replace) = 0;
    // Stores all of them in one transaction, replacing sets of the same
    // machine type and name; nothing is stored on a throw.
    virtual void saveAll(const std::vector<PresetSet>& sets) = 0;
    // False when there was no such set.
    virtual bool remove(const std::string& machineType, const std::string& name) = 0;
};

// The store of a preset database file: SQLite, or a read-only one for a Jet
// file. Nothing is opened until first use. A missing file lists no sets and
// refuses to save (the definitions are missing too).
std::unique_ptr<SetStore> openSetStore(const std::string& path, int busyTimeoutMs = 2000);

// The four words as the machine holds them now, read in one batch.
struct MachineWords {
    std::array<std::optional<std::int32_t>, kSetPages> words;
    std::array<std::string, kSetPages> errors;  // why a word could not be read
    bool complete() const;
    std::string firstError() const;  // "page 2: ..."
};
MachineWords readMachineWords(VariableServer& vars, const std::string& designation);

// The password level of every line (page p, line i at (p-1)*16 + i-1), read
// from PRESET_DEFS the way the control finds a line's definition: the rows
// of this machine_type and page variable (exact text), the last row for a
// bit winning. A line without a row has level 0 (the control's fresh
// record); a level that cannot be read leaves the line locked (nullopt).
struct LineLevels {
    std::array<std::optional<std::int16_t>, kSetPages * kLinesPerPage> pass{};
    const std::optional<std::int16_t>& at(int page, int line) const {
        return pass[static_cast<std::size_t>((page - 1) * kLinesPerPage + line - 1)];
    }
};
// A line's definition as those rows give it; a value that cannot be read
// is missing.
struct LineDefinition {
    bool present = false;  // a row names the line
    std::optional<double> absMin, absMax, min, max;
    std::optional<std::int16_t> pass;
};
struct LineDefinitions {
    std::array<LineDefinition, kSetPages * kLinesPerPage> lines{};
    const LineDefinition& at(int page, int line) const {
        return lines[static_cast<std::size_t>((page - 1) * kLinesPerPage + line - 1)];
    }
};
// Throws VbError when the database or its table cannot be read.
LineDefinitions readLineDefinitions(DatabaseEngine& engine, const std::string& dbPath,
                                    const std::string& designation);
// Throws VbError when the database or its table cannot be read.
LineLevels readLineLevels(DatabaseEngine& engine, const std::string& dbPath,
                          const std::string& designation);

// One line where the set differs from the machine.
struct DiffLine {
    int page = 0, line = 0;
    std::string label;
    bool current = false, wanted = false;
    bool permitted = false;  // the operator's level may change it
};

struct Comparison {
    std::vector<DiffLine> lines;
    // The words a load writes: the machine's, with the permitted lines of
    // the set. Valid only when the machine's words could all be read.
    std::array<std::int32_t, kSetPages> result{};
    std::array<std::int32_t, kSetPages> before{};
    bool complete = false;
    std::string error;  // why not complete
    int lockedCount() const;
};

// label(page, line): the line's text in the operator's language. Pages above
// pageCount (a three-page machine) are not compared and keep their word.
Comparison compareSet(const PresetSet& set, const MachineWords& now, const LineLevels& levels,
                      std::int16_t passwordLevel, int pageCount,
                      const std::function<std::string(int page, int line)>& label);

struct WordOutcome {
    std::string variable;
    std::optional<std::int32_t> before, written;
    bool sent = false;  // the server took the write
    WordResult result = WordResult::NotSent;
    std::string error;  // empty: written
};

struct LoadReport {
    bool ok = false;
    OkOutcome outcome = OkOutcome::NotSent;
    bool flagWritten = false;
    std::array<WordOutcome, kSetPages> words;
    std::string message;  // what went wrong, for the operator and the log
};

// Loads the comparison's result words as one OK (host/ok_transaction.hpp):
// nothing unless every word was read, the words written back when one is
// refused, the flag only after all of them. vars is the server the page's
// watch and history see (the host's control server); with a recorder the
// load is recorded here as well (a server without the history layer). A
// failure is reported and noticed through the recorder (when given), never
// thrown; the report says what happened.
LoadReport writeSet(VariableServer& vars, HistoryRecorder* recorder, const PresetSet& set,
                    const Comparison& comparison);

// The machine's words read now, as a set with who and when filled in.
// Throws VbError kSetError when a word cannot be read.
PresetSet currentAsSet(VariableServer& vars, const std::string& designation,
                       const std::string& name, const std::string& comment,
                       std::optional<std::int32_t> passwordLevel);

// The history rows of a save, as one action.
void recordSetChange(HistoryRecorder& recorder, const char* kind, const PresetSet& set,
                     const std::string& detail);

// "0x00000025".
std::string wordHex(std::int32_t word);

}  // namespace mirovandel
