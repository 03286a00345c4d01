#pragma once
// The embedded default variable server: the variables live in a text file in
// the visualisation directory, one typed value a line (docs/variables-file.md,
// the format in variables_file.hpp).
//
// Write protocol of every SetValue/Update/Remove:
//   1. find where the file really is: a symbolic link is written through, in
//      its target's folder; a link to nothing is refused;
//   2. take an exclusive flock on "<file>.lock" (opened without following a
//      link), then check that the locked inode is still the one at that name;
//      when someone removed or replaced the lock file meanwhile, lock again;
//   3. re-read and parse the current file, keeping it open; a malformed file
//      is never overwritten, the write fails instead;
//   4. apply the change to the parsed lines (comments and order stay); when
//      nothing changes, stop here: no write, no flush;
//   5. write a temporary file of this writer's own, created exclusively
//      ("<file>.tmp.<pid>.<random>", never through a link) with the mode of
//      the file it replaces, give it an mtime above the old file's, fsync it;
//   6. check the lock is still ours (if not, lock again and go on only when
//      the file is still the one read), then swap it in for the file with
//      renameat2(RENAME_EXCHANGE) (RENAME_NOREPLACE when there was no file)
//      and check that what it displaced is what step 3 read. If the file was
//      replaced in between, the swap is undone and the write starts again
//      from step 2 (a bounded number of times, then it fails with a report).
//      Without these calls (some network file systems) a plain rename;
//   7. remove the displaced old file, fsync the directory, release the lock.
// Invariants: the file is at every moment either the old or the new whole
// text. Writers are serialised by the lock, so each one starts from the last
// one's result and no update is lost; even when the lock file is removed
// while writers run, an update is at worst refused with a report, and an
// update reported as written is in the file. Readers take no lock: they open
// either the old or the new inode.
//
// Reading keeps the parsed file together with the (device, inode, size,
// mtime in ns) it came from and parses again only when one of them changed.
// Because a writer always moves the mtime forward, two quick writes of equal
// size cannot look unchanged (on file systems with nanosecond timestamps).
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "adapters/posix_file.hpp"
#include "adapters/variables_file.hpp"
#include "host/services.hpp"

namespace mirovandel {

class VariablesFileServer : public VariableServer {
  public:
    // path: the variables file; it need not exist yet (reads then fail, the
    // first write creates it). Its directory must exist. calls: how it
    // writes, flushes and renames (a test fails them), kept by reference.
    explicit VariablesFileServer(std::string path,
                                 posix::SystemCalls& calls = posix::realSystemCalls());

    // Throws VbError(kServiceError) naming the variable when it is missing,
    // or naming the file when it cannot be read, is malformed or is no
    // regular file (a FIFO is refused, never waited on).
    Variant GetValue(const std::string& name) override;
    // Persists at once (see the protocol above); returns 0. A value equal to
    // the one the file holds (same type and text) writes nothing. Throws
    // VbError naming the variable or file when it cannot be stored.
    std::int16_t SetValue(const std::string& name, const Variant& value) override;
    // A word of an OK read as a number is not written whole: the bits the
    // operator toggled are set under the lock, the others keep what the file
    // holds then (another panel's change); no such bit: no write.
    std::int16_t SetOkWord(const OkWord& word, std::int32_t value) override;
    // Checks the file once for all names.
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override;

    // Read-modify-write of one variable under the file lock, so that several
    // processes may count in one variable; current is null when the variable
    // is missing. change may be called more than once (once per attempt of
    // step 6). Returns the stored value.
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
    struct Target;  // where the file really is
    struct Loaded;  // the file as read under the lock

    void refresh();
    VbError missing(const std::string& name) const;
    Target target() const;
    // reuse: an earlier reading whose storage the new one takes (left empty).
    Loaded load(const std::string& file, VariablesFile* reuse = nullptr) const;
    // Locks, reads the file as it is now, lets change edit it (false: nothing
    // to write), writes it back.
    void modifyLocked(const std::function<bool(VariablesFile&)>& change);
    // Steps 5 to 7; false when the file or the lock changed under us and
    // nothing was written.
    bool writeLocked(const Target& target, const VariablesFile& file, const Loaded& old,
                     UniqueFd& lock, const std::string& lockPath, posix::FileStamp& written);

    std::string path_;
    std::string dir_;
    VariablesFile cache_;
    posix::FileStamp cacheStamp_;
    bool cacheValid_ = false;
    std::function<void()> beforeRename_;
    posix::SystemCalls* calls_;
};

}  // namespace mirovandel
