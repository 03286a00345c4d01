#pragma once
// The embedded default variable server: the variables live in a text file in
// the visualisation directory, one typed value a line (docs/variables-file.md).
//
// Write protocol of every SetValue/Update:
//   1. take an exclusive flock on "<file>.lock" (a stable file, never renamed
//      or removed, so every process locks the same inode);
//   2. re-read and parse the current file; a malformed file is never
//      overwritten, the write fails instead;
//   3. apply the change to the parsed lines (comments and order stay);
//   4. write "<file>.tmp", give it an mtime above the old file's, fsync it;
//   5. rename it over the file, fsync the directory, release the lock.
// Invariants: the file is at every moment either the old or the new whole
// text; writers are serialised by the lock, so each one starts from the last
// one's result and no update is lost. Readers take no lock: they open either
// the old or the new inode.
//
// Reading keeps the parsed file together with the (device, inode, size,
// mtime in ns) it came from and parses again only when one of them changed.
// Because a writer always moves the mtime forward, two quick writes of equal
// size cannot look unchanged (on file systems with nanosecond timestamps).
#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/services.hpp"

namespace mirovandel {

// One parsed line of a variables file: an entry or text kept as it stands
// (comments, blank lines).
struct VariablesLine {
    std::string text;  // the line as read or as last written
    std::string name;  // empty for a comment or blank line
    Variant value;
};

struct VariablesFile {
    std::vector<VariablesLine> lines;
    std::unordered_map<std::string, std::size_t> index;  // name -> line

    const Variant* find(const std::string& name) const;
    void set(const std::string& name, const Variant& value);
    bool remove(const std::string& name);  // false when there is no such variable
    std::string text() const;
};

// Parses the text of a variables file; fileName only names it in errors.
// Throws VbError(kServiceError) naming the file and line.
VariablesFile parseVariables(std::string_view text, const std::string& fileName);
// "Type value" as the file stores it, e.g. `Long 1280`, `String "a\"b"`.
std::string formatVariableValue(const Variant& value);

class SettingsVariableServer : public VariableServer {
  public:
    // path: the variables file; it need not exist yet (reads then fail, the
    // first write creates it). Its directory must exist.
    explicit SettingsVariableServer(std::string path);

    // Throws VbError(kServiceError) naming the variable when it is missing,
    // or naming the file when it cannot be read or is malformed.
    Variant GetValue(const std::string& name) override;
    // Persists at once (see the protocol above); returns 0. Throws VbError
    // naming the variable or file when it cannot be stored.
    std::int16_t SetValue(const std::string& name, const Variant& value) override;
    // Checks the file once for all names.
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override;

    // Read-modify-write of one variable under the file lock, so that several
    // processes may count in one variable; current is null when the variable
    // is missing. Returns the stored value.
    Variant Update(const std::string& name,
                   const std::function<Variant(const Variant* current)>& change);

    // Removes the variable under the file lock; throws VbError naming it
    // when it is missing.
    void Remove(const std::string& name);

    const std::string& path() const { return path_; }

    // Called after the new file is written and fsynced, before it is renamed
    // over the old one: lets a test kill the process at the worst moment.
    void setBeforeRenameHook(std::function<void()> hook) { beforeRename_ = std::move(hook); }

  private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::timespec mtime{};
        bool operator==(const Stamp& o) const;
    };

    void refresh();
    VbError missing(const std::string& name) const;
    // Reads and parses the file as it is now; stamp of what was read.
    VariablesFile load(Stamp& stamp) const;
    void writeLocked(const VariablesFile& file, const Stamp& old, Stamp& written);
    // Locks, reads the file as it is now, applies change, writes it back.
    void modifyLocked(const std::function<void(VariablesFile&)>& change);

    std::string path_;
    std::string lockPath_;
    std::string tmpPath_;
    std::string dir_;
    VariablesFile cache_;
    Stamp cacheStamp_;
    bool cacheValid_ = false;
    std::function<void()> beforeRename_;
};

}  // namespace mirovandel
