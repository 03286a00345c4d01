#include "hostkit/host_settings.hpp"
#include "hostkit/host_adapters.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "adapters/base_dir_file_names.hpp"
#include "adapters/log_error_reporter.hpp"
#include "adapters/support.hpp"
#include "adapters/variables_file_server.hpp"
#include "host/control_api.hpp"
#include "host/error.hpp"

namespace mirovandel {
namespace {

using testing::TempDir;
using testing::withinSeconds;

TEST(HostSettings, MissingFileGivesTheDefaults) {
    TempDir dir;
    const HostSettings s = loadHostSettings(dir.path());
    EXPECT_EQ(s.operatingAllowed, 1);
    EXPECT_EQ(s.variablesFile, "variables.txt");
    EXPECT_EQ(s.logDir, "log");
    EXPECT_EQ(s.dbBusyTimeoutMs, 2000);
    EXPECT_EQ(s.twipsPerPixel, 15.0f);
    EXPECT_EQ(s.variablesPath(), dir / "variables.txt");
    EXPECT_EQ(s.logPath(), dir / "log");
    EXPECT_EQ(s.setsSaveLevel, 5);
    EXPECT_EQ(s.setsKey, 10);
}

TEST(HostSettings, ReadsEveryKey) {
    TempDir dir;
    dir.write("mirovandel-host.conf",
              "; host of line 2\n"
              "# another comment\n"
              "\n"
              "operating_allowed = 0\n"
              "variables_file=Parameter/vars.txt\n"
              "log_dir = /var/log/mirovandel   ; absolute\n"
              "  db_busy_timeout_ms = 500\n"
              "db_replication_wait_ms = 30000\n"
              "twips_per_pixel = 12.5\n"
              "history_keep_days = 90\n"
              "history_max_rows = 0\n"
              "read_back = 0\n"
              "sets_save_level = 3\n"
              "sets_key = 0\n");
    const HostSettings s = loadHostSettings(dir.path());
    EXPECT_EQ(s.setsSaveLevel, 3);
    EXPECT_EQ(s.setsKey, 0);
    EXPECT_EQ(s.historyKeepDays, 90);
    EXPECT_EQ(s.historyMaxRows, 0);
    EXPECT_FALSE(s.readBack);
    EXPECT_EQ(s.historyPath(), "/var/log/mirovandel/history.sqlite");
    EXPECT_EQ(s.operatingAllowed, 0);
    EXPECT_EQ(s.variablesPath(), dir / "Parameter/vars.txt");
    EXPECT_EQ(s.logPath(), "/var/log/mirovandel");
    EXPECT_EQ(s.dbBusyTimeoutMs, 500);
    EXPECT_EQ(s.dbReplicationWaitMs, 30000);
    EXPECT_EQ(s.twipsPerPixel, 12.5f);
}

TEST(HostSettings, BadLinesNameFileLineAndReason) {
    struct Case {
        std::string text;
        int line;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"operating_allowed = yes\n", 1, "operating_allowed must be an integer"},
        {"\noperating_allowed = 40000\n", 2, "operating_allowed must be an integer"},
        {"db_busy_timeout_ms = -1\n", 1, "db_busy_timeout_ms must be"},
        {"db_busy_timeout_ms = 2s\n", 1, "db_busy_timeout_ms must be"},
        {"db_replication_wait_ms = -5\n", 1, "db_replication_wait_ms must be"},
        {"twips_per_pixel = 0\n", 1, "twips_per_pixel must be"},
        {"twips_per_pixel = wide\n", 1, "twips_per_pixel must be"},
        {"variables_file =\n", 1, "variables_file is empty"},
        {"history_keep_days = -1\n", 1, "history_keep_days must be"},
        {"history_max_rows = many\n", 1, "history_max_rows must be"},
        {"read_back = maybe\n", 1, "read_back must be on or off"},
        {"sets_save_level = high\n", 1, "sets_save_level must be an integer"},
        {"sets_key = 12\n", 1, "sets_key must be a footer key"},
        {"log_dir = log\nlogdir = x\n", 2, "unknown setting 'logdir'"},
        {"[host]\noperating_allowed = 1\n", 2, "no section"},
        {"operating_allowed = 1\njust words\n", 2, "expected 'key = value'"},
        {"just words\noperating_allowed = x\n", 1, "expected 'key = value'"},
        {"log_dir = " + std::string(300, 'x') + "\n", 1, "too long"},
        {"follow_links_outside = maybe\n", 1, "follow_links_outside must be on or off"},
        {"preset_database = mysql://db/plant\n", 1, "must be a postgresql:// URI or 'file'"},
        {"preset_database = postgresql://db:99999999999/x?nonsense=1\n", 1,
         "a query parameter that is not a connection option"},
        {"database_schema = Plant; DROP\n", 1, "database_schema must be a lower-case SQL name"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("mirovandel-host.conf", c.text);
        try {
            loadHostSettings(dir.path());
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), kServiceError);
            const std::string where = "Host settings '" + dir / "mirovandel-host.conf" + "' line " +
                                      std::to_string(c.line) + ": ";
            EXPECT_NE(e.description().find(where), std::string::npos)
                << c.text << " -> " << e.description();
            EXPECT_NE(e.description().find(c.why), std::string::npos)
                << c.text << " -> " << e.description();
        }
    }
}

TEST(HostSettings, ThePlantDatabaseAndItsHistoryAreOneAndItsPasswordIsNeverShown) {
    const std::string uri =
        "postgresql://panel:Pa55-word@db1,db2/plant?target_session_attrs=read-write";
    TempDir dir;
    dir.write("mirovandel-host.conf", "preset_database = " + uri + "\nhistory_database = " + uri +
                                          "\ndatabase_schema = line_7\n");
    const HostSettings s = loadHostSettings(dir.path());
    EXPECT_TRUE(s.presetsOnServer());
    EXPECT_EQ(s.presetDatabase, uri);
    EXPECT_EQ(s.databaseSchema, "line_7");
    EXPECT_EQ(s.presetDatabaseShown(),
              "postgresql://panel:***@db1,db2/plant?target_session_attrs=read-write");

    // Definitions and their history are committed together: one database.
    struct Case {
        std::string text;
        const char* why;
    } refused[] = {
        {"preset_database = " + uri +
             "\nhistory_database = postgresql://panel:Pa55-word@db3/other\n",
         "must name the same database as preset_database"},
        {"history_database = postgresql://panel:Pa55-word@db3/other\n", "which is not set"},
        {"preset_database = " + uri + "\nhistory_database = file\n", "must name the same database"},
        {"preset_database = sqlite://panel:Pa55-word@db3/other\n", "must be a postgresql://"},
        // Refused before any engine reads it: no form of it is shown.
        {"preset_database = host=db3 password = Pa55-word\n", "must be a postgresql://"},
        {"preset_database = mysql://db3/x?user=panel&password=Pa55-word\n",
         "must be a postgresql://"},
        {"preset_database = POSTGRESQL://panel:Pa55-word@db3/other\n", "in lower case"},
        // libpq would read a piece of the password as the host or the port.
        {"preset_database = postgresql://panel:Pa55-word@x@db3/plant\n", "%40"},
        {"preset_database = postgresql://panel:Pa55-word/x@db3/plant\n", "%2F"},
        {"preset_database = postgresql://panel:Pa55-word%x@db3/plant\n", "%25"},
    };
    for (const auto& c : refused) {
        dir.write("mirovandel-host.conf", c.text);
        try {
            loadHostSettings(dir.path());
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const VbError& e) {
            EXPECT_NE(e.description().find(c.why), std::string::npos) << e.description();
            EXPECT_EQ(e.description().find("Pa55-word"), std::string::npos) << e.description();
        }
    }
    dir.write("mirovandel-host.conf", "preset_database = file\nhistory_database = file\n");
    EXPECT_FALSE(loadHostSettings(dir.path()).presetsOnServer());
}

TEST(HostSettings, FifoOrDirectoryInPlaceOfTheFileIsRefusedAtOnce) {
    for (const bool fifo : {true, false}) {
        TempDir dir;
        const std::string file = dir / "mirovandel-host.conf";
        ASSERT_EQ(fifo ? ::mkfifo(file.c_str(), 0600) : ::mkdir(file.c_str(), 0700), 0);
        // A FIFO made the host wait for ever; a directory gave the defaults.
        EXPECT_EQ(
            withinSeconds(10,
                          [&] {
                              try {
                                  loadHostSettings(dir.path());
                              } catch (const VbError& e) {
                                  return e.description() ==
                                         "Cannot read host settings '" + file + "': " +
                                             (fifo ? "is not a regular file" : "is a directory");
                              }
                              return false;
                          }),
            0)
            << (fifo ? "FIFO" : "directory");
    }
}

TEST(HostSettings, FollowLinksOutsideReachesTheFileNameService) {
    TempDir dir, outside;
    dir.write("variables.txt", "");
    outside.write("other.mdb", "x");
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "Mirovandel").c_str()), 0);
    {
        auto names = makeHostAdapters(dir.path()).createFileNameService();
        EXPECT_THROW(names->ResolvePath("Mirovandel\\other.mdb"), VbError);  // off by default
    }
    for (const std::string on : {"on", "1", "true", "yes"}) {
        dir.write("mirovandel-host.conf", "follow_links_outside = " + on + "\n");
        EXPECT_TRUE(loadHostSettings(dir.path()).followLinksOutside) << on;
        auto names = makeHostAdapters(dir.path()).createFileNameService();
        EXPECT_EQ(names->ResolvePath("Mirovandel\\other.mdb"), dir / "Mirovandel/other.mdb");
    }
    for (const std::string off : {"off", "0", "false", "no"}) {
        dir.write("mirovandel-host.conf", "follow_links_outside = " + off + "\n");
        EXPECT_FALSE(loadHostSettings(dir.path()).followLinksOutside) << off;
    }
}

TEST(HostSettings, FactoriesBuildTheAdaptersAsConfigured) {
    TempDir dir;
    dir.write("mirovandel-host.conf",
              "operating_allowed = 0\nvariables_file = vars/line.txt\nlog_dir = logs\n"
              "twips_per_pixel = 12\n");
    dir.write("vars/line.txt", "parameter<.aufloesung> = Integer 1280\n");
    HostAdapters adapters = makeHostAdapters(dir.path());
    HostServices services = adapters.services(nullptr);
    EXPECT_EQ(services.twipsPerPixelX, 12.0f);
    EXPECT_EQ(services.twipsPerPixelY, 12.0f);
    EXPECT_EQ(services.pictureLoader, adapters.pictureLoader.get());

    auto vars = services.createVariableServer();
    EXPECT_EQ(vars->GetValue("parameter<.aufloesung>"), Variant(std::int16_t{1280}));
    // The control and the host share one server: a write is seen by both.
    vars->SetValue("x", Variant(std::int16_t{3}));
    EXPECT_EQ(adapters.variables->GetValue("x"), Variant(std::int16_t{3}));
    adapters.removeVariable("x");
    EXPECT_EQ(dir.read("vars/line.txt").find("x ="), std::string::npos);

    auto names = services.createFileNameService();
    EXPECT_EQ(names->OperatingAllowed(), 0);
    EXPECT_EQ(names->ResolvePath("VARS\\Line.txt"), dir / "vars/line.txt");
    auto reporter = services.createErrorReporter();
    reporter->ErrMessage(13, "Type mismatch", "Mirovandel", "IniLesen", true);
    reporter->CloseMe();
    EXPECT_NE(dir.read("logs/errors.log").find("procedure=\"IniLesen\""), std::string::npos);
    EXPECT_NE(services.createDatabaseEngine(), nullptr);
}

}  // namespace
}  // namespace mirovandel
