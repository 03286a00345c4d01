#include "line_raster.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

namespace mirovandel::panel {
namespace {

// Dash patterns of the cosmetic pens, in pixels on, off, on, ...
std::span<const int> pattern(int style) {
    static constexpr std::array<int, 2> dash{18, 6};
    static constexpr std::array<int, 2> dot{3, 3};
    static constexpr std::array<int, 4> dashDot{9, 6, 3, 6};
    static constexpr std::array<int, 6> dashDotDot{9, 3, 3, 3, 3, 3};
    switch (style) {
        case 1:
            return dash;
        case 2:
            return dot;
        case 3:
            return dashDot;
        case 4:
            return dashDotDot;
        default:
            return {};
    }
}

// The binary raster operations, on the 24 colour bits of pen P and
// destination D.
std::uint32_t rop(int mode, std::uint32_t p, std::uint32_t d) {
    switch (mode) {
        case 1:
            return 0;
        case 2:
            return ~(p | d);
        case 3:
            return d & ~p;
        case 4:
            return ~p;
        case 5:
            return p & ~d;
        case 6:
            return ~d;
        case 7:
            return p ^ d;
        case 8:
            return ~(p & d);
        case 9:
            return p & d;
        case 10:
            return ~(p ^ d);
        case 11:
            return d;
        case 12:
            return d | ~p;
        case 14:
            return p | ~d;
        case 15:
            return p | d;
        case 16:
            return 0xFFFFFF;
        default:  // 13 and anything unknown: copy pen
            return p;
    }
}

class Plotter {
  public:
    Plotter(QImage& image, const Figure& f)
        : image_(image),
          pen_(toRgb(f.colour) & 0xFFFFFF),
          mode_(f.mode),
          width_(std::max(1, f.width)),
          pattern_(width_ == 1 ? pattern(f.style) : std::span<const int>{}) {}

    // A straight line from a to b with both ends; skipFirst and skipLast leave
    // out an end that is a corner another edge of a box draws.
    void line(int x1, int y1, int x2, int y2, bool skipFirst, bool skipLast = false) {
        const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
        const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
        int err = dx + dy, x = x1, y = y1;
        bool first = true;
        for (;;) {
            const bool last = x == x2 && y == y2;
            if (!(first && skipFirst) && !(last && skipLast)) point(x, y);
            first = false;
            if (last) break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    }

    QRect touched() const { return touched_; }

  private:
    // One step along the line: drawn when the pattern is in an "on" run.
    void point(int x, int y) {
        bool on = true;
        if (!pattern_.empty()) {
            on = patternIndex_ % 2 == 0;
            if (++patternStep_ >= pattern_[patternIndex_]) {
                patternStep_ = 0;
                patternIndex_ = (patternIndex_ + 1) % pattern_.size();
            }
        }
        if (!on) return;
        const int lo = -(width_ / 2), hi = lo + width_ - 1;
        for (int yy = y + lo; yy <= y + hi; ++yy) {
            if (yy < 0 || yy >= image_.height()) continue;
            auto* row = reinterpret_cast<QRgb*>(image_.scanLine(yy));
            for (int xx = x + lo; xx <= x + hi; ++xx) {
                if (xx < 0 || xx >= image_.width()) continue;
                const std::uint32_t d = row[xx] & 0xFFFFFF;
                row[xx] = 0xFF000000u | (rop(mode_, pen_, d) & 0xFFFFFF);
                touched_ |= QRect(xx, yy, 1, 1);
            }
        }
    }

    QImage& image_;
    std::uint32_t pen_;
    int mode_;
    int width_;
    std::span<const int> pattern_;
    std::size_t patternIndex_ = 0;
    int patternStep_ = 0;
    QRect touched_;
};

}  // namespace

QRgb toRgb(std::int32_t colour) {
    const auto c = static_cast<std::uint32_t>(colour);
    return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

QRect drawFigure(QImage& image, const Figure& f) {
    if (f.style == 5) return {};  // transparent pen
    Plotter p(image, f);
    if (!f.box || f.x1 == f.x2 || f.y1 == f.y2) {
        // A box without area is the line along it, each pixel drawn once.
        p.line(f.x1, f.y1, f.x2, f.y2, false);
    } else {
        // Around from the first corner, each corner drawn once.
        p.line(f.x1, f.y1, f.x2, f.y1, false);
        p.line(f.x2, f.y1, f.x2, f.y2, true);
        p.line(f.x2, f.y2, f.x1, f.y2, true);
        p.line(f.x1, f.y2, f.x1, f.y1, true, true);
    }
    return p.touched();
}

}  // namespace mirovandel::panel
