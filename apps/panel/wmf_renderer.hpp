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
std::string wmfToSvg(const std::string& path, const WmfLimits& limits = {});

}  // namespace mirovandel::panel
