// The Jet engine's side of its reader program: how it is found, what a
// missing, crashing or hanging program gives, and the memory of files that
// hung it. Stand-in programs are small shell scripts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "adapters/jet_database.hpp"
#include "support/temp_dir.hpp"

using namespace mirovandel;
using mirovandel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kJetFile = std::string(MIROVANDEL_JET_DIR) + "/test2V2000.mdb";

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kDatabaseError);
        return e.description();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

struct StandIn {
    // A reader that counts its starts in <dir>/starts before running body.
    StandIn(const TempDir& dir, const std::string& body) {
        path = dir / "reader.sh";
        starts = dir / "starts";
        std::ofstream(path) << "#!/bin/sh\necho x >> '" << starts << "'\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    int startCount() const {
        std::ifstream in(starts);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    std::string path, starts;
};

std::string copyOfJetFile(const TempDir& dir) {
    const std::string copy = dir / "presets.mdb";
    fs::copy_file(kJetFile, copy);
    return copy;
}

TEST(JetReaderProgram, FoundThroughTheSettingOrBesideTheRunningProgram) {
    const char* set = std::getenv("MIROVANDEL_JET_READER");
    ASSERT_NE(set, nullptr);
    const std::string saved = set;
    EXPECT_EQ(jetReaderPath(), saved);
    // The program that really reads: every file of the tests goes through it.
    EXPECT_FALSE(listJetTables(kJetFile).empty());

    ::unsetenv("MIROVANDEL_JET_READER");
    const std::string found = jetReaderPath();
    ::setenv("MIROVANDEL_JET_READER", saved.c_str(), 1);
    EXPECT_EQ(
        found,
        (fs::read_symlink("/proc/self/exe").parent_path() / "mirovandel-jet-reader").string());
}

TEST(JetReaderProgram, MissingOrBrokenProgramFailsClearlyNamingIt) {
    TempDir dir;
    const std::string missing = dir / "no-such-reader";
    std::string text = failureOf([&] { openJetDatabase(kJetFile, {missing, 10000}); });
    EXPECT_NE(text.find("'" + missing + "' is missing"), std::string::npos) << text;
    EXPECT_NE(text.find(kJetFile), std::string::npos) << text;

    // A program that dies by a signal, and one that exits without an answer.
    StandIn crash(dir, "echo 'it broke' >&2\nkill -SEGV $$");
    text = failureOf([&] { listJetTables(kJetFile, {crash.path, 10000}); });
    EXPECT_NE(text.find("is damaged or no valid Jet database: the reader stopped on signal 11 "
                        "(it broke)"),
              std::string::npos)
        << text;
    TempDir other;
    StandIn silent(other, "exit 3");
    text = failureOf([&] { listJetTables(kJetFile, {silent.path, 10000}); });
    EXPECT_NE(text.find("the reader gave no answer"), std::string::npos) << text;

    // Answers that do not add up (a reader gone wrong on a hostile file):
    // wild counts, a table without columns, an answer cut short.
    TempDir third;
    for (const char* answer : {"K\\377\\377\\377\\377", "K\\001\\000\\000\\000", "X", "KK"}) {
        SCOPED_TRACE(answer);
        StandIn wild(third, std::string("printf '") + answer + "' >&3");
        text = failureOf([&] { listJetTables(kJetFile, {wild.path, 10000}); });
        EXPECT_EQ(text.rfind("cannot read '" + kJetFile + "': ", 0), 0u) << text;
        EXPECT_NE(text.find("answer from the Jet reader"), std::string::npos) << text;
    }
    const std::string noColumns = "K\\001\\000\\000\\000T\\000\\000\\000\\000\\377\\377\\377\\377";
    StandIn table(third, "printf '" + noColumns + "' >&3");
    text = failureOf([&] { readJetTable(kJetFile, "T", {table.path, 10000}); });
    EXPECT_NE(text.find("cannot read '" + kJetFile + "': unexpected answer from the Jet reader"),
              std::string::npos)
        << text;

    // What a reader prints on standard output never mixes into its answer,
    // and a failure it words without the file's name gets the name.
    StandIn chatty(third, "printf '0000: 4b 45 58 dump\\n'; printf 'Eno table here' >&3");
    text = failureOf([&] { listJetTables(kJetFile, {chatty.path, 10000}); });
    EXPECT_EQ(text, "'" + kJetFile + "': no table here");
}

// A Qt host's threads block signals, and it holds files open (lock files
// among them): the reader inherits neither.
TEST(JetReaderProgram, StartsWithAnEmptySignalMaskAndNoDescriptorOfTheHost) {
    TempDir dir;
    const int opened = ::open((dir / "held.lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(opened, 0);
    // Far from what the stand-in's own commands open.
    const int held = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(held, 50);
    StandIn mask(dir,
                 "printf 'E%s fds:%s' \"$(grep SigBlk /proc/self/status)\" \"$(ls /proc/self/fd | "
                 "tr '\\n' ' ')\" >&3");
    std::string text;
    std::thread t([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        text = failureOf([&] { listJetTables(kJetFile, {mask.path, 10000}); });
    });
    t.join();
    ::close(held);
    EXPECT_NE(text.find("SigBlk:"), std::string::npos) << text;
    EXPECT_NE(text.find("0000000000000000"), std::string::npos) << text;
    // 0 to 2, the answer's 3, and the one ls opens to list them.
    EXPECT_NE(text.find("fds:0 1 2 3 4 "), std::string::npos) << text;
    EXPECT_EQ(text.find(' ' + std::to_string(held) + ' '), std::string::npos) << text;
}

TEST(JetReaderProgram, AFileThatHungTheReaderFailsAtOnceUntilItChanges) {
    TempDir dir;
    const std::string file = copyOfJetFile(dir);
    StandIn hang(dir, "exec sleep 30");
    const JetReaderOptions options{hang.path, 200};
    const std::string report =
        "'" + file +
        "' is damaged or no valid Jet database: reading it did not finish within 200 ms";

    EXPECT_EQ(failureOf([&] { openJetDatabase(file, options); }), report);
    EXPECT_EQ(hang.startCount(), 1);
    // The same report, without starting the reader again; also for a table read.
    EXPECT_EQ(failureOf([&] { openJetDatabase(file, options); }), report);
    EXPECT_EQ(failureOf([&] { readJetTable(file, "MSP_PROJECTS", options); }), report);
    EXPECT_EQ(hang.startCount(), 1);
    // Another file is not affected.
    TempDir second;
    const std::string other = copyOfJetFile(second);
    EXPECT_FALSE(
        openJetDatabase(other)->OpenRecordset("SELECT MSP_PROJECTS.* FROM MSP_PROJECTS")->IsEOF());

    // A changed file is read again, with the real reader it reads.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec -= 60;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(failureOf([&] { openJetDatabase(file, options); }), report);
    EXPECT_EQ(hang.startCount(), 2);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
    EXPECT_FALSE(
        openJetDatabase(file)->OpenRecordset("SELECT MSP_PROJECTS.* FROM MSP_PROJECTS")->IsEOF());
}

}  // namespace

namespace {

// A test Jet file with some bytes changed. The recipes below were found by
// bounded searches over the files of tests/data/jet, each read bounded by a
// 2 s timeout and 1 GB: random changes of one to four bytes past the header
// page (the loops), and each of a few values written over the start of each
// row of each data page (the dump on standard output).
struct Mutation {
    const char* what;
    const char* file;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
};

std::string mutated(const TempDir& dir, const Mutation& m) {
    std::ifstream in(std::string(MIROVANDEL_JET_DIR) + "/" + m.file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    for (const auto& [at, value] : m.bytes) data.at(at) = static_cast<char>(value);
    const std::string path = dir / (std::string(m.file) + ".mutated.mdb");
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

}  // namespace

// A file on which libmdb loops is ended by the reader's own CPU limit, long
// before the host's deadline, and the report names the file and the limit.
TEST(JetReaderLimits, AFileThatMakesLibmdbLoopEndsAtTheReadersCpuLimit) {
    const Mutation loops[] = {
        {"one byte of a Jet 3 data page", "testV1997.mdb", {{96628, 152}}},
        {"two bytes of a Jet 3 catalogue", "test2V1997.mdb", {{133065, 45}, {119351, 93}}},
    };
    for (const auto& m : loops) {
        SCOPED_TRACE(m.what);
        TempDir dir;
        const std::string file = mutated(dir, m);
        JetReaderOptions options;
        options.timeoutMs = 60000;
        options.cpuLimitSeconds = 1;
        const std::string text = failureOf([&] { listJetTables(file, options); });
        EXPECT_EQ(text, "'" + file +
                            "' is damaged or no valid Jet database: reading it used up the "
                            "reader's CPU limit (1 s)");
    }
}

// The limits are the reader's own: one too small for any read refuses a
// healthy file, naming it, which reads at the default.
TEST(JetReaderLimits, TheMemoryLimitIsSetInTheReader) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a reader built with AddressSanitizer sets no address-space limit";
#endif
    EXPECT_FALSE(listJetTables(kJetFile).empty());
    JetReaderOptions tiny;
    tiny.memoryLimitMb = 1;
    const std::string text = failureOf([&] { listJetTables(kJetFile, tiny); });
    EXPECT_NE(text.find("'" + kJetFile + "'"), std::string::npos) << text;
}

// libmdb prints a hex dump of a row it cannot take apart on standard output:
// that never mixes into the reader's answer, which arrives whole.
TEST(JetReaderLimits, WhatLibmdbPrintsNeverMixesIntoTheAnswer) {
    const Mutation prints{
        "the column count of a Jet 4 row", "fixedNumericTestV2000.mdb", {{128408, 0xFF}}};
    TempDir dir;
    const std::string file = mutated(dir, prints);
    const JetTable healthy =
        readJetTable(std::string(MIROVANDEL_JET_DIR) + "/fixedNumericTestV2000.mdb", "test");
    JetTable read;
    try {
        read = readJetTable(file, "test");
    } catch (const VbError& e) {
        FAIL() << e.description();
    }
    ASSERT_EQ(read.columns.size(), healthy.columns.size());
    for (std::size_t i = 0; i < read.columns.size(); ++i)
        EXPECT_EQ(read.columns[i].name, healthy.columns[i].name);
    EXPECT_EQ(read.rows.size(), healthy.rows.size());
}
