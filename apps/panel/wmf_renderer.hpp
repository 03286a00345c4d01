#pragma once
// Windows metafiles turned into SVG text with libwmf's SVG device, in
// memory, so that Qt's SVG renderer can draw them at any size.
#include <string>

namespace mirovandel::panel {

// The metafile at path as SVG text; throws std::runtime_error naming the
// file when libwmf cannot read or play it. Text in a metafile is drawn with
// the DejaVu faces (the metafile's PostScript font names are mapped to them).
std::string wmfToSvg(const std::string& path);

}  // namespace mirovandel::panel
