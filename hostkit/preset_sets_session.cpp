#include "hostkit/preset_sets_session.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace mirovandel {

std::string describe(SetsRefusal r) {
    switch (r) {
        case SetsRefusal::None:
            return {};
        case SetsRefusal::NoControl:
            return "there is no control showing a machine";
        case SetsRefusal::ChangePending:
            return "a change is pending on the page: confirm or discard it first";
        case SetsRefusal::InputMode:
            return "the page is in input mode: leave it first";
        case SetsRefusal::NoPermission:
            return "operating is not allowed on this panel";
        case SetsRefusal::SaveLevel:
            return "the password level is too low to save sets";
        case SetsRefusal::BadName:
            return "a set name is 1 to 64 characters without control characters";
    }
    return {};
}

PresetSetsSession::PresetSetsSession(const HostAdapters& adapters,
                                     std::function<std::string(const std::string&)> text)
    : adapters_(adapters), text_(std::move(text)) {}

PresetSetsSession::~PresetSetsSession() = default;

std::optional<SetsMachine> PresetSetsSession::machine() const {
    if (control_ == nullptr) return std::nullopt;
    const ControlSnapshot s = control_->Snapshot();
    if (s.maschinenBez.empty() || s.ocxName.empty()) return std::nullopt;
    SetsMachine m;
    m.ocxName = s.ocxName;
    m.designation = s.maschinenBez;
    m.machine = s.aktuelleMaschine;
    m.passwordLevel = s.passwortStufe;
    m.pages = s.seitenAnzahl;
    m.operatingAllowed = s.bedienberechtigung != 0;
    m.changePending = s.werteGeaendert || s.bestaetigungOffen ||
                      std::any_of(s.geaendert.begin(), s.geaendert.end(), [](bool g) { return g; });
    m.inputMode = s.eingabeModus;
    return m;
}

std::string PresetSetsSession::databasePath() {
    const auto m = machine();
    if (!m) return {};
    if (!fileNames_) fileNames_ = adapters_.createFileNameService();
    return fileNames_->ResolvePath(m->ocxName + "\\" + m->ocxName + ".mdb");
}

SetStore& PresetSetsSession::store() {
    const std::string path = databasePath();
    if (!store_ || path != storePath_) {
        store_ = adapters_.createSetStore ? adapters_.createSetStore(path)
                                          : openSetStore(path, adapters_.settings.dbBusyTimeoutMs);
        storePath_ = path;
    }
    return *store_;
}

template <class F>
decltype(auto) PresetSetsSession::onStore(const char* procedure, F&& f) {
    if (!reach_ && adapters_.history) reach_ = std::make_shared<Reachability>(adapters_.history);
    try {
        if (!reach_) return f(store());
        return reach_->watch([&]() -> decltype(auto) { return f(store()); });
    } catch (const VbError& e) {
        // Into the log (a name taken is an answer, not a failure); a server
        // out of reach is also told to the operator, once, by the watch.
        if (adapters_.history && e.number() != kSetExists) adapters_.history->fail(e, procedure);
        throw;
    }
}

std::vector<PresetSet> PresetSetsSession::list() {
    const auto m = machine();
    if (!m) return {};
    return onStore("Preset sets", [&](SetStore& st) { return st.list(m->designation); });
}

std::optional<PresetSet> PresetSetsSession::find(const std::string& name) {
    const auto m = machine();
    if (!m) return std::nullopt;
    return onStore("Preset sets", [&](SetStore& st) { return st.find(m->designation, name); });
}

const LineLevels& PresetSetsSession::levels(const SetsMachine& m) {
    const std::string path = databasePath();
    struct stat st {};
    std::int64_t stamp = -1, size = -1;
    if (::stat(path.c_str(), &st) == 0) {
        stamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        size = st.st_size;
    }
    LevelCache& c = levels_;
    if (c.stamp == -1 || stamp != c.stamp || size != c.size || path != c.path ||
        m.designation != c.designation) {
        // The host's engine, as the control reads its definitions: a file
        // (SQLite or Jet) or the plant's server.
        if (!engine_) engine_ = adapters_.createDatabaseEngine();
        c.levels = readLineLevels(*engine_, path, m.designation);
        c.path = path;
        c.designation = m.designation;
        c.stamp = stamp;
        c.size = size;
    }
    return c.levels;
}

std::string PresetSetsSession::label(const SetsMachine& m, int page, int line) const {
    const std::string key = lineLabelKey(m.ocxName, m.designation, page, line);
    return text_ ? text_(key) : key;
}

Comparison PresetSetsSession::compare(const PresetSet& set) {
    const auto m = machine();
    if (!m) {
        Comparison c;
        c.error = describe(SetsRefusal::NoControl);
        return c;
    }
    const MachineWords now = readMachineWords(*adapters_.variables, m->designation);
    return compareSet(set, now, levels(*m), m->passwordLevel, m->pages,
                      [&](int p, int i) { return label(*m, p, i); });
}

std::optional<PresetReport> PresetSetsSession::report(const std::string& lineName,
                                                      const std::string& person,
                                                      std::chrono::system_clock::time_point now) {
    if (control_ == nullptr) return std::nullopt;
    const ControlSnapshot s = control_->Snapshot();
    if (s.maschinenBez.empty() || s.ocxName.empty()) return std::nullopt;
    if (!engine_) engine_ = adapters_.createDatabaseEngine();
    const LineDefinitions defs = readLineDefinitions(*engine_, databasePath(), s.maschinenBez);
    const MachineWords words = readMachineWords(*adapters_.variables, s.maschinenBez);
    return makePresetReport(
        s, lineName, words, defs, [&](const std::string& key) { return text_ ? text_(key) : key; },
        person, now);
}

SetsRefusal PresetSetsSession::loadRefusal() const {
    const auto m = machine();
    if (!m) return SetsRefusal::NoControl;
    if (!m->operatingAllowed) return SetsRefusal::NoPermission;
    if (m->changePending) return SetsRefusal::ChangePending;
    if (m->inputMode) return SetsRefusal::InputMode;
    return SetsRefusal::None;
}

LoadReport PresetSetsSession::load(const PresetSet& set) {
    const SetsRefusal refusal = loadRefusal();
    if (refusal != SetsRefusal::None) {
        LoadReport r;
        r.message = "The set '" + set.name + "' was not loaded: " + describe(refusal);
        return r;
    }
    Comparison c;
    try {
        c = compare(set);
    } catch (const VbError& e) {
        // The definitions cannot be read: no line is known to be permitted.
        LoadReport r;
        r.message = "The set '" + set.name + "' was not loaded: " + e.description();
        if (adapters_.history)
            adapters_.history->fail(e, "Set load", "Notice.SetLoadFailed", r.message);
        return r;
    }
    // Through the page's own chain: its history records the load and its
    // watch follows it to "taken" as it does an OK.
    LoadReport r = writeSet(*adapters_.controlVariables, nullptr, set, c);
    if (!r.ok && adapters_.history)
        adapters_.history->fail(
            VbError(kSetError, r.message, "PresetSets"), "Set load",
            r.outcome == OkOutcome::Unknown ? "Notice.SetLoadUnknown" : "Notice.SetLoadFailed",
            r.message);
    // The page shows what the machine holds now, the load's lines or not.
    std::vector<Variant> args{Variant(false)};
    control_->Invoke("WerteLesen", args);
    // The watch takes the load's outcome now, as after an OK.
    if (adapters_.watch) adapters_.watch->update(control_->Snapshot());
    return r;
}

SetsRefusal PresetSetsSession::saveRefusal(const std::string& name) const {
    const auto m = machine();
    if (!m) return SetsRefusal::NoControl;
    if (!setNameProblem(name).empty()) return SetsRefusal::BadName;
    if (m->passwordLevel < adapters_.settings.setsSaveLevel) return SetsRefusal::SaveLevel;
    return SetsRefusal::None;
}

int PresetSetsSession::saveLevel() const {
    return adapters_.settings.setsSaveLevel;
}

std::string PresetSetsSession::refusalText(SetsRefusal r) const {
    const auto m = machine();
    if (r != SetsRefusal::SaveLevel || !m) return describe(r);
    return "the password level " + std::to_string(m->passwordLevel) +
           " is too low to save sets: that takes level " + std::to_string(saveLevel()) +
           " (sets_save_level)";
}

PresetSet PresetSetsSession::save(const std::string& name, const std::string& comment, bool replace,
                                  SetSaved* outcome) {
    const SetsRefusal refusal = saveRefusal(name);
    if (refusal != SetsRefusal::None)
        throw VbError(kSetError, "The set '" + name + "' was not saved: " + refusalText(refusal),
                      "PresetSets");
    const SetsMachine m = *machine();
    PresetSet set =
        currentAsSet(*adapters_.variables, m.designation, name, comment, m.passwordLevel);
    const bool existed = onStore(
        "Set save", [&](SetStore& s) { return s.save(set, replace) == SetSaved::Replaced; });
    if (outcome) *outcome = existed ? SetSaved::Replaced : SetSaved::New;
    if (adapters_.history)
        recordSetChange(*adapters_.history, kKindSetSaved, set,
                        std::string(existed ? "replaced" : "new") + " set '" + name +
                            "' of the machine's words " + wordHex(set.words[0]) + " " +
                            wordHex(set.words[1]) + " " + wordHex(set.words[2]) + " " +
                            wordHex(set.words[3]));
    return set;
}

}  // namespace mirovandel
