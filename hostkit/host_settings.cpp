#include "hostkit/host_settings.hpp"

#include <ini.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "adapters/posix_file.hpp"
#include "host/error.hpp"
#include "hostkit/mqtt_publisher.hpp"
#include "hostkit/postgresql_module.hpp"
#include "hostkit/variable_backends.hpp"

namespace mirovandel {
namespace {

VbError settingsError(const std::string& file, int line, const std::string& why) {
    return VbError(kServiceError,
                   "Host settings '" + file + "' line " + std::to_string(line) + ": " + why,
                   "HostSettings");
}

bool isPostgresUri(const std::string& v) {
    return v.rfind("postgresql://", 0) == 0 || v.rfind("postgres://", 0) == 0;
}

// A connection text for a message where the engine module, which reads it as
// libpq does, is not at hand: its scheme at most, since only libpq's parse
// tells the password from the rest.
std::string shownWithoutEngine(const std::string& v) {
    const std::size_t scheme = v.find("://");
    if (scheme == std::string::npos) return "<a connection text, not shown>";
    return v.substr(0, scheme + 3) + "<the rest not shown>";
}

// A setting's connection text for a message, never its password.
std::string shownConnection(const std::string& v) {
    if (isPostgresUri(v)) {
        try {
            return postgresModule().redact(v);
        } catch (const VbError&) {
            // the module's own failure is reported where it is needed
        }
    }
    return shownWithoutEngine(v);
}

template <typename T>
bool parseWhole(const std::string& s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

// on, 1, true, yes / off, 0, false, no.
bool parseSwitch(const std::string& v, bool& out) {
    if (v == "1" || v == "true" || v == "on" || v == "yes") {
        out = true;
        return true;
    }
    if (v == "0" || v == "false" || v == "off" || v == "no") {
        out = false;
        return true;
    }
    return false;
}

constexpr std::pair<HostAction, const char*> kActionNames[] = {
    {HostAction::None, "none"}, {HostAction::Login, "login"}, {HostAction::Machine, "machine"},
    {HostAction::Sets, "sets"}, {HostAction::Print, "print"}, {HostAction::Help, "help"},
    {HostAction::Exit, "exit"}};

struct Reading {
    std::FILE* file = nullptr;
    int line = 0;          // of the last line handed to the parser
    bool tooLong = false;  // a line did not fit inih's buffer
    int tooLongLine = 0;
    HostSettings settings;
    std::string historyDatabase;                       // history_database as given
    bool historyInFile = false;                        // history_database = file
    bool setsBound = false;                            // a footer_key_<k> names sets
    std::optional<std::pair<int, std::string>> error;  // the first one
};

// Counts lines for the messages (inih's handler gets none in this build).
char* readLine(char* str, int num, void* stream) {
    auto* r = static_cast<Reading*>(stream);
    char* got = std::fgets(str, num, r->file);
    if (!got) return nullptr;
    ++r->line;
    // inih takes an indented line as the continuation of the previous value;
    // here an indented line is a setting of its own.
    std::size_t lead = 0;
    while (got[lead] == ' ' || got[lead] == '\t') ++lead;
    if (lead > 0) std::memmove(got, got + lead, std::strlen(got + lead) + 1);
    const std::size_t len = std::strlen(got);
    if (len > 0 && got[len - 1] != '\n' && !std::feof(r->file) && !r->tooLong) {
        r->tooLong = true;
        r->tooLongLine = r->line;
    }
    return got;
}

int handle(void* user, const char* section, const char* key, const char* rawValue) {
    auto* r = static_cast<Reading*>(user);
    auto fail = [&](const std::string& why) {
        if (!r->error) r->error.emplace(r->line, why);
        return 0;
    };
    if (section && *section)
        return fail("settings take no section ([" + std::string(section) + "])");
    const std::string k = key, v = rawValue;
    HostSettings& s = r->settings;
    if (k == "operating_allowed") {
        if (!parseWhole(v, s.operatingAllowed))
            return fail("operating_allowed must be an integer from -32768 to 32767, not '" + v +
                        "'");
    } else if (k == "variables_file" || k == "log_dir") {
        if (v.empty()) return fail(k + " is empty");
        (k == "log_dir" ? s.logDir : s.variablesFile) = v;
    } else if (k == "db_busy_timeout_ms") {
        if (!parseWhole(v, s.dbBusyTimeoutMs) || s.dbBusyTimeoutMs < 0)
            return fail("db_busy_timeout_ms must be a whole number of milliseconds >= 0, not '" +
                        v + "'");
    } else if (k == "db_replication_wait_ms") {
        if (!parseWhole(v, s.dbReplicationWaitMs) || s.dbReplicationWaitMs < 0)
            return fail(
                "db_replication_wait_ms must be a whole number of milliseconds >= 0, not '" + v +
                "'");
    } else if (k == "twips_per_pixel") {
        float t = 0;
        if (!parseWhole(v, t) || !std::isfinite(t) || t <= 0 || t > 1440)
            return fail("twips_per_pixel must be a number above 0 and at most 1440, not '" + v +
                        "'");
        s.twipsPerPixel = t;
    } else if (k == "follow_links_outside") {
        if (!parseSwitch(v, s.followLinksOutside))
            return fail("follow_links_outside must be on or off (1 or 0), not '" + v + "'");
    } else if (k == "history_keep_days") {
        if (!parseWhole(v, s.historyKeepDays) || s.historyKeepDays < 0)
            return fail("history_keep_days must be a whole number of days >= 0, not '" + v + "'");
    } else if (k == "history_max_rows") {
        if (!parseWhole(v, s.historyMaxRows) || s.historyMaxRows < 0)
            return fail("history_max_rows must be a whole number >= 0, not '" + v + "'");
    } else if (k == "preset_database" || k == "history_database") {
        // A URI may hold a password: no message shows the value itself.
        if (v.empty() || v == "file") {
            (k == "preset_database" ? s.presetDatabase : r->historyDatabase).clear();
            if (k == "history_database") r->historyInFile = true;
        } else if (!isPostgresUri(v)) {
            std::string scheme = v.substr(0, v.find("://"));
            for (char& c : scheme)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return fail(k + " must be a postgresql:// URI or 'file', not '" +
                        shownWithoutEngine(v) + "'" +
                        (scheme == "postgresql" || scheme == "postgres"
                             ? " (the scheme is written in lower case)"
                             : ""));
        } else {
            // The engine is loaded here, for the first setting naming a
            // server, so a host without it stops at this line.
            try {
                postgresModule().checkUri(v);
            } catch (const VbError& e) {
                return fail(e.description());
            }
            if (k == "preset_database")
                s.presetDatabase = v;
            else {
                r->historyDatabase = v;
                r->historyInFile = false;
            }
        }
    } else if (k == "database_schema") {
        bool plain = !v.empty() && v.size() < 64 && !(v[0] >= '0' && v[0] <= '9');
        for (char c : v)
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
        if (!plain)
            return fail("database_schema must be a lower-case SQL name (a-z, 0-9, _), not '" + v +
                        "'");
        s.databaseSchema = v;
    } else if (k == "read_back") {
        if (!parseSwitch(v, s.readBack))
            return fail("read_back must be on or off (1 or 0), not '" + v + "'");
    } else if (k == "confirm_timeout_ms") {
        if (!parseWhole(v, s.confirmTimeoutMs) || s.confirmTimeoutMs < 1 ||
            s.confirmTimeoutMs > 3600000)
            return fail(
                "confirm_timeout_ms must be a whole number of milliseconds from 1 to "
                "3600000, not '" +
                v + "'");
    } else if (k == "screen_diagonal_inches") {
        float d = 0;
        if (!parseWhole(v, d) || !std::isfinite(d) || d < 3 || d > 200)
            return fail("screen_diagonal_inches must be a number from 3 to 200, not '" + v + "'");
        s.screenDiagonalInches = d;
    } else if (k == "look") {
        if (v != "isa101" && v != "classic")
            return fail("look must be isa101 or classic, not '" + v + "'");
        s.look = v;
    } else if (k == "sets_save_level") {
        if (!parseWhole(v, s.setsSaveLevel))
            return fail("sets_save_level must be an integer from -32768 to 32767, not '" + v + "'");
    } else if (k == "sets_key") {
        if (!parseWhole(v, s.setsKey) || s.setsKey < 0 || s.setsKey > 11)
            return fail("sets_key must be a footer key from 1 to 11, or 0 for none, not '" + v +
                        "'");
    } else if (k.rfind("footer_key_", 0) == 0) {
        int fk = 0;
        if (!parseWhole(k.substr(11), fk) || fk < 1 || fk > kFooterKeys)
            return fail("unknown setting '" + k + "' (footer keys are 1 to 11)");
        const auto* found = std::find_if(std::begin(kActionNames), std::end(kActionNames),
                                         [&](const auto& a) { return v == a.second; });
        if (found == std::end(kActionNames))
            return fail(k + " must be login, machine, sets, print, help, exit or none, not '" + v +
                        "'");
        if ((fk >= 4 && fk <= 6) && found->first != HostAction::None)
            return fail(k +
                        ": keys 4, 5 and 6 are the page's own (input mode, page up, page "
                        "down) and take no host action");
        s.footerKeys[static_cast<std::size_t>(fk)] = found->first;
        if (found->first == HostAction::Sets) r->setsBound = true;
    } else if (k == "logout_after_s" || k == "login_lockout_attempts" || k == "login_lockout_s" ||
               k == "pin_min_length") {
        std::int32_t n = 0;
        const std::int32_t low = k == "pin_min_length" || k == "login_lockout_attempts" ? 1 : 0;
        const std::int32_t high = k == "pin_min_length" ? 64 : 86400 * 7;
        if (!parseWhole(v, n) || n < low || n > high)
            return fail(k + " must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", not '" + v + "'");
        (k == "logout_after_s"           ? s.logoutAfterS
         : k == "login_lockout_attempts" ? s.loginLockoutAttempts
         : k == "login_lockout_s"        ? s.loginLockoutS
                                         : s.pinMinLength) = n;
    } else if (k == "logged_out_level" || k == "exit_level") {
        if (!parseWhole(v, k == "exit_level" ? s.exitLevel : s.loggedOutLevel))
            return fail(k + " must be an integer from -32768 to 32767, not '" + v + "'");
    } else if (k == "print_dir") {
        if (v.empty()) return fail("print_dir is empty");
        s.printDir = v;
    } else if (k == "printer") {
        s.printer = v;
    } else if (k == "mqtt_broker") {
        if (!v.empty()) {
            std::string why;
            parseMqttBroker(v, why);
            if (!why.empty()) return fail(why);
        }
        s.mqttBroker = v;
    } else if (k == "mqtt_ca_file" || k == "mqtt_cert_file" || k == "mqtt_key_file" ||
               k == "mqtt_password_file" || k == "mqtt_user" || k == "mqtt_client_id") {
        (k == "mqtt_ca_file"         ? s.mqttCaFile
         : k == "mqtt_cert_file"     ? s.mqttCertFile
         : k == "mqtt_key_file"      ? s.mqttKeyFile
         : k == "mqtt_password_file" ? s.mqttPasswordFile
         : k == "mqtt_user"          ? s.mqttUser
                                     : s.mqttClientId) = v;
    } else if (k == "mqtt_topic") {
        if (v.empty() || v.find_first_of("+#") != std::string::npos || v.front() == '/' ||
            v.back() == '/')
            return fail(
                "mqtt_topic must be a topic without + or # and without a leading or "
                "trailing /, not '" +
                v + "'");
        s.mqttTopic = v;
    } else if (k == "mqtt_backlog_days") {
        if (!parseWhole(v, s.mqttBacklogDays) || s.mqttBacklogDays < 0)
            return fail("mqtt_backlog_days must be a whole number of days >= 0, not '" + v + "'");
    } else if (k == "pin_digits_only") {
        if (!parseSwitch(v, s.pinDigitsOnly))
            return fail("pin_digits_only must be on or off (1 or 0), not '" + v + "'");
    } else {
        // A backend's own keys are its row's to parse.
        for (const BackendSetting& b : backendSettings())
            if (k == b.key) {
                const std::string why = b.parse(v, s);
                return why.empty() ? 1 : fail(why);
            }
        return fail("unknown setting '" + k + "'");
    }
    return 1;
}

std::string fromBase(const std::string& base, const std::string& p) {
    if (std::filesystem::path(p).is_absolute()) return p;
    return (std::filesystem::path(base) / p).lexically_normal().string();
}

}  // namespace

const char* hostActionName(HostAction a) {
    for (const auto& [action, name] : kActionNames)
        if (action == a) return name;
    return "none";
}

bool HostSettings::loginInUse() const {
    return std::find(footerKeys.begin(), footerKeys.end(), HostAction::Login) != footerKeys.end();
}

std::string HostSettings::pathFromBase(const std::string& file) const {
    return file.empty() ? std::string() : mirovandel::fromBase(base, file);
}

std::string HostSettings::variablesPath() const {
    return fromBase(base, variablesFile);
}
std::string HostSettings::logPath() const {
    return fromBase(base, logDir);
}
std::string HostSettings::printPath() const {
    return fromBase(base, printDir);
}
std::string HostSettings::tagMapPath() const {
    return tagMap.empty() ? std::string() : fromBase(base, tagMap);
}

std::string HostSettings::presetDatabaseShown() const {
    return presetDatabase.empty() ? std::string() : shownConnection(presetDatabase);
}

std::string HostSettings::historyPath() const {
    return (std::filesystem::path(logPath()) / "history.sqlite").string();
}

std::string HostSettings::clusterPath() const {
    return (std::filesystem::path(logPath()) / "plant-database.json").string();
}

HostSettings loadHostSettings(const std::string& base) {
    const std::string path = (std::filesystem::path(base) / kHostSettingsFile).string();
    Reading r;
    r.settings.base = base;
    // Refuses a FIFO or a directory at once instead of waiting or reading nothing.
    posix::OpenedFile opened = posix::openRegularFile(path);
    if (!opened.ok()) {
        if (opened.missing()) return r.settings;
        throw VbError(kServiceError, "Cannot read host settings '" + path + "': " + opened.why(),
                      "HostSettings");
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(::fdopen(opened.fd.get(), "r"), std::fclose);
    if (!f)
        throw VbError(kServiceError,
                      "Cannot read host settings '" + path + "': " + std::strerror(errno),
                      "HostSettings");
    opened.fd.release();  // the stream closes it
    r.file = f.get();
    const int result = ini_parse_stream(readLine, &r, handle, &r);
    if (r.tooLong) throw settingsError(path, r.tooLongLine, "the line is too long");
    if (result < 0)
        throw VbError(kServiceError, "Cannot read host settings '" + path + "'", "HostSettings");
    // inih reports the first faulty line; a syntax fault has no message of ours.
    if (result > 0 && (!r.error || r.error->first != result))
        throw settingsError(path, result, "expected 'key = value'");
    if (r.error) throw settingsError(path, r.error->first, r.error->second);
    HostSettings& s = r.settings;
    if (s.mqttInUse() && (s.mqttCertFile.empty() != s.mqttKeyFile.empty()))
        throw VbError(kServiceError,
                      "Host settings '" + path +
                          "': mqtt_cert_file and mqtt_key_file are set together or not at all",
                      "HostSettings");
    if (!r.setsBound && s.setsKey != 0 && !(s.setsKey >= 4 && s.setsKey <= 6) &&
        s.footerKey(s.setsKey) == HostAction::None)
        s.footerKeys[static_cast<std::size_t>(s.setsKey)] = HostAction::Sets;
    // Definitions and their history are committed together, so both live in
    // one database.
    if ((!r.historyDatabase.empty() && r.historyDatabase != r.settings.presetDatabase) ||
        (r.historyInFile && r.settings.presetsOnServer()))
        throw VbError(
            kServiceError,
            "Host settings '" + path + "': history_database '" +
                (r.historyInFile ? std::string("file") : shownConnection(r.historyDatabase)) +
                "' must name the same database as preset_database (" +
                (r.settings.presetDatabase.empty() ? std::string("which is not set")
                                                   : "'" + r.settings.presetDatabaseShown() + "'") +
                "): a save writes its definitions and their history in one transaction",
            "HostSettings");
    return r.settings;
}

}  // namespace mirovandel
