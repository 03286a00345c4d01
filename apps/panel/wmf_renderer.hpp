#pragma once
// Windows metafiles turned into SVG text with libwmf's SVG device, in
// memory, so that Qt's SVG renderer can draw them at any size.
#include <chrono>
#include <cstddef>
#include <string>

namespace mirovandel::panel {

// What a metafile may cost before it is refused: the size it claims (at 96
// pixels per inch, on either side) and the time libwmf takes to read it.
struct WmfLimits {
    unsigned maxSide = 4096;
    std::chrono::milliseconds maxTime{2000};
    // Counted before libwmf plays one: some records cost it far more than
    // their bytes (each SaveDC keeps a whole drawing state).
    std::size_t maxRecords = 20000;
};

// The metafile at path as SVG text; throws std::runtime_error naming the
// file when libwmf cannot read or play it, when it claims a size beyond
// limits.maxSide, holds more than limits.maxRecords records, or reading it
// takes longer than limits.maxTime. Text
// in a metafile is drawn with the DejaVu faces (the metafile's PostScript
// font names are mapped to them).
//
// libwmf and what it brings (libjpeg, X11) live in the module mirovandel-wmf.so
// beside the control, loaded on the first metafile: a page without one never
// maps them. Without the module every metafile fails with its file name and
// the loader's reason.
std::string wmfToSvg(const std::string& path, const WmfLimits& limits = {});

// The module's file: $MIROVANDEL_WMF_MODULE when set, else beside the control.
std::string wmfModulePath();

// What the module offers; its one exported symbol mirovandel_wmf_module
// returns it. Module and panel come from one build.
struct WmfModule {
    const char* version;
    std::string (*toSvg)(const std::string& path, const WmfLimits& limits);
};
inline constexpr const char* kWmfModuleFile = "mirovandel-wmf.so";

}  // namespace mirovandel::panel
