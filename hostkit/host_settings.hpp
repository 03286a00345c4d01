#pragma once
// The host's own settings, read from "<base>/mirovandel-host.conf"
// (docs/host-settings.md). A missing file gives the defaults.
#include <array>
#include <cstdint>
#include <string>

namespace mirovandel {

// What a footer key the host acts on does (footer_key_<k>).
enum class HostAction { None, Login, Machine, Sets, Print, Help, Exit };
const char* hostActionName(HostAction a);

inline constexpr int kFooterKeys = 11;

struct HostSettings {
    std::string base;                             // the visualisation directory as given
    std::int16_t operatingAllowed = 1;            // operating_allowed
    std::string variablesFile = "variables.txt";  // variables_file, as written
    std::string logDir = "log";                   // log_dir, as written
    std::int32_t dbBusyTimeoutMs = 2000;          // db_busy_timeout_ms
    // How long a save's commit on the plant database may wait for its
    // synchronous standby; 0: db_busy_timeout_ms.
    std::int32_t dbReplicationWaitMs = 0;   // db_replication_wait_ms
    float twipsPerPixel = 15;               // twips_per_pixel
    bool followLinksOutside = false;        // follow_links_outside
    std::int32_t historyKeepDays = 730;     // history_keep_days, 0: no age limit
    std::int64_t historyMaxRows = 1000000;  // history_max_rows, 0: no row limit
    bool readBack = true;                   // read_back
    // How long the controller may take to clear the change flag after OK
    // before the operator is told it has not taken the changes.
    std::int32_t confirmTimeoutMs = 10000;  // confirm_timeout_ms
    // The panel's screen, for touch targets of a physical size: its
    // diagonal in inches (a 15-inch 1280 x 1024 panel by default).
    float screenDiagonalInches = 15;  // screen_diagonal_inches
    // The page's look: "isa101" (neutral states, colour only where it means
    // something) or "classic" (green switches, as lines had it).
    std::string look = "isa101";  // look
    // The controllers' variables over Modbus TCP (docs/modbus.md).
    std::string tagMap;                          // tag_map, as written; empty: none
    std::int32_t modbusResponseTimeoutMs = 200;  // modbus_response_timeout_ms
    std::int32_t modbusConnectTimeoutMs = 1000;  // modbus_connect_timeout_ms
    std::int32_t modbusReconnectMaxMs = 2000;    // modbus_reconnect_max_ms
    // Preset sets (docs/preset-sets.md).
    std::int16_t setsSaveLevel = 5;  // sets_save_level: the password level that saves sets
    std::int16_t setsKey = 10;       // sets_key: the footer key that opens the sets, 0 none

    // The footer keys the host acts on: footer_key_<k> for k = 1 to 11
    // (never 4, 5, 6: the control's own), index k. sets_key binds "sets"
    // when no footer_key_<k> names it.
    std::array<HostAction, kFooterKeys + 1> footerKeys{};
    HostAction footerKey(int k) const {
        return k >= 1 && k <= kFooterKeys ? footerKeys[static_cast<std::size_t>(k)]
                                          : HostAction::None;
    }
    // Personal log-in (docs/users.md).
    std::int32_t logoutAfterS = 300;        // logout_after_s, 0: never
    std::int16_t loggedOutLevel = 0;        // logged_out_level
    std::int32_t loginLockoutAttempts = 5;  // login_lockout_attempts: wrong PINs before a lock
    std::int32_t loginLockoutS = 300;       // login_lockout_s: how long the user stays locked
    std::int16_t exitLevel = 5;             // exit_level
    // The print key (docs/print.md): every print is a PDF in this folder,
    // and goes to the printer of that name too when one is set.
    std::string printDir = "print";  // print_dir, as written
    std::string printer;             // printer; empty: PDF only
    std::int32_t pinMinLength = 4;   // pin_min_length
    bool pinDigitsOnly = true;       // pin_digits_only
    bool loginInUse() const;         // a key is bound to login

    // The plant database on a PostgreSQL server (docs/postgresql.md): a
    // libpq URI, which may hold a password (never shown: presetDatabaseShown).
    std::string presetDatabase;  // preset_database; empty: the file the control names
    std::string databaseSchema = "mirovandel";  // database_schema

    bool presetsOnServer() const { return !presetDatabase.empty(); }
    // preset_database with its password replaced by "***".
    std::string presetDatabaseShown() const;

    // The line's events and state for plant systems (docs/mqtt.md); empty
    // broker: no publisher. Files relative to base.
    std::string mqttBroker;                 // mqtt_broker: mqtt://HOST:PORT or mqtts://HOST:PORT
    std::string mqttCaFile;                 // mqtt_ca_file
    std::string mqttCertFile, mqttKeyFile;  // mqtt_cert_file, mqtt_key_file
    std::string mqttUser;                   // mqtt_user
    std::string mqttPasswordFile;           // mqtt_password_file: the password, never shown
    std::string mqttTopic = "mirovandel";   // mqtt_topic: the line's prefix
    std::string mqttClientId;               // mqtt_client_id; empty: mirovandel-<host name>
    std::int32_t mqttBacklogDays = 7;       // mqtt_backlog_days, 0: no age limit
    bool mqttInUse() const { return !mqttBroker.empty(); }
    std::string pathFromBase(const std::string& file) const;

    // variables_file, log_dir and tag_map, relative ones taken from base.
    std::string variablesPath() const;
    std::string logPath() const;
    std::string printPath() const;
    // The change history file in the log folder (with presets on a server
    // the history is on that server instead).
    std::string historyPath() const;
    // The line's record of the plant database's cluster and timeline, in the
    // log folder (postgresql.md, "Failover").
    std::string clusterPath() const;
    std::string tagMapPath() const;
};

inline constexpr const char* kHostSettingsFile = "mirovandel-host.conf";

// Reads the settings of the visualisation directory base. Throws
// VbError(kServiceError) naming the file and line of an unknown key, a bad
// value or a line that is no "key = value".
HostSettings loadHostSettings(const std::string& base);

}  // namespace mirovandel
