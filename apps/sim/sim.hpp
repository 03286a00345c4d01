#pragma once
// The headless host: loads Mirovandel.so, gives it the real adapters and
// operator controls that keep what the control sets, and runs commands
// against it one line at a time.
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/headless_controls.hpp"
#include "hostkit/footer_actions.hpp"
#include "hostkit/host_adapters.hpp"
#include "hostkit/language_texts.hpp"
#include "hostkit/library_loader.hpp"
#include "hostkit/login_session.hpp"
#include "hostkit/page_watch.hpp"
#include "hostkit/preset_sets_session.hpp"
#include "terminal_text.hpp"

namespace mirovandel::sim {

struct Options {
    std::string base;
    std::string library;
    std::string lang = "de";
    bool langChosen = false;  // --lang given: its texts must be there
    bool json = false;
    std::optional<int> operatingAllowed;
};

struct Write {
    std::string name;
    Variant value;
};

using ReportRecord = ErrorReport;

// The latest reports and the count of all: a broken variables file gives
// reports on every tick, and a long run must not keep them all.
class ReportLog {
  public:
    static constexpr std::size_t kKept = 1000;
    void add(ReportRecord r);
    const std::deque<ReportRecord>& kept() const { return kept_; }
    std::size_t total() const { return total_; }
    std::size_t dropped() const { return total_ - kept_.size(); }

  private:
    std::deque<ReportRecord> kept_;
    std::size_t total_ = 0;
};

// What the wrappers around the real parts see; shared with them.
struct Observed {
    std::vector<Write> writes;
    ReportLog reports;
    std::vector<std::pair<std::weak_ptr<Picture>, std::string>> pictures;
};

using cli::printable;

class Sim {
  public:
    // Throws std::runtime_error when the library or the directory cannot be used.
    Sim(Options options, std::ostream& out, std::ostream& err);
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // Runs one command line; false when it failed (the error is printed,
    // naming `where`, e.g. "script.sim:4").
    bool runLine(const std::string& line, const std::string& where);
    // Runs every line of in. Returns the exit status: 0, or 1 if a line
    // failed. With interactive (a person at a terminal): creates and shows
    // the control first, prompts, redraws the page after each command that
    // did not print it, and returns 1 only when the start failed.
    int runStream(std::istream& in, const std::string& name, bool interactive);

    void drawPage(std::ostream& os) const;
    nlohmann::json dump() const;
    static const char* helpText();

  private:
    struct Command;
    static const std::vector<Command>& commands();
    void execute(const std::vector<std::string>& words);
    // Whether switch i takes events; a locked one gets a notice instead.
    bool switchUnlocked(int i) const;
    void requireControl() const;
    void createControl();
    // Ends the control and creates and shows it again (a new level or machine).
    void restartControl(Restart why);
    // An operator's event as one action (operator_action.hpp).
    void act(HostEvent event, int key, const char* what, const std::function<void()>& routine);
    void noteCalls();
    bool seen(const std::string& member) const { return seen_.count(member) != 0; }
    std::string text(const std::string& key) const { return texts_.lookup(key); }
    // The sets commands and the sets in dump (sim_sets.cpp).
    void runSets(const std::vector<std::string>& words);
    nlohmann::json setsJson();
    // The sets after the page; with always also when there are none.
    void drawSets(std::ostream& os, bool always = false);

    Options options_;
    std::ostream& out_;
    std::ostream& err_;
    LanguageTexts texts_;
    std::shared_ptr<Observed> observed_ = std::make_shared<Observed>();
    headless::Recorder recorder_;
    std::set<std::string> seen_;  // "<object>.<member>" the control has set
    headless::MessageLog messages_{nullptr};
    HostAdapters adapters_;
    std::unique_ptr<PictureLoader> pictureLoader_;
    std::unique_ptr<ControlLibrary> library_;
    RuntimeHandle runtime_;
    std::unique_ptr<headless::ControlSet> controls_;
    ControlHandle control_;  // after controls_: it goes before its children
    bool terminated_ = false;
    long ticks_ = 0;
    bool quit_ = false;
    std::unique_ptr<PresetSetsSession> sets_;
    // Personal log-in (login NAME PIN, logout); the users beside the
    // definitions of the control's preset database.
    UserStore& userStore();
    bool hostKeyLive(int k) const;
    void hostKeyDone(int k, const ControlSnapshot& before);
    // Machine picker, print and help (sim_station.cpp).
    HostAbilities abilities() const;
    void listMachines();
    void pickMachine(const std::string& word);
    // The report as a PDF at path (empty: a new file in print_dir); the
    // path written. Throws std::runtime_error, told as a notice too.
    std::string printTo(const std::string& path);
    void showHelp();
    std::unique_ptr<LoginSession> login_;
    std::unique_ptr<UserStore> userStore_;
    std::string userStorePath_;
    // Qt Gui for the print, made at the first one (sim_station.cpp).
    std::shared_ptr<void> gui_;
};

}  // namespace mirovandel::sim
