#include "adapters/jet_database.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "adapters/posix_file.hpp"
#include "adapters/select_all_query.hpp"

extern char** environ;

namespace mirovandel {

namespace {

constexpr std::size_t kStderrKeep = 4096;
constexpr const char* kReaderName = "mirovandel-jet-reader";

// ---- files that hung the reader ----

// A file whose read timed out, by identity and modification: reading it
// again would hang again, so until it changes it fails at once.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class HungFiles {
  public:
    // The report of the earlier timeout, or empty.
    std::string reportFor(const FileStamp& s) {
        std::lock_guard lock(mutex_);
        auto it = files_.find({s.dev, s.ino});
        if (it == files_.end()) return {};
        if (it->second.stamp == s) return it->second.report;
        files_.erase(it);
        return {};
    }
    void remember(const FileStamp& s, const std::string& report) {
        std::lock_guard lock(mutex_);
        files_[{s.dev, s.ino}] = {s, report};
    }

  private:
    struct Entry {
        FileStamp stamp;
        std::string report;
    };
    std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, Entry> files_;
};

HungFiles& hungFiles() {
    static HungFiles files;
    return files;
}

// ---- running the reader program ----

// The reader's descriptor for its answer.
constexpr int kAnswerFd = 3;

std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto nl = text.find_last_of('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

std::string duration(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Both ends close on exec and lie above the child's descriptors 0 to 3, so
// that placing them there can never overwrite one another.
struct Pipe {
    UniqueFd read, write;
};

bool makePipe(Pipe& pipe) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) return false;
    const auto above = [](int fd) {
        if (fd > kAnswerFd) return UniqueFd(fd);
        UniqueFd moved(::fcntl(fd, F_DUPFD_CLOEXEC, kAnswerFd + 1));
        ::close(fd);
        return moved;
    };
    pipe.read = above(raw[0]);
    pipe.write = above(raw[1]);
    return pipe.read && pipe.write;
}

// The reader's answer, standard output (libmdb's chatter) and error.
struct Fds {
    Pipe answer, out, err;
};

// Starts the reader on one request. The child gets default signal handling
// and an empty signal mask whatever the host's threads have set, and only
// the three standard descriptors and its answer's.
pid_t spawnReader(const std::string& reader, const std::vector<std::string>& args, Fds& fds,
                  int& error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds.out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds.err.write.get(), STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds.answer.write.get(), kAnswerFd);
    // Nothing else of the host's: an inherited lock or socket would stay
    // held for as long as the reader runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, kAnswerFd + 1);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(reader.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    error = posix_spawn(&pid, reader.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

struct stat checkOpenable(const std::string& path) {
    JetFormat format = detectJetFormat(path);
    std::string refusal = jetRefusal(format, path);
    if (!refusal.empty()) throw jetError(refusal);
    // Jet files are whole pages; anything else was cut off in a copy.
    struct stat st {};
    const off_t page = format == JetFormat::Jet3 ? 2048 : 4096;
    if (::stat(path.c_str(), &st) != 0)
        throw jetError("cannot open " + jetQuoted(path) + ": " + std::strerror(errno));
    if (st.st_size < 2 * page || st.st_size % page != 0) {
        throw jetError(jetQuoted(path) + " is damaged or truncated: " + std::to_string(st.st_size) +
                       " bytes is no whole number of " + std::to_string(page) + "-byte pages");
    }
    return st;
}

// Runs the reader on one request and returns its payload. The answer starts
// with 'K' (payload follows) or 'E' (an error text follows); anything else,
// a signal or a timeout means libmdb failed on the file.
std::string runReader(const std::string& path, const std::vector<std::string>& args,
                      const JetReaderOptions& options) {
    const FileStamp stamp = stampOf(checkOpenable(path));
    if (std::string report = hungFiles().reportFor(stamp); !report.empty()) throw jetError(report);

    const std::string reader = options.reader.empty() ? jetReaderPath() : options.reader;
    if (reader.empty()) {
        throw jetError("cannot read " + jetQuoted(path) +
                       ": the Jet reader program cannot be found (the running program's path is "
                       "unknown; set MIROVANDEL_JET_READER)");
    }
    if (::access(reader.c_str(), X_OK) != 0) {
        throw jetError("cannot read " + jetQuoted(path) + ": the Jet reader program " +
                       jetQuoted(reader) + " is missing or not executable (" +
                       std::strerror(errno) + ")");
    }
    std::vector<std::string> withLimits;
    if (options.memoryLimitMb > 0) {
        withLimits.push_back("--memory-mb");
        withLimits.push_back(std::to_string(options.memoryLimitMb));
    }
    if (options.cpuLimitSeconds > 0) {
        withLimits.push_back("--cpu-seconds");
        withLimits.push_back(std::to_string(options.cpuLimitSeconds));
    }
    withLimits.insert(withLimits.end(), args.begin(), args.end());
    Fds fds;
    if (!makePipe(fds.answer) || !makePipe(fds.out) || !makePipe(fds.err))
        throw jetError("cannot read " + jetQuoted(path) + ": no pipe: " + std::strerror(errno));
    int spawnError = 0;
    const pid_t pid = spawnReader(reader, withLimits, fds, spawnError);
    if (pid < 0) {
        throw jetError("cannot read " + jetQuoted(path) + ": the Jet reader program " +
                       jetQuoted(reader) + " cannot be started: " + std::strerror(spawnError));
    }
    fds.answer.write.reset();
    fds.out.write.reset();
    fds.err.write.reset();

    std::string answer;
    std::string errors;
    std::string tail;
    bool pastEnd = false;
    bool timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    std::array<pollfd, 3> polled{pollfd{fds.answer.read.get(), POLLIN, 0},
                                 pollfd{fds.out.read.get(), POLLIN, 0},
                                 pollfd{fds.err.read.get(), POLLIN, 0}};
    int open = 3;
    std::array<char, 65536> buf;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        int r = ::poll(polled.data(), polled.size(), static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            timedOut = r == 0;
            break;
        }
        for (auto& p : polled) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(p.fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                p.fd = -1;
                --open;
                continue;
            }
            if (p.fd == fds.answer.read.get()) {
                answer.append(buf.data(), static_cast<std::size_t>(n));
                continue;
            }
            // libmdb's dumps on standard output are drained, not kept.
            if (p.fd == fds.out.read.get()) continue;
            if (errors.size() < kStderrKeep) errors.append(buf.data(), static_cast<std::size_t>(n));
            // libmdb only warns when it reads past the end of the file and
            // then carries on with what it has: that is a truncated file.
            tail.append(buf.data(), static_cast<std::size_t>(n));
            if (tail.find("beyond EOF") != std::string::npos) pastEnd = true;
            if (tail.size() > 16) tail.erase(0, tail.size() - 16);
        }
    }
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);

    const std::string damaged = jetQuoted(path) + " is damaged or no valid Jet database: ";
    if (timedOut) {
        const std::string report =
            damaged + "reading it did not finish within " + duration(options.timeoutMs);
        hungFiles().remember(stamp, report);
        throw jetError(report);
    }
    // A host that reaps children itself (SIGCHLD ignored) leaves no status.
    bool statusKnown = w == pid;
    if (statusKnown && WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGXCPU)
            throw jetError(damaged + "reading it used up the reader's CPU limit (" +
                           (options.cpuLimitSeconds > 0
                                ? duration(options.cpuLimitSeconds * 1000)
                                : std::string("see MIROVANDEL_JET_READER_CPU_SECONDS")) +
                           ")");
        std::string why = lastLine(errors);
        throw jetError(damaged + "the reader stopped on signal " +
                       std::to_string(WTERMSIG(status)) + (why.empty() ? "" : " (" + why + ")"));
    }
    // A read that failed answers so and exits 1.
    const bool failedAnswer = !answer.empty() && answer[0] == jetwire::kFailed &&
                              (!statusKnown || (WIFEXITED(status) && WEXITSTATUS(status) == 1));
    if (answer.empty() ||
        (!failedAnswer && statusKnown && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))) {
        std::string why = lastLine(errors);
        throw jetError(damaged + (why.empty() ? "the reader gave no answer" : why));
    }
    if (answer[0] == jetwire::kFailed) {
        // Every report names the file, also one the reader did not word so.
        std::string text = answer.substr(1);
        if (text.find(path) == std::string::npos) text = jetQuoted(path) + ": " + text;
        throw jetError(text);
    }
    if (pastEnd) throw jetError(jetQuoted(path) + " is truncated: it ends before its last page");
    if (answer[0] != jetwire::kOk)
        throw jetError("cannot read " + jetQuoted(path) +
                       ": unexpected answer from the Jet reader (of no known kind)");
    return answer.substr(1);
}

// ---- the read-only Database ----

Variant toVariant(const JetCell& cell, JetType type) {
    switch (cell.kind) {
        case JetCell::Kind::Null:
            return Variant::null();
        case JetCell::Kind::Boolean:
            return Variant(cell.integer != 0);
        case JetCell::Kind::Integer:
            if (type == JetType::Byte || type == JetType::Integer)
                return Variant(static_cast<std::int16_t>(cell.integer));
            if (cell.integer >= INT32_MIN && cell.integer <= INT32_MAX)
                return Variant(static_cast<std::int32_t>(cell.integer));
            return Variant(static_cast<double>(cell.integer));
        case JetCell::Kind::Real:
            return Variant(cell.real);
        case JetCell::Kind::Decimal: {
            double v = 0;
            const char* b = cell.text.data();
            auto res = std::from_chars(b, b + cell.text.size(), v);
            if (res.ec != std::errc()) return Variant(cell.text);
            return Variant(v);
        }
        case JetCell::Kind::DateTime:
        case JetCell::Kind::Text:
        case JetCell::Kind::Binary:
            return Variant(cell.text);
    }
    return Variant::null();
}

class JetRecordset : public Recordset {
  public:
    JetRecordset(std::string path, JetTable table) : path_(std::move(path)) {
        columns_ = std::move(table.columns);
        rows_.reserve(table.rows.size());
        for (auto& row : table.rows) {
            std::vector<Variant> values;
            values.reserve(row.size());
            for (std::size_t i = 0; i < row.size(); ++i)
                values.push_back(toVariant(row[i], columns_[i].type));
            rows_.push_back(std::move(values));
        }
        name_ = table.name;
    }

    bool IsEOF() override { return closed_ || pos_ >= rows_.size(); }

    Variant Field(const std::string& column) override {
        requireRow();
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (sameNameIgnoringCase(columns_[i].name, column)) return rows_[pos_][i];
        throw jetError("column '" + column + "' not found in table '" + name_ + "' of " +
                       jetQuoted(path_));
    }

    BookmarkData GetBookmark() override {
        requireRow();
        auto ordinal = static_cast<std::uint32_t>(pos_ + 1);
        BookmarkData b(4);
        for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = (ordinal >> (8 * i)) & 0xff;
        return b;
    }

    void MoveNext() override {
        requireRow();
        ++pos_;
    }

    void MoveTo(const BookmarkData& bookmark) override {
        requireOpen();
        if (bookmark.size() != 4)
            throw jetError("no bookmark of table '" + name_ + "' of " + jetQuoted(path_));
        std::uint32_t ordinal = 0;
        for (int i = 0; i < 4; ++i)
            ordinal |= static_cast<std::uint32_t>(bookmark[static_cast<std::size_t>(i)]) << (8 * i);
        if (ordinal == 0 || ordinal > rows_.size()) {
            throw VbError(kRowGone,
                          "row " + std::to_string(ordinal) + " not found in table '" + name_ +
                              "' of " + jetQuoted(path_),
                          "Jet");
        }
        pos_ = ordinal - 1;
    }

    void Edit() override { throw jetReadOnlyError(path_); }
    void SetField(const std::string&, const Variant&) override { throw jetReadOnlyError(path_); }
    void Update() override { throw jetReadOnlyError(path_); }
    void Close() override { closed_ = true; }

  private:
    void requireOpen() const {
        if (closed_) throw jetError("record set of " + jetQuoted(path_) + " is closed");
    }
    void requireRow() const {
        requireOpen();
        if (pos_ >= rows_.size())
            throw jetError("no current record in table '" + name_ + "' of " + jetQuoted(path_));
    }

    std::string path_;
    std::string name_;
    std::vector<JetColumn> columns_;
    std::vector<std::vector<Variant>> rows_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

class JetDatabase : public Database {
  public:
    JetDatabase(std::string path, std::vector<std::string> tables, JetReaderOptions options)
        : path_(std::move(path)), tables_(std::move(tables)), options_(std::move(options)) {}

    std::unique_ptr<Recordset> OpenRecordset(const std::string& query) override {
        if (closed_) throw jetError("database " + jetQuoted(path_) + " is closed");
        const auto parsed = parseSelectAllQuery(query, TableNameForm::Jet);
        if (!parsed) {
            throw jetError("query not supported on the legacy (Jet) database " + jetQuoted(path_) +
                           ": " + query);
        }
        const std::string& wanted = *parsed;
        auto it = std::find_if(tables_.begin(), tables_.end(), [&](const std::string& t) {
            return sameNameIgnoringCase(t, wanted);
        });
        if (it == tables_.end())
            throw jetError("table '" + wanted + "' not found in " + jetQuoted(path_));
        return std::make_unique<JetRecordset>(path_, readJetTable(path_, *it, options_));
    }

    void BeginTrans() override { throw jetReadOnlyError(path_); }
    void CommitTrans() override { throw jetReadOnlyError(path_); }
    // Nothing can have changed, so there is nothing to undo.
    void Rollback() override {}
    void Close() override { closed_ = true; }

  private:
    std::string path_;
    std::vector<std::string> tables_;
    JetReaderOptions options_;
    bool closed_ = false;
};

}  // namespace

JetFormat detectJetFormat(const std::string& path) {
    // Not a regular file (a FIFO would hang the open): not Jet, and the
    // SQLite engine refuses it with its own report.
    const posix::OpenedFile file = posix::openRegularFile(path);
    if (!file.ok()) return JetFormat::None;
    std::array<char, 0x15> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(file.fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return JetFormat::None;
        got += static_cast<std::size_t>(n);
    }
    const std::string magic(head.data() + 4, 16);
    const auto version = static_cast<unsigned char>(head[0x14]);
    if (magic == std::string("Standard ACE DB\0", 16)) return JetFormat::Ace;
    if (magic != std::string("Standard Jet DB\0", 16)) return JetFormat::None;
    if (version == 0) return JetFormat::Jet3;
    if (version == 1) return JetFormat::Jet4;
    return JetFormat::JetUnknown;
}

bool isJetFile(const std::string& path) {
    JetFormat f = detectJetFormat(path);
    return f == JetFormat::Jet3 || f == JetFormat::Jet4;
}

std::string jetRefusal(JetFormat format, const std::string& path) {
    switch (format) {
        case JetFormat::Jet3:
        case JetFormat::Jet4:
            return {};
        case JetFormat::None:
            return jetQuoted(path) + " is no Jet database (.mdb of Access 97 to 2003)";
        case JetFormat::Ace:
            return jetQuoted(path) +
                   " is an Access 2007 or later (ACE) database, which is not supported: save it "
                   "in Access as an Access 2000-2003 .mdb file first";
        case JetFormat::JetUnknown:
            return jetQuoted(path) + " is a Jet database of an unknown version";
    }
    return {};
}

std::string jetReaderPath() {
    if (const char* set = std::getenv("MIROVANDEL_JET_READER"); set != nullptr && *set != '\0')
        return set;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Never a bare name: that would run whatever lies in the current folder.
    if (ec) return {};
    const auto dir = self.parent_path();
    const auto beside = dir / kReaderName;
    const auto libexec = dir.parent_path() / "libexec" / "mirovandel" / kReaderName;
    if (::access(beside.c_str(), X_OK) != 0 && ::access(libexec.c_str(), X_OK) == 0)
        return libexec.string();
    return beside.string();
}

std::unique_ptr<Database> openJetDatabase(const std::string& path,
                                          const JetReaderOptions& options) {
    return std::make_unique<JetDatabase>(path, listJetTables(path, options), options);
}

// An answer that does not decode names the file it was about.
template <class F>
auto decodedFor(const std::string& path, F&& decode) {
    try {
        return decode();
    } catch (const VbError& e) {
        throw jetError("cannot read " + jetQuoted(path) + ": " + e.description());
    }
}

std::vector<std::string> listJetTables(const std::string& path, const JetReaderOptions& options) {
    const std::string answer = runReader(path, {"tables", path}, options);
    return decodedFor(path, [&] { return jetwire::decodeTableNames(answer); });
}

JetTable readJetTable(const std::string& path, const std::string& table,
                      const JetReaderOptions& options) {
    const std::string answer = runReader(path, {"table", path, table}, options);
    return decodedFor(path, [&] { return jetwire::decodeTable(answer); });
}

VbError jetReadOnlyError(const std::string& path) {
    return jetError(jetQuoted(path) +
                    " is a legacy (Jet) database, read-only here: convert it with "
                    "mirovandel-import-mdb");
}

}  // namespace mirovandel
