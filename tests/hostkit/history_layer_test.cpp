// The change history layer around a variable server and a database engine:
// what one OK and one limit save leave in the history file, the read-back
// check, a history that cannot be written, and a save killed half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "adapters/sqlite_database.hpp"
#include "adapters/variables_file_server.hpp"
#include "control/mirovandel.hpp"
#include "global/module_name.hpp"
#include "hostkit/recording_database_engine.hpp"
#include "hostkit/recording_variable_server.hpp"
#include "hostkit/sqlite_history_store.hpp"
#include "support/child_process.hpp"
#include "support/control_access.hpp"
#include "support/history_rows.hpp"
#include "support/sqlite_files.hpp"

namespace mirovandel::testing {
namespace {

const std::string kWord1 = "Ch1.M1_T_vorein<.mM1_vorein_1>";
const std::string kWord2 = "Ch1.M1_T_vorein<.mM1_vorein_2>";
const std::string kWord3 = "Ch1.M1_T_vorein<.mM1_vorein_3>";
const std::string kWord4 = "Ch1.M1_T_vorein<.mM1_vorein_4>";
// Written after the page words. The recorder takes it as the end of an OK, which is when rows
// reach the history and the read-back runs.
const std::string kFlag = "Ch1.M1_T_vorein<.mM1_voraender>";

// A controller that keeps a word of its own: what is written to `name` is
// replaced at once by `held` (another program rewriting it).
class RewritingServer final : public VariableServer {
  public:
    // The inner server is shared with the test, which can then look at or change the stored values
    // without passing through the recorder.
    explicit RewritingServer(std::shared_ptr<MemoryVariableServer> inner)
        : inner_(std::move(inner)) {}
    Variant GetValue(const std::string& name) override { return inner_->GetValue(name); }
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override {
        inner_->GetValues(names, out);
    }
    std::int16_t SetValue(const std::string& name, const Variant& value) override {
        // Refused before the inner server is asked, so the stored word keeps its old value, as it
        // would when another panel got there first.
        if (name == refused)
            throw VbError(kChangedMeanwhile, "'" + name + "' was changed by another panel",
                          "VariableServer");
        // The caller gets the result of its own successful write. The replacement goes straight
        // into the map afterwards, so nothing but a later read can reveal it.
        const std::int16_t r = inner_->SetValue(name, value);
        if (name == rewritten) inner_->values[name] = held;
        return r;
    }
    std::string rewritten;
    std::string refused;  // its writes fail as a word changed meanwhile
    Variant held;

  private:
    std::shared_ptr<MemoryVariableServer> inner_;
};

// The OK the control makes of what it read and the words it writes.
OkTransaction okOf(const ReadResult (&read)[4], std::array<std::int32_t, 4> values) {
    OkTransaction ok;
    ok.designation = "M1";
    ok.flagVariable = kFlag;
    const std::string names[] = {kWord1, kWord2, kWord3, kWord4};
    for (std::size_t p = 0; p < 4; ++p) {
        std::optional<std::int32_t> r;
        if (!read[p].error) r = read[p].value.toLong();
        ok.words.push_back(okWord(names[p], r, values[p]));
        ok.words.back().page = static_cast<int>(p + 1);
    }
    return ok;
}

struct Layer {
    explicit Layer(std::string historyPath, bool readBack = true)
        : history(std::make_shared<ChangeHistory>(std::move(historyPath))),
          notices(std::make_shared<HostNotices>()) {
        memory->values = {
            {"Ch-1.intern<.aktuelle_maschine>", Variant(std::int16_t{1})},
            {"parameter<.maschinenbez_1>", Variant("M1")},
            {"Ch-1.intern<.passwort>", Variant(std::int16_t{3})},
            {kWord1, Variant(std::int32_t{0x10005})},
            {kWord2, Variant(std::int32_t{0})},
            {kWord3, Variant(std::int32_t{7})},
            {kWord4, Variant(std::int32_t{0})},
        };
        rewriting = std::make_shared<RewritingServer>(memory);
        HistoryOptions o;
        o.readBack = readBack;
        // Reports are split into text and number at the same index, so a test can compare the
        // numbers as a list and search the matching text.
        recorder = std::make_shared<HistoryRecorder>(
            std::make_shared<SqliteHistoryStore>(history),
            [this](const VbError& e, const std::string& procedure) {
                reports.push_back(procedure + ": " + e.description());
                numbers.push_back(e.number());
            },
            notices, o);
        server = std::make_unique<RecordingVariableServer>(rewriting, recorder);
    }

    // What the control does on OK: read the context and the four words,
    // write the four words and the flag.
    void ok(std::int32_t w1, std::int32_t w2, std::int32_t w3, std::int32_t w4) {
        server->GetValue("Ch-1.intern<.aktuelle_maschine>");
        server->GetValue("parameter<.maschinenbez_1>");
        server->GetValue("Ch-1.intern<.passwort>");
        const std::string names[] = {kWord1, kWord2, kWord3, kWord4};
        ReadResult read[4];
        server->GetValues(names, read);
        last = okOf(read, {w1, w2, w3, w4});
        runOk(*server, last);
    }
    OkTransaction last;

    std::shared_ptr<MemoryVariableServer> memory = std::make_shared<MemoryVariableServer>(nullptr);
    std::shared_ptr<RewritingServer> rewriting;
    std::shared_ptr<ChangeHistory> history;
    std::shared_ptr<HostNotices> notices;
    std::shared_ptr<HistoryRecorder> recorder;
    std::unique_ptr<RecordingVariableServer> server;
    std::vector<std::string> reports;
    std::vector<std::int32_t> numbers;
};

TEST(RecordingVariableServer, OneOkRecordsTheChangedWordsWithLinesAndTheFlag) {
    TempDir dir;
    Layer l(dir / "log/history.sqlite");
    // Line 2 on and line 1 off on page 1, page 3 unchanged, line 16 on page 2.
    l.ok(0x10006, 0x8000, 7, 0);

    const auto rows = outcomeRows(readHistory(dir / "log/history.sqlite", {}));
    ASSERT_EQ(rows.size(), 3u);
    const HistoryEntry& flag = rows[0];  // newest first
    EXPECT_EQ(flag.kind, kKindFlag);
    EXPECT_EQ(flag.variable, kFlag);
    EXPECT_EQ(flag.outcome, kWritten);
    const HistoryEntry& page2 = rows[1];
    EXPECT_EQ(page2.variable, kWord2);
    EXPECT_EQ(page2.oldValue, 0);
    EXPECT_EQ(page2.newValue, 0x8000);
    EXPECT_EQ(page2.linesOn, "16");
    EXPECT_EQ(page2.linesOff, "");
    const HistoryEntry& page1 = rows[2];
    EXPECT_EQ(page1.variable, kWord1);
    EXPECT_EQ(page1.oldValue, 0x10005);
    EXPECT_EQ(page1.newValue, 0x10006);
    EXPECT_EQ(page1.linesOn, "2");
    EXPECT_EQ(page1.linesOff, "1");
    EXPECT_EQ(page1.outcome, kWritten);
    EXPECT_EQ(page1.readBack, 0x10006);
    for (const auto& r : rows) {
        EXPECT_EQ(r.action, rows[0].action);
        EXPECT_EQ(r.machine, 1);
        EXPECT_EQ(r.designation, "M1");
        EXPECT_EQ(r.passwordLevel, 3);
        EXPECT_FALSE(r.host.empty());
        EXPECT_FALSE(r.osUser.empty());
        EXPECT_EQ(r.time.size(), 24u) << r.time;
    }
    EXPECT_TRUE(l.reports.empty());
    EXPECT_TRUE(l.notices->take().empty());
    // Beside them the row that recorded the OK as sent before its words.
    const auto all = readHistory(dir / "log/history.sqlite", {});
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].kind, kKindOk);
    EXPECT_EQ(all[3].outcome, kSent);
    EXPECT_EQ(all[3].action, rows[0].action);
    EXPECT_LT(all[3].id, rows[2].id);

    // A second OK that changes nothing is one action with the flag alone.
    l.ok(0x10006, 0x8000, 7, 0);
    const auto again = outcomeRows(readHistory(dir / "log/history.sqlite", {}));
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[0].kind, kKindFlag);
    EXPECT_EQ(again[0].action, rows[0].action + 1);
}

// A word refused part-way: the words before it are written back, the flag
// is not sent, and a word another panel changed meanwhile reaches the
// operator as a notice.
TEST(RecordingVariableServer, ARefusedWordIsRecordedWithTheWordsWrittenBack) {
    TempDir dir;
    Layer l(dir / "history.sqlite");
    l.rewriting->refused = kWord2;
    l.ok(0x10006, 1, 7, 0);
    EXPECT_EQ(l.last.outcome, OkOutcome::NotSent);
    EXPECT_EQ(l.memory->values[kWord1], Variant(std::int32_t{0x10005}));

    const auto rows = outcomeRows(readHistory(dir / "history.sqlite", {}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, kKindFlag);
    EXPECT_EQ(rows[0].variable, kFlag);
    EXPECT_EQ(rows[0].outcome, "not sent");
    EXPECT_NE(rows[0].detail.find("not written"), std::string::npos) << rows[0].detail;
    EXPECT_EQ(rows[1].variable, kWord2);
    EXPECT_EQ(rows[1].outcome, kFailed);
    EXPECT_EQ(rows[1].detail, "'" + kWord2 + "': '" + kWord2 + "' was changed by another panel");
    EXPECT_EQ(rows[2].variable, kWord1);
    EXPECT_EQ(rows[2].outcome, "written back");
    // Under its own key, so that it reads in the operator's language; the
    // adapter's description is its detail.
    ASSERT_EQ(l.notices->shown().size(), 1u);
    EXPECT_EQ(l.notices->shown()[0].key, "Notice.ChangedMeanwhile");
    // A later OK is one action of its own.
    l.rewriting->refused.clear();
    l.ok(0x10006, 1, 7, 0);
    const auto again = outcomeRows(readHistory(dir / "history.sqlite", {}));
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[0].outcome, kWritten);
    EXPECT_EQ(again[0].action, rows[0].action + 1);
}

// The rows go in as "sent" before the first word: a host killed between
// the words and the end of the OK leaves them, never nothing.
TEST(RecordingVariableServer, AHostKilledBetweenWordsAndHistoryLeavesTheSentRow) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Layer l(path);
        // The write of page 2 is where the host dies.
        class Dying final : public VariableServer {
          public:
            explicit Dying(std::shared_ptr<VariableServer> inner) : inner_(std::move(inner)) {}
            Variant GetValue(const std::string& n) override { return inner_->GetValue(n); }
            std::int16_t SetValue(const std::string& n, const Variant& v) override {
                if (n == kWord2) ::kill(::getpid(), SIGKILL);
                return inner_->SetValue(n, v);
            }

          private:
            std::shared_ptr<VariableServer> inner_;
        };
        l.server = std::make_unique<RecordingVariableServer>(std::make_shared<Dying>(l.memory),
                                                             l.recorder);
        l.ok(0x10006, 1, 7, 0);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto rows = readHistory(path, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, kKindOk);
    EXPECT_EQ(rows[0].variable, kFlag);
    EXPECT_EQ(rows[0].outcome, kSent);
    EXPECT_NE(rows[0].detail.find("without them that is not known"), std::string::npos);
    EXPECT_EQ(rows[0].machine, 1);
    EXPECT_EQ(rows[0].designation, "M1");
}

TEST(RecordingVariableServer, AWordTheControllerDoesNotHoldIsAMismatchInLogHistoryAndNotice) {
    TempDir dir;
    Layer l(dir / "history.sqlite");
    l.rewriting->rewritten = kWord3;
    l.rewriting->held = Variant(std::int32_t{5});
    std::vector<std::string> seen;
    l.notices->subscribe([&](const std::string& t) { seen.push_back(t); });
    const int batchesBefore = l.memory->batchReads;
    l.ok(0x10005, 0, 6, 0);

    EXPECT_EQ(l.memory->batchReads, batchesBefore + 2);  // the control's read and one read-back
    ASSERT_EQ(l.numbers, std::vector<std::int32_t>{kReadBackMismatch});
    EXPECT_NE(l.reports[0].find("'" + kWord3 + "' holds 0x00000005 after 0x00000006"),
              std::string::npos)
        << l.reports[0];
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(kWord3), std::string::npos);
    EXPECT_EQ(l.notices->take(), seen);

    const auto rows = outcomeRows(readHistory(dir / "history.sqlite", {}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].variable, kWord3);
    EXPECT_EQ(rows[1].outcome, kMismatch);
    EXPECT_EQ(rows[1].oldValue, 7);
    EXPECT_EQ(rows[1].newValue, 6);
    EXPECT_EQ(rows[1].readBack, 5);
    EXPECT_EQ(rows[1].linesOff, "1");
}

// The variables file as the controller's store, and another process that
// puts its own value into a word as soon as the host has written it.
class SecondProgram final : public VariableServer {
  public:
    // The folder is moved into dir_, so the file path is built from the member and not from the
    // emptied parameter. This relies on dir_ being declared before file_.
    SecondProgram(std::string dir, std::string word, std::string value)
        : dir_(std::move(dir)),
          word_(std::move(word)),
          value_(std::move(value)),
          file_(dir_ + "/variables.txt") {}
    Variant GetValue(const std::string& name) override { return file_.GetValue(name); }
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override {
        file_.GetValues(names, out);
    }
    // The other process is run to its end before this returns, so its value is in the file before
    // the recorder can read back. The mismatch does not depend on timing.
    std::int16_t SetValue(const std::string& name, const Variant& value) override {
        const std::int16_t r = file_.SetValue(name, value);
        if (name == word_) {
            // The headless host needs the texts of its language to start.
            std::filesystem::create_directories(dir_ + "/Language");
            // Append mode creates the file when it is absent and leaves existing content alone.
            std::ofstream(dir_ + "/Language/de.txt", std::ios::app);
            // The stream is a temporary, closed at the end of this statement, so the script is
            // fully on disk before the command starts.
            std::ofstream(dir_ + "/rewrite.sim") << "set " << word_ << " " << value_ << "\n";
            // The headless host stops without its language texts; none are needed here.
            std::filesystem::create_directories(dir_ + "/Language");
            std::ofstream(dir_ + "/Language/de.txt", std::ios::app);
            const std::string cmd = std::string("'") + MIROVANDEL_SIM + "' --base '" + dir_ +
                                    "' --script '" + dir_ + "/rewrite.sim' >/dev/null 2>&1";
            // A simulator that did not run would leave the word as written, and the test would
            // then complain about a lacking mismatch; throwing names the real cause.
            if (std::system(cmd.c_str()) != 0)
                throw std::runtime_error("the second program failed");
        }
        return r;
    }
    // Direct access to the store, past both the second program and the recorder, for setting up
    // values.
    VariablesFileServer& file() { return file_; }

  private:
    std::string dir_, word_, value_;
    VariablesFileServer file_;
};

TEST(RecordingVariableServer, AWordASecondProgramRewritesAtOnceIsAMismatch) {
    TempDir dir;
    auto controller = std::make_shared<SecondProgram>(dir.path(), kWord2, "4");
    for (const auto& w : {kWord1, kWord2, kWord3, kWord4})
        controller->file().SetValue(w, Variant(std::int32_t{0}));
    std::vector<std::string> reports;
    auto recorder = std::make_shared<HistoryRecorder>(
        std::make_shared<SqliteHistoryStore>(
            std::make_shared<ChangeHistory>(dir / "log/history.sqlite")),
        [&](const VbError& e, const std::string&) { reports.push_back(e.description()); },
        std::make_shared<HostNotices>());
    RecordingVariableServer server(controller, recorder);
    const std::string names[] = {kWord1, kWord2, kWord3, kWord4};
    ReadResult read[4];
    server.GetValues(names, read);
    OkTransaction ok = okOf(read, {0, 1, 0, 0});
    runOk(server, ok);

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("holds 0x00000004 after 0x00000001"), std::string::npos)
        << reports[0];
    const auto rows = outcomeRows(readHistory(dir / "log/history.sqlite", {}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].variable, kWord2);
    EXPECT_EQ(rows[1].outcome, kMismatch);
    EXPECT_EQ(rows[1].readBack, 4);
}

TEST(RecordingVariableServer, ReadBackSwitchedOffReadsNothingAfterTheFlag) {
    TempDir dir;
    Layer l(dir / "history.sqlite", false);
    l.rewriting->rewritten = kWord3;
    l.rewriting->held = Variant(std::int32_t{5});
    l.ok(0x10005, 0, 6, 0);
    EXPECT_EQ(l.memory->batchReads, 1);
    EXPECT_TRUE(l.reports.empty());
    const auto rows = outcomeRows(readHistory(dir / "history.sqlite", {}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].outcome, kWritten);
    EXPECT_FALSE(rows[1].readBack.has_value());
}

TEST(RecordingVariableServer, AFailedWriteIsRecordedAndStillReachesTheCaller) {
    TempDir dir;
    Layer l(dir / "history.sqlite");
    l.memory->refusedWrites.insert(kWord2);
    l.ok(0x10005, 1, 7, 0);
    const auto rows = outcomeRows(readHistory(dir / "history.sqlite", {}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].outcome, kFailed);
    EXPECT_NE(rows[1].detail.find("Cannot write"), std::string::npos);
    EXPECT_EQ(rows[1].oldValue, 0);  // as read at OK
    EXPECT_EQ(rows[0].outcome, "not sent");
}

TEST(RecordingVariableServer, AHistoryThatCannotBeWrittenNeverStopsTheWrites) {
    TempDir dir;
    // A plain file in place of the folder makes creating the history fail for any user, root
    // included, which permissions alone would not.
    std::ofstream(dir / "plain") << "a file where the log folder should be";
    Layer l(dir / "plain/history.sqlite");
    l.ok(0x10006, 0, 7, 0);
    EXPECT_EQ(l.memory->values[kWord1], Variant(std::int32_t{0x10006}));
    EXPECT_EQ(l.memory->values[kFlag], Variant(std::int16_t{1}));
    // One report for the whole action, although both the first word and the flag had a row to
    // store.
    ASSERT_EQ(l.numbers, std::vector<std::int32_t>{kHistoryError});
    EXPECT_NE(l.reports[0].find("plain/history.sqlite"), std::string::npos) << l.reports[0];
    const auto notices = l.notices->take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("change history could not be written"), std::string::npos);
}

// Rows that cannot be inserted, as on a full disk.
TEST(RecordingVariableServer, AHistoryInsertThatFailsNeverStopsTheWrites) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    ChangeHistory(path).list({});  // creates the file and its table
    execSql(path,
            "CREATE TRIGGER refuse BEFORE INSERT ON changes BEGIN SELECT RAISE(ABORT, 'disk "
            "full'); END;");
    Layer l(path);
    l.ok(0x10006, 0, 7, 0);
    EXPECT_EQ(l.memory->values[kWord1], Variant(std::int32_t{0x10006}));
    EXPECT_EQ(l.memory->values[kFlag], Variant(std::int16_t{1}));
    ASSERT_EQ(l.numbers, std::vector<std::int32_t>{kHistoryError});
    EXPECT_NE(l.reports[0].find("disk full"), std::string::npos) << l.reports[0];
    EXPECT_EQ(l.notices->take().size(), 1u);
    EXPECT_TRUE(outcomeRows(readHistory(path, {})).empty());
}

TEST(RecordingVariableServer, AReadOnlyLogFolderIsReportedAndTheWritesGoThrough) {
    namespace fs = std::filesystem;
    TempDir dir;
    fs::create_directories(dir / "log");
    // Returns a plain yes or no instead of using test macros, because a failure recorded in a
    // forked child would not reach the parent.
    const auto attempt = [&] {
        Layer l(dir / "log/history.sqlite");
        l.ok(0x10006, 0, 7, 0);
        return l.memory->values[kWord1] == Variant(std::int32_t{0x10006}) &&
               l.numbers == std::vector<std::int32_t>{kHistoryError};
    };
    if (::geteuid() != 0) {
        // The owner may list and enter the folder but not create files in it, so SQLite cannot
        // make the history.
        fs::permissions(dir / "log", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(attempt());
        // Write permission is given back so that the temporary folder can be removed.
        fs::permissions(dir / "log", fs::perms::owner_all);
        return;
    }
    // Root writes into read-only folders: the folder belongs to an
    // unprivileged user, who tries it in a child.
    constexpr uid_t kNobody = 65534;
    // The temporary folder belongs to root; others need execute permission on it to reach the log
    // folder inside.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(::chown((dir / "log").c_str(), kNobody, kNobody), 0);
    fs::permissions(dir / "log", fs::perms::owner_read | fs::perms::owner_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // Exit code 3 tells a failed switch from a failed attempt, which gives 1. _exit skips the
        // parent's cleanup, such as removing the temporary folder, in the child.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        ::_exit(attempt() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to judge, so that counts as a failure before the
    // code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(::chown((dir / "log").c_str(), 0, 0), 0);
    fs::permissions(dir / "log", fs::perms::owner_all);
}

TEST(HostNotices, SubscribersSeeEveryNoticeAndTheQueueKeepsTheLatest) {
    HostNotices n;
    std::size_t seen = 0;
    n.subscribe([&](const std::string&) { ++seen; });
    // Five more than the queue holds: the notices 0 to 4 drop out, leaving "5" at the front and
    // kKept + 4 at the back. Subscribers are called for each one all the same.
    for (std::size_t i = 0; i < HostNotices::kKept + 5; ++i) n.post(std::to_string(i));
    EXPECT_EQ(seen, HostNotices::kKept + 5);
    const auto queued = n.take();
    ASSERT_EQ(queued.size(), HostNotices::kKept);
    EXPECT_EQ(queued.front(), "5");
    EXPECT_EQ(queued.back(), std::to_string(HostNotices::kKept + 4));
    // Taking empties the queue, so a notice is handed out once.
    EXPECT_TRUE(n.take().empty());
}

// The control on machine M1 over a real SQLite preset database, with the
// engine inside the history layer.
class DefinitionHistory : public ::testing::Test {
  protected:
    // The fixture works inside the temporary folder, so dir must be declared before fx. The
    // history layer is left to wire(), which lets a test first prepare either file.
    DefinitionHistory() : fx(dir.path()) {
        ocx = MGlobal::HoleOCXNamen(*fx.runtime);
        file = dir / (ocx + "/" + ocx + ".mdb");
        historyPath = dir / "log/history.sqlite";
        std::string sql = kPresetSchema;
        for (int bit = 0; bit < 16; ++bit)
            sql += "INSERT INTO PRESET_DEFS VALUES (" + std::to_string(bit + 1) + ", 'M1', '" +
                   kWord1 + "', " + std::to_string(bit) + ", 0, 1000, 5, 100, 2, 'n');\n";
        makeDatabase(file, sql);
    }
    // Puts the history layer into the host services, then starts the control on them. Changes to
    // the preset or history file that should be there from the start belong before this call.
    void wire(const std::string& history) {
        auto h = std::make_shared<ChangeHistory>(history);
        recorder = std::make_shared<HistoryRecorder>(
            std::make_shared<SqliteHistoryStore>(h),
            [this](const VbError& e, const std::string& p) {
                layerReports.push_back(p + ": " + e.description());
            },
            std::make_shared<HostNotices>());
        HostServices s = fx.runtime->host();
        // The existing factory is kept before it is replaced, so that the new one can wrap the
        // server it makes.
        auto makeVars = s.createVariableServer;
        s.createVariableServer = [makeVars, r = recorder] {
            return std::make_unique<RecordingVariableServer>(
                std::shared_ptr<VariableServer>(makeVars()), r);
        };
        // The engine joins the same ChangeHistory object that the recorder stores into. This lets
        // definitions and their history rows be saved or taken back together.
        s.createDatabaseEngine = [r = recorder, h] {
            return std::make_unique<RecordingDatabaseEngine>(
                makeSqliteJoinedEngine(std::make_unique<SqliteEngine>(), h), r);
        };
        fx.runtime = std::make_unique<Runtime>(std::move(s));
        for (int p = 1; p <= 4; ++p)
            fx.initialValues["Ch1.M1_T_vorein<.mM1_vorein_" + std::to_string(p) + ">"] =
                Variant(std::int32_t{0});
        // The definitions are loaded after initialising; line() needs them, and the recorder needs
        // values to compare a save with.
        fx.control().UserControl_Initialize();
        fx.control().IniLesen();
    }
    // A reference into the control's own entries, so an edit through it is what IniSchreiben
    // saves.
    PresetDef& line(int i) { return MirovandelTestAccess{fx.control()}.Eintraege()(i); }

    TempDir dir;
    Fixture fx;
    std::string ocx, file, historyPath;
    std::shared_ptr<HistoryRecorder> recorder;
    std::vector<std::string> layerReports;
};

TEST_F(DefinitionHistory, ALimitChangeIsRecordedWithItsOldAndNewValues) {
    wire(historyPath);
    line(3).Max = 250.5;
    line(3).Pass = 4;
    fx.control().IniSchreiben();
    EXPECT_TRUE(fx.reporterLog.reports.empty());

    const auto rows = readHistory(historyPath, {});
    // One row for one changed line; the other fifteen definitions are saved without a trace in the
    // history.
    ASSERT_EQ(rows.size(), 1u);
    const HistoryEntry& e = rows[0];
    EXPECT_EQ(e.kind, kKindDefinition);
    EXPECT_EQ(e.machineType, "M1");
    EXPECT_EQ(e.variable, kWord1);
    EXPECT_EQ(e.bit, 2);
    // Min was not touched but is stored with both values, so a row shows the complete limits
    // before and after.
    EXPECT_EQ(e.oldMin, 5);
    EXPECT_EQ(e.newMin, 5);
    EXPECT_EQ(e.oldMax, 100);
    EXPECT_EQ(e.newMax, 250.5);
    EXPECT_EQ(e.oldPass, 2);
    EXPECT_EQ(e.newPass, 4);
    EXPECT_EQ(e.machine, 1);
    EXPECT_EQ(e.designation, "M1");
    EXPECT_EQ(e.passwordLevel, 2);
    EXPECT_EQ(dumpTable(file)[3]["Max"], "real:250.5");

    // Saving again without a change adds nothing.
    fx.control().IniSchreiben();
    EXPECT_EQ(readHistory(historyPath, {}).size(), 1u);
}

TEST_F(DefinitionHistory, WithoutAWritableHistoryTheDefinitionsStayAsTheyWere) {
    std::ofstream(dir / "plain") << "not a folder";
    wire(dir / "plain/history.sqlite");
    // The whole table is compared, so a save that got through in part would show as well.
    const Dump before = dumpTable(file);
    line(3).Max = 250.5;
    fx.control().IniSchreiben();
    EXPECT_EQ(dumpTable(file), before);
    bool named = false;
    // Other reports may come with it, so the list is searched for the history message instead of
    // trusting its position.
    for (const auto& r : fx.reporterLog.reports) {
        if (r.description.find("change history cannot be written") == std::string::npos) continue;
        named = true;
        // Through the database interface, so a number of the database's range.
        EXPECT_EQ(r.number, kDefinitionHistoryError);
    }
    EXPECT_TRUE(named) << (fx.reporterLog.reports.empty() ? ""
                                                          : fx.reporterLog.reports[0].description);
    EXPECT_EQ(integrityCheck(file), "ok");
}

// A history whose rows cannot be inserted (as on a full disk): the failure
// comes inside the transaction, which then takes the definitions back too.
TEST_F(DefinitionHistory, AHistoryInsertFailingInsideTheSaveTakesTheDefinitionsBack) {
    // The table has to exist before a trigger can be put on it, and both must be in place before
    // the control is wired.
    ChangeHistory(historyPath).list({});  // creates the file and its table
    execSql(historyPath,
            "CREATE TRIGGER refuse BEFORE INSERT ON changes BEGIN SELECT RAISE(ABORT, 'disk "
            "full'); END;");
    wire(historyPath);
    const Dump before = dumpTable(file);
    line(3).Max = 250.5;
    fx.control().IniSchreiben();
    EXPECT_EQ(dumpTable(file), before);
    ASSERT_FALSE(fx.reporterLog.reports.empty());
    EXPECT_NE(fx.reporterLog.reports[0].description.find("disk full"), std::string::npos)
        << fx.reporterLog.reports[0].description;
    EXPECT_EQ(fx.reporterLog.reports[0].number, kDefinitionHistoryError);
    EXPECT_EQ(integrityCheck(file), "ok");
}

TEST_F(DefinitionHistory, APresetDatabaseInWalModeIsNotWrittenWithoutItsHistory) {
    // SQLite keeps this mode in the database file, so it still applies when the engine opens it.
    // In WAL mode a transaction over several attached files is atomic for each file alone, so a
    // crash could part definitions from history.
    execSql(file, "PRAGMA journal_mode = WAL;");
    wire(historyPath);
    const Dump before = dumpTable(file);
    line(3).Max = 250.5;
    fx.control().IniSchreiben();
    EXPECT_EQ(dumpTable(file), before);
    ASSERT_FALSE(fx.reporterLog.reports.empty());
    EXPECT_NE(fx.reporterLog.reports[0].description.find("WAL"), std::string::npos);
}

// A child saves a limit over and over, Max k -> k + 1, and is killed at a
// moment of the parent's choosing; the file and the history must agree.
TEST_F(DefinitionHistory, ASaveKilledHalfWayLeavesDefinitionsAndHistoryInAgreement) {
    // The kills walk later and later; on a loaded machine the rounds go on
    // (up to about a second) until some kill came after a dozen saves.
    std::size_t mostCommitted = 0;
    // Twelve rounds are always due unless a check stops the test; up to twelve more follow while
    // the history has no more than 12 rows.
    for (int round = 0; round < 12 || (mostCommitted <= 12 && round < 24); ++round) {
        SCOPED_TRACE(round);
        // The first twelve delays run from 300 to 8341 microseconds in uneven steps, to hit
        // different points of a save. After that they double every second round, from 10 ms up to
        // 320 ms. The division binds before the shift.
        const auto delay = round < 12 ? std::chrono::microseconds(300 + 731 * round)
                                      : std::chrono::microseconds(10000 << (round - 12) / 2);
        // The child builds its own history, recorder and engine, since SQLite connections must not
        // be carried across a fork.
        const bool killed = killAfterFirstStep(delay, [&](const std::function<void()>& ready) {
            auto h = std::make_shared<ChangeHistory>(historyPath);
            auto rec = std::make_shared<HistoryRecorder>(std::make_shared<SqliteHistoryStore>(h),
                                                         nullptr, nullptr);
            RecordingDatabaseEngine engine(
                makeSqliteJoinedEngine(std::make_unique<SqliteEngine>(), h), rec);
            // The bound merely ends the child should no kill arrive; the kill is expected long
            // before.
            for (int n = 0; n < 100000; ++n) {
                // Opened and closed for every save, so that a kill can also fall into opening,
                // committing or closing.
                auto db = engine.OpenDatabase(file);
                auto rs = db->OpenRecordset("SELECT PRESET_DEFS.* FROM PRESET_DEFS");
                const double max = rs->Field("Max").toDouble();
                db->BeginTrans();
                rs->Edit();
                rs->SetField("Max", Variant(max + 1));
                rs->Update();
                db->CommitTrans();
                db->Close();
                // Reported after the commit, so by the first call one complete save is on disk and
                // the history cannot be empty.
                ready();
            }
        });
        ASSERT_TRUE(killed) << "the first save is in";

        // Opening each file rolls back what the killed child left half-done.
        const double max = std::stod(dumpTable(file)[1]["Max"].substr(5));
        const auto rows = readHistory(historyPath, {});
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(*rows[0].newMax, max);
        // Max starts at 100 and each committed save adds 1 and one row, so 107 must come with 7
        // rows. Files are kept between rounds, so the count runs over all of them.
        EXPECT_EQ(static_cast<double>(rows.size()), max - 100);
        // Rows come newest first, so each old value must equal the new value of the next older
        // row. A lost or doubled save would break the chain.
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
            EXPECT_EQ(*rows[i].oldMax, *rows[i + 1].newMax);
        EXPECT_EQ(integrityCheck(file), "ok");
        EXPECT_EQ(integrityCheck(historyPath), "ok");
        mostCommitted = std::max(mostCommitted, rows.size());
    }
    // Guards the test itself: if all kills came too early, agreement would have been checked on
    // hardly any saves.
    EXPECT_GT(mostCommitted, 12u);
}

}  // namespace
}  // namespace mirovandel::testing
