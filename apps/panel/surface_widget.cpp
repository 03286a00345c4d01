#include "surface_widget.hpp"

#include <QPaintEvent>
#include <QPainter>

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
    // The old image goes first, so that two never live at once.
    image_ = QImage();
    image_ = QImage(shownSize_, QImage::Format_RGB32);
    image_.fill(toRgb(kBackColour));
    if (!pictureCache_.isNull()) {
        QPainter p(&image_);
        p.drawImage(0, 0, pictureCache_);
    }
    for (const Figure& f : persistent_) drawFigure(image_, f);
}

const QImage& SurfaceWidget::background() const {
    build();
    return image_;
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
        // A kept figure is drawn with the image when that is still to be built.
        if (stale_) return;
    }
    build();
    const QRect touched = drawFigure(image_, f);
    if (!touched.isEmpty()) update(touched);
}

void SurfaceWidget::paintEvent(QPaintEvent* event) {
    build();
    QPainter p(this);
    const QRect r = event->rect();
    p.drawImage(r.topLeft(), image_, r);
}

}  // namespace mirovandel::panel
