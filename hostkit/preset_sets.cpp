#include "hostkit/preset_sets.hpp"

#include "hostkit/recording_variable_server.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "adapters/jet_database.hpp"
#include "adapters/sqlite_handle.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/history_recorder.hpp"
#include "hostkit/preset_sets_input.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "PresetSets";

VbError setError(std::int32_t number, const std::string& what) {
    return VbError(number, what, kSource);
}

// ---- the SQLite store ----

constexpr sqlite::ErrorStyle kStyle{kSetError, false, "table PRESET_SETS of", kSource};

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS PRESET_SETS (id INTEGER PRIMARY KEY, machine_type TEXT NOT NULL, "
    "name TEXT NOT NULL, word_1 INTEGER NOT NULL, word_2 INTEGER NOT NULL, word_3 INTEGER NOT "
    "NULL, word_4 INTEGER NOT NULL, saved_host TEXT, os_user TEXT, password_level INTEGER, "
    "saved_at TEXT NOT NULL, comment TEXT, UNIQUE (machine_type, name));"
    "CREATE INDEX IF NOT EXISTS PRESET_SETS_newest ON PRESET_SETS (machine_type, saved_at);";

constexpr const char* kSelect =
    "SELECT machine_type, name, word_1, word_2, word_3, word_4, saved_host, os_user, "
    "password_level, saved_at, comment FROM PRESET_SETS ";

constexpr const char* kInsert =
    "INSERT INTO PRESET_SETS (machine_type, name, word_1, word_2, word_3, word_4, saved_host, "
    "os_user, password_level, saved_at, comment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11)";
constexpr const char* kReplace =
    "UPDATE PRESET_SETS SET word_1 = ?3, word_2 = ?4, word_3 = ?5, word_4 = ?6, saved_host = ?7, "
    "os_user = ?8, password_level = ?9, saved_at = ?10, comment = ?11 WHERE machine_type = ?1 AND "
    "name = ?2";

// A unique index over exactly machine type and name, whole-table: the key
// that decides whether a save is new. A table made by hand may lack it.
constexpr const char* kHasKey =
    "SELECT 1 FROM pragma_index_list('PRESET_SETS') AS l WHERE l.\"unique\" AND NOT l.partial "
    "AND (SELECT count(*) FROM pragma_index_info(l.name)) = 2 AND (SELECT count(*) FROM "
    "pragma_index_info(l.name) WHERE lower(name) IN ('machine_type', 'name')) = 2";
constexpr const char* kAddKey =
    "CREATE UNIQUE INDEX PRESET_SETS_name ON PRESET_SETS (machine_type, name)";
constexpr const char* kDuplicate =
    "SELECT machine_type, name FROM PRESET_SETS GROUP BY machine_type, name HAVING count(*) > 1 "
    "ORDER BY machine_type, name LIMIT 1";

std::string text(sqlite3_stmt* st, int i) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
             : std::string();
}

void bindText(sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

class SqliteSetStore final : public SetStore {
  public:
    SqliteSetStore(std::string path, int busyTimeoutMs)
        : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs) {}

    std::vector<PresetSet> list(const std::string& machineType) override {
        std::vector<PresetSet> out;
        if (!open(false) || !hasTable()) return out;
        const bool all = machineType.empty();
        const sqlite::Statement st =
            prepare(std::string(kSelect) + (all ? "" : "WHERE machine_type = ?1 ") +
                    "ORDER BY saved_at DESC, machine_type, name");
        if (!all) bindText(st.get(), 1, machineType);
        while (db_->step(st, "Cannot read the sets")) out.push_back(row(st.get()));
        return out;
    }

    std::optional<PresetSet> find(const std::string& machineType,
                                  const std::string& name) override {
        if (!open(false) || !hasTable()) return std::nullopt;
        const sqlite::Statement st =
            prepare(std::string(kSelect) + "WHERE machine_type = ?1 AND name = ?2");
        bindText(st.get(), 1, machineType);
        bindText(st.get(), 2, name);
        if (db_->step(st, "Cannot read the sets")) return row(st.get());
        return std::nullopt;
    }

    SetSaved save(const PresetSet& set, bool replace) override {
        std::vector<PresetSet> one{set};
        return write(one, replace);
    }
    void saveAll(const std::vector<PresetSet>& sets) override { write(sets, true); }

    bool remove(const std::string& machineType, const std::string& name) override {
        requireWritable();
        if (!hasTable()) return false;
        const sqlite::Statement st =
            prepare("DELETE FROM PRESET_SETS WHERE machine_type = ?1 AND name = ?2");
        bindText(st.get(), 1, machineType);
        bindText(st.get(), 2, name);
        db_->step(st, "Cannot delete the set");
        return sqlite3_changes(db_->get()) > 0;
    }

  private:
    // False when the file does not exist (reading then finds no sets).
    bool open(bool forWriting) {
        if (db_) return true;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path_, ec)) {
            if (!forWriting) return false;
            throw setError(kSetError, "The preset database '" + path_ +
                                          "' does not exist; the sets are kept beside its "
                                          "PRESET_DEFS");
        }
        // Never created here: the sets belong to an existing preset database.
        std::string why;
        std::optional<sqlite::Connection> c =
            sqlite::Connection::tryOpen(path_, SQLITE_OPEN_READWRITE, kStyle, busyTimeoutMs_, why);
        if (!c)
            throw setError(kSetError, "Cannot open the preset database '" + path_ + "': " + why);
        db_.emplace(std::move(*c));
        return true;
    }
    void requireWritable() { open(true); }

    bool hasTable() {
        const sqlite::Statement st =
            prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
        bindText(st.get(), 1, kSetsTable);
        return db_->step(st, "Cannot read the preset database");
    }

    sqlite::Statement prepare(const std::string& sql) const {
        return db_->prepare(sql, "Cannot read the sets");
    }

    static PresetSet row(sqlite3_stmt* st) {
        PresetSet s;
        s.machineType = text(st, 0);
        s.name = text(st, 1);
        for (int p = 0; p < kSetPages; ++p)
            s.words[static_cast<std::size_t>(p)] =
                static_cast<std::int32_t>(sqlite3_column_int64(st, 2 + p));
        s.host = text(st, 6);
        s.osUser = text(st, 7);
        if (sqlite3_column_type(st, 8) != SQLITE_NULL) s.passwordLevel = sqlite3_column_int(st, 8);
        s.time = text(st, 9);
        s.comment = text(st, 10);
        return s;
    }

    static void bindSet(sqlite3_stmt* st, const PresetSet& s) {
        sqlite3_reset(st);
        bindText(st, 1, s.machineType);
        bindText(st, 2, s.name);
        for (int p = 0; p < kSetPages; ++p)
            sqlite3_bind_int64(st, 3 + p, s.words[static_cast<std::size_t>(p)]);
        bindText(st, 7, s.host);
        bindText(st, 8, s.osUser);
        if (s.passwordLevel)
            sqlite3_bind_int(st, 9, *s.passwordLevel);
        else
            sqlite3_bind_null(st, 9);
        bindText(st, 10, setTimeToStore(s.time, s.name));
        bindText(st, 11, s.comment);
    }

    // A table without the key gets it, inside the writing transaction. One
    // that holds a name twice cannot: nothing is removed, the save is refused.
    void requireKey() {
        if (keyChecked_) return;
        if (!db_->step(prepare(kHasKey), "Cannot read the preset database")) {
            const int rc = sqlite3_exec(db_->get(), kAddKey, nullptr, nullptr, nullptr);
            if ((rc & 0xff) == SQLITE_CONSTRAINT) {
                const sqlite::Statement dup = prepare(kDuplicate);
                const bool found = db_->step(dup, "Cannot read the sets");
                throw setError(kSetError,
                               "Table PRESET_SETS of '" + path_ + "' holds " +
                                   (found ? "the set '" + text(dup.get(), 1) + "' of machine " +
                                                text(dup.get(), 0)
                                          : std::string("a set")) +
                                   " more than once, so no set can be saved; delete the "
                                   "duplicates (mirovandel-presets sets delete) and save again");
            }
            if (rc != SQLITE_OK) db_->fail(rc, "Cannot add the unique key of the sets");
        }
        keyChecked_ = true;
    }

    SetSaved write(const std::vector<PresetSet>& sets, bool replace) {
        requireWritable();
        db_->exec("BEGIN IMMEDIATE", "Cannot lock the preset database for writing");
        SetSaved outcome = SetSaved::New;
        try {
            db_->exec(kCreate, "Cannot create the table");
            requireKey();
            const sqlite::Statement insert = prepare(kInsert);
            std::optional<sqlite::Statement> update;
            for (const PresetSet& s : sets) {
                bindSet(insert.get(), s);
                int rc = sqlite3_step(insert.get());
                outcome = SetSaved::New;
                // The key decides: a name saved a moment ago by another host
                // is found here, not by a look-up before.
                if ((rc & 0xff) == SQLITE_CONSTRAINT &&
                    sqlite3_extended_errcode(db_->get()) == SQLITE_CONSTRAINT_UNIQUE) {
                    if (!replace)
                        throw setError(kSetExists, "A set named '" + s.name + "' of machine " +
                                                       s.machineType + " exists already in '" +
                                                       path_ + "'");
                    if (!update) update.emplace(prepare(kReplace));
                    bindSet(update->get(), s);
                    rc = sqlite3_step(update->get());
                    if (rc == SQLITE_DONE && sqlite3_changes(db_->get()) == 0)
                        throw setError(kSetError, "The set '" + s.name + "' was not written to '" +
                                                      path_ + "': its row could not be found");
                    outcome = SetSaved::Replaced;
                }
                if (rc != SQLITE_DONE) db_->fail(rc, "Cannot write the set '" + s.name + "'");
            }
            db_->exec("COMMIT", "Cannot commit the sets");
        } catch (...) {
            db_->rollbackQuietly();
            keyChecked_ = false;
            throw;
        }
        return outcome;
    }

    std::string path_;
    int busyTimeoutMs_;
    std::optional<sqlite::Connection> db_;
    bool keyChecked_ = false;  // on this connection
};

// A legacy Jet file: the control reads its definitions, but nothing here
// writes to it.
class ReadOnlySetStore final : public SetStore {
  public:
    explicit ReadOnlySetStore(std::string path) : path_(std::move(path)) {}
    std::vector<PresetSet> list(const std::string&) override { return {}; }
    std::optional<PresetSet> find(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    SetSaved save(const PresetSet&, bool) override { refuse(); }
    void saveAll(const std::vector<PresetSet>&) override { refuse(); }
    bool remove(const std::string&, const std::string&) override { refuse(); }

  private:
    [[noreturn]] void refuse() const {
        throw setError(kSetReadOnly,
                       "The preset database '" + path_ +
                           "' is a legacy Jet file, which is read-only: convert it to SQLite "
                           "with mirovandel-import-mdb to keep preset sets in it");
    }
    std::string path_;
};

std::optional<std::int32_t> asWord(const Variant& v, std::string& error) {
    try {
        return v.toLong();
    } catch (const VbError& e) {
        error = v.isNull() ? "the controller holds Null" : e.description();
        return std::nullopt;
    }
}

}  // namespace

std::unique_ptr<SetStore> openSetStore(const std::string& path, int busyTimeoutMs) {
    const JetFormat f = detectJetFormat(path);
    if (f != JetFormat::None) return std::make_unique<ReadOnlySetStore>(path);
    return std::make_unique<SqliteSetStore>(path, busyTimeoutMs);
}

std::string wordHex(std::int32_t word) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<std::uint32_t>(word));
    return buf;
}

bool MachineWords::complete() const {
    for (const auto& w : words)
        if (!w) return false;
    return true;
}

std::string MachineWords::firstError() const {
    for (int p = 0; p < kSetPages; ++p)
        if (!words[static_cast<std::size_t>(p)])
            return "page " + std::to_string(p + 1) + ": " + errors[static_cast<std::size_t>(p)];
    return {};
}

MachineWords readMachineWords(VariableServer& vars, const std::string& designation) {
    std::array<std::string, kSetPages> names;
    for (int p = 0; p < kSetPages; ++p)
        names[static_cast<std::size_t>(p)] = contract::pageWord(designation, p + 1);
    std::array<ReadResult, kSetPages> got;
    MachineWords m;
    try {
        vars.GetValues(names, got);
    } catch (const VbError& e) {
        for (auto& r : got) r.error = e;
    }
    for (std::size_t p = 0; p < got.size(); ++p) {
        if (got[p].error) {
            m.errors[p] = got[p].error->description();
            continue;
        }
        m.words[p] = asWord(got[p].value, m.errors[p]);
        if (!m.words[p]) m.errors[p] = "'" + names[p] + "': " + m.errors[p];
    }
    return m;
}

LineDefinitions readLineDefinitions(DatabaseEngine& engine, const std::string& dbPath,
                                    const std::string& designation) {
    LineDefinitions defs;
    std::array<std::string, kSetPages> vars;
    for (int p = 0; p < kSetPages; ++p)
        vars[static_cast<std::size_t>(p)] = contract::pageWord(designation, p + 1);
    std::unique_ptr<Database> db = engine.OpenDatabase(dbPath);
    // Only the machine's rows where the engine can tell them (the plant's
    // table holds every machine type); each row is still judged here.
    std::unique_ptr<Recordset> rs =
        db->OpenRecordsetWhere(contract::kPresetQuery, contract::kMachineType, designation);
    Variant type, var, field;
    std::string typeText, varText;
    const auto number = [&](const char* column) -> std::optional<double> {
        try {
            rs->FieldInto(column, field);
            if (field.isNull()) return std::nullopt;
            return field.toDouble();
        } catch (const VbError&) {
            return std::nullopt;
        }
    };
    while (!rs->IsEOF()) {
        rs->FieldInto(contract::kMachineType, type);
        rs->FieldInto(contract::kVarName, var);
        if (type.isNull() || var.isNull()) {
            rs->MoveNext();
            continue;
        }
        type.toString(typeText);
        var.toString(varText);
        int page = 0;
        if (typeText == designation)
            for (int p = 0; p < kSetPages && page == 0; ++p)
                if (varText == vars[static_cast<std::size_t>(p)]) page = p + 1;
        if (page != 0) {
            Variant bit, pass;
            rs->FieldInto(contract::kOffsetOrBitNo, bit);
            rs->FieldInto(contract::kPass, pass);
            std::optional<std::int16_t> b;
            try {
                b = bit.toInteger();
            } catch (const VbError&) {
            }
            if (b && *b >= 0 && *b < kLinesPerPage) {
                LineDefinition d;
                d.present = true;
                try {
                    d.pass = pass.toInteger();
                } catch (const VbError&) {
                }
                d.absMin = number(contract::kAbsMin);
                d.absMax = number(contract::kAbsMax);
                d.min = number(contract::kMin);
                d.max = number(contract::kMax);
                defs.lines[static_cast<std::size_t>((page - 1) * kLinesPerPage + *b)] = d;
            }
        }
        rs->MoveNext();
    }
    rs->Close();
    db->Close();
    return defs;
}

LineLevels readLineLevels(DatabaseEngine& engine, const std::string& dbPath,
                          const std::string& designation) {
    const LineDefinitions defs = readLineDefinitions(engine, dbPath, designation);
    LineLevels levels;
    for (std::size_t i = 0; i < levels.pass.size(); ++i)
        levels.pass[i] = defs.lines[i].present ? defs.lines[i].pass : std::int16_t{0};
    return levels;
}

int Comparison::lockedCount() const {
    int n = 0;
    for (const auto& l : lines) n += l.permitted ? 0 : 1;
    return n;
}

Comparison compareSet(const PresetSet& set, const MachineWords& now, const LineLevels& levels,
                      std::int16_t passwordLevel, int pageCount,
                      const std::function<std::string(int page, int line)>& label) {
    Comparison c;
    c.complete = now.complete();
    if (!c.complete) c.error = now.firstError();
    for (int p = 1; p <= kSetPages; ++p) {
        const auto pi = static_cast<std::size_t>(p - 1);
        const std::int32_t current = now.words[pi].value_or(0);
        c.before[pi] = current;
        std::uint32_t result = static_cast<std::uint32_t>(current);
        if (p <= pageCount && now.words[pi]) {
            for (int i = 1; i <= kLinesPerPage; ++i) {
                const std::uint32_t mask = 1u << (i - 1);
                const bool has = (static_cast<std::uint32_t>(current) & mask) != 0;
                const bool wanted = set.line(p, i);
                if (has == wanted) continue;
                const auto& level = levels.at(p, i);
                DiffLine d;
                d.page = p;
                d.line = i;
                d.current = has;
                d.wanted = wanted;
                d.permitted = level && *level <= passwordLevel;
                if (label) d.label = label(p, i);
                if (d.permitted) result ^= mask;
                c.lines.push_back(std::move(d));
            }
        }
        c.result[pi] = static_cast<std::int32_t>(result);
    }
    return c;
}

LoadReport writeSet(VariableServer& vars, HistoryRecorder* recorder, const PresetSet& set,
                    const Comparison& comparison) {
    LoadReport r;
    // A load is an OK like the control's: the same rules, and the servers
    // on the way (history, the page's watch) see it the same way.
    OkTransaction ok;
    ok.origin = OkOrigin::PresetSet;
    ok.designation = set.machineType;
    ok.setName = set.name;
    ok.flagVariable = contract::changeFlag(set.machineType);
    int changed = 0;
    for (const auto& l : comparison.lines) changed += l.permitted ? 1 : 0;
    ok.note = "set '" + set.name + "' saved " + set.time + " by " + set.osUser + ": " +
              std::to_string(changed) + " line(s) changed, " +
              std::to_string(comparison.lockedCount()) +
              " locked line(s) kept as the machine had them";
    for (int p = 0; p < kSetPages; ++p) {
        const auto pi = static_cast<std::size_t>(p);
        OkWord w;
        w.variable = contract::pageWord(set.machineType, p + 1);
        w.page = p + 1;
        if (comparison.complete) w.read = comparison.before[pi];
        w.value = comparison.result[pi];
        w.toggled = static_cast<std::uint32_t>(comparison.result[pi] ^ comparison.before[pi]);
        ok.words.push_back(std::move(w));
    }
    if (recorder != nullptr) {
        // Not owned: the recording lasts this one load.
        RecordingVariableServer recording(
            std::shared_ptr<VariableServer>(&vars, [](VariableServer*) {}),
            std::shared_ptr<HistoryRecorder>(recorder, [](HistoryRecorder*) {}));
        runOk(recording, ok);
    } else {
        runOk(vars, ok);
    }

    r.ok = ok.outcome == OkOutcome::Sent;
    r.outcome = ok.outcome;
    r.flagWritten = ok.flag == WordResult::Written;
    for (std::size_t p = 0; p < r.words.size(); ++p) {
        WordOutcome& w = r.words[p];
        const OkWord& o = ok.words[p];
        w.variable = o.variable;
        if (comparison.complete) w.before = comparison.before[p];
        w.written = o.value;
        w.sent = o.result == WordResult::Written;
        w.result = o.result;
        w.error = o.result == WordResult::Written ? std::string() : o.error;
    }
    if (!comparison.complete) {
        r.message = "The set '" + set.name + "' was not loaded: the machine's words could not " +
                    "be read (" + comparison.error + ")";
    } else if (!r.ok) {
        r.message = std::string("The set '") + set.name + "' was " +
                    (ok.outcome == OkOutcome::NotSent
                         ? "not loaded: the machine holds what it held before"
                         : "perhaps loaded: it is not known whether the machine holds it (page " +
                               ok.unconfirmedPages() + ")") +
                    "; " + ok.failure();
    }
    if (!r.ok && recorder != nullptr)
        recorder->fail(
            setError(kSetError, r.message), "Set load",
            ok.outcome == OkOutcome::Unknown ? "Notice.SetLoadUnknown" : "Notice.SetLoadFailed",
            r.message);
    return r;
}

PresetSet currentAsSet(VariableServer& vars, const std::string& designation,
                       const std::string& name, const std::string& comment,
                       std::optional<std::int32_t> passwordLevel) {
    const MachineWords now = readMachineWords(vars, designation);
    if (!now.complete())
        throw setError(kSetError, "The set '" + name +
                                      "' was not saved: the machine's words could not be read (" +
                                      now.firstError() + ")");
    PresetSet s;
    s.machineType = designation;
    s.name = name;
    for (std::size_t p = 0; p < s.words.size(); ++p) s.words[p] = *now.words[p];
    s.host = historyHostName();
    s.osUser = historyOsUser();
    s.passwordLevel = passwordLevel;
    s.time = historyTimeNow();
    s.comment = comment;
    return s;
}

void recordSetChange(HistoryRecorder& recorder, const char* kind, const PresetSet& set,
                     const std::string& detail) {
    HistoryEntry e = recorder.stamped(kind);
    e.variable = set.name;
    e.machineType = set.machineType;
    e.outcome = kSaved;
    e.detail = detail;
    std::vector<HistoryEntry> rows{std::move(e)};
    for (int p = 0; p < kSetPages; ++p) {
        HistoryEntry w = recorder.stamped(kKindWord);
        w.variable = contract::pageWord(set.machineType, p + 1);
        w.machineType = set.machineType;
        w.newValue = set.words[static_cast<std::size_t>(p)];
        w.outcome = kSaved;
        w.detail = std::string(kind) + " '" + set.name + "' (the machine was not written)";
        rows.push_back(std::move(w));
    }
    recorder.appendOrReport(rows, "Set history");
}

}  // namespace mirovandel
