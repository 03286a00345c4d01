/*
 * Writes ini files byte by byte, opens them through OpenIni and compares what the lookups return,
 * which messages appear and what state stays in rt.ini(). That state is shared by the calls of a
 * test: the file name, the line count, the lines and the open flag. A normal round is OpenIni,
 * lookups, CloseIni; an OpenIni without the CloseIni before it returns false and leaves no lines
 * to search. Bytes come from real files in a temp directory or from a scripted source handed to
 * OpenIni as its last argument.
 */
#include "service/ini_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "global/error_reporting.hpp"
#include "support/fakes.hpp"
#include "support/scripted_files.hpp"

namespace mirovandel::testing {
namespace {

using namespace MService;

// Windows-1252 bytes with every line end the reader accepts.
using namespace std::string_literals;

// The s suffix keeps the length of the literal, so the NUL in "a\0b" does not end the page early.
// "Gr\xFC\xDF" and "e=" are two literals because a hex escape takes in each hex digit that
// follows, and the e would become part of \xDF.
const std::string kPage =
    ("[Tasten]\r\n"
     "F3=drei\r\n"
     "f30=dreissig\r\n"
     " F4=leading blank\r\n"
     "F5 =blank before equals\r\n"
     "F6=  blanks kept  \r\n"
     "F7=\r\n"
     "F8=a=b\r\n"
     ";F9=semicolon\r\n"
     "F9=nine\r\n"
     "F3=second\r\n"
     "[andere\r\n"
     "F10=after a bracket line\r\n"
     " [Leer]\r\n"
     "G1=x\r\n"
     "[Leer] \r\n"
     "G2=y\r\n"
     "[Tasten]\r\n"
     "F11=second section\r\n"
     "[Bool]\n"
     "b1=true\nb2=True\nb3=TRUE\nb4=1\nb5=yes\nb6=TRUE \nb7=\nb8=tRuE\n"
     "[\xDCmlaute]\r"
     "Gr\xFC\xDF"
     "e=\xC4pfel \xD6l \x80\r"
     "[Roh]\n"
     "n1=a\0b\n"
     "n2=\x81x\n"
     "[Letzte]\nz=end"s);

// One lookup and its outcome. A missing entry and an empty one both come back as "", so the
// optional tells them apart: "" means found without a message, nullopt means "" together with the
// not-found message.
struct LookupCase {
    const char* section;
    const char* key;
    std::optional<std::string> value;  // nullopt: not found
};

// The names and expected values are UTF-8 while the page holds Windows-1252 bytes. F3 stands twice
// in the first [Tasten] and gives "drei", so the first entry of a name wins; asking for F3 also
// must not stop at f30, which the "=" after the key rules out.
const LookupCase kLookups[] = {
    {"Tasten", "F3", "drei"},
    {"tASTEN", "f3", "drei"},
    {"Tasten", "F30", "dreissig"},
    {"Tasten", "F", std::nullopt},   // the key's own length plus "="
    {"Tasten", "F4", std::nullopt},  // blank before the key
    {"Tasten", "F5", std::nullopt},  // blank before "="
    {"Tasten", "F6", "  blanks kept  "},
    {"Tasten", "F7", ""},
    {"Tasten", "F8", "a=b"},
    {"Tasten", "F9", "nine"},
    {"Tasten", ";F9", "semicolon"},         // no comment syntax
    {"Tasten", "F10", std::nullopt},        // after the next "[" line
    {"andere", "F10", std::nullopt},        // "[andere" is no header
    {"Tasten", "F11", std::nullopt},        // only the first section of a name
    {"Leer", "G1", std::nullopt},           // blank before "["
    {"Leer", "G2", std::nullopt},           // blank after "]"
    {"ümlaute", "GRÜßE", "Äpfel Öl €"},     // Windows-1252 decoded, its letters ignore case
    {"Roh", "n1", std::string("a\0b", 3)},  // NUL kept
    {"Roh", "n2", "\xEF\xBF\xBDx"},         // undefined byte as U+FFFD
    {"Letzte", "z", "end"},                 // last line without an end
    {"Fehlt", "F3", std::nullopt},
};

struct BooleanCase {
    const char* key;
    bool expected;
};

// Nothing but the word true counts, in any mix of letter case: "1" and "yes" give false, and so
// does "TRUE " because its trailing blank belongs to the value. b7 exists but is empty; fehlt does
// not exist.
const BooleanCase kBooleans[] = {
    {"b1", true},  {"b2", true},  {"b3", true},  {"b8", true},     {"b4", false},
    {"b5", false}, {"b6", false}, {"b7", false}, {"fehlt", false},
};

// dir is declared before fx because members are built in that order and Fixture takes the
// directory's path. gtest builds a new fixture for each test, so no reader state passes from one
// test to the next.
struct IniReaderTest : ::testing::Test {
    TempDir dir;
    Fixture fx{dir.path()};
    Runtime& rt = *fx.runtime;

    // Takes the file name from the reader at the moment of the call, so it has to be called while
    // the reader still carries the name the message was made with.
    std::string notFound(const std::string& s, const std::string& k) const {
        return "Section [" + s + "] or Entry '" + k + "' in file '" + rt.ini().IniDateiName +
               "' not found";
    }
};

TEST_F(IniReaderTest, LooksUpEntriesByTheReadersRules) {
    ASSERT_TRUE(OpenIni(rt, dir.write("page.ini", kPage), false, true));
    for (const auto& c : kLookups) {
        // Messages pile up in the fixture, so the list is emptied before each case to compare it
        // as a whole.
        fx.messages.texts.clear();
        EXPECT_EQ(FindeIniEintrag(rt, c.section, c.key, true), c.value.value_or(""))
            << c.section << "/" << c.key;
        // Asks without messages: the list checked below then holds at most the one message of the
        // lookup before.
        EXPECT_EQ(InputIniString(rt, c.section, c.key, false), c.value.value_or(""));
        const auto expected = c.value ? std::vector<std::string>{}
                                      : std::vector<std::string>{notFound(c.section, c.key)};
        EXPECT_EQ(fx.messages.texts, expected) << c.section << "/" << c.key;
    }
    for (const auto& c : kBooleans) {
        fx.messages.texts.clear();
        EXPECT_EQ(InputIniBoolean(rt, "Bool", c.key, true), c.expected) << c.key;
        // An entry that exists but is not true, such as the empty b7, is an answer and shows no
        // message; a message comes for the missing key alone.
        EXPECT_EQ(fx.messages.texts.size(), std::string(c.key) == "fehlt" ? 1u : 0u) << c.key;
    }
    EXPECT_TRUE(fx.reporterLog.reports.empty());
    CloseIni(rt);
    EXPECT_FALSE(rt.ini().IniGeoeffnet);
    EXPECT_EQ(FindeIniEintrag(rt, "Tasten", "F3", false),
              "drei");  // lines stay until the next open
}

// The page file saved as Unicode by an editor reads as the same file in
// Windows-1252; a UTF-8 mark stays three letters in front of line 1.
TEST_F(IniReaderTest, ReadsUnicodeFilesAsWindowsProfileServiceDoes) {
    // Puts the mark FF FE first and then the low byte of each unit before the high one: the euro
    // sign U+20AC becomes AC 20. Bytes are pushed one at a time, so the zero high bytes of plain
    // letters stay in the string.
    auto utf16 = [](std::u16string_view text) {
        std::string out = "\xFF\xFE";
        for (char16_t c : text) {
            out.push_back(static_cast<char>(c & 0xFF));
            out.push_back(static_cast<char>(c >> 8));
        }
        return out;
    };
    struct Case {
        const char* what;
        std::string file;
        const char* section;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"UTF-16LE", utf16(u"[Footer]\r\nF3=Standard\\F_Pass_\r\n"), "Footer", "F3",
         "Standard\\F_Pass_"},
        {"UTF-16LE umlauts and euro", utf16(u"[Ümlaute]\nGrüße=Äpfel € Ω\n"), "ümlaute", "GRÜßE",
         "Äpfel € ?"},
        {"UTF-8 mark before the header", "\xEF\xBB\xBF[Footer]\r\nF3=x\r\n", "Footer", "F3",
         std::nullopt},
        {"UTF-8 mark before an empty line", "\xEF\xBB\xBF\r\n[Footer]\r\nF3=x\r\n", "Footer", "F3",
         "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFiles files;
        files.bytes = c.file;
        // The scripted source supplies the bytes, so no page.ini has to exist on disk.
        ASSERT_TRUE(OpenIni(rt, "page.ini", false, false, files));
        const std::string v = FindeIniEintrag(rt, c.section, c.key, false);
        // Closes in each round, since an open reader would refuse the next case's file.
        CloseIni(rt);
        EXPECT_EQ(v, c.value.value_or(""));
    }
}

// The refused second open still changes state: it takes over the name of b.ini and drops the lines
// of a.ini, so the lookup gives neither "1" nor "2".
TEST_F(IniReaderTest, SecondOpenWithoutCloseHoldsNoLines) {
    const std::string a = dir.write("a.ini", "[S]\nk=1\n");
    const std::string b = dir.write("b.ini", "[S]\nk=2\n");
    ASSERT_TRUE(OpenIni(rt, a, false, true));
    EXPECT_FALSE(OpenIni(rt, b, false, true));
    EXPECT_TRUE(rt.ini().IniGeoeffnet);
    EXPECT_EQ(rt.ini().IniDateiName, b);
    EXPECT_EQ(FindeIniEintrag(rt, "S", "k", true), "");
    // A single message, naming b.ini: the refused open showed none of its own although messages
    // were asked for.
    EXPECT_EQ(fx.messages.texts, std::vector<std::string>{notFound("S", "k")});
    CloseIni(rt);
    ASSERT_TRUE(OpenIni(rt, b, false, true));
    EXPECT_EQ(FindeIniEintrag(rt, "S", "k", true), "2");
}

TEST_F(IniReaderTest, ShorterFileAfterALongerOneHidesTheRest) {
    std::string longer = "[A]\nk=1\n[Z]\n";
    for (int i = 0; i < 200; ++i) longer += 'x' + std::to_string(i) + "=long\n";
    longer += "[Q]\nk=long\n";
    ASSERT_TRUE(OpenIni(rt, dir.write("long.ini", longer), false, false));
    CloseIni(rt);
    ASSERT_TRUE(OpenIni(rt, dir.write("short.ini", "[A]\nk=2\n[Z]"), false, false));
    EXPECT_EQ(rt.ini().IniAnzahlZeilen, 3);
    EXPECT_EQ(FindeIniEintrag(rt, "A", "k", false), "2");
    EXPECT_EQ(FindeIniEintrag(rt, "Z", "x0", true), "");  // last section of the short file
    EXPECT_EQ(FindeIniEintrag(rt, "Q", "k", true), "");   // missing from the short file
    EXPECT_EQ(fx.messages.texts.size(), 2u);
}

TEST_F(IniReaderTest, FilesThatCannotBeOpenedShowTheMessageAndLeaveTheReaderOpen) {
    std::filesystem::create_directories(dir.path() + "/Verzeichnis.ini");
    ScriptedFiles noAccess;
    noAccess.result = FileRead::NotOpenable;
    // A path together with the source that is to fail on it: a missing file and a directory
    // through the real file access, a refusal through the scripted one.
    struct Way {
        std::string name;
        FileSource* files;
    };
    PosixFileAccess system;
    for (const Way& w :
         {Way{dir.path() + "/fehlt.ini", &system}, Way{dir.path() + "/Verzeichnis.ini", &system},
          Way{dir.path() + "/kein-zugriff.ini", &noAccess}}) {
        fx.messages.texts.clear();
        // A value no open left here, so the 0 expected below must have been set by the failing
        // OpenIni.
        rt.ini().IniAnzahlZeilen = 7;
        EXPECT_FALSE(OpenIni(rt, w.name, false, true, *w.files)) << w.name;
        // A failed open still counts as open, which is why the round has to end with CloseIni
        // before the next name is tried.
        EXPECT_TRUE(rt.ini().IniGeoeffnet);
        EXPECT_EQ(rt.ini().IniAnzahlZeilen, 0);
        EXPECT_EQ(FindeIniEintrag(rt, "S", "k", true), "");
        // The order matters: first the message of the open, then that of the lookup, which runs on
        // an empty reader and names the same file.
        EXPECT_EQ(fx.messages.texts,
                  (std::vector<std::string>{
                      "File '" + w.name + "' not found",
                      "Section [S] or Entry 'k' in file '" + w.name + "' not found"}));
        CloseIni(rt);
    }
    EXPECT_FALSE(OpenIni(rt, dir.path() + "/fehlt.ini", false, false));
    EXPECT_TRUE(fx.messages.texts.size() == 2u);  // no message without Meldung
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST_F(IniReaderTest, AFileWithoutReadPermissionCannotBeOpened) {
    const std::string path = dir.write("geheim.ini", "[S]\nk=1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // mkdtemp makes the directory for its owner alone. Without this the child below, running as
    // another user, would already fail at the directory and the mode of the file would not be
    // tested.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // True when the open is refused and its message is the only one shown. It gives a bool instead
    // of using EXPECT so that a child process can pass it on as an exit code.
    auto attempt = [&] {
        const bool opened = OpenIni(rt, path, false, true);
        return !opened &&
               fx.messages.texts == std::vector<std::string>{"File '" + path + "' not found"};
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(attempt());
        return;
    }
    // Root reads every file: try it as an unprivileged user in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Code 3 marks a failed switch, apart from 1 for a wrong result; _exit keeps the child
        // from returning into gtest and from removing the shared temp directory.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(attempt() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string fileOf5000Lines() {
    std::string text = "[S]\r\n";
    for (int i = 2; i <= 5000; ++i) text += 'r' + std::to_string(i) + "=v\r\n";
    return text;
}

TEST_F(IniReaderTest, ReadsExactly5000LinesAndRefusesOneMore) {
    const std::string text = fileOf5000Lines();
    ASSERT_TRUE(OpenIni(rt, dir.write("5000.ini", text), false, false));
    EXPECT_EQ(rt.ini().IniAnzahlZeilen, 5000);
    EXPECT_EQ(FindeIniEintrag(rt, "S", "r5000", false), "v");
    CloseIni(rt);
    // Without its final CR LF the last line still counts, so the total stays 5000.
    ASSERT_TRUE(OpenIni(rt, dir.write("5000b.ini", text.substr(0, text.size() - 2)), false, false));
    EXPECT_EQ(rt.ini().IniAnzahlZeilen, 5000);
    CloseIni(rt);
    for (const char* extra : {"\r\n", "x"}) {
        EXPECT_THROW(OpenIni(rt, dir.write("5001.ini", text + extra), false, true), VbError);
        EXPECT_FALSE(rt.ini().IniGeoeffnet);
        EXPECT_EQ(rt.ini().IniAnzahlZeilen, 0);
    }
    EXPECT_TRUE(fx.messages.texts.empty());
}

TEST_F(IniReaderTest, ReadFailuresGoToTheCallerAndLeaveTheReaderClosed) {
    const std::string held = dir.write("held.ini", "[S]\nk=1\n");
    const std::string tooLong = dir.write("5001.ini", fileOf5000Lines() + "k=1");
    ScriptedFiles failing;  // a read error part way
    failing.result = FileRead::Failed;
    // Round 0 fails on the 5001st line, round 1 on the scripted read error.
    for (int round = 0; round < 2; ++round) {
        // Gives the reader lines of an earlier file first; the empty lookup at the end of the
        // round shows that the failed open dropped them and did not leave "1" to be found.
        ASSERT_TRUE(OpenIni(rt, held, false, false));
        CloseIni(rt);
        // Procedure catches what a step throws, reports it under its own name and lets the next
        // step run. The reports must therefore name UserControl_Show and not OpenIni.
        Procedure caller(rt, "UserControl_Show");
        bool after = false;
        caller([&] {
            if (round == 0)
                OpenIni(rt, tooLong, false, true);
            else
                OpenIni(rt, "broken.ini", false, true, failing);
        });
        caller([&] { after = true; });
        EXPECT_TRUE(after);
        EXPECT_FALSE(rt.ini().IniGeoeffnet);
        EXPECT_EQ(FindeIniEintrag(rt, "S", "k", false), "");
    }
    EXPECT_EQ(fx.procedures(), (std::vector<std::string>{"UserControl_Show", "UserControl_Show"}));
    EXPECT_EQ(fx.reporterLog.reports[1].number, static_cast<double>(kIniReadError));
    EXPECT_TRUE(fx.messages.texts.empty());
    ASSERT_TRUE(OpenIni(rt, held, false, false));  // Closed, so the next open reads
}

TEST_F(IniReaderTest, MixedLineEndsEmptyAndOddFiles) {
    // CR LF is one end, but LF CR is two. The lines are [S], a, b, c, an empty one between \n and
    // \r, d, another empty one and e, which makes 8.
    ASSERT_TRUE(OpenIni(rt, dir.write("mixed.ini", "[S]\r\na=1\nb=2\rc=3\n\rd=4\r\n\r\ne=5"), false,
                        false));
    EXPECT_EQ(rt.ini().IniAnzahlZeilen, 8);
    for (const char* k : {"a", "b", "c", "d", "e"})
        EXPECT_NE(FindeIniEintrag(rt, "S", k, false), "");
    EXPECT_EQ(FindeIniEintrag(rt, "S", "a", false), "1");  // no CR left on a value
    CloseIni(rt);

    // An empty file opens successfully with 0 lines, unlike a missing one, which returns false.
    ASSERT_TRUE(OpenIni(rt, dir.write("empty.ini", ""), false, true));
    EXPECT_EQ(rt.ini().IniAnzahlZeilen, 0);
    EXPECT_EQ(FindeIniEintrag(rt, "S", "a", false), "");
    CloseIni(rt);

    std::string binary;
    // The pattern gives each byte value 256 times, so it brings at most 512 line ends and stays
    // well under the 5000 lines allowed. The CR LF added after it puts [Ende] at the start of a
    // line.
    for (int i = 0; i < 65536; ++i) binary.push_back(static_cast<char>((i * 7919 >> 3) & 0xFF));
    ASSERT_TRUE(OpenIni(rt, dir.write("binary.ini", binary + "\r\n[Ende]\r\nk=v"), false, false));
    EXPECT_EQ(FindeIniEintrag(rt, "Ende", "k", false), "v");
    CloseIni(rt);

    const std::string huge(10 * 1024 * 1024, 'w');
    ASSERT_TRUE(OpenIni(rt, dir.write("huge.ini", "[S]\nk=" + huge), false, false));
    EXPECT_EQ(FindeIniEintrag(rt, "S", "k", false), huge);
    CloseIni(rt);
    ASSERT_TRUE(OpenIni(rt, dir.write("small.ini", "[S]\nk=1\n"), false, false));
    EXPECT_LT(rt.ini().IniZeilen[2].capacity(),
              1024u * 1024u);  // the long line's memory is given back
    EXPECT_TRUE(fx.messages.texts.empty());
}

// Lines are split eight bytes at a time: a letter or a line end at any place
// of such a word must come out the same.
TEST_F(IniReaderTest, DecodesAndSplitsAtEveryPlaceInAWord) {
    // The value of k starts at byte 7, so over 17 rounds its umlaut moves from byte 7 to 23 and
    // meets each of the eight places at least twice. Round 0 also covers an empty value for j.
    for (std::size_t pad = 0; pad < 17; ++pad) {
        const std::string a(pad, 'a');
        const std::string file =
            "[S]\r\nk=" + a + "\xE4\rj=" + a + "\nl=" + a + "\xFC" + a + "\r\n";
        ASSERT_TRUE(OpenIni(rt, dir.write("w.ini", file), false, false));
        EXPECT_EQ(rt.ini().IniAnzahlZeilen, 4) << pad;
        EXPECT_EQ(FindeIniEintrag(rt, "S", "k", false), a + "ä") << pad;
        EXPECT_EQ(FindeIniEintrag(rt, "S", "j", false), a) << pad;
        EXPECT_EQ(FindeIniEintrag(rt, "S", "l", false), a + "ü" + a) << pad;
        CloseIni(rt);
    }
}

TEST_F(IniReaderTest, ResolvesNamesAndReportsARefusedOne) {
    dir.write("Mirovandel/Mirovandel.ini", "[Maschine1]\nTaste1=ja\n");
    // With the third argument true the name is resolved: backslashes become slashes and the path
    // is placed under the fixture's directory.
    ASSERT_TRUE(OpenIni(rt, "Mirovandel\\Mirovandel.ini", true, true));
    EXPECT_EQ(rt.ini().IniDateiName, dir.path() + "/Mirovandel/Mirovandel.ini");
    EXPECT_EQ(FindeIniEintrag(rt, "Maschine1", "Taste1", true), "ja");
    CloseIni(rt);

    // Makes the resolving itself fail. OpenIni then reports under its own name, shows its message
    // with an empty file name and, as with other failed opens, leaves the reader open.
    fx.files->refused.insert("Mirovandel\\Mirovandel.ini");
    EXPECT_FALSE(OpenIni(rt, "Mirovandel\\Mirovandel.ini", true, true));
    EXPECT_EQ(fx.procedures(), std::vector<std::string>{"OpenIni"});
    EXPECT_EQ(rt.ini().IniDateiName, "");  // the last file is not read again
    EXPECT_TRUE(rt.ini().IniGeoeffnet);
    EXPECT_EQ(fx.messages.texts, std::vector<std::string>{"File '' not found"});
}

}  // namespace
}  // namespace mirovandel::testing
