/*
 * Checks how file names in Windows style are mapped to paths below a base directory on a disk that
 * tells letter case apart. A fixture lays out a small tree, and the tests resolve names against
 * it: matching without regard to case, names that are refused, symbolic links, and the base
 * directory itself. Expected paths are built from the same temporary directory, and refusals are
 * recognised by their error number or by parts of the description.
 */
#include "adapters/base_dir_file_names.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support.hpp"

namespace mirovandel {
namespace {

using testing::TempDir;

// The fixture is built anew for each test, so links made in one test do not reach another. The
// directory "both" holds two names that differ only in case, to test the choice between them, and
// "Übung/Größe.txt" needs case matching beyond ASCII.
class BaseDirFileNames : public ::testing::Test {
  protected:
    BaseDirFileNames() {
        for (const char* f :
             {"Parameter/Program.ini", "Standard/F_Exit_1280.gif", "Mirovandel/Mirovandel.mdb",
              "both/readme.txt", "both/README.txt", "Übung/Größe.txt", "deep/Sub/Leaf.ini"})
            dir.write(f, "x");
    }
    TempDir dir;
};

TEST_F(BaseDirFileNames, MapsWindowsNamesOntoTheFilesOnDisk) {
    BaseDirFileNameService names(dir.path());
    // Each pair is the name asked for and the path expected below the base. "BOTH\Readme.TXT"
    // equals neither file exactly; README.txt is taken because 'R' (0x52) comes before 'r' (0x72).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Parameter\\Program.ini", "Parameter/Program.ini"},
        {"parameter\\PROGRAM.INI", "Parameter/Program.ini"},
        {"standard\\f_exit_1280.GIF", "Standard/F_Exit_1280.gif"},
        {"Mirovandel\\Mirovandel.mdb", "Mirovandel/Mirovandel.mdb"},
        {"DEEP\\sub\\leaf.INI", "deep/Sub/Leaf.ini"},
        // The exact name wins; otherwise the first match in byte order.
        {"both\\readme.txt", "both/readme.txt"},
        {"both\\README.txt", "both/README.txt"},
        {"BOTH\\Readme.TXT", "both/README.txt"},
        {"übung\\GRÖSSE.txt", "Übung/GRÖSSE.txt"},  // ß has no capital: kept as given
        {"ÜBUNG\\GRÖßE.TXT", "Übung/Größe.txt"},
        // Missing files still get a path; what matched keeps the disk's case.
        {"Standard\\service_1280.bmp", "Standard/service_1280.bmp"},
        {"standard\\NoDir\\X.ini", "Standard/NoDir/X.ini"},
        {"Nothing\\Here.ini", "Nothing/Here.ini"},
        // A file is no directory: the rest stays as given.
        {"parameter\\program.ini\\more", "Parameter/Program.ini/more"},
        // Other separators and redundant parts.
        {"Parameter/Program.ini", "Parameter/Program.ini"},
        {"Parameter\\\\Program.ini", "Parameter/Program.ini"},
        {".\\Parameter\\.\\program.ini", "Parameter/Program.ini"},
        {"Parameter\\", "Parameter"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(names.ResolvePath(name), dir / expected) << name;
}

TEST_F(BaseDirFileNames, RefusesNamesThatLeaveTheBase) {
    BaseDirFileNameService names(dir.path());
    // Each name comes with a word that the refusal must contain. "Parameter\..\Program.ini" would
    // end inside the base again and is still refused, so ".." counts by itself and not by where it
    // leads. "\..\x" has to be reported as absolute although it also holds "..". The last name is
    // built with its length, because a plain literal would end at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"..\\secret.txt", "'..'"},
        {"Parameter\\..\\..\\etc\\passwd", "'..'"},
        {"Parameter\\..\\Program.ini", "'..'"},
        {"Parameter/../../x", "'..'"},
        {"\\Parameter\\Program.ini", "absolute"},
        {"\\..\\x", "absolute"},
        {"\\\\server\\share\\x", "absolute"},
        {"/etc/passwd", "absolute"},
        {"C:\\x", "drive"},
        {"c:x", "drive"},
        {"", "empty"},
        {".\\.", "no file"},
        {std::string("a\0b", 3), "NUL"},
    };
    for (const auto& [name, why] : cases) {
        try {
            const std::string p = names.ResolvePath(name);
            // Reached only when no error came; without it an accepted name would skip the checks
            // in the handler and pass unnoticed.
            ADD_FAILURE() << name << " gave " << p;
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), kServiceError);
            EXPECT_NE(e.description().find("File name '" + name + "' refused"), std::string::npos)
                << e.description();
            EXPECT_NE(e.description().find(why), std::string::npos) << e.description();
        }
    }
}

TEST_F(BaseDirFileNames, LinksMayNotLeadOutOfTheBaseUnlessTheSettingAllowsIt) {
    TempDir outside;
    const std::string other = outside.write("other.mdb", "x");
    // A relative target is stored as given and counts from the directory that holds the link: from
    // deep/Sub, "../.." is the base and "../../.." its parent. A failed ASSERT leaves the lambda
    // only, so the test is marked as failed but goes on.
    auto link = [&](const std::string& to, const std::string& at) {
        ASSERT_EQ(::symlink(to.c_str(), (dir / at).c_str()), 0) << at;
    };
    link(other, "Mirovandel/Linked.mdb");
    link(outside.path(), "Elsewhere");
    link(outside / "new.gif", "Standard/new.gif");  // to nothing: a write would create it
    link("../../..", "deep/Sub/Up");                // the base's parent
    link("../..", "deep/Sub/Top");                  // the base itself
    link("Parameter", "Alias");                     // inside: fine
    link("../Standard/F_Exit_1280.gif", "deep/exit.gif");
    // This link points to itself, so following it never reaches a file; the check further down
    // expects an error that speaks of a loop.
    link("Loop", "Loop");

    // "Elsewhere\Missing\x.ini" names nothing that exists, so the refusal has to come from the
    // link on the way and not from the last part of the name.
    const std::vector<std::string> leaving = {
        "Mirovandel\\Linked.mdb", "elsewhere\\other.mdb", "Elsewhere\\Missing\\x.ini",
        "Standard\\new.gif",      "deep\\sub\\up\\x",
    };
    // Links that stay inside are followed to find the next part, but the result keeps the link's
    // own name: Alias/Program.ini and not Parameter/Program.ini. Top leads to the base itself,
    // which still counts as inside.
    const std::vector<std::pair<std::string, std::string>> inside = {
        {"alias\\program.ini", "Alias/Program.ini"},
        {"Alias\\missing.ini", "Alias/missing.ini"},
        {"deep\\exit.gif", "deep/exit.gif"},
        {"deep\\sub\\top\\Parameter\\Program.ini", "deep/Sub/Top/Parameter/Program.ini"},
    };
    BaseDirFileNameService names(dir.path());
    for (const auto& name : leaving) {
        try {
            const std::string p = names.ResolvePath(name);
            ADD_FAILURE() << name << " gave " << p;
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), kServiceError);
            EXPECT_NE(e.description().find("File name '" + name +
                                           "' refused: a symbolic link leads out of the "
                                           "visualisation directory, to '"),
                      std::string::npos)
                << e.description();
            EXPECT_NE(e.description().find("follow_links_outside"), std::string::npos);
        }
    }
    for (const auto& [name, expected] : inside) EXPECT_EQ(names.ResolvePath(name), dir / expected);
    try {
        names.ResolvePath("Loop\\x");
        ADD_FAILURE() << "a loop resolved";
    } catch (const VbError& e) {
        EXPECT_NE(e.description().find("loop"), std::string::npos) << e.description();
    }

    // The third argument lets links lead out of the base. Names that stay inside must give the
    // same paths as before.
    BaseDirFileNameService trusting(dir.path(), 1, true);
    EXPECT_EQ(trusting.ResolvePath("Mirovandel\\Linked.mdb"), dir / "Mirovandel/Linked.mdb");
    EXPECT_EQ(trusting.ResolvePath("elsewhere\\other.mdb"), dir / "Elsewhere/other.mdb");
    for (const auto& [name, expected] : inside)
        EXPECT_EQ(trusting.ResolvePath(name), dir / expected);

    // A base reached through a link is itself no way out.
    link(dir.path(), "../" + std::filesystem::path(dir.path()).filename().string() + "-link");
    // This link stands beside the temporary directory and not in it, so the test removes it by
    // itself at the end.
    const std::string linkedBase = dir.path() + "-link";
    BaseDirFileNameService viaLink(linkedBase);
    EXPECT_EQ(viaLink.ResolvePath("parameter\\program.ini"), linkedBase + "/Parameter/Program.ini");
    // Reaching the base through a link must not loosen the rule for links found below it.
    EXPECT_THROW(viaLink.ResolvePath("Mirovandel\\Linked.mdb"), VbError);
    ::unlink(linkedBase.c_str());
}

TEST_F(BaseDirFileNames, BaseAndOperatingPermission) {
    // Without a second argument operating is allowed; the argument is handed back as given.
    EXPECT_EQ(BaseDirFileNameService(dir.path()).OperatingAllowed(), 1);
    EXPECT_EQ(BaseDirFileNameService(dir.path(), 0).OperatingAllowed(), 0);
    // A base given with a trailing slash or dots gives the same paths.
    BaseDirFileNameService names(dir.path() + "/./Parameter/../");
    // The base is brought to its plain form first, so ".." is accepted there although it is
    // refused in a name to be resolved.
    EXPECT_EQ(names.ResolvePath("parameter\\program.ini"), dir / "Parameter/Program.ini");
    try {
        // A missing base is reported by the constructor, before any name is resolved.
        BaseDirFileNameService missing(dir / "nowhere");
        ADD_FAILURE() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kPathNotFound);
        EXPECT_NE(e.description().find(dir / "nowhere"), std::string::npos);
    }
}

}  // namespace
}  // namespace mirovandel
