#pragma once
// Preset sets as a host offers them beside one control: the sets of the
// control's current machine, the comparison with the machine, load and save
// with the checks an operator's action needs. The panel and the headless
// host share it; each shows the results in its own way.
//
// Whether a change is pending is read from the control's public members
// (its snapshot: WerteGeaendert, BestaetigungOffen, the Geaendert marks),
// so the session never keeps a record of its own that could disagree with
// the page. Input mode counts as busy too: the page is then editing
// definitions and the footer is the control's.
//
// A load writes through the host's own variable server (not the control's
// history layer, which would record it as an OK), records its own history
// action, then has the control read the machine again (WerteLesen False).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/control_api.hpp"
#include "hostkit/host_adapters.hpp"
#include "hostkit/preset_report.hpp"
#include "hostkit/preset_sets.hpp"
#include "hostkit/preset_sets_input.hpp"
#include "hostkit/reachability.hpp"

namespace mirovandel {

enum class SetsRefusal {
    None,
    NoControl,      // no control, or it has no machine yet
    ChangePending,  // the page holds a change not yet confirmed or discarded
    InputMode,      // the page is in input mode
    NoPermission,   // the host does not allow operating (Bedienberechtigung 0)
    SaveLevel,      // the operator's level is below sets_save_level
    BadName,        // empty, too long, or with control characters
};

// An English sentence for the log and the headless host; the panel shows
// the operator's language instead (keys "Sets.Refused.<n>").
std::string describe(SetsRefusal r);

struct SetsMachine {
    std::string ocxName, designation;
    std::int16_t machine = 0, passwordLevel = 0, pages = 4;
    bool operatingAllowed = true;
    bool changePending = false, inputMode = false;
};

class PresetSetsSession {
  public:
    static constexpr std::size_t kMaxNameLength = kMaxSetNameCharacters;  // characters

    // text(key): a language text (the control's labels' keys); the session
    // keeps references to adapters, which must outlive it.
    PresetSetsSession(const HostAdapters& adapters,
                      std::function<std::string(const std::string&)> text);
    ~PresetSetsSession();

    void attach(ControlInstance* control) { control_ = control; }
    std::optional<SetsMachine> machine() const;
    // The resolved preset database of the control; empty without a control.
    std::string databasePath();

    std::vector<PresetSet> list();
    std::optional<PresetSet> find(const std::string& name);
    // The machine's words read now against the set.
    Comparison compare(const PresetSet& set);

    SetsRefusal loadRefusal() const;
    // Runs the load when nothing refuses it (otherwise a report with the
    // refusal and nothing written), then has the control read the machine.
    LoadReport load(const PresetSet& set);

    SetsRefusal saveRefusal(const std::string& name) const;
    // The level that saves sets (sets_save_level): a refusal names it and
    // the operator's own.
    int saveLevel() const;
    // describe(r), a refusal for the level with both levels in it.
    std::string refusalText(SetsRefusal r) const;
    bool exists(const std::string& name) { return find(name).has_value(); }
    // Throws VbError: kSetExists without replace, kSetReadOnly on a Jet
    // file, kSetError for a refusal or a word that cannot be read. outcome,
    // when given, says whether the store found the name taken and replaced it.
    PresetSet save(const std::string& name, const std::string& comment, bool replace,
                   SetSaved* outcome = nullptr);

    // What the print key prints: the machine's words read now and its
    // definitions. Nothing without a control; throws VbError when the
    // definitions cannot be read.
    std::optional<PresetReport> report(const std::string& lineName, const std::string& person,
                                       std::chrono::system_clock::time_point now);

  private:
    SetStore& store();
    // f(store) with a failure logged, and a server out of reach noticed.
    template <class F>
    decltype(auto) onStore(const char* procedure, F&& f);
    const LineLevels& levels(const SetsMachine& m);
    std::string label(const SetsMachine& m, int page, int line) const;

    const HostAdapters& adapters_;
    std::function<std::string(const std::string&)> text_;
    ControlInstance* control_ = nullptr;
    std::unique_ptr<FileNameService> fileNames_;
    std::unique_ptr<DatabaseEngine> engine_;
    std::string storePath_;
    std::unique_ptr<SetStore> store_;
    std::shared_ptr<Reachability> reach_;
    // The definitions' levels, read again when the file or machine changes.
    struct LevelCache {
        std::string path, designation;
        std::int64_t stamp = -1, size = -1;
        LineLevels levels;
    } levels_;
};

}  // namespace mirovandel
