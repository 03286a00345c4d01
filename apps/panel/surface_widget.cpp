#include "surface_widget.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>

#include "widget_child.hpp"

namespace mirovandel::panel {

namespace {
constexpr std::int32_t kBackColour = 0xC0C0C0;

bool sameFigure(const Figure& a, const Figure& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.colour == b.colour &&
           a.box == b.box && a.width == b.width && a.mode == b.mode && a.style == b.style;
}
}  // namespace

SurfaceWidget::SurfaceWidget(float twipsPerPixel,
                             std::function<QImage(const Picture&)> pictureImage, QWidget* parent)
    : QWidget(parent), tpp_(twipsPerPixel), pictureImage_(std::move(pictureImage)) {
    // The image covers every pixel: Qt need not clear behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    rebuild();
}

QSize SurfaceWidget::pixelSize() const {
    return {std::max(1, toPixels(width_, tpp_)), std::max(1, toPixels(height_, tpp_))};
}

void SurfaceWidget::Width(float twips) {
    width_ = twips;
    rebuild();
}
void SurfaceWidget::Height(float twips) {
    height_ = twips;
    rebuild();
}

void SurfaceWidget::BackgroundPicture(std::shared_ptr<Picture> picture) {
    picture_ = std::move(picture);
    pictureCache_ = picture_ ? pictureImage_(*picture_) : QImage();
    rebuild();
}

// A start sets the size and the picture one after another: the image is
// built once, when it is first drawn on or shown, and the widget takes its
// new size at once.
void SurfaceWidget::rebuild() {
    const QSize size = pixelSize();
    stale_ = true;
    if (size != shownSize_) {
        shownSize_ = size;
        setFixedSize(size);
        emit sizeChanged(size);
    }
    update();
}

void SurfaceWidget::build() const {
    if (!stale_) return;
    stale_ = false;
    ++builds_;
    built_ = persistent_;
    drawn_.clear();
    image_ = QImage();
}

namespace {

constexpr int kBandRows = 32;

// The same pixels whatever lay under them: a pen mode that ignores the
// destination (black, not the pen, the pen, white).
bool overwrites(const Figure& f) {
    return f.mode == 1 || f.mode == 4 || f.mode == 16 || f.mode == 13 || f.mode < 1 || f.mode > 16;
}
bool sameOutline(const Figure& a, const Figure& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.box == b.box &&
           a.width == b.width && a.style == b.style;
}

// The pixels a figure may touch: its corners with the pen around them.
QRect reach(const Figure& f) {
    const int w = std::max(1, f.width), lo = -(w / 2), hi = lo + w - 1;
    return QRect(QPoint(std::min(f.x1, f.x2) + lo, std::min(f.y1, f.y2) + lo),
                 QPoint(std::max(f.x1, f.x2) + hi, std::max(f.y1, f.y2) + hi));
}

// Where a figure is drawn when its pixels change: a box's four edges, so
// that its inside is not painted again.
QRegion outline(const Figure& f) {
    if (!f.box) return reach(f);
    const Figure edges[] = {{f.x1, f.y1, f.x2, f.y1, f.colour, false, f.width, f.mode, f.style},
                            {f.x2, f.y1, f.x2, f.y2, f.colour, false, f.width, f.mode, f.style},
                            {f.x2, f.y2, f.x1, f.y2, f.colour, false, f.width, f.mode, f.style},
                            {f.x1, f.y2, f.x1, f.y1, f.colour, false, f.width, f.mode, f.style}};
    QRegion r;
    for (const Figure& e : edges) r += reach(e);
    return r;
}

Figure moved(Figure f, QPoint by) {
    f.x1 += by.x();
    f.x2 += by.x();
    f.y1 += by.y();
    f.y2 += by.y();
    return f;
}

}  // namespace

void SurfaceWidget::compose(QImage& out, const QRect& area) const {
    out.fill(toRgb(kBackColour));
    if (!pictureCache_.isNull()) {
        QPainter p(&out);
        p.drawImage(-area.topLeft(), pictureCache_);
    }
    // Moved with the area: a dotted line keeps its pattern in every band.
    for (const auto* figures : {&built_, &drawn_})
        for (const Figure& f : *figures)
            if (reach(f).intersects(area)) drawFigure(out, moved(f, -area.topLeft()));
}

QImage SurfaceWidget::background() const {
    build();
    if (!image_.isNull()) return image_;
    QImage all(shownSize_, QImage::Format_RGB32);
    compose(all, all.rect());
    return all;
}

void SurfaceWidget::addDrawn(const Figure& f) {
    if (overwrites(f)) std::erase_if(drawn_, [&](const Figure& g) { return sameOutline(g, f); });
    drawn_.push_back(f);
    if (drawn_.size() <= kMaxDrawn) return;
    image_ = QImage(shownSize_, QImage::Format_RGB32);
    compose(image_, image_.rect());
    drawn_.clear();
    built_.clear();
}

void SurfaceWidget::Line(float x1, float y1, float x2, float y2, std::int32_t colour, bool box) {
    const Figure f{
        toPixels(x1, tpp_), toPixels(y1, tpp_), toPixels(x2, tpp_), toPixels(y2, tpp_), colour, box,
        drawWidth_,         drawMode_,          drawStyle_};
    if (autoRedraw_) {
        // Every Show draws the frame and grid again; with a pen mode whose
        // second stroke changes nothing the earlier copy is dropped, so the
        // list stays as long as one page's drawing.
        const int m = f.mode;
        const bool idempotent = m == 1 || m == 3 || m == 4 || m == 9 || m == 11 || m == 13 ||
                                m == 15 || m == 16 || m < 1 || m > 16;
        if (idempotent)
            std::erase_if(persistent_, [&](const Figure& g) { return sameFigure(g, f); });
        persistent_.push_back(f);
        // A kept figure is drawn with the surface when that is still to be built.
        if (stale_) return;
    }
    build();
    if (f.style == 5) return;  // the transparent pen draws nothing
    if (!image_.isNull()) {
        const QRect touched = drawFigure(image_, f);
        if (!touched.isEmpty()) update(touched);
        return;
    }
    addDrawn(f);
    update(outline(f) & rect());
}

void SurfaceWidget::paintEvent(QPaintEvent* event) {
    build();
    QPainter p(this);
    if (!image_.isNull()) {
        const QRect r = event->rect();
        p.drawImage(r.topLeft(), image_, r);
        return;
    }
    for (const QRect& r : event->region()) {
        const QRect area = r & rect();
        if (area.isEmpty()) continue;
        const int rows = std::min(kBandRows, area.height());
        if (band_.width() < area.width() || band_.height() < rows)
            band_ = QImage(std::max(band_.width(), area.width()), kBandRows, QImage::Format_RGB32);
        for (int y = area.top(); y <= area.bottom(); y += kBandRows) {
            const QRect part(area.left(), y, area.width(),
                             std::min(kBandRows, area.bottom() + 1 - y));
            // A view of the band's first rows and columns.
            QImage view(band_.bits(), part.width(), part.height(), band_.bytesPerLine(),
                        QImage::Format_RGB32);
            compose(view, part);
            p.drawImage(part.topLeft(), view);
        }
    }
}

}  // namespace mirovandel::panel
