// The headless host's preset-set commands: the script is the operator, so a
// load or an overwrite needs no further confirmation.
#include <ostream>
#include <stdexcept>

#include "sim.hpp"

namespace mirovandel::sim {
namespace {

// A word of the script as the set's name or comment: "two words" unquoted.
std::string unquoted(const std::string& w) {
    if (w.size() >= 2 && w.front() == '"' && w.back() == '"') return w.substr(1, w.size() - 2);
    return w;
}

std::string onOff(bool on) {
    return on ? "on" : "off";
}

void printComparison(std::ostream& os, const PresetSet& set, const Comparison& c) {
    if (!c.complete) {
        os << "set " << printable(set.name) << ": the machine's words cannot be read ("
           << printable(c.error) << ")\n";
        return;
    }
    os << "set " << printable(set.name) << ": " << c.lines.size() << " line(s) differ, "
       << c.lockedCount() << " of them locked at this password level\n";
    for (const DiffLine& d : c.lines)
        os << "  page " << d.page << " line " << d.line << "  " << printable(d.label) << ": "
           << onOff(d.current) << " -> " << onOff(d.wanted) << (d.permitted ? "" : "  (locked)")
           << "\n";
}

}  // namespace

void Sim::runSets(const std::vector<std::string>& w) {
    if (w.size() == 1) {
        drawSets(out_, true);
        return;
    }
    const std::string& what = w[1];
    if (what != "diff" && what != "load" && what != "save")
        throw std::runtime_error("sets takes diff, load or save, not '" + what + "'");
    if (w.size() < 3) throw std::runtime_error("sets " + what + " takes a set's name");
    const std::string name = unquoted(w[2]);
    if (what != "save" && w.size() > 3)
        throw std::runtime_error("sets " + what + " takes one name (quote a name with blanks)");
    try {
        if (what == "save") {
            SetSaved outcome = SetSaved::New;
            const PresetSet s =
                sets_->save(name, w.size() > 3 ? unquoted(w[3]) : "", true, &outcome);
            out_ << (outcome == SetSaved::Replaced ? "replaced" : "saved") << " set "
                 << printable(s.name) << " of machine " << printable(s.machineType) << ": "
                 << wordHex(s.words[0]) << " " << wordHex(s.words[1]) << " " << wordHex(s.words[2])
                 << " " << wordHex(s.words[3]) << "\n";
            return;
        }
        const auto set = sets_->find(name);
        if (!set) throw std::runtime_error("there is no set '" + name + "' of this machine");
        if (what == "diff") {
            printComparison(out_, *set, sets_->compare(*set));
            return;
        }
        const SetsRefusal refused = sets_->loadRefusal();
        if (refused != SetsRefusal::None)
            throw std::runtime_error("set " + name + " not loaded: " + describe(refused));
        printComparison(out_, *set, sets_->compare(*set));
        const LoadReport r = sets_->load(*set);
        noteCalls();
        if (!r.ok) throw std::runtime_error(r.message);
        out_ << "loaded set " << printable(set->name) << ": "
             << wordHex(r.words[0].written.value_or(0)) << " "
             << wordHex(r.words[1].written.value_or(0)) << " "
             << wordHex(r.words[2].written.value_or(0)) << " "
             << wordHex(r.words[3].written.value_or(0)) << ", change flag sent\n";
    } catch (const VbError& e) {
        throw std::runtime_error("sets " + what + ": " + e.description());
    }
}

nlohmann::json Sim::setsJson() {
    nlohmann::json out = nlohmann::json::array();
    try {
        for (const PresetSet& s : sets_->list())
            out.push_back({{"name", s.name},
                           {"machine_type", s.machineType},
                           {"words", s.words},
                           {"saved_at", s.time},
                           {"host", s.host},
                           {"os_user", s.osUser},
                           {"password_level", s.passwordLevel ? nlohmann::json(*s.passwordLevel)
                                                              : nlohmann::json(nullptr)},
                           {"comment", s.comment}});
    } catch (const VbError& e) {
        return {{"error", e.description()}};
    }
    return out;
}

void Sim::drawSets(std::ostream& os, bool always) {
    try {
        const auto sets = sets_->list();
        if (sets.empty() && !always) return;
        os << "Sets (" << sets.size() << ", newest first):\n";
        for (const PresetSet& s : sets)
            os << "  " << printable(s.name) << "  " << s.time << "  " << printable(s.osUser) << "@"
               << printable(s.host) << " level "
               << (s.passwordLevel ? std::to_string(*s.passwordLevel) : "?") << "  "
               << wordHex(s.words[0]) << " " << wordHex(s.words[1]) << " " << wordHex(s.words[2])
               << " " << wordHex(s.words[3])
               << (s.comment.empty() ? "" : "  " + printable(s.comment)) << "\n";
    } catch (const VbError& e) {
        os << "Sets: " << printable(e.description()) << "\n";
    }
}

}  // namespace mirovandel::sim
