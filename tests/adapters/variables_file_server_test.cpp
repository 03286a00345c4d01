#include "adapters/variables_file_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "support.hpp"
#include "support/ok_word.hpp"

namespace mirovandel {
namespace {

using testing::exitCode;
using testing::spawn;
using testing::TempDir;
using testing::withinSeconds;

const std::string kPageWord = "Ch1.A1_T_vorein<.mA1_vorein_2>";

// The names in dir, sorted.
std::vector<std::string> filesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string descriptionOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kServiceError);
        return e.description();
    }
    ADD_FAILURE() << "no VbError";
    return {};
}

TEST(VariablesFileServer, EveryTypeRoundTripsThroughTheFile) {
    TempDir dir;
    const std::string file = dir / "variables.txt";
    const std::vector<std::pair<std::string, Variant>> cases = {
        {"Ch-1.intern<.aktuelle_maschine>", Variant(std::int16_t{3})},
        {"int.min", Variant(std::int16_t{-32768})},
        {kPageWord, Variant(std::int32_t{1280})},
        {"long.min", Variant(std::int32_t{-2147483647 - 1})},
        {"long.max", Variant(std::int32_t{2147483647})},
        {"single", Variant(1.1f)},
        {"double.tenth", Variant(0.1)},
        {"double.big", Variant(-1.2345678901234567e300)},
        {"Ch-1.param_client<.arabisch>", Variant(true)},
        {"bool.false", Variant(false)},
        {"parameter<.maschinenbez_1>", Variant("A1")},
        {"text.escapes", Variant("say \"hi\"\\\nnext\r\tend")},
        {"text.umlauts", Variant("Überschrift = Größe # ; kein Kommentar")},
        {"text.empty", Variant("")},
        {"Ch-1.param_client<.hintergrundgrafik>", Variant::null()},
        {"empty", Variant{}},
    };
    {
        VariablesFileServer writer(file);
        for (const auto& [name, value] : cases) writer.SetValue(name, value);
    }
    VariablesFileServer reader(file);
    for (const auto& [name, value] : cases) {
        const Variant got = reader.GetValue(name);
        EXPECT_EQ(got.type(), value.type()) << name;
        EXPECT_EQ(got, value) << name;
    }
    // The file stays readable by a person: one line per variable, one type word.
    const std::string text = dir.read("variables.txt");
    EXPECT_NE(text.find(kPageWord + " = Long 1280\n"), std::string::npos) << text;
    EXPECT_NE(text.find("text.escapes = String \"say \\\"hi\\\"\\\\\\nnext\\r\\tend\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Ch-1.param_client<.hintergrundgrafik> = Null\n"), std::string::npos);
}

TEST(VariablesFileServer, ReadsAHandWrittenFileAndKeepsItsCommentsOnWrite) {
    TempDir dir;
    const std::string original =
        "\xEF\xBB\xBF# line A1\r\n"
        "\r\n"
        "; page words\r\n"
        "  Ch1.A1_T_vorein<.mA1_vorein_1>   =   long   +42  \r\n"
        "Ch1.A1_T_vorein<.mA1_vorein_2>=LONG -7\n"
        "parameter<.maschinenanzahl> = integer 2\n"
        "Ch-1.param_client<.arabisch> = boolean true\n"
        "x = double 1e3";  // no newline at the end
    const std::string file = dir.write("variables.txt", original);
    VariablesFileServer vars(file);
    EXPECT_EQ(vars.GetValue("Ch1.A1_T_vorein<.mA1_vorein_1>"), Variant(std::int32_t{42}));
    EXPECT_EQ(vars.GetValue("Ch1.A1_T_vorein<.mA1_vorein_2>"), Variant(std::int32_t{-7}));
    EXPECT_EQ(vars.GetValue("parameter<.maschinenanzahl>"), Variant(std::int16_t{2}));
    EXPECT_EQ(vars.GetValue("Ch-1.param_client<.arabisch>"), Variant(true));
    EXPECT_EQ(vars.GetValue("x"), Variant(1000.0));

    vars.SetValue("Ch1.A1_T_vorein<.mA1_vorein_2>", Variant(std::int32_t{8}));
    vars.SetValue("Ch1.A1_T_vorein<.mA1_voraender>", Variant(std::int16_t{1}));
    EXPECT_EQ(dir.read("variables.txt"),
              "# line A1\n"
              "\n"
              "; page words\n"
              "  Ch1.A1_T_vorein<.mA1_vorein_1>   =   long   +42  \n"
              "Ch1.A1_T_vorein<.mA1_vorein_2> = Long 8\n"
              "parameter<.maschinenanzahl> = integer 2\n"
              "Ch-1.param_client<.arabisch> = boolean true\n"
              "x = double 1e3\n"
              "Ch1.A1_T_vorein<.mA1_voraender> = Integer 1\n");
}

TEST(VariablesFileServer, RemoveTakesOneLineAndKeepsTheRest) {
    TempDir dir;
    const std::string file = dir.write("variables.txt",
                                       "# machines\n"
                                       "a = Integer 1\n"
                                       "b = Long 70000\n"
                                       "c = String \"x\"\n");
    VariablesFileServer vars(file);
    vars.Remove("b");
    EXPECT_EQ(dir.read("variables.txt"), "# machines\na = Integer 1\nc = String \"x\"\n");
    // The index follows the removal: later lines are still found and written.
    vars.SetValue("c", Variant("y"));
    EXPECT_EQ(VariablesFileServer(file).GetValue("c"), Variant("y"));
    EXPECT_THROW(vars.GetValue("b"), VbError);
    const std::string d = descriptionOf([&] { vars.Remove("b"); });
    EXPECT_NE(d.find("'b'"), std::string::npos) << d;
}

// A write reads the file in the storage of what this server read before;
// when the write is refused under the lock, its own next reads must still
// find every variable, though the file did not change.
TEST(VariablesFileServer, AWriteRefusedUnderTheLockLeavesThisServersReadsRight) {
    struct Case {
        const char* what;
        void (*write)(VariablesFileServer&);
    };
    const Case cases[] = {
        {"removing a missing variable", [](VariablesFileServer& v) { v.Remove("missing"); }},
        {"a value that is not a finite number",
         [](VariablesFileServer& v) {
             v.Update("b", [](const Variant*) {
                 return Variant(std::numeric_limits<double>::infinity());
             });
         }},
        {"a change that throws",
         [](VariablesFileServer& v) {
             v.Update("a", [](const Variant*) -> Variant {
                 throw VbError(kServiceError, "no", "test");
             });
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.write("variables.txt", "a = Long 1\n# c\nb = Double 0.5\n");
        VariablesFileServer vars(file);
        EXPECT_EQ(vars.GetValue("a"), Variant(std::int32_t{1})) << c.what;
        EXPECT_THROW(c.write(vars), VbError) << c.what;
        EXPECT_EQ(vars.GetValue("a"), Variant(std::int32_t{1})) << c.what;
        EXPECT_EQ(vars.GetValue("b"), Variant(0.5)) << c.what;
        EXPECT_EQ(dir.read("variables.txt"), "a = Long 1\n# c\nb = Double 0.5\n") << c.what;
        // And the next write starts from the file as it is.
        vars.SetValue("a", Variant(std::int32_t{2}));
        EXPECT_EQ(dir.read("variables.txt"), "a = Long 2\n# c\nb = Double 0.5\n") << c.what;
    }
}

TEST(VariablesFileServer, MissingVariableOrFileNamesTheVariable) {
    TempDir dir;
    VariablesFileServer vars(dir / "variables.txt");
    std::string d = descriptionOf([&] { vars.GetValue(kPageWord); });
    EXPECT_NE(d.find(kPageWord), std::string::npos) << d;
    EXPECT_NE(d.find("missing file"), std::string::npos) << d;

    vars.SetValue("other", Variant(std::int16_t{1}));
    d = descriptionOf([&] { vars.GetValue(kPageWord); });
    EXPECT_NE(d.find("'" + kPageWord + "' does not exist in '" + dir / "variables.txt" + "'"),
              std::string::npos)
        << d;

    ReadResult out[2];
    const std::string names[2] = {"other", kPageWord};
    vars.GetValues(names, out);
    EXPECT_FALSE(out[0].error);
    EXPECT_EQ(out[0].value, Variant(std::int16_t{1}));
    ASSERT_TRUE(out[1].error);
    EXPECT_NE(out[1].error->description().find(kPageWord), std::string::npos);
}

TEST(VariablesFileServer, MalformedFileNamesFileAndLineAndIsNeverOverwritten) {
    struct Case {
        std::string text;
        int line;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"a = Long 1\nno equals sign here\n", 2, "no '='"},
        {"= Long 1\n", 1, "no variable name"},
        {"a = Int 1\n", 1, "unknown type 'Int'"},
        {"a =\n", 1, "no type"},
        {"a = Integer 32768\n", 1, "is not an Integer"},
        {"a = Integer 1.5\n", 1, "is not an Integer"},
        {"a = Long 2147483648\n", 1, "is not a Long"},
        {"a = Long +-5\n", 1, "is not a Long"},
        {"a = Double +-5\n", 1, "is not a Double"},
        {"a = Long\n", 1, "needs a value"},
        {"a = Double nan\n", 1, "is not a Double"},
        {"a = Single 1e39\n", 1, "is not a Single"},
        {"a = Boolean yes\n", 1, "is not a Boolean"},
        {"a = String unquoted\n", 1, "double quotes"},
        {"# ok\na = String \"open\n", 2, "no closing quote"},
        {"a = String \"x\" y\n", 1, "after the closing quote"},
        {"a = String \"\\q\"\n", 1, "unknown escape"},
        {"a = Null 0\n", 1, "takes no value"},
        {"a = Long 1\nb = Long 2\na = Long 3\n", 3, "already defined in line 1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string file = dir.write("variables.txt", c.text);
        VariablesFileServer vars(file);
        const std::string expected =
            "Variables file '" + file + "' line " + std::to_string(c.line) + ": ";
        std::string d = descriptionOf([&] { vars.GetValue("a"); });
        EXPECT_NE(d.find(expected), std::string::npos) << c.text << " -> " << d;
        EXPECT_NE(d.find(c.why), std::string::npos) << c.text << " -> " << d;
        d = descriptionOf([&] { vars.SetValue("b", Variant(std::int16_t{1})); });
        EXPECT_NE(d.find(expected), std::string::npos) << d;
        EXPECT_EQ(dir.read("variables.txt"), c.text);
    }
}

TEST(VariablesFileServer, RefusesNamesAndValuesTheFileCannotHold) {
    TempDir dir;
    VariablesFileServer vars(dir / "variables.txt");
    // A name opening the file with U+FEFF would read back without it.
    for (const std::string name : {"", "a=b", " lead", "trail ", "#x", ";x", "new\nline",
                                   "\xEF\xBB\xBF"
                                   "first",
                                   "mid\xEF\xBB\xBF"
                                   "dle",
                                   "esc\x1b[2J",
                                   "csi\xC2\x9B"
                                   "2J",
                                   "del\x7f"}) {
        const std::string d = descriptionOf([&] { vars.SetValue(name, Variant(1.0)); });
        EXPECT_NE(d.find("cannot be stored"), std::string::npos) << name << " -> " << d;
    }
    descriptionOf([&] { vars.SetValue("inf", Variant(std::numeric_limits<double>::infinity())); });
    EXPECT_FALSE(std::filesystem::exists(dir / "variables.txt"));
    EXPECT_THROW(VariablesFileServer(dir / "no/such/dir/variables.txt"), VbError);
}

TEST(VariablesFileServer, SeesEveryChangeOfAnotherProcessAtTheNextRead) {
    TempDir dir;
    const std::string file = dir / "variables.txt";
    VariablesFileServer reader(file);
    reader.SetValue(kPageWord, Variant(std::int32_t{1000}));
    ASSERT_EQ(reader.GetValue(kPageWord), Variant(std::int32_t{1000}));

    // Values of equal length in quick succession: size, and perhaps the
    // inode number, repeat; the reader must still notice each one.
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    constexpr int kRounds = 30;
    const pid_t child = spawn([&] {
        VariablesFileServer writer(file);
        char go;
        for (int i = 1; i <= kRounds; ++i) {
            if (::read(toChild[0], &go, 1) != 1) return false;
            writer.SetValue(kPageWord, Variant(std::int32_t{1000 + i}));
            if (::write(toParent[1], "w", 1) != 1) return false;
        }
        return true;
    });
    for (int i = 1; i <= kRounds; ++i) {
        ASSERT_EQ(::write(toChild[1], "g", 1), 1);
        char done;
        ASSERT_EQ(::read(toParent[0], &done, 1), 1);
        ASSERT_EQ(reader.GetValue(kPageWord), Variant(std::int32_t{1000 + i})) << "round " << i;
    }
    EXPECT_EQ(exitCode(child), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST(VariablesFileServer, ParsedFileIsReusedWhileTheFileIsUnchanged) {
    TempDir dir;
    const std::string file = dir.write("variables.txt", "a = Long 1\n");
    VariablesFileServer vars(file);
    EXPECT_EQ(vars.GetValue("a"), Variant(std::int32_t{1}));
    // Same inode, size and mtime as before: the earlier parse still stands,
    // although the bytes now say something else.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    dir.write("variables.txt", "a = Long 2\n");
    const std::timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(vars.GetValue("a"), Variant(std::int32_t{1}));
    // Any change of the stamp makes it read again.
    const std::timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_EQ(vars.GetValue("a"), Variant(std::int32_t{2}));
}

TEST(VariablesFileServer, CrashBeforeRenameLeavesTheOldWholeFile) {
    TempDir dir;
    const std::string file = dir / "variables.txt";
    {
        VariablesFileServer setup(file);
        setup.SetValue("big", Variant(std::string(20000, 'o')));
        setup.SetValue(kPageWord, Variant(std::int32_t{1}));
    }
    for (int round = 0; round < 5; ++round) {
        const std::string before = dir.read("variables.txt");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = spawn([&] {
            VariablesFileServer vars(file);
            vars.setBeforeRenameHook([&] {
                [[maybe_unused]] auto n = ::write(ready[1], "k", 1);
                for (;;) ::pause();
            });
            vars.SetValue("big", Variant(std::string(30000, 'n')));
            return true;
        });
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::kill(child, SIGKILL);
        EXPECT_EQ(exitCode(child), -SIGKILL);
        ::close(ready[0]);
        ::close(ready[1]);

        EXPECT_EQ(dir.read("variables.txt"), before) << "round " << round;
        // The dead writer's lock is gone and its temp file is no obstacle.
        VariablesFileServer vars(file);
        vars.SetValue(kPageWord, Variant(std::int32_t{round + 2}));
        EXPECT_EQ(VariablesFileServer(file).GetValue(kPageWord), Variant(std::int32_t{round + 2}));
        EXPECT_EQ(vars.GetValue("big"), Variant(std::string(20000, 'o')));
    }
}

TEST(VariablesFileServer, KilledWriterAtAnyMomentLeavesAWholeFile) {
    TempDir dir;
    const std::string file = dir / "variables.txt";
    const std::string old(20000, 'o');
    VariablesFileServer(file).SetValue("big", Variant(old));
    std::mt19937 random(12345);
    for (int round = 0; round < 8; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = spawn([&]() -> bool {
            VariablesFileServer vars(file);
            [[maybe_unused]] auto n = ::write(ready[1], "r", 1);
            for (int i = 0;; ++i)
                vars.SetValue("big", Variant(std::string(10000 + (i % 3) * 10000,
                                                         static_cast<char>('a' + i % 3))));
        });
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(child, SIGKILL);
        exitCode(child);
        ::close(ready[0]);
        ::close(ready[1]);

        const Variant v = VariablesFileServer(file).GetValue("big");
        const std::string s = v.toString();
        const bool whole = s == old || s == std::string(10000, 'a') ||
                           s == std::string(20000, 'b') || s == std::string(30000, 'c');
        EXPECT_TRUE(whole) << "round " << round << ": " << s.size() << " characters";
    }
}

TEST(VariablesFileServer, FailedWriteKeepsTheOldFileAndNamesTheTempFile) {
    TempDir dir;
    const std::string file = dir / "variables.txt";
    VariablesFileServer(file).SetValue(kPageWord, Variant(std::int32_t{7}));
    const std::string before = dir.read("variables.txt");
    // A real write failure: the child may not write files above 64 bytes.
    const pid_t child = spawn([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
        VariablesFileServer vars(file);
        try {
            vars.SetValue("big", Variant(std::string(1000, 'x')));
        } catch (const VbError& e) {
            return e.number() == kServiceError &&
                   e.description().find("Cannot write '" + file + ".tmp.") != std::string::npos;
        }
        return false;
    });
    EXPECT_EQ(exitCode(child), 0);
    EXPECT_EQ(dir.read("variables.txt"), before);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"variables.txt", "variables.txt.lock"}));
    EXPECT_EQ(VariablesFileServer(file).GetValue(kPageWord), Variant(std::int32_t{7}));
}

// Fails the Nth change of the disk (0: none) with the errno a full disk or a
// failing device gives, and tells whether a rename had gone through before.
struct FailingCalls final : posix::SystemCalls {
    int failAt = 0;
    int calls = 0;
    bool renamed = false;
    std::string failed;  // the call that failed
    bool fail(const char* what, int err) {
        if (++calls != failAt) return false;
        failed = what;
        errno = err;
        return true;
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        return fail("write", ENOSPC) ? -1 : SystemCalls::write(fd, data, size);
    }
    int fsync(int fd) override { return fail("fsync", EIO) ? -1 : SystemCalls::fsync(fd); }
    int rename(const char* from, const char* to) override {
        if (fail("rename", EIO)) return -1;
        const int r = SystemCalls::rename(from, to);
        renamed = renamed || r == 0;
        return r;
    }
    int renameat2(const char* from, const char* to, unsigned flags) override {
        if (fail("renameat2", EIO)) return -1;
        const int r = SystemCalls::renameat2(from, to, flags);
        renamed = renamed || r == 0;
        return r;
    }
};

TEST(VariablesFileServer, AFailedWriteFlushOrRenameAtAnyCallLosesNothingAndIsReported) {
    const std::map<std::string, Variant> others = {
        {"Ch1.intern<.a>", Variant(std::int16_t{1})},
        {"Ch1.intern<.b>", Variant("zwei")},
        {kPageWord, Variant(std::int32_t{0x5A5A})},
    };
    for (const bool fileThere : {true, false}) {
        SCOPED_TRACE(fileThere ? "over a file" : "creating the file");
        std::set<std::string> failedCalls;
        for (int n = 1;; ++n) {
            SCOPED_TRACE("call " + std::to_string(n));
            TempDir dir;
            const std::string file = dir / "variables.txt";
            const Variant before(std::int32_t{1}), after(std::int32_t{2});
            if (fileThere) {
                VariablesFileServer setup(file);
                for (const auto& [name, value] : others) setup.SetValue(name, value);
                setup.SetValue("Ch1.intern<.x>", before);
            }
            FailingCalls calls;
            calls.failAt = n;
            VariablesFileServer vars(file, calls);
            std::optional<VbError> error;
            try {
                vars.SetValue("Ch1.intern<.x>", after);
            } catch (const VbError& e) {
                error = e;
            }
            if (!error) {
                EXPECT_GT(n, 1);
                EXPECT_EQ(VariablesFileServer(file).GetValue("Ch1.intern<.x>"), after);
                break;
            }
            failedCalls.insert(calls.failed);
            EXPECT_EQ(error->number(), kServiceError);
            EXPECT_NE(error->description().find("'" + file), std::string::npos)
                << error->description();
            EXPECT_NE(
                error->description().find(std::strerror(calls.failed == "write" ? ENOSPC : EIO)),
                std::string::npos)
                << error->description();
            // The old whole file until the rename went through, the new one after.
            VariablesFileServer reader(file);
            if (fileThere || calls.renamed) {
                EXPECT_EQ(reader.GetValue("Ch1.intern<.x>"), calls.renamed ? after : before);
                for (const auto& [name, value] : others) {
                    if (fileThere) {
                        EXPECT_EQ(reader.GetValue(name), value) << name;
                    }
                }
            } else {
                EXPECT_FALSE(std::filesystem::exists(file));
            }
            std::vector<std::string> expected = {"variables.txt", "variables.txt.lock"};
            if (!fileThere && !calls.renamed) expected.erase(expected.begin());
            EXPECT_EQ(filesIn(dir), expected);
            // The writer goes on once the disk does.
            calls.failAt = 0;
            vars.SetValue("Ch1.intern<.x>", Variant(std::int32_t{3}));
            EXPECT_EQ(VariablesFileServer(file).GetValue("Ch1.intern<.x>"),
                      Variant(std::int32_t{3}));
            ASSERT_LT(n, 50) << "the write never got through";
        }
        EXPECT_EQ(failedCalls, (std::set<std::string>{"write", "fsync", "renameat2"}));
    }
}

TEST(VariablesFileServer, TwoProcessesWritingOneFileLoseNoUpdate) {
    TempDir dir;
    const std::string file = dir / "variables.txt";
    VariablesFileServer(file).SetValue("counter", Variant(std::int32_t{0}));
    constexpr int kWrites = 500;
    auto writer = [&](const std::string& name) {
        return spawn([&, name] {
            VariablesFileServer vars(file);
            for (int i = 1; i <= kWrites; ++i) {
                vars.SetValue(name, Variant(std::int32_t{i}));
                vars.Update("counter", [](const Variant* v) { return Variant(v->toLong() + 1); });
            }
            return true;
        });
    };
    const pid_t a = writer("Ch1.A1_T_vorein<.mA1_vorein_1>");
    const pid_t b = writer("Ch1.B2_T_vorein<.mB2_vorein_1>");
    EXPECT_EQ(exitCode(a), 0);
    EXPECT_EQ(exitCode(b), 0);

    VariablesFileServer vars(file);
    EXPECT_EQ(vars.GetValue("Ch1.A1_T_vorein<.mA1_vorein_1>"), Variant(std::int32_t{kWrites}));
    EXPECT_EQ(vars.GetValue("Ch1.B2_T_vorein<.mB2_vorein_1>"), Variant(std::int32_t{kWrites}));
    EXPECT_EQ(vars.GetValue("counter"), Variant(std::int32_t{2 * kWrites}));
}

TEST(VariablesFileServer, ByteOrderMarkIsSkippedOnlyAtTheStartOfTheFile) {
    TempDir dir;
    const std::string file = dir.write("variables.txt",
                                       "\xEF\xBB\xBF"
                                       "a = Integer 1\n"
                                       "\xEF\xBB\xBF"
                                       "b = Integer 2\n");
    VariablesFileServer vars(file);
    EXPECT_EQ(vars.GetValue("a"), Variant(std::int16_t{1}));
    EXPECT_EQ(vars.GetValue("\xEF\xBB\xBF"
                            "b"),
              Variant(std::int16_t{2}));
    EXPECT_THROW(vars.GetValue("b"), VbError);
}

TEST(VariablesFileServer, FifoOrDirectoryInPlaceOfTheFileIsRefusedAtOnce) {
    for (const bool fifo : {true, false}) {
        TempDir dir;
        const std::string file = dir / "variables.txt";
        ASSERT_EQ(fifo ? ::mkfifo(file.c_str(), 0600) : ::mkdir(file.c_str(), 0700), 0);
        // A FIFO without a writer made the open wait for ever, and a writer
        // waiting there holds the lock, so every other writer waited too.
        EXPECT_EQ(withinSeconds(10,
                                [&] {
                                    VariablesFileServer vars(file);
                                    const std::string expected =
                                        "Variables file '" + file + "' is not an ordinary file";
                                    return descriptionOf([&] { vars.GetValue("a"); }) == expected &&
                                           descriptionOf([&] {
                                               vars.SetValue("a", Variant(std::int16_t{1}));
                                           }) == expected;
                                }),
                  0)
            << (fifo ? "FIFO" : "directory");
        EXPECT_EQ(withinSeconds(10,
                                [&] {
                                    return ::flock(::open((file + ".lock").c_str(), O_RDWR),
                                                   LOCK_EX | LOCK_NB) == 0;
                                }),
                  0)
            << "the lock is free again";
    }
}

TEST(VariablesFileServer, LinkedTemporaryAndLockFilesReachNothingOutside) {
    TempDir dir, outside;
    const std::string file = dir.write("variables.txt", "a = Integer 1\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string victim = outside.write("victim", "precious\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    // The temporary file a writer used to reuse, planted as a link.
    ASSERT_EQ(::symlink(victim.c_str(), (file + ".tmp").c_str()), 0);

    VariablesFileServer vars(file);
    vars.SetValue("a", Variant(std::int16_t{2}));
    EXPECT_EQ(outside.read("victim"), "precious\n");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.read("variables.txt"), "a = Integer 2\n");
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of the file replaced";

    // A lock file that is a link (here to nothing) is refused, not created.
    ASSERT_EQ(::unlink((file + ".lock").c_str()), 0);
    const std::string planted = outside / "created";
    ASSERT_EQ(::symlink(planted.c_str(), (file + ".lock").c_str()), 0);
    const std::string d = descriptionOf([&] { vars.SetValue("a", Variant(std::int16_t{3})); });
    EXPECT_NE(d.find("lock file '" + file + ".lock': it is a symbolic link"), std::string::npos)
        << d;
    EXPECT_FALSE(std::filesystem::exists(planted));
    EXPECT_EQ(dir.read("variables.txt"), "a = Integer 2\n");
}

TEST(VariablesFileServer, LinkedFileIsWrittenThroughTheLink) {
    TempDir dir, shared;
    const std::string real = shared.write("line1.txt", "# shared\na = Integer 1\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const std::string file = dir / "variables.txt";
    ASSERT_EQ(::symlink(real.c_str(), file.c_str()), 0);

    VariablesFileServer vars(file);
    EXPECT_EQ(vars.GetValue("a"), Variant(std::int16_t{1}));
    vars.SetValue("a", Variant(std::int16_t{2}));
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(shared.read("line1.txt"), "# shared\na = Integer 2\n");
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Who writes the target sees this host's change, and the other way round;
    // both lock the target's lock file.
    VariablesFileServer direct(real);
    EXPECT_EQ(direct.GetValue("a"), Variant(std::int16_t{2}));
    direct.SetValue("b", Variant(std::int16_t{5}));
    EXPECT_EQ(vars.GetValue("b"), Variant(std::int16_t{5}));
    EXPECT_TRUE(std::filesystem::exists(real + ".lock"));
    EXPECT_FALSE(std::filesystem::exists(file + ".lock"));

    // A link to nothing is refused: the write would create a file elsewhere.
    const std::string dangling = dir / "dangling.txt";
    const std::string nowhere = shared / "nowhere.txt";
    ASSERT_EQ(::symlink(nowhere.c_str(), dangling.c_str()), 0);
    VariablesFileServer broken(dangling);
    const std::string d = descriptionOf([&] { broken.SetValue("a", Variant(std::int16_t{1})); });
    EXPECT_EQ(d, "Variables file '" + dangling + "' is a symbolic link to '" + nowhere +
                     "', which does not exist");
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

TEST(VariablesFileServer, ValueTheFileHoldsWritesNothing) {
    TempDir dir;
    const std::string text = "# by hand\na =   long +42\nd = Double -0\ns = String \"x\"\n";
    const std::string file = dir.write("variables.txt", text);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    VariablesFileServer vars(file);
    vars.SetValue("a", Variant(std::int32_t{42}));
    vars.SetValue("s", Variant("x"));
    EXPECT_FALSE(std::filesystem::exists(file + ".lock")) << "not even locked";
    // Under the lock too: a read-modify-write that changes nothing.
    EXPECT_EQ(vars.Update("a", [](const Variant* v) { return *v; }), Variant(std::int32_t{42}));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(dir.read("variables.txt"), text);

    // Another type, or another text of an equal number, is a change.
    vars.SetValue("a", Variant(std::int16_t{42}));
    vars.SetValue("d", Variant(0.0));
    EXPECT_EQ(dir.read("variables.txt"),
              "# by hand\na = Integer 42\nd = Double 0\ns = String \"x\"\n");
}

TEST(VariablesFileServer, LockFileRemovedUnderFourWritersTearsNothingAndLosesNoReportedUpdate) {
    TempDir dir;
    const std::string file = dir / "variables.txt";
    const std::string lock = file + ".lock";
    VariablesFileServer(file).SetValue("counter", Variant(std::int32_t{0}));
    constexpr int kWriters = 4, kWrites = 150;
    struct Record {
        char kind;  // 's': SetValue of "w<writer>.<i>" reported written, 'c': a counted Update
        std::int32_t writer, i;
    };
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.push_back(spawn([&, w] {
            ::alarm(120);
            ::close(results[0]);
            VariablesFileServer vars(file);
            for (std::int32_t i = 1; i <= kWrites; ++i) {
                Record r{'s', w, i};
                try {
                    vars.SetValue('w' + std::to_string(w) + '.' + std::to_string(i), Variant(i));
                    if (::write(results[1], &r, sizeof r) != sizeof r) return false;
                } catch (const VbError&) {  // refused with a report: allowed
                }
                r.kind = 'c';
                try {
                    vars.Update("counter",
                                [](const Variant* v) { return Variant(v->toLong() + 1); });
                    if (::write(results[1], &r, sizeof r) != sizeof r) return false;
                } catch (const VbError&) {
                }
            }
            return true;
        }));
    ::close(results[1]);

    // Remove the lock file every 3 ms, as the attack did, until every writer
    // is done (bounded by the writers' own alarm).
    int removed = 0;
    for (std::size_t done = 0; done < writers.size();) {
        if (::unlink(lock.c_str()) == 0) ++removed;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        done = 0;
        for (pid_t& pid : writers) {
            int status = 0;
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = -1;
            }
            done += pid < 0;
        }
    }
    EXPECT_GT(removed, 10);

    std::vector<Record> records;
    Record r{};
    while (::read(results[0], &r, sizeof r) == sizeof r) records.push_back(r);
    ::close(results[0]);
    VariablesFileServer vars(file);
    std::int32_t counted = 0, set = 0;
    std::vector<std::string> lost;  // reported as written, but not in the file
    for (const Record& rec : records) {
        if (rec.kind == 'c') {
            ++counted;
            continue;
        }
        ++set;
        const std::string name = "w" + std::to_string(rec.writer) + "." + std::to_string(rec.i);
        try {
            if (vars.GetValue(name) != Variant(rec.i)) lost.push_back(name);
        } catch (const VbError& e) {
            lost.push_back(e.description());  // missing, or a torn file
        }
    }
    EXPECT_EQ(lost.size(), 0u) << lost.front();
    EXPECT_GT(set, kWriters * kWrites / 2) << "removed " << removed;
    EXPECT_EQ(vars.GetValue("counter"), Variant(counted));
}

// Two panels on one file: each one's OK carries the bits its operator
// toggled since its own read, so the other's change in between stays.
TEST(VariablesFileServer, AWordOfAnOkTakesOnlyTheBitsTheOperatorToggled) {
    const std::string word = "Ch1.A1_T_vorein<.mA1_vorein_2>";
    struct Case {
        const char* what;
        std::optional<std::int32_t> read;  // at panel A's OK
        std::int32_t aWrites;              // from 0x100
        std::int32_t expected;             // after B's 0x100 -> 0x102 went first
    } cases[] = {
        {"different lines", 0x100, 0x101, 0x103},
        {"a line toggled twice writes nothing", 0x100, 0x100, 0x102},
        {"the same line both ways", 0x100, 0x102, 0x102},
        {"a bit above 15 as well", 0x100, 0x10100, 0x10102},
        {"a word read as no number is written whole", std::nullopt, 0x101, 0x101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "variables.txt";
        VariablesFileServer(path).SetValue(word, Variant(std::int32_t{0x100}));
        VariablesFileServer a(path), b(path);
        b.SetOkWord(testing::okWord(word, 0x100, 0x102), 0x102);
        a.SetOkWord(testing::okWord(word, c.read, c.aWrites), c.aWrites);
        EXPECT_EQ(VariablesFileServer(path).GetValue(word), Variant(c.expected));
    }
    // A plain write is the whole word, also of a word read before.
    TempDir dir;
    const std::string path = dir / "variables.txt";
    VariablesFileServer a(path), b(path);
    a.SetValue(word, Variant(std::int32_t{0x100}));
    EXPECT_EQ(a.GetValue(word), Variant(std::int32_t{0x100}));
    b.SetValue(word, Variant(std::int32_t{0x102}));
    a.SetValue(word, Variant(std::int32_t{0x101}));
    EXPECT_EQ(VariablesFileServer(path).GetValue(word), Variant(std::int32_t{0x101}));
}

// Other variables are written whole, as ever.
TEST(VariablesFileServer, OtherVariablesAreWrittenWholeAfterARead) {
    TempDir dir;
    const std::string path = dir / "variables.txt";
    const std::string name = "line speed";
    VariablesFileServer(path).SetValue(name, Variant(std::int32_t{100}));
    VariablesFileServer a(path), b(path);
    EXPECT_EQ(a.GetValue(name), Variant(std::int32_t{100}));
    b.SetValue(name, Variant(std::int32_t{150}));
    a.SetValue(name, Variant(std::int32_t{200}));
    EXPECT_EQ(VariablesFileServer(path).GetValue(name), Variant(std::int32_t{200}));
}

}  // namespace
}  // namespace mirovandel
