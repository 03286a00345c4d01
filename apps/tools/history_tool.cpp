// mirovandel-history: the change history, newest first (docs/history.md).
#include <time.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "cli_conventions.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/host_settings.hpp"
#include "hostkit/postgresql_history.hpp"

namespace {

using namespace mirovandel;

// "YYYY-MM-DD[ HH:MM[:SS]]" in local time, or with a "Z" in UTC, as the
// history's UTC text; empty when it is none of these.
std::string sinceUtc(std::string s) {
    const bool utc = !s.empty() && (s.back() == 'Z' || s.back() == 'z');
    if (utc) s.pop_back();
    for (char& c : s)
        if (c == 'T' || c == 't') c = ' ';
    struct tm t {};
    int n = 0;
    const int got = std::sscanf(s.c_str(), "%4d-%2d-%2d%n %2d:%2d%n:%2d%n", &t.tm_year, &t.tm_mon,
                                &t.tm_mday, &n, &t.tm_hour, &t.tm_min, &n, &t.tm_sec, &n);
    if ((got != 3 && got != 5 && got != 6) || static_cast<std::size_t>(n) != s.size()) return {};
    if (t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 60)
        return {};
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    const time_t when = utc ? timegm(&t) : mktime(&t);
    struct tm u {};
    gmtime_r(&when, &u);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", u.tm_year + 1900, u.tm_mon + 1,
                  u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
    return buf;
}

// The stored UTC time as local time to the second.
std::string local(const std::string& utc) {
    struct tm t {};
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return utc;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const time_t when = timegm(&t);
    struct tm l {};
    localtime_r(&when, &l);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &l);
    return buf;
}

std::string num(const std::optional<double>& v) {
    if (!v) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", *v);
    return buf;
}
template <class T>
std::string num(const std::optional<T>& v) {
    return v ? std::to_string(*v) : "-";
}
std::string hex(const std::optional<std::int64_t>& v) {
    if (!v) return "?";
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(*v)));
    return buf;
}

// Texts in the history come from the controller and from imported files:
// control characters are shown as \xNN, never sent to the terminal.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void printLine(const HistoryEntry& e) {
    std::ostringstream who, what;
    who << local(e.time) << "  #" << e.action << "  ";
    if (e.machine) who << "machine " << *e.machine << " ";
    if (!e.designation.empty()) who << e.designation << " ";
    if (e.passwordLevel) who << "level " << *e.passwordLevel << " ";
    who << e.osUser << "@" << e.host;
    if (e.program != "Mirovandel") who << " (" << e.program << ")";
    if (e.kind == kKindDefinition) {
        what << "definition " << e.machineType << " " << e.variable << " bit " << num(e.bit) << ":";
        // An import names every column it changed, limits or not.
        if (!e.detail.empty()) {
            what << " " << e.detail;
        } else {
            if (e.oldMin != e.newMin) what << " Min " << num(e.oldMin) << " -> " << num(e.newMin);
            if (e.oldMax != e.newMax) what << " Max " << num(e.oldMax) << " -> " << num(e.newMax);
            if (e.oldPass != e.newPass)
                what << " Pass " << num(e.oldPass) << " -> " << num(e.newPass);
        }
    } else if (e.kind == kKindWord) {
        what << "word " << e.variable << ": " << hex(e.oldValue) << " -> " << hex(e.newValue);
        if (!e.linesOn.empty()) what << "  on: " << e.linesOn;
        if (!e.linesOff.empty()) what << "  off: " << e.linesOff;
    } else {
        what << e.kind << " " << e.variable;
    }
    what << "  [" << e.outcome << "]";
    if (!e.detail.empty() && e.kind != kKindDefinition) what << "  " << e.detail;
    std::cout << printable(who.str()) << "\n    " << printable(what.str()) << "\n";
}

std::string csv(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void printCsv(const std::vector<HistoryEntry>& rows) {
    std::cout << "id,time,action,host,os_user,program,machine,designation,password_level,kind,"
                 "variable,outcome,detail,old_value,new_value,read_back,lines_on,lines_off,"
                 "machine_type,bit,old_min,new_min,old_max,new_max,old_pass,new_pass\r\n";
    auto opt = [](const auto& v) { return v ? num(v) : std::string(); };
    for (const auto& e : rows) {
        std::cout << e.id << "," << e.time << "," << e.action << "," << csv(e.host) << ","
                  << csv(e.osUser) << "," << csv(e.program) << "," << opt(e.machine) << ","
                  << csv(e.designation) << "," << opt(e.passwordLevel) << "," << csv(e.kind) << ","
                  << csv(e.variable) << "," << csv(e.outcome) << "," << csv(e.detail) << ","
                  << opt(e.oldValue) << "," << opt(e.newValue) << "," << opt(e.readBack) << ","
                  << csv(e.linesOn) << "," << csv(e.linesOff) << "," << csv(e.machineType) << ","
                  << opt(e.bit) << "," << opt(e.oldMin) << "," << opt(e.newMin) << ","
                  << opt(e.oldMax) << "," << opt(e.newMax) << "," << opt(e.oldPass) << ","
                  << opt(e.newPass) << "\r\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The change history of the Mirovandel controls, newest first",
                 "mirovandel-history"};
    cli::applyConventions(app);
    app.footer(
        "Times are shown in local time; --since takes YYYY-MM-DD[ HH:MM[:SS]] in local time, "
        "or with a trailing Z in UTC. The CSV form gives the stored UTC times.\n"
        "Exit status: 0 done, 1 the history cannot be read, 2 bad arguments.");
    std::string since, base = ".", file;
    std::optional<std::int32_t> machine;
    std::optional<std::int64_t> limit;
    bool asCsv = false;
    app.add_option("--since", since, "only changes at or after this time");
    app.add_option("--machine", machine, "only changes made on this machine number");
    app.add_option("--limit", limit, "at most this many rows")->check(mirovandel::cli::kAtLeastOne);
    app.add_flag("--csv", asCsv, "CSV (RFC 4180) instead of lines for a terminal");
    auto* b = app.add_option("--base", base,
                             "visualisation directory whose host settings name the log folder "
                             "(default: the current directory)");
    auto* f = app.add_option("--file", file, "the history file itself")->excludes(b);
    std::string uri, schema = "mirovandel";
    app.add_option("--database", uri,
                   "the plant database's history, a libpq URI (postgresql://...)")
        ->excludes(b)
        ->excludes(f);
    app.add_option("--schema", schema, "its schema (default: mirovandel)")
        ->check(mirovandel::cli::kSchemaName);
    int timeoutMs = 10000;
    app.add_option("--timeout-ms", timeoutMs,
                   "with --database, the longest wait for the server, connecting and each "
                   "statement (default: 10000; else db_busy_timeout_ms)")
        ->check(CLI::PositiveNumber);
    MIROVANDEL_CLI_PARSE(app, argc, argv);

    HistoryFilter filter;
    if (!since.empty()) {
        filter.since = sinceUtc(since);
        if (filter.since.empty()) {
            std::cerr << "mirovandel-history: --since: not a time: '" << since
                      << "' (YYYY-MM-DD[ HH:MM[:SS]][Z]) (see --help)\n";
            return 2;
        }
    }
    filter.machine = machine;
    filter.limit = limit;
    try {
        std::vector<HistoryEntry> rows;
        if (!uri.empty()) {
            rows = PostgresHistoryStore(uri, timeoutMs, schema).list(filter);
        } else {
            const HostSettings settings = loadHostSettings(base);
            if (file.empty() && settings.presetsOnServer())
                rows = PostgresHistoryStore(settings.presetDatabase, settings.dbBusyTimeoutMs,
                                            settings.databaseSchema)
                           .list(filter);
            else {
                const std::string path = file.empty() ? settings.historyPath() : file;
                // SQLite would call a directory a disk I/O error.
                if (const std::string why = mirovandel::cli::notReadable(path); !why.empty())
                    throw std::runtime_error("Cannot open the history: " + why);
                rows = readHistory(path, filter);
            }
        }
        if (asCsv) {
            printCsv(rows);
        } else {
            for (const auto& e : rows) printLine(e);
            if (rows.empty()) std::cout << "(no changes recorded)\n";
        }
        return 0;
    } catch (const VbError& e) {
        std::cerr << "mirovandel-history: " << e.description() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "mirovandel-history: " << e.what() << "\n";
    }
    return 1;
}
