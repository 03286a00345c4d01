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
// its bare key. A text without %1 leads; the reported cause follows it.
constexpr BuiltIn kEnglish[] = {
    {"Notice.OkFailed",
     "OK failed: the changes are still pending. Check the page before you send again."},
    {"Notice.DiscardFailed",
     "Discarding failed. Discard again; if that does not help, call the line's engineer."},
    {"Notice.PageChangeFailed",
     "The page change failed. Try again; if that does not help, call the line's engineer."},
    {"Notice.LimitSaveFailed",
     "The limits were not saved: the line shows the values the database holds. Enter them "
     "again; if that does not help, call the line's engineer."},
    {"Notice.InputFieldFailed", "The input field failed."},
    {"Notice.SwitchFailed", "The switch press failed."},
    {"Notice.ActionFailed", "The action failed."},
    {"Notice.LinkLost",
     "The controller's values cannot be read: the page is not current. Send nothing until they "
     "can."},
    {"Notice.LinkBack", "The controller's values can be read again."},
    {"Notice.NotTaken", "The controller has not taken the changes after %1 s."},
    {"Notice.LevelChanged", "The password level is now %1: the page was started again."},
    {"Notice.LevelChangedKept",
     "The password level is now %1: the page was started again; the unsent changes (%2) are kept."},
    {"Notice.LevelChangedDiscarded",
     "The password level is now %1: the page was started again and the unsent changes were "
     "discarded, because line(s) %2 are locked at this level."},
    {"Notice.LevelChangedNotKept",
     "The password level is now %1: the page was started again and its unsent changes (%2) could "
     "not be kept; enter them again."},
    {"Notice.MachineChanged", "The machine is now %1: the page was started again."},
    {"Notice.MachineChangedDiscarded",
     "The machine is now %1: the page was started again and the unsent changes (%2) of the "
     "other machine were discarded."},
    {"Notice.HistoryNotWritten",
     "The change history could not be written: the change is not recorded. Tell the line's "
     "engineer."},
    {"Notice.HistoryOutcomeUnknown",
     "It is not known whether the change history was written: the server did not confirm it (the "
     "connection went, or it waited too long, as for its standby). Tell the line's engineer."},
    {"Notice.SaveOutcomeUnknown",
     "It is not known whether the preset database kept the change: the server did not confirm it "
     "(the connection went, or it waited too long, as for its standby). Check the values once the "
     "database answers again."},
    {"Notice.ReadBackMismatch", "The controller does not hold what OK wrote. Check the page."},
    {"Notice.OkNotSent",
     "OK did not send the changes: the controller holds what it held before. They are still "
     "pending: OK sends them again, discard drops them."},
    {"Notice.OkOutcomeUnknown",
     "It is not known whether the controller holds this OK: the page is not current until it is "
     "read again, and the changes are still pending."},
    {"Notice.OkSentNote", "OK sent the changes, with a note."},
    {"Notice.SetLoadFailed",
     "The preset set was not loaded: the controller holds what it held before."},
    {"Notice.SetLoadUnknown",
     "It is not known whether the controller holds the preset set: the page is not current until "
     "it is read again."},
    {"Notice.ChangedMeanwhile",
     "Another panel changed a word meanwhile; this OK's change was not written over it. Check "
     "the page and enter the change again."},
    {"Notice.More", "(and %1 more)"},
    {"Notice.Cause", "Cause: %1"},
    {"Notice.Lines", "Lines: %1."},
    {"Notice.Repeated", "%1 times since %2"},
    {"Notice.DatabaseLost", "The preset database cannot be reached."},
    {"Notice.DatabaseSlow",
     "The preset database does not answer in time; its server may be waiting for its standby."},
    {"Notice.DatabaseBack", "The preset database can be reached again."},
    {"Notice.StaleServer",
     "Nothing is saved to an old database server that was started again as primary; the host "
     "keeps looking for the current one. Tell the database administrator."},
    {"Notice.OtherCluster",
     "Nothing is saved: the preset database's server is not the one this line wrote to; after a "
     "restore or a move the line's engineer accepts it with mirovandel-presets accept-cluster."},
    {"Notice.SaveLost",
     "A save was lost in a database failover: bit %2 of %1 (machine type %3), %4 saved %5, is "
     "not on the %6. The line shows what that server holds; enter the change again."},
    {"Notice.Locked", "Line %1 is locked at password level %2."},
    {"Notice.NeedsLevel", "Line %1 is locked: it needs password level %2 (now %3)."},
    {"Notice.LockedNoLevel",
     "Line %1 is locked for every level: the password level it needs cannot be read."},
    {"Notice.LockedUnread", "Line %1 is locked: the definitions of this page could not be read."},
    {"Notice.NotCurrentPress", "Line %1 takes no change now: the values are not current."},
    {"Notice.NotCurrentSend",
     "Nothing is sent while the values are not current; the unsent changes (%1) stay pending."},
    {"Notice.LinesLocked",
     "The definitions of this page could not be read, so every line is locked until a page "
     "change reads them."},
    {"Notice.LevelNotWritten", "The password level could not be set."},
    {"Notice.ExitRefused", "Exit needs password level %1 (now %2)."},
    {"Notice.LoggedOutIdle", "%1 was logged out after %2 s without a touch."},
    {"Notice.MachinePending",
     "A change is pending on the page: confirm or discard it, then pick the machine."},
    {"Notice.MachineInputMode", "Leave input mode first, then pick the machine."},
    {"Notice.MachineUnknown", "This line has no machine %1."},
    {"Notice.MachineNotWritten", "The machine could not be switched: %1"},
    {"Notice.PrintWritten", "Printed to %1."},
    {"Notice.PrintFailed", "The print could not be made: %1"},
    {"Notice.HelpMissing", "This line has no help text in this language (%1)."},
};

struct Kind {
    const char* key;
    NoticeKind kind;
};

// Every key not here is a failure.
constexpr Kind kKinds[] = {
    {"Notice.LinkLost", NoticeKind::Warning},
    {"Notice.NotTaken", NoticeKind::Warning},
    {"Notice.OkSentNote", NoticeKind::Warning},
    {"Notice.DatabaseLost", NoticeKind::Warning},
    {"Notice.DatabaseSlow", NoticeKind::Warning},
    {"Notice.LinesLocked", NoticeKind::Warning},
    // Changes he made are gone: he must know, though nothing failed.
    {"Notice.LevelChangedDiscarded", NoticeKind::Warning},
    {"Notice.LevelChangedNotKept", NoticeKind::Warning},
    {"Notice.MachineChangedDiscarded", NoticeKind::Warning},
    {"Notice.LinkBack", NoticeKind::Info},
    {"Notice.DatabaseBack", NoticeKind::Info},
    {"Notice.LevelChanged", NoticeKind::Info},
    {"Notice.LevelChangedKept", NoticeKind::Info},
    {"Notice.MachineChanged", NoticeKind::Info},
    {"Notice.LoggedOutIdle", NoticeKind::Info},
    // What a press did not do, and why: told, then gone.
    {"Notice.Locked", NoticeKind::Info},
    {"Notice.NeedsLevel", NoticeKind::Info},
    {"Notice.LockedNoLevel", NoticeKind::Info},
    {"Notice.LockedUnread", NoticeKind::Info},
    {"Notice.NotCurrentPress", NoticeKind::Info},
    {"Notice.NotCurrentSend", NoticeKind::Info},
    {"Notice.ExitRefused", NoticeKind::Info},
    {"Notice.MachinePending", NoticeKind::Info},
    {"Notice.MachineInputMode", NoticeKind::Info},
    {"Notice.MachineUnknown", NoticeKind::Info},
    {"Notice.PrintWritten", NoticeKind::Info},
    {"Notice.HelpMissing", NoticeKind::Info},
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

NoticeKind noticeKind(const std::string& key) {
    for (const auto& k : kKinds)
        if (key == k.key) return k.kind;
    return NoticeKind::Failure;
}

const char* noticeKindName(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Failure:
            return "failure";
        case NoticeKind::Warning:
            return "warning";
        case NoticeKind::Info:
            break;
    }
    return "information";
}

const char* builtInNoticeText(const std::string& key) {
    for (const auto& b : kEnglish)
        if (key == b.key) return b.text;
    return nullptr;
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
    if (const char* t = builtInNoticeText(key)) return t;
    return key;
}

std::string HostNotices::say(const std::string& key, const std::string& detail) const {
    std::string t = text(key);
    // A detail "a|b|c" fills %1, %2, %3; one without '|' fills %1 alone.
    std::size_t from = 0;
    for (int i = 1; i <= 9; ++i) {
        const char mark[] = {'%', static_cast<char>('0' + i), '\0'};
        if (t.find(mark) == std::string::npos) break;
        const std::size_t bar = i == 1 && t.find("%2") == std::string::npos
                                    ? std::string::npos
                                    : detail.find('|', from);
        const std::string part =
            from > detail.size() ? std::string() : detail.substr(from, bar - from);
        t = replaceFirst(std::move(t), mark, part);
        from = bar == std::string::npos ? detail.size() + 1 : bar + 1;
    }
    return t;
}

std::string HostNotices::lead(const Notice& n) const {
    std::string t = say(n.key, n.detail);
    if (n.lines.empty()) return replaceFirst(std::move(t), "%L", "");
    std::string labels;
    for (const std::string& l : n.lines) {
        if (!labels.empty()) labels += ", ";
        // A label key the language lacks shows as given: an unnamed line
        // is still told.
        labels += text(l);
    }
    if (t.find("%L") != std::string::npos) return replaceFirst(std::move(t), "%L", labels);
    return t + " " + say("Notice.Lines", labels);
}

std::string HostNotices::cause(const Notice& n) const {
    return text(n.key).find("%1") == std::string::npos ? n.detail : std::string();
}

std::string HostNotices::message(const Notice& n) const {
    const std::string c = cause(n);
    std::string l = lead(n);
    if (c.empty()) return l;
    // A text as given has no lead of its own: its detail follows as it did.
    if (text(n.key) == n.key) return l + ": " + c;
    return l + " " + say("Notice.Cause", c);
}

std::string HostNotices::repeats(const Notice& n) const {
    if (n.count < 2) return {};
    return say("Notice.Repeated", std::to_string(n.count) + "|" + isoTime(n.first).substr(11));
}

std::string HostNotices::line(const Notice& n) const {
    const std::string r = repeats(n);
    return isoTime(n.at) + "  " + message(n) + (r.empty() ? "" : " (" + r + ")");
}

std::uint64_t HostNotices::post(const std::string& key, const std::string& detail,
                                const std::string& condition, std::vector<std::string> lines) {
    const auto at = now();
    expire();
    std::uint64_t id = 0;
    const auto same = [&](const Notice& s) {
        return s.key == key && s.detail == detail && s.condition == condition && s.lines == lines;
    };
    if (!condition.empty()) {
        std::erase_if(shown_, [&](const Notice& s) { return s.condition == condition; });
    } else if (auto it = std::find_if(shown_.begin(), shown_.end(), same); it != shown_.end()) {
        // Told once, with how often: a burst of one failure leaves room for others.
        ++it->count;
        it->at = at;
        id = it->id;
        std::rotate(it, it + 1, shown_.end());
    }
    Notice told;
    if (id == 0) {
        Notice n{nextId_++, key, detail, condition, at, at, noticeKind(key), 1, std::move(lines)};
        told = n;
        shown_.push_back(std::move(n));
        trim();
        // Folded into an earlier one of its key, or information dropped at once.
        if (shown_.back().key == key) told = shown_.back();
        id = told.id;
    } else {
        told = shown_.back();
    }
    const std::string m = message(told);
    if (queue_.size() == kKept) queue_.erase(queue_.begin());
    queue_.push_back(m);
    for (const auto& f : subscribers_) f(told, m);
    changed();
    return id;
}

void HostNotices::trim() {
    // A board nobody acknowledges stays bounded too, without losing what
    // needs the operator.
    while (shown_.size() > kKept) {
        auto victim = std::find_if(shown_.begin(), shown_.end(),
                                   [](const Notice& s) { return s.kind == NoticeKind::Info; });
        if (victim == shown_.end())
            victim = std::find_if(shown_.begin(), shown_.end(),
                                  [](const Notice& s) { return s.kind == NoticeKind::Warning; });
        if (victim != shown_.end()) {
            shown_.erase(victim);
            continue;
        }
        // Failures only: the newest joins the latest of its key, if there is one.
        Notice& newest = shown_.back();
        auto into = std::find_if(shown_.rbegin() + 1, shown_.rend(),
                                 [&](const Notice& s) { return s.key == newest.key; });
        if (into == shown_.rend()) break;
        into->count += newest.count;
        into->at = newest.at;
        into->detail = newest.detail;
        into->lines = newest.lines;
        std::rotate(into.base() - 1, into.base(), shown_.end() - 1);
        shown_.pop_back();
        break;
    }
}

bool HostNotices::expire() {
    const auto t = now();
    if (std::erase_if(shown_, [&](const Notice& s) {
            return s.kind == NoticeKind::Info && t - s.at >= kInfoShown;
        }) == 0)
        return false;
    changed();
    return true;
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
    std::vector<std::string> outcomeLines = std::exchange(outcomeLines_, {});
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
    if (std::exchange(outcomeUnknown_, false))
        post("Notice.SaveOutcomeUnknown", detail);
    else if (!outcomeKey.empty())
        post(outcomeKey, detail, {}, std::move(outcomeLines));
    else
        post(failureKey(action), detail);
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
    // A server the host refuses to write to: the operator is told what it
    // met, once however many statements meet it.
    if (number == static_cast<double>(kPgStaleServer))
        post("Notice.StaleServer", description, "stale-server");
    if (number == static_cast<double>(kPgOtherCluster))
        post("Notice.OtherCluster", description, "other-cluster");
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
