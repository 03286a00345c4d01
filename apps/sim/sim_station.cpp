// The headless host's machine picker, print and the line's help: the same
// host-kit parts as the panel's, told on standard output.
#include <chrono>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "hostkit/line_help.hpp"
#include "hostkit/machine_choice.hpp"
#include "report_pdf.hpp"
#include "sim.hpp"

namespace mirovandel::sim {
namespace {

int resolutionOf(VariableServer& vars) {
    try {
        const int r = vars.GetValue(contract::kResolution).toInteger();
        return r == 800 || r == 1024 ? r : 1280;
    } catch (const VbError&) {
        return 1280;
    }
}

}  // namespace

HostAbilities Sim::abilities() const {
    HostAbilities can;
    can.print = true;
    try {
        can.machine = adapters_.variables->GetValue(contract::kMachineCount).toInteger() > 1;
    } catch (const VbError&) {
    }
    auto names = adapters_.createFileNameService();
    can.help = readLineHelp(*names, options_.lang).found();
    return can;
}

void Sim::listMachines() {
    std::vector<LineMachine> machines;
    try {
        machines = lineMachines(*adapters_.variables, resolutionOf(*adapters_.variables));
    } catch (const VbError& e) {
        throw std::runtime_error("the line's machines cannot be read: " + e.description());
    }
    const std::int16_t current = control_ ? control_->Snapshot().aktuelleMaschine : 0;
    for (const LineMachine& m : machines)
        out_ << (m.number == current ? "* " : "  ") << m.number << "  "
             << (m.designation.empty() ? "(" + printable(m.error) + ")" : printable(m.designation))
             << "\n";
}

void Sim::pickMachine(const std::string& word) {
    std::int16_t n = 0;
    try {
        n = Variant(word).toInteger();
    } catch (const VbError&) {
        throw std::runtime_error("machine takes a machine number, not '" + printable(word) + "'");
    }
    int count = 0;
    try {
        count = adapters_.variables->GetValue(contract::kMachineCount).toInteger();
    } catch (const VbError& e) {
        throw std::runtime_error("the line's machines cannot be read: " + e.description());
    }
    std::string error;
    const MachinePick p =
        mirovandel::pickMachine(*adapters_.variables, control_->Snapshot(), n, count, &error);
    switch (p) {
        case MachinePick::Done:
            out_ << "machine " << n << " picked (the page follows at the next tick)\n";
            return;
        case MachinePick::Same:
            out_ << "machine " << n << " is the current machine already\n";
            return;
        default:
            break;
    }
    const std::string arg = p == MachinePick::NoSuchMachine ? std::to_string(n) : error;
    adapters_.notices->post(noticeFor(p), arg);
    throw std::runtime_error("machine " + std::to_string(n) +
                             " not picked: " + adapters_.notices->say(noticeFor(p), arg));
}

std::string Sim::printTo(const std::string& path) {
    const std::optional<User> who = login_->current();
    const std::string line =
        std::filesystem::path(options_.base).lexically_normal().filename().string();
    std::string target = path;
    try {
        const auto report =
            sets_->report(line, who ? who->name : "", std::chrono::system_clock::now());
        if (!report) throw std::runtime_error("there is no control showing a machine");
        if (target.empty()) {
            const std::string dir = adapters_.settings.printPath();
            std::filesystem::create_directories(dir);
            target = dir + "/" + reportFileName(*report);
        }
        if (!gui_) gui_ = makeGuiApplication();
        writeReportPdf(target, *report,
                       [this](const std::string& key, const std::string& fallback) {
                           const std::string t = texts_.lookup(key);
                           return t == key ? fallback : t;
                       });
    } catch (const std::exception& e) {
        const std::string why = dynamic_cast<const VbError*>(&e)
                                    ? static_cast<const VbError&>(e).description()
                                    : e.what();
        adapters_.notices->post("Notice.PrintFailed", why);
        throw std::runtime_error("print: " + why);
    }
    adapters_.notices->post("Notice.PrintWritten", target);
    out_ << "printed: " << printable(target) << "\n";
    return target;
}

void Sim::showHelp() {
    auto names = adapters_.createFileNameService();
    const LineHelp h = readLineHelp(*names, options_.lang);
    if (!h.found()) {
        adapters_.notices->post("Notice.HelpMissing", options_.lang);
        throw std::runtime_error("help: " + h.error);
    }
    out_ << h.text;
    if (!h.text.empty() && h.text.back() != '\n') out_ << "\n";
}

}  // namespace mirovandel::sim
