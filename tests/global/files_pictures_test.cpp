/*
 * Checks how file and picture names are resolved and what happens when nothing is found. A name
 * with backslashes becomes a full path, and the file is then looked up through the host's file
 * access. An absent file or picture gives an empty result and a message to the operator, not an
 * error report. Names that the file name service refuses are treated differently by HoleDateiNamen
 * and LadeBild.
 */
#include "global/files_pictures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "service/ini_reader.hpp"
#include "support/sqlite_files.hpp"

namespace mirovandel::testing {
namespace {

TEST(HoleDateiNamenTest, OnlyAnOrdinaryFileIsFound) {
    TempDir dir;
    Fixture fx(dir.path());
    const std::string d = dir.path() + "/Mirovandel";
    std::filesystem::create_directories(d + "/Folder.mdb");
    std::ofstream(d + "/Mirovandel.mdb") << "x";
    // A link counts by what it points to, here an ordinary file, so it is found.
    std::filesystem::create_symlink(d + "/Mirovandel.mdb", d + "/Link.mdb");
    // Asserted because, without the pipe, its case would pass merely as an absent file. A pipe
    // must not count as found, since opening one for reading can block until a writer appears.
    ASSERT_EQ(mkfifo((d + "/Fifo.mdb").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"Mirovandel\\Mirovandel.mdb", true}, {"Mirovandel\\Link.mdb", true},
        {"Mirovandel\\Folder.mdb", false},    {"Mirovandel\\Fifo.mdb", false},
        {"Mirovandel\\Missing.mdb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.messages.texts.clear();
        // "Mirovandel" has ten characters, so position 10 is the backslash to replace.
        const std::string full = dir.path() + "/" + std::string(c.name).replace(10, 1, 1, '/');
        EXPECT_EQ(MGlobal::HoleDateiNamen(*fx.runtime, c.name), c.found ? full : "");
        EXPECT_EQ(fx.messages.texts,
                  c.found ? std::vector<std::string>{}
                          : std::vector<std::string>{"File '" + full + "' can not be loaded !"});
    }
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

// Files that live only in the host: the core looks and reads through it and
// never at the disk, where none of these paths exist.
struct HostFiles final : FileAccess {
    std::map<std::string, std::string> files;
    // Records lookups and reads alike, so a test can count how often the host was asked.
    std::vector<std::string> asked;
    bool exists(const std::string& path) override {
        asked.push_back(path);
        return files.count(path) != 0;
    }
    FileRead readAll(const std::string& path, std::string& bytes, std::string& why) override {
        asked.push_back(path);
        const auto it = files.find(path);
        if (it == files.end()) {
            why = "not in the host";
            // bytes stays untouched on failure; only why is filled.
            return FileRead::NotOpenable;
        }
        bytes = it->second;
        return FileRead::Ok;
    }
};

TEST(HoleDateiNamenTest, FilesAreFoundAndReadThroughTheHostsFileAccessAlone) {
    Fixture fx("/nowhere-on-disk");
    HostFiles host;
    host.files["/nowhere-on-disk/Mirovandel/Mirovandel.mdb"] = "";
    host.files["/nowhere-on-disk/Seite.ini"] = "[S]\nk=7\n";
    struct Way {
        const char* what;
        FileAccess* access;
        bool found;
    };
    for (const Way& w : {Way{"host's files", &host, true}, Way{"no file access", nullptr, false}}) {
        SCOPED_TRACE(w.what);
        host.asked.clear();
        fx.messages.texts.clear();
        // A copy of the fixture's services with only the file access replaced, used for a separate
        // runtime so that the fixture's own stays as it was.
        HostServices s = fx.runtime->host();
        s.fileAccess = w.access;
        Runtime rt(s);
        EXPECT_EQ(MGlobal::HoleDateiNamen(rt, "Mirovandel\\Mirovandel.mdb"),
                  w.found ? "/nowhere-on-disk/Mirovandel/Mirovandel.mdb" : "");
        EXPECT_EQ(MService::OpenIni(rt, "Seite.ini", true, true), w.found);
        EXPECT_EQ(MService::FindeIniEintrag(rt, "S", "k", false), w.found ? "7" : "");
        MService::CloseIni(rt);
        EXPECT_EQ(fx.messages.texts.empty(), w.found);
        // One question for the database and one for the INI file; the entry itself comes from what
        // was already read. Without file access nothing is asked, and the lookups end as not
        // found.
        EXPECT_EQ(host.asked.size(), w.found ? 2u : 0u);
    }
}

TEST(HoleDateiNamenTest, ARefusedNameIsReportedAndCountsAsMissing) {
    Fixture fx;
    fx.runtime->fileNameService();
    fx.files->refused.insert("..\\x.mdb");
    // The refusal leaves no path, so the message shows an empty name. Unlike an absent file, it is
    // also reported as an error.
    EXPECT_EQ(MGlobal::HoleDateiNamen(*fx.runtime, "..\\x.mdb"), "");
    EXPECT_EQ(fx.procedures(), std::vector<std::string>{"HoleDateiNamen"});
    EXPECT_EQ(fx.messages.texts, std::vector<std::string>{"File '' can not be loaded !"});
}

TEST(LadeBildTest, AFailedLoadShowsOneMessageAndReportsNothing) {
    Fixture fx;
    fx.runtime->fileNameService();
    fx.pictures.missing.insert("/vis/Standard/service_1280.bmp");
    EXPECT_EQ(MGlobal::LadeBild(*fx.runtime, "Standard\\service_1280.bmp"), nullptr);
    EXPECT_EQ(
        fx.messages.texts,
        std::vector<std::string>{"Picture '/vis/Standard/service_1280.bmp' can not be loaded !"});

    auto picture = MGlobal::LadeBild(*fx.runtime, "Standard\\other_1280.bmp");
    ASSERT_NE(picture, nullptr);
    // The loaded picture shows the resolved path: /vis/ in front and the backslash turned into a
    // slash.
    EXPECT_EQ(static_cast<FakePicture&>(*picture).path, "/vis/Standard/other_1280.bmp");

    // A name that cannot even be resolved gives no message at all.
    fx.files->refused.insert("Standard\\refused.bmp");
    EXPECT_EQ(MGlobal::LadeBild(*fx.runtime, "Standard\\refused.bmp"), nullptr);
    // Still the one message from the first picture: neither the successful load nor the refused
    // name added another. HoleDateiNamen, by contrast, gives both a message and a report for a
    // refused name.
    EXPECT_EQ(fx.messages.texts.size(), 1u);
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

}  // namespace
}  // namespace mirovandel::testing
