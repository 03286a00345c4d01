#include "hostkit/page_restart.hpp"

#include <string>
#include <vector>

namespace mirovandel {
namespace {

std::string lineList(const std::vector<int>& lines) {
    std::string out;
    for (int l : lines) out += (out.empty() ? "" : ", ") + std::to_string(l);
    return out;
}

bool bit(std::int32_t word, std::size_t j) {
    return ((word >> j) & 1) != 0;
}

}  // namespace

void resumePage(ControlInstance& control, const ControlParts& parts, HostNotices& notices,
                PageWatch& watch, const ControlSnapshot& before, Restart why) {
    watch.restarted();
    // The page keys run the control's own page change, as the operator's do;
    // a page count that shrank ends the way earlier.
    ControlSnapshot s = control.Snapshot();
    for (int step = 0; step < 4; ++step) {
        if (s.aktuelleSeite >= before.aktuelleSeite || s.aktuelleSeite >= s.seitenAnzahl) break;
        control.Fußzeile_TasteClick(6);
        s = control.Snapshot();
    }

    // An open line proves the new control read its page's definitions: a
    // failed reading locks every line. No page change told the notices so.
    for (const Switch* sw : parts.switches)
        if (sw != nullptr && sw->Freigabe()) {
            notices.clear("definitions");
            break;
        }

    std::vector<int> pending;
    for (std::size_t j = 0; j < 16; ++j)
        if (before.geaendert[j]) pending.push_back(static_cast<int>(j) + 1);
    std::vector<int> locked;
    for (int line : pending) {
        const Switch* sw = parts.switches[static_cast<std::size_t>(line - 1)];
        if (sw == nullptr || !sw->Freigabe()) locked.push_back(line);
    }
    const bool samePage =
        s.aktuelleSeite == before.aktuelleSeite && s.aktuelleSeite >= 1 && s.aktuelleSeite <= 4;
    const bool keep =
        why == Restart::Level && samePage && locked.empty() && s.bedienberechtigung != 0;

    if (keep && !pending.empty()) {
        const auto page = static_cast<std::size_t>(s.aktuelleSeite - 1);
        for (int line : pending) {
            const auto j = static_cast<std::size_t>(line - 1);
            // Pressed twice, a line shows the controller's bit and is still
            // his change, as it was before.
            const int presses = bit(before.werte[page], j) != bit(s.werte[page], j) ? 1 : 2;
            for (int k = 0; k < presses; ++k)
                control.Schalter_SchalterGedrückt(static_cast<std::int16_t>(line));
        }
        s = control.Snapshot();
    }
    watch.update(s);

    if (why == Restart::Machine) {
        const std::string m = std::to_string(s.aktuelleMaschine);
        if (pending.empty())
            notices.post("Notice.MachineChanged", m);
        else
            notices.post("Notice.MachineChangedDiscarded",
                         m + "|" + std::to_string(pending.size()));
        return;
    }
    const std::string level = std::to_string(s.passwortStufe);
    if (pending.empty())
        notices.post("Notice.LevelChanged", level);
    else if (keep)
        notices.post("Notice.LevelChangedKept", level + "|" + std::to_string(pending.size()));
    else if (locked.empty())
        notices.post("Notice.LevelChangedNotKept", level + "|" + std::to_string(pending.size()));
    else
        notices.post("Notice.LevelChangedDiscarded",
                     level + "|" + lineList(locked.empty() ? pending : locked));
}

}  // namespace mirovandel
