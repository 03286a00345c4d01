#include "hostkit/operator_action.hpp"

#include <algorithm>
#include <cctype>

namespace mirovandel {

bool runOperatorAction(ControlInstance& control, HostNotices& notices, PageWatch& watch,
                       HostEvent event, int key, const std::function<void()>& routine) {
    const OperatorAction action = classifyAction(event, key, control.Snapshot());
    notices.begin(action);
    try {
        routine();
    } catch (...) {
        notices.end();
        watch.update(control.Snapshot());
        throw;
    }
    // The watch learns the OK's outcome first, so its notice leads with it.
    watch.update(control.Snapshot());
    if (action == OperatorAction::Ok) {
        notices.setOutcomeKey(okNoticeKey(watch.confirm()));
        // A failed OK keeps his changes pending: those are the lines not taken.
        const ControlSnapshot after = control.Snapshot();
        std::vector<std::string> lines;
        for (int j = 1; j <= 16; ++j)
            if (after.geaendert[static_cast<std::size_t>(j - 1)])
                lines.push_back(lineLabelKey(after, after.aktuelleSeite, j));
        if (watch.confirm() != ConfirmState::Sent) notices.setOutcomeLines(std::move(lines));
    }
    return notices.end();
}

const char* okNoticeKey(ConfirmState c) {
    switch (c) {
        case ConfirmState::Sent:
            return "Notice.OkSentNote";
        case ConfirmState::Unknown:
            return "Notice.OkOutcomeUnknown";
        case ConfirmState::SendFailed:
            return "Notice.OkNotSent";
        case ConfirmState::None:
        case ConfirmState::Taken:
        case ConfirmState::NotTaken:
            break;
    }
    return "Notice.OkFailed";
}

std::string lineLabelKey(const ControlSnapshot& s, int page, int line) {
    // Each page owns 20 text numbers: the title, then its 16 labels.
    return "@" + s.ocxName + "." + s.maschinenBez + "." + std::to_string((page - 1) * 20 + line);
}

Restart watchTick(ControlInstance& control, PageWatch& watch) {
    const ControlSnapshot s = control.Snapshot();
    watch.update(s);
    return watch.tick(s);
}

std::string switchPressRefused(const PageWatch& watch, const HostNotices& notices,
                               const ControlSnapshot& s, int line) {
    // In input mode a press opens the line's limits, which need no values.
    if (watch.current() || s.eingabeModus) return {};
    return notices.say("Notice.NotCurrentPress", std::to_string(line));
}

bool sendHeldBack(const PageWatch& watch, const ControlSnapshot& s) {
    return !watch.current() && s.bestaetigungOffen;
}

bool footerKeyAllowed(const PageWatch& watch, HostNotices& notices, const ControlSnapshot& s,
                      int key) {
    if (key != 10 || !sendHeldBack(watch, s)) return true;
    notices.post("Notice.NotCurrentSend", std::to_string(watch.pendingCount()), "locked");
    return false;
}

std::string footerCaptionKey(std::optional<std::int16_t> textNr,
                             const std::optional<std::string>& picture) {
    if (picture) {
        std::string stem = picture->substr(picture->find_last_of("\\/") + 1);
        stem = stem.substr(0, stem.find('.'));
        std::transform(stem.begin(), stem.end(), stem.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (textNr && *textNr == 10000) {
            if (stem == "OK") return "Panel.KeyConfirm";
            if (stem == "ESC") return "Panel.KeyDiscard";
        }
    }
    return textNr ? std::to_string(*textNr) : std::string();
}

}  // namespace mirovandel
