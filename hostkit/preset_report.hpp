#pragma once
// What the print key puts on paper: every page of the current machine's
// presets (label, state as the controller holds it, limits, level) with the
// line, the machine, the time and the person logged in. Built here without
// any drawing, so that every host prints the same (report_pdf.hpp draws it).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/control_api.hpp"
#include "hostkit/preset_sets.hpp"

namespace mirovandel {

// The text key of a line's label: "@<control>.<machine>.<(page-1)*20+line>".
std::string lineLabelKey(const std::string& ocxName, const std::string& designation, int page,
                         int line);

struct ReportLine {
    int page = 0, line = 0;
    std::string label;
    std::optional<bool> on;  // missing when the page's word could not be read
    LineDefinition definition;
};

struct PresetReport {
    std::string lineName, machine;
    std::int16_t machineNumber = 0, passwordLevel = 0;
    int pages = 0;
    std::string time;               // local time, "YYYY-MM-DD HH:MM:SS"
    std::string stamp;              // the same for a file name, "YYYYMMDD-HHMMSS"
    std::string person;             // logged in; empty for nobody
    std::vector<ReportLine> lines;  // the defined lines, page by page
    std::string wordsError;         // why some states are missing
};

// label(key): the operator's language.
PresetReport makePresetReport(const ControlSnapshot& s, const std::string& lineName,
                              const MachineWords& words, const LineDefinitions& definitions,
                              const std::function<std::string(const std::string&)>& label,
                              const std::string& person, std::chrono::system_clock::time_point now);

// "<machine>-<stamp>.pdf", the machine's designation kept to letters,
// digits, '-' and '_'.
std::string reportFileName(const PresetReport& r);

}  // namespace mirovandel
