/*
 * Pins down how LoadIniInteger turns the bytes of an INI file into a signed 16-bit number, with -1
 * standing for anything not found. A table of small files covers parsing, and separate tests cover
 * the 32-bit arithmetic, name resolution, the not-found message, unreadable files, refused names
 * and large or binary input. The two trailing flags of the call decide whether the name goes
 * through the file name service and whether a miss shows a message; an optional last argument
 * replaces file access with scripted results. Each test that reads files builds its own directory
 * and fixture, so the recorded messages and reports belong to that test alone.
 */
#include "service/profile_reader.hpp"

#include <gtest/gtest.h>

#include "service/private_profile.hpp"
#include "support/fakes.hpp"
#include "support/scripted_files.hpp"

namespace mirovandel::testing {
namespace {

using MService::LoadIniInteger;

struct ProfileCase {
    const char* what;
    // Raw file bytes. A plain literal converts to std::string only up to its first NUL, so a case
    // with a NUL inside must pass an explicit length.
    std::string file;
    // Section and key are given as ordinary text, not as the file's bytes: "Ünit" has to find the
    // entry stored as \xFC followed by "nit", across both encoding and case.
    const char* section;
    const char* key;
    // The low 16 bits of the parsed number, read as signed: 70000 - 65536 = 4464, and 65535
    // becomes -1, the same result as a missing entry.
    std::int16_t expected;
};

// The text as a UTF-16LE file, with the byte-order mark unless told otherwise.
std::string utf16(std::u16string_view text, bool mark = true) {
    std::string out = mark ? "\xFF\xFE" : "";
    // Goes by code units, not characters, so U+1F600 is written as the pair D83D DE00, giving the
    // bytes 3D D8 00 DE.
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// The same code units with the high byte first, so '[' becomes 00 5B. The mark is always written,
// because the case using it shows that even a marked big-endian file yields the default.
std::string utf16be(std::u16string_view text) {
    std::string out = "\xFE\xFF";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

// What the Windows private-profile service gives for the same bytes.
const ProfileCase kProfileCases[] = {
    {"plain entry", "[Seiten]\r\nAnzahl=5\r\n", "Seiten", "Anzahl", 5},
    {"missing key", "[Seiten]\r\nAnzahl=5\r\n", "Seiten", "Anzahl2", -1},
    {"missing section", "[Seiten]\r\nAnzahl=5\r\n", "Andere", "Anzahl", -1},
    {"empty file", "", "Seiten", "Anzahl", -1},
    {"names ignore case", "[SeItEn]\nANZAHL=6\n", "seiten", "anzahl", 6},
    {"Windows-1252 letters ignore case", "[Ma\xDF\xC4]\n\xFCnit=7\n", "MAßä", "Ünit", 7},
    {"blanks and tabs around key and value", "[S]\n \t k \t= \t 8 \t\n", "S", "k", 8},
    {"caller's names trimmed too", "[S]\nk=8\n", " S ", "\tk ", 8},
    {"blanks inside the brackets", "  [ \tS\t ]  \nk=9\n", "S", "k", 9},
    {"header without closing bracket", "[S\nk=10\n", "S", "k", 10},
    {"text after the bracket ignored", "[S] tail ]\nk=11\n", "S", "k", 11},
    {"semicolon line is a comment", "[S]\n  ;k=1\nk=12\n", "S", "k", 12},
    {"comment key cannot be read", "[S]\n;k=1\n", "S", ";k", -1},
    {"no inline comment", "[S]\nk=;5\n", "S", "k", 0},
    {"value with trailing comment text", "[S]\nk=13 ;c\n", "S", "k", 13},
    {"hash is no comment", "[S]\n#k=14\n", "S", "#k", 14},
    {"hash line is no header", "[S]\n# [T]\nk=15\n", "S", "k", 15},
    {"first section of a name only", "[S]\na=1\n[T]\n[s]\nk=2\n", "S", "k", -1},
    {"first key wins", "[S]\nk=16\nK=17\n", "S", "k", 16},
    {"key before any section", "k=18\n[S]\n", "S", "k", -1},
    {"line without equals is no entry", "[S]\nk\nk=19\n", "S", "k", 19},
    {"double quotes removed", "[S]\nk=\"20\"\n", "S", "k", 20},
    {"single quotes removed, blanks inside", "[S]\nk=' 21 '\n", "S", "k", 21},
    {"unmatched quotes stay", "[S]\nk=\"22'\n", "S", "k", 0},
    {"empty value gives the default", "[S]\nk=\n", "S", "k", -1},
    {"empty quotes give the default", "[S]\nk=\"\"\n", "S", "k", -1},
    {"lone CR ends lines", "[S]\rx=1\rk=23\r", "S", "k", 23},
    {"mixed line ends", "[T]\r\nk=1\n[S]\rk=24\r\n", "S", "k", 24},
    {"NUL is ordinary text",
     std::string("[S]\nk=2\0"
                 "5\nj=26\n",
                 16),
     "S", "j", 26},
    {"hexadecimal", "[S]\nk=0x1F\n", "S", "k", 31},
    {"hexadecimal upper case, stops at g", "[S]\nk=0XaBg\n", "S", "k", 171},
    {"bare 0x", "[S]\nk=0x\n", "S", "k", 0},
    {"negative hexadecimal", "[S]\nk=-0x10\n", "S", "k", -16},
    {"plus sign", "[S]\nk=+27\n", "S", "k", 27},
    {"two signs give 0", "[S]\nk=--3\n", "S", "k", 0},
    {"digits up to the first other character", "[S]\nk=28abc\n", "S", "k", 28},
    {"no digits give 0", "[S]\nk=abc\n", "S", "k", 0},
    {"blank between sign and digits gives 0", "[S]\nk=- 3\n", "S", "k", 0},
    {"-7 wraps to 4294967289, low 16 bits -7", "[S]\nk=-7\n", "S", "k", -7},
    {"4294967297 wraps to 1", "[S]\nk=4294967297\n", "S", "k", 1},
    {"32768 is -32768 in 16 bits", "[S]\nk=32768\n", "S", "k", -32768},
    {"70000 keeps its low 16 bits", "[S]\nk=70000\n", "S", "k", 4464},
    {"65535 reads as -1", "[S]\nk=65535\n", "S", "k", -1},
    {"65536 reads as 0", "[S]\nk=65536\n", "S", "k", 0},
    // Unicode files: UTF-16LE with its mark is text, given in Windows-1252.
    {"UTF-16LE with the mark", utf16(u"[Seiten]\r\nAnzahl=5\r\n"), "Seiten", "Anzahl", 5},
    {"UTF-16LE letters of the code page", utf16(u"[Maße]\nZähler=7\n"), "MASSE", "zähler", -1},
    {"UTF-16LE letters ignore case", utf16(u"[Maße]\nZähler=7\n"), "maße", "ZÄHLER", 7},
    {"UTF-16LE euro sign", utf16(u"[€]\nk=8\n"), "€", "k", 8},
    {"UTF-16LE beyond the code page is ?", utf16(u"[Ω]\nk=9\n"), "?", "k", 9},
    {"UTF-16LE surrogate pair is one ?", utf16(u"[a\U0001F600b]\nk=10\n"), "a?b", "k", 10},
    {"UTF-16LE odd last byte dropped", utf16(u"[S]\nk=11") + "\x31", "S", "k", 11},
    {"UTF-16LE without the mark is no text", utf16(u"[S]\nk=12\n", false), "S", "k", -1},
    {"UTF-16BE mark is no mark", utf16be(u"[S]\nk=13\n"), "S", "k", -1},
    // A UTF-8 mark is three Windows-1252 letters in front of line 1.
    {"UTF-8 mark spoils a header on line 1", "\xEF\xBB\xBF[S]\nk=14\n", "S", "k", -1},
    {"UTF-8 mark before an empty line", "\xEF\xBB\xBF\n[S]\nk=15\n", "S", "k", 15},
};

TEST(LoadIniInteger, GivesWhatThePrivateProfileServiceGives) {
    TempDir dir;
    Fixture fx(dir.path());
    int n = 0;
    for (const auto& c : kProfileCases) {
        // The running number gives each case a file of its own, so no case can read what an
        // earlier one wrote.
        const std::string path = dir.write("case" + std::to_string(++n) + ".ini", c.file);
        // Both flags are off: the full path is used as it stands, and the many cases expecting -1
        // must leave the message list empty.
        EXPECT_EQ(LoadIniInteger(*fx.runtime, c.section, c.key, path, false, false), c.expected)
            << c.what;
    }
    EXPECT_TRUE(fx.messages.texts.empty());
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST(LoadIniInteger, WrapsModulo32BitsBeforeTakingTheLowHalf) {
    // 4294967297 is 2^32 + 1, so 1 remains.
    EXPECT_EQ(MService::privateProfileNumber("4294967297"), 1u);
    EXPECT_EQ(MService::privateProfileNumber("-7"), 4294967289u);
    // Nine hexadecimal digits: the first one is shifted out of the 32 bits and the last eight
    // remain. Leading blanks are skipped.
    EXPECT_EQ(MService::privateProfileNumber("  0xFFFFFFFF1"), 0xFFFFFFF1u);
    // A value of blanks only counts as empty and returns the caller's default, unlike "abc", which
    // has text but no digits and gives 0.
    EXPECT_EQ(MService::privateProfileInt("[S]\nk=  \n", "S", "k", 99), 99u);
}

TEST(LoadIniInteger, ResolvesTheNameAndShowsTheMessageOnlyWhenAsked) {
    TempDir dir;
    Fixture fx(dir.path());
    dir.write("Parameter/Program.ini", "[Seiten]\r\nAnzahl=3\r\nMinus=-1\r\n");

    EXPECT_EQ(LoadIniInteger(*fx.runtime, "Seiten", "Anzahl", "Parameter\\Program.ini", true, true),
              3);
    // Checked right after the first lookup, since later ones ask for resolution too. The service
    // must receive the name unchanged, backslash included.
    EXPECT_EQ(fx.callsStartingWith("FileNameService.ResolvePath"),
              std::vector<std::string>{"FileNameService.ResolvePath Parameter\\Program.ini"});
    // The message flag was on, but a found value shows nothing.
    EXPECT_TRUE(fx.messages.texts.empty());

    EXPECT_EQ(LoadIniInteger(*fx.runtime, "Seiten", "Fehlt", "Parameter\\Program.ini", true, false),
              -1);
    EXPECT_TRUE(fx.messages.texts.empty());

    // A stored -1 cannot be told from a missing entry.
    EXPECT_EQ(LoadIniInteger(*fx.runtime, "Seiten", "Minus", "Parameter\\Program.ini", true, true),
              -1);
    // ASSERT rather than EXPECT, because the next check indexes the first element and must not run
    // on an empty list.
    ASSERT_EQ(fx.messages.texts.size(), 1u);
    EXPECT_EQ(fx.messages.texts[0],
              "File 'Parameter\\Program.ini' or Section [Seiten] or Entry 'Minus' not found");

    // Without MitPfad the name is used as it stands: relative to nothing here.
    EXPECT_EQ(
        LoadIniInteger(*fx.runtime, "Seiten", "Anzahl", "Parameter\\Program.ini", false, false),
        -1);
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST(LoadIniInteger, FilesThatCannotBeReadGiveTheDefault) {
    TempDir dir;
    Fixture fx(dir.path());
    // A directory with a fitting name: the path exists but has no content to read as a file.
    std::filesystem::create_directories(dir.path() + "/Verzeichnis.ini");

    EXPECT_EQ(LoadIniInteger(*fx.runtime, "S", "k", dir.path() + "/fehlt.ini", false, true), -1);
    EXPECT_EQ(LoadIniInteger(*fx.runtime, "S", "k", dir.path() + "/Verzeichnis.ini", false, true),
              -1);
    for (auto result : {MService::FileRead::NotOpenable, MService::FileRead::Failed}) {
        ScriptedFiles files;  // no access, or a read error part way
        files.result = result;
        // A valid entry is supplied along with the failing status, so a result of 5 would reveal
        // that the bytes were used in spite of it.
        files.bytes = "[S]\nk=5\n";
        EXPECT_EQ(LoadIniInteger(*fx.runtime, "S", "k", "x.ini", false, true, files), -1);
    }
    // One message for each lookup: two on real paths and two scripted.
    EXPECT_EQ(fx.messages.texts.size(), 4u);
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST(LoadIniInteger, ARefusedNameIsReportedAndGivesTheDefault) {
    TempDir dir;
    Fixture fx(dir.path());
    dir.write("a.ini", "[S]\nk=5\n");
    fx.runtime->fileNameService();
    // The refused name exists on disk and the scripted bytes hold k=5 as well, so only honouring
    // the refusal can lead to -1.
    fx.files->refused.insert("a.ini");

    ScriptedFiles files;
    files.bytes = "[S]\nk=5\n";
    EXPECT_EQ(LoadIniInteger(*fx.runtime, "S", "k", "a.ini", true, true, files), -1);
    EXPECT_TRUE(files.paths.empty());  // nothing was opened under another name
    // Unlike a missing or unreadable file, a refusal is reported, once and under the name of the
    // reading function. The usual message still follows.
    EXPECT_EQ(fx.procedures(), std::vector<std::string>{"LoadIniInteger"});
    EXPECT_EQ(fx.messages.texts,
              std::vector<std::string>{"File 'a.ini' or Section [S] or Entry 'k' not found"});
}

TEST(LoadIniInteger, ReadsA10MegabyteLineAndBinaryBytes) {
    TempDir dir;
    Fixture fx(dir.path());
    // The number and 10 MiB of filler share one line; parsing has to stop at the first 'x' and
    // still deliver 12345.
    const std::string big = "[S]\nk=12345" + std::string(10 * 1024 * 1024, 'x');
    EXPECT_EQ(LoadIniInteger(*fx.runtime, "S", "k", dir.write("big.ini", big), false, false),
              12345);
    std::string binary;
    // As 131 is odd, each run of 256 steps produces every byte value once, including NUL, CR and
    // LF. The data starts with 00 83, so it is not taken for marked UTF-16LE.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131) & 0xFF));
    // The leading line feed ends the binary data, so that the header begins a line of its own.
    binary += "\n[S]\nk=42\n";
    EXPECT_EQ(LoadIniInteger(*fx.runtime, "S", "k", dir.write("bin.ini", binary), false, false),
              42);
}

}  // namespace
}  // namespace mirovandel::testing
