#include "hostkit/notices.hpp"

#include <algorithm>
#include <ctime>
#include <utility>

#include "host/error_numbers.hpp"

namespace mirovandel {
namespace {

struct BuiltIn {
    const char* key;
    const char* text;
};

// For a line whose language files lack a key: a notice is never shown as
// its bare key.
constexpr BuiltIn kEnglish[] = {
    {"Notice.OkFailed", "OK failed: %1"},
    {"Notice.DiscardFailed", "Discarding failed: %1"},
    {"Notice.PageChangeFailed", "The page change failed: %1"},
    {"Notice.LimitSaveFailed",
     "The limits were not saved; the line shows the values the database holds: %1"},
    {"Notice.InputFieldFailed", "The input field failed: %1"},
    {"Notice.SwitchFailed", "The switch press failed: %1"},
    {"Notice.ActionFailed", "The action failed: %1"},
    {"Notice.LinkLost", "No connection to the controller; the values are not current: %1"},
    {"Notice.LinkBack", "The connection to the controller is back."},
    {"Notice.NotTaken", "The controller has not taken the changes after %1 s."},
    {"Notice.LevelChanged", "The password level is now %1: the page was started again."},
    {"Notice.LevelChangedKept",
     "The password level is now %1: the page was started again; the unsent changes (%2) are kept."},
    {"Notice.LevelChangedDiscarded",
     "The password level is now %1: the page was started again and the unsent changes were "
     "discarded, because line(s) %2 are locked at this level."},
    {"Notice.LevelChangedNotKept",
     "The password level is now %1: the page was started again and its unsent changes (%2) could "
     "not "
     "be kept; enter them again."},
    {"Notice.MachineChanged", "The machine is now %1: the page was started again."},
    {"Notice.MachineChangedDiscarded",
     "The machine is now %1: the page was started again and the unsent changes (%2) of the "
     "other machine were discarded."},
    {"Notice.HistoryNotWritten", "The change history could not be written: %1"},
    {"Notice.HistoryOutcomeUnknown",
     "It is not known whether the change history was written: the connection went while the "
     "server was committing it: %1"},
    {"Notice.SaveOutcomeUnknown",
     "It is not known whether the preset database kept the change: the connection went while "
     "the server was committing it. Check the values once the database can be reached again: "
     "%1"},
    {"Notice.ReadBackMismatch", "The controller does not hold what OK wrote: %1"},
    {"Notice.OkNotSent",
     "OK did not send the changes: the controller holds what it held before. They are still "
     "pending: OK sends them again, discard drops them. %1"},
    {"Notice.OkOutcomeUnknown",
     "It is not known whether the controller holds this OK; the page is not current until it is "
     "read again, the changes are still pending: %1"},
    {"Notice.OkSentNote", "OK sent the changes; note: %1"},
    {"Notice.SetLoadFailed",
     "The preset set was not loaded; the controller holds what it held: %1"},
    {"Notice.SetLoadUnknown",
     "It is not known whether the controller holds the preset set; the page is not current until "
     "it is read again: %1"},
    {"Notice.ChangedMeanwhile",
     "Another panel changed a word meanwhile; this OK's change was not written over it. Check "
     "the page and enter the change again: %1"},
    {"Notice.More", "(and %1 more)"},
    {"Notice.DatabaseLost", "The preset database cannot be reached: %1"},
    {"Notice.DatabaseBack", "The preset database can be reached again."},
    {"Notice.Locked", "Line %1 is locked: it needs a higher password level than %2."},
    {"Notice.NeedsLevel", "Line %1 is locked: it needs password level %2 (now %3)."},
    {"Notice.NotCurrentPress", "Line %1 takes no change now: the values are not current."},
    {"Notice.NotCurrentSend",
     "Nothing is sent while the values are not current; the unsent changes (%1) stay pending."},
    {"Notice.LinesLocked",
     "The definitions of this page could not be read, so every line is locked until a page "
     "change reads them. %1"},
    {"Notice.LevelNotWritten", "The password level could not be set: %1"},
    {"Notice.ExitRefused", "Exit needs password level %1 (now %2)."},
    {"Notice.LoggedOutIdle", "%1 was logged out after %2 s without a touch."},
};

std::string replaceFirst(std::string text, const std::string& what, const std::string& by) {
    const auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), by);
    return text;
}

}  // namespace

std::vector<std::string> builtInNoticeKeys() {
    std::vector<std::string> keys;
    for (const auto& b : kEnglish) keys.emplace_back(b.key);
    return keys;
}

const char* failureKey(OperatorAction action) {
    switch (action) {
        case OperatorAction::Ok:
            return "Notice.OkFailed";
        case OperatorAction::Discard:
            return "Notice.DiscardFailed";
        case OperatorAction::PageChange:
            return "Notice.PageChangeFailed";
        case OperatorAction::LimitSave:
            return "Notice.LimitSaveFailed";
        case OperatorAction::InputField:
            return "Notice.InputFieldFailed";
        case OperatorAction::Switch:
            return "Notice.SwitchFailed";
        case OperatorAction::None:
        case OperatorAction::Other:
            break;
    }
    return "Notice.ActionFailed";
}

std::string isoTime(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string HostNotices::text(const std::string& key) const {
    if (lookup_) {
        std::string t = lookup_(key);
        if (!t.empty() && t != key) return t;
    }
    for (const auto& b : kEnglish)
        if (key == b.key) return b.text;
    return key;
}

std::string HostNotices::message(const Notice& n) const {
    std::string t = text(n.key);
    if (t.find("%1") != std::string::npos) {
        // A detail "a|b|c" fills %1, %2, %3; one without '|' fills %1 alone.
        std::size_t from = 0;
        for (int i = 1; i <= 9; ++i) {
            const char mark[] = {'%', static_cast<char>('0' + i), '\0'};
            if (t.find(mark) == std::string::npos) break;
            const std::size_t bar = i == 1 && t.find("%2") == std::string::npos
                                        ? std::string::npos
                                        : n.detail.find('|', from);
            const std::string part =
                from > n.detail.size() ? std::string() : n.detail.substr(from, bar - from);
            t = replaceFirst(std::move(t), mark, part);
            from = bar == std::string::npos ? n.detail.size() + 1 : bar + 1;
        }
        return t;
    }
    // A text as given, or a language text without its place for the detail.
    return n.detail.empty() ? t : t + ": " + n.detail;
}

std::string HostNotices::line(const Notice& n) const {
    return isoTime(n.at) + "  " + message(n);
}

std::uint64_t HostNotices::post(const std::string& key, const std::string& detail,
                                const std::string& condition) {
    Notice n{nextId_++, key, detail, condition, now()};
    if (!condition.empty())
        std::erase_if(shown_, [&](const Notice& s) { return s.condition == condition; });
    shown_.push_back(n);
    // A board nobody acknowledges stays bounded too.
    if (shown_.size() > kKept) shown_.erase(shown_.begin());
    const std::string m = message(n);
    if (queue_.size() == kKept) queue_.erase(queue_.begin());
    queue_.push_back(m);
    for (const auto& f : subscribers_) f(m);
    changed();
    return n.id;
}

bool HostNotices::clear(const std::string& condition) {
    if (condition.empty()) return false;
    if (std::erase_if(shown_, [&](const Notice& s) { return s.condition == condition; }) == 0)
        return false;
    changed();
    return true;
}

bool HostNotices::showing(const std::string& condition) const {
    return std::any_of(shown_.begin(), shown_.end(),
                       [&](const Notice& s) { return s.condition == condition; });
}

bool HostNotices::acknowledge(std::uint64_t id) {
    if (std::erase_if(shown_, [&](const Notice& s) { return s.id == id; }) == 0) return false;
    changed();
    return true;
}

void HostNotices::acknowledgeAll() {
    if (shown_.empty()) return;
    shown_.clear();
    changed();
}

std::vector<std::string> HostNotices::take() {
    return std::exchange(queue_, {});
}

void HostNotices::begin(OperatorAction action) {
    action_ = action;
    failures_.clear();
    outcomeUnknown_ = false;
    linesLocked_ = false;
}

bool HostNotices::end() {
    const OperatorAction action = std::exchange(action_, OperatorAction::None);
    const std::string outcomeKey = std::exchange(outcomeKey_, {});
    // A page change that read its definitions has unlocked what was locked.
    if (action == OperatorAction::PageChange && !linesLocked_) clear("definitions");
    if (failures_.empty()) return false;
    if (std::exchange(linesLocked_, false)) {
        // Its notice, posted when reported, names the reading's failure.
        failures_.clear();
        outcomeUnknown_ = false;
        return true;
    }
    std::string detail = failures_.front();
    if (failures_.size() > 1) {
        detail += ' ';
        detail += replaceFirst(text("Notice.More"), "%1", std::to_string(failures_.size() - 1));
    }
    failures_.clear();
    // "Not saved" would be untrue when the server may have stored it.
    post(std::exchange(outcomeUnknown_, false) ? "Notice.SaveOutcomeUnknown"
         : !outcomeKey.empty()                 ? outcomeKey
                                               : failureKey(action),
         detail);
    return true;
}

void HostNotices::report(const std::string& description, double number) {
    // Locked lines are told at once, also at start-up, which is no action:
    // the operator must know why he cannot work the page.
    if (number == static_cast<double>(kLinesLocked)) {
        // The reading's own failure came just before.
        post("Notice.LinesLocked", lastReport_, "definitions");
        if (action_ != OperatorAction::None) {
            linesLocked_ = true;
            if (failures_.empty()) failures_.push_back(description);
        }
        return;
    }
    lastReport_ = description;
    if (action_ == OperatorAction::None) return;
    if (number == static_cast<double>(kPgCommitUnknown)) outcomeUnknown_ = true;
    // The same failure once: a routine that fails on each of 16 lines says so once.
    if (std::find(failures_.begin(), failures_.end(), description) == failures_.end())
        failures_.push_back(description);
}

void HostNotices::changed() {
    for (const auto& f : changeSubscribers_) f();
}

}  // namespace mirovandel
