#include "hostkit/preset_report.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace mirovandel {

std::string lineLabelKey(const std::string& ocxName, const std::string& designation, int page,
                         int line) {
    return "@" + ocxName + "." + designation + "." + std::to_string((page - 1) * 20 + line);
}

PresetReport makePresetReport(const ControlSnapshot& s, const std::string& lineName,
                              const MachineWords& words, const LineDefinitions& definitions,
                              const std::function<std::string(const std::string&)>& label,
                              const std::string& person,
                              std::chrono::system_clock::time_point now) {
    PresetReport r;
    r.lineName = lineName;
    r.machine = s.maschinenBez;
    r.machineNumber = s.aktuelleMaschine;
    r.passwordLevel = s.passwortStufe;
    r.pages = std::clamp<int>(s.seitenAnzahl, 0, kSetPages);
    r.person = person;
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    r.time = buf;
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    r.stamp = buf;
    if (!words.complete()) r.wordsError = words.firstError();
    for (int p = 1; p <= r.pages; ++p)
        for (int i = 1; i <= kLinesPerPage; ++i) {
            const LineDefinition& d = definitions.at(p, i);
            if (!d.present) continue;
            ReportLine l;
            l.page = p;
            l.line = i;
            l.label = label ? label(lineLabelKey(s.ocxName, s.maschinenBez, p, i)) : std::string();
            if (const auto& w = words.words[static_cast<std::size_t>(p - 1)])
                l.on = ((static_cast<std::uint32_t>(*w) >> (i - 1)) & 1u) != 0;
            l.definition = d;
            r.lines.push_back(std::move(l));
        }
    return r;
}

std::string reportFileName(const PresetReport& r) {
    std::string m;
    for (char c : r.machine)
        m += std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ? c : '_';
    if (m.empty()) m = "machine";
    return m + "-" + r.stamp + ".pdf";
}

}  // namespace mirovandel
