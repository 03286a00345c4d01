#pragma once
// The operator's notices: what went wrong around the page, told in the
// operator's language with the time, shown until the operator acknowledges
// it or the condition behind it clears. Every host shows the same board (the
// panel as a bar across the page, the headless host as "notice: ..." lines);
// whoever has something to tell posts here: the change history layer, the
// failures reported while an operator's action runs, the controller link,
// the host's own watch of level and machine.
//
// A notice is Shown from post() until acknowledge(id), acknowledgeAll() or,
// for one posted with a condition, clear(condition). A condition is shown
// once: a second post of it replaces the first (one "link lost" however many
// ticks fail).
//
// An operator's action (OK, discard, page change, limit save, the input
// field) is a scope opened by begin(): every error the control reports while
// it runs (through the reporter of makeHostAdapters) is collected, and
// end() posts one notice naming the action and the first failure.
//
// Texts: a notice carries a language key ("Notice.OkFailed") and a detail
// (the failure as reported, not translated). The text is looked up when it
// is shown, so a change of language applies to the shown ones too; "%1" in
// it stands for the detail, or with %2 in it, "%1", "%2", ... for the parts
// of a detail "a|b|...". A key the language files lack shows a built-in
// English text. One thread, the host's user-interface thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirovandel {

// What the operator was doing when something failed.
enum class OperatorAction { None, Ok, Discard, PageChange, LimitSave, InputField, Switch, Other };

struct Notice {
    std::uint64_t id = 0;
    std::string key;        // language key of the text
    std::string detail;     // stands for %1
    std::string condition;  // non-empty: goes by itself when that clears
    std::chrono::system_clock::time_point at;
};

// The keys of every notice the host kit posts (each with a built-in English
// text): a line's language files should give them all.
std::vector<std::string> builtInNoticeKeys();

class HostNotices {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Lookup = std::function<std::string(const std::string& key)>;  // "" when missing
    static constexpr std::size_t kKept = 100;

    // The operator's language; without one, the built-in English texts.
    void setLookup(Lookup lookup) {
        lookup_ = std::move(lookup);
        changed();
    }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Posts a notice and returns its id. post(text) alone, as the history
    // layer once did, shows text as given.
    std::uint64_t post(const std::string& key, const std::string& detail = {},
                       const std::string& condition = {});
    // Removes the notice of a condition; false when none was shown.
    bool clear(const std::string& condition);
    bool acknowledge(std::uint64_t id);
    void acknowledgeAll();
    // Shown notices, oldest first.
    const std::vector<Notice>& shown() const { return shown_; }
    bool showing(const std::string& condition) const;

    // "Das OK ist fehlgeschlagen: ..." in the operator's language.
    std::string message(const Notice& n) const;
    // The message with its time first, as ISO 8601 local time.
    std::string line(const Notice& n) const;
    std::string text(const std::string& key) const;
    std::chrono::system_clock::time_point now() const {
        return clock_ ? clock_() : std::chrono::system_clock::now();
    }

    // Each post, as its message; also queued for take() (the latest kKept).
    void subscribe(std::function<void(const std::string&)> f) {
        subscribers_.push_back(std::move(f));
    }
    // Each post, clear and acknowledgement: the host redraws its board.
    void onChange(std::function<void()> f) { changeSubscribers_.push_back(std::move(f)); }
    std::vector<std::string> take();

    // An operator's action; reports made while it runs fail it.
    void begin(OperatorAction action);
    // Ends the action; posts its notice and returns true when it failed.
    bool end();
    OperatorAction action() const { return action_; }
    // The key of this action's notice instead of its action's (an OK's
    // outcome: not sent, not known); until end().
    void setOutcomeKey(std::string key) { outcomeKey_ = std::move(key); }
    // A failure reported by the control, with its error number; kept only
    // while an action runs.
    void report(const std::string& description, double number = 0);

  private:
    void changed();

    std::vector<Notice> shown_;
    std::vector<std::string> queue_;
    std::vector<std::function<void(const std::string&)>> subscribers_;
    std::vector<std::function<void()>> changeSubscribers_;
    Lookup lookup_;
    Clock clock_;
    std::uint64_t nextId_ = 1;
    OperatorAction action_ = OperatorAction::None;
    std::vector<std::string> failures_;
    bool outcomeUnknown_ = false;  // a failure left it open whether the change was stored
    std::string outcomeKey_;
    bool linesLocked_ = false;  // the action's page has every line locked, and was told so
    std::string lastReport_;    // the latest failure reported, in an action or not
};

// The language key of an action's failure notice.
const char* failureKey(OperatorAction action);

// YYYY-MM-DD hh:mm:ss, local time: no day and month to mix up.
std::string isoTime(std::chrono::system_clock::time_point t);

}  // namespace mirovandel
