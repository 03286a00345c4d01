#pragma once
// The operator's notices: what went wrong around the page, told in the
// operator's language with the time. Every host shows the same board (the
// panel as a bar over the header band, the headless host as "notice: ..."
// lines); whoever has something to tell posts here: the change history
// layer, the failures reported while an operator's action runs, the
// controller link, the host's own watch of level and machine.
//
// Each key has a kind (noticeKind), after the alarm levels of ISA-101:
//   Failure  the operator must act: shown until he acknowledges it;
//   Warning  something he should know while it lasts (link lost, not
//            taken): shown until its condition clears or he acknowledges it;
//   Info     something went well again or changed (link back, level): goes
//            by itself kInfoShown after its post (expire(), on the clock).
// A notice posted with a condition replaces the condition's earlier one
// and goes when clear(condition) is called. A post equal to a shown notice
// (key, detail, condition, lines) is merged into it: its count grows, its
// time is the latest. The board keeps kKept notices; above that the
// oldest information goes first, then the oldest warning; a failure is
// never pushed out (one more of a key shown already is merged into it).
//
// An operator's action (OK, discard, page change, limit save, the input
// field) is a scope opened by begin(): every error the control reports while
// it runs (through the reporter of makeHostAdapters) is collected, and
// end() posts one notice naming the action and the first failure.
//
// Texts: a notice carries a language key ("Notice.OkFailed"), a detail (the
// failure as reported, not translated) and the labels of the lines it
// concerns. The text is looked up when it is shown, so a change of language
// applies to the shown ones too. A text with "%1" takes the detail into its
// lead ("%1", "%2", ... for the parts of a detail "a|b|..."); a text without
// it leads alone and the detail is its cause, told second. "%L" stands for
// the lines' labels; without it they follow the lead. A key the language
// files lack shows a built-in English text. One thread, the host's
// user-interface thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirovandel {

// What the operator was doing when something failed.
enum class OperatorAction { None, Ok, Discard, PageChange, LimitSave, InputField, Switch, Other };

enum class NoticeKind { Failure, Warning, Info };

// The kind of a key's notices; a key not in the table (a text as given)
// is a failure, so nothing that may need the operator goes unacknowledged.
NoticeKind noticeKind(const std::string& key);
// "failure", "warning", "information": what the headless host prints.
const char* noticeKindName(NoticeKind kind);

struct Notice {
    std::uint64_t id = 0;
    std::string key;                              // language key of the text
    std::string detail;                           // stands for %1, or the cause
    std::string condition;                        // non-empty: goes by itself when that clears
    std::chrono::system_clock::time_point at;     // the latest post
    std::chrono::system_clock::time_point first;  // the first post merged into it
    NoticeKind kind = NoticeKind::Failure;
    int count = 1;                   // posts merged into this one
    std::vector<std::string> lines;  // the lines' label keys, or texts as given
};

// The keys of every notice the host kit posts (each with a built-in English
// text): a line's language files should give them all.
std::vector<std::string> builtInNoticeKeys();
// The built-in English text of a notice key; nullptr for another key.
const char* builtInNoticeText(const std::string& key);

class HostNotices {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Lookup = std::function<std::string(const std::string& key)>;  // "" when missing
    static constexpr std::size_t kKept = 100;
    static constexpr std::chrono::seconds kInfoShown{8};

    // The operator's language; without one, the built-in English texts.
    void setLookup(Lookup lookup) {
        lookup_ = std::move(lookup);
        changed();
    }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Posts a notice and returns its id (the id of the shown one it was
    // merged into). post(text) alone, as the history layer once did, shows
    // text as given. lines: the label keys of the lines it concerns
    // (lineLabelKey of operator_action.hpp), in their order.
    std::uint64_t post(const std::string& key, const std::string& detail = {},
                       const std::string& condition = {}, std::vector<std::string> lines = {});
    // Removes the notice of a condition; false when none was shown.
    bool clear(const std::string& condition);
    bool acknowledge(std::uint64_t id);
    void acknowledgeAll();
    // Takes the information older than kInfoShown off the board; true when
    // any went. Hosts call it on their ticks; post() does too.
    bool expire();
    // Shown notices, oldest first.
    const std::vector<Notice>& shown() const { return shown_; }
    bool showing(const std::string& condition) const;

    // The lead sentence in the operator's language, with the lines' labels.
    std::string lead(const Notice& n) const;
    // The technical cause (English, as reported), or "" when the detail is
    // part of the lead.
    std::string cause(const Notice& n) const;
    // Lead and cause in one text, as the log keeps it.
    std::string message(const Notice& n) const;
    // The message with its time first, as ISO 8601 local time, and how
    // often it came since when.
    std::string line(const Notice& n) const;
    // "3 times since 04:01:02", or "" for a notice posted once.
    std::string repeats(const Notice& n) const;
    std::string text(const std::string& key) const;
    // The text of key with detail filled in, as a notice's lead is.
    std::string say(const std::string& key, const std::string& detail = {}) const;
    std::chrono::system_clock::time_point now() const {
        return clock_ ? clock_() : std::chrono::system_clock::now();
    }

    // Each post, as its message; also queued for take() (the latest kKept).
    void subscribe(std::function<void(const std::string&)> f) {
        subscribers_.push_back([f = std::move(f)](const Notice&, const std::string& m) { f(m); });
    }
    // Each post with the notice it made or was merged into (its kind, its count).
    void onPost(std::function<void(const Notice&, const std::string&)> f) {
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
    // The label keys of the lines that outcome concerns (lineLabelKey).
    void setOutcomeLines(std::vector<std::string> lines) { outcomeLines_ = std::move(lines); }
    // A failure reported by the control, with its error number; kept only
    // while an action runs.
    void report(const std::string& description, double number = 0);

  private:
    void changed();
    // Keeps the board at kKept without pushing out a failure.
    void trim();

    std::vector<Notice> shown_;
    std::vector<std::string> queue_;
    std::vector<std::function<void(const Notice&, const std::string&)>> subscribers_;
    std::vector<std::function<void()>> changeSubscribers_;
    Lookup lookup_;
    Clock clock_;
    std::uint64_t nextId_ = 1;
    OperatorAction action_ = OperatorAction::None;
    std::vector<std::string> failures_;
    bool outcomeUnknown_ = false;  // a failure left it open whether the change was stored
    std::string outcomeKey_;
    std::vector<std::string> outcomeLines_;
    bool linesLocked_ = false;  // the action's page has every line locked, and was told so
    std::string lastReport_;    // the latest failure reported, in an action or not
};

// The language key of an action's failure notice.
const char* failureKey(OperatorAction action);

// YYYY-MM-DD hh:mm:ss, local time: no day and month to mix up.
std::string isoTime(std::chrono::system_clock::time_point t);

}  // namespace mirovandel
