#pragma once
// Lines and box outlines drawn pixel by pixel into an image, as the
// control's surface draws them: both end points included, a square pen of
// the pen width centred on the line, the sixteen pen modes of the Windows
// raster operations (13 copies the pen), and the cosmetic line styles.
#include <QImage>
#include <cstdint>

namespace mirovandel::panel {

struct Figure {
    int x1, y1, x2, y2;   // pixels
    std::int32_t colour;  // red in the lowest byte
    bool box;             // the outline of the rectangle with these corners
    int width;            // pen width in pixels, at least 1
    int mode;             // pen mode 1..16
    int style;  // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none, 6 inside solid
};

// Styles other than solid apply only to a pen one pixel wide, as on Windows.
// The dotted style is three pixels on, three off, and its pattern runs on
// from one edge of a box to the next. Returns the pixels touched.
QRect drawFigure(QImage& image, const Figure& figure);

// A colour of the control (red in the lowest byte) as an image pixel.
QRgb toRgb(std::int32_t colour);

}  // namespace mirovandel::panel
