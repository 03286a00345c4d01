#pragma once
// The control's own surface: light grey, the background picture at its top
// left corner, and the lines the control draws. What is drawn with automatic
// redraw on is kept and drawn again whenever the background is rebuilt (a
// new picture, a new size); what is drawn with it off shows until then.
//
// The surface keeps no picture of its own size: it is as large as the window,
// whose backing store already holds one. What it shows is the background,
// the figures kept when it was last built and those drawn since, composed
// band by band for each area painted. A figure that overwrites an earlier
// one's pixels whatever lay there (the same outline, a pen mode that ignores
// the destination) replaces it, so a page redrawing its frame every tick
// keeps a short list; a drawing that grows past kMaxDrawn figures all the
// same is painted into an image of the surface's size from then on.
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "host/operator_controls.hpp"
#include "line_raster.hpp"

namespace mirovandel::panel {

class SurfaceWidget final : public QWidget, public DrawingSurface {
    Q_OBJECT
  public:
    // pictureImage turns a loaded picture into pixels (empty when it cannot).
    SurfaceWidget(float twipsPerPixel, std::function<QImage(const Picture&)> pictureImage,
                  QWidget* parent = nullptr);

    float Width() const override { return width_; }
    void Width(float twips) override;
    float Height() const override { return height_; }
    void Height(float twips) override;
    void AutoRedraw(bool on) override { autoRedraw_ = on; }
    void DrawWidth(std::int16_t pixels) override { drawWidth_ = pixels; }
    void DrawMode(std::int16_t mode) override { drawMode_ = mode; }
    void DrawStyle(std::int16_t style) override { drawStyle_ = style; }
    void BackgroundPicture(std::shared_ptr<Picture> picture) override;
    void Line(float x1, float y1, float x2, float y2, std::int32_t colour, bool box) override;

    // What the surface shows under its children.
    QImage background() const;
    // How often the surface was built (a new size or picture builds it again
    // when it is next needed).
    int imageBuilds() const { return builds_; }
    // The figures kept with automatic redraw on, in pixels.
    const std::vector<Figure>& persistentFigures() const { return persistent_; }
    // The figures drawn since the surface was built.
    std::size_t drawnFigures() const { return drawn_.size(); }
    // Whether the drawing grew past kMaxDrawn into an image of its own.
    bool drawsIntoImage() const { return !image_.isNull(); }

    static constexpr std::size_t kMaxDrawn = 2048;

  signals:
    void sizeChanged(QSize pixels);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void rebuild();
    void build() const;
    QSize pixelSize() const;
    // What the surface shows in area, into out (area's size).
    void compose(QImage& out, const QRect& area) const;
    void addDrawn(const Figure& f);
    float tpp_;
    std::function<QImage(const Picture&)> pictureImage_;
    float width_ = 19200, height_ = 15360;
    bool autoRedraw_ = false;
    std::int16_t drawWidth_ = 1, drawMode_ = 13, drawStyle_ = 0;
    std::shared_ptr<Picture> picture_;
    QImage pictureCache_;
    std::vector<Figure> persistent_;
    QSize shownSize_;
    // Built on demand: the kept figures as the build found them, then every
    // figure drawn since, in order.
    mutable std::vector<Figure> built_;
    mutable std::vector<Figure> drawn_;
    // Only past kMaxDrawn: the whole surface, drawn into.
    mutable QImage image_;
    mutable QImage band_;  // one band of rows being composed for a paint
    mutable bool stale_ = true;
    mutable int builds_ = 0;
};

}  // namespace mirovandel::panel
