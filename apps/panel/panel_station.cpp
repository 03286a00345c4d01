// The panel's machine picker, print and help: the footer keys bound to
// machine, print and help (footer_actions.hpp).
#include <QPrinter>
#include <filesystem>

#include "hostkit/line_help.hpp"
#include "hostkit/machine_choice.hpp"
#include "panel_window.hpp"
#include "report_pdf.hpp"
#include "station_sheet.hpp"
#include "surface_widget.hpp"

namespace mirovandel::panel {

void PanelWindow::readMachineCount() {
    try {
        machineCount_ = adapters_.variables->GetValue(contract::kMachineCount).toInteger();
    } catch (const VbError& e) {
        machineCount_ = 0;
        log(std::string("the line's machine count cannot be read: ") + e.what());
    }
}

HostAbilities PanelWindow::abilities() const {
    HostAbilities can;
    can.machine = machineCount_ > 1;
    can.print = true;
    const std::string& lang = book_.language();
    auto it = helpFound_.find(lang);
    if (it == helpFound_.end()) {
        const LineHelp h = readLineHelp(*fileNames_, lang);
        it = helpFound_.emplace(lang, h.found()).first;
    }
    can.help = it->second;
    return can;
}

StationSheet& PanelWindow::stationSheet() {
    if (stationSheet_ != nullptr) return *stationSheet_;
    stationSheet_ = new StationSheet(book_, surface_);
    stationSheet_->setSizes(touch_.target(), touch_.readablePixelSize());
    connect(stationSheet_, &StationSheet::machinePicked, this,
            [this](int number) { machinePicked(number); });
    return *stationSheet_;
}

void PanelWindow::openMachines() {
    std::vector<LineMachine> machines;
    const int w = surface_->width();
    const int resolution = w <= 800 ? 800 : w <= 1024 ? 1024 : 1280;
    try {
        machines = lineMachines(*adapters_.variables, resolution);
    } catch (const VbError& e) {
        adapters_.notices->post("Notice.MachineNotWritten", e.what());
        return;
    }
    stationSheet().showMachines(
        machines, control_->Snapshot().aktuelleMaschine,
        [this](const std::string& name, QSize box) { return footerPicture(name, box); });
}

void PanelWindow::machinePicked(int number) {
    if (control_ == nullptr) return;
    std::string error;
    const MachinePick p = pickMachine(*adapters_.variables, control_->Snapshot(),
                                      static_cast<std::int16_t>(number), machineCount_, &error);
    if (p == MachinePick::Done) {
        log("machine " + std::to_string(number) + " picked");
        return;
    }
    if (p == MachinePick::Same) return;
    adapters_.notices->post(noticeFor(p),
                            p == MachinePick::NoSuchMachine ? std::to_string(number) : error);
}

void PanelWindow::printPresets() {
    const std::optional<User> who = login_->current();
    const std::string line =
        std::filesystem::path(options_.base).lexically_normal().filename().string();
    const ReportText text = [this](const std::string& key, const std::string& fallback) {
        const std::string t = book_.text(key);
        return t == key ? fallback : t;
    };
    std::string target;
    try {
        const auto report = sets_->report(line, who ? who->name : "", adapters_.notices->now());
        if (!report) return;
        const std::string dir = adapters_.settings.printPath();
        std::filesystem::create_directories(dir);
        target = dir + "/" + reportFileName(*report);
        writeReportPdf(target, *report, text);
        lastPrint_ = target;
        if (!adapters_.settings.printer.empty()) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setPrinterName(QString::fromStdString(adapters_.settings.printer));
            if (!printer.isValid())
                throw std::runtime_error("there is no printer '" + adapters_.settings.printer +
                                         "' (the PDF is in " + target + ")");
            printer.setDocName(QString::fromStdString(reportFileName(*report)));
            paintReport(printer, *report, text);
        }
    } catch (const VbError& e) {
        adapters_.notices->post("Notice.PrintFailed", e.description());
        return;
    } catch (const std::exception& e) {
        adapters_.notices->post("Notice.PrintFailed", e.what());
        return;
    }
    adapters_.notices->post("Notice.PrintWritten", target);
}

void PanelWindow::openHelp() {
    const LineHelp h = readLineHelp(*fileNames_, book_.language());
    helpFound_[book_.language()] = h.found();
    if (!h.found()) {
        log("help: " + h.error);
        adapters_.notices->post("Notice.HelpMissing", book_.language());
        return;
    }
    // Over the notice bar too: its text would cover the help's first lines.
    stationSheet().showHelp(QString::fromStdString(h.text));
}

}  // namespace mirovandel::panel
