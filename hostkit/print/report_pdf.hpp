#pragma once
// The preset report on paper: drawn once for any paged device, so that the
// PDF of the print folder and a printer's sheet are the same page. Needs Qt
// Gui (fonts); a host without a window calls ensureGuiApplication first.
#include <functional>
#include <memory>
#include <string>

#include "hostkit/preset_report.hpp"

class QPagedPaintDevice;

namespace mirovandel {

// text(key, fallback): the operator's language, the English fallback when
// the line's files lack the key.
using ReportText = std::function<std::string(const std::string& key, const std::string& fallback)>;

// Draws every page of the report on device (QPdfWriter, QPrinter).
// Throws std::runtime_error when the device cannot be painted on.
void paintReport(QPagedPaintDevice& device, const PresetReport& report, const ReportText& text);

// Writes the report as a PDF at path: into a temporary file beside it,
// renamed when complete, so that a failed print leaves no half file.
// Throws std::runtime_error naming the file.
void writeReportPdf(const std::string& path, const PresetReport& report, const ReportText& text);

// A GUI application on the offscreen platform when the process has none
// (nothing when it has one). The caller keeps it while it prints and lets it
// go before main returns.
std::shared_ptr<void> makeGuiApplication();

}  // namespace mirovandel
