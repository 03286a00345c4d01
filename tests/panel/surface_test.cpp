// The surface composes what it shows band by band for each area painted,
// from its background, the figures it kept and those drawn since: the
// result must be the pixels of drawing every figure in turn into one image.
#include <QPainter>
#include <QtTest>
#include <memory>
#include <vector>

#include "line_raster.hpp"
#include "surface_widget.hpp"

using namespace mirovandel;
using namespace mirovandel::panel;

namespace {

constexpr float kTpp = 15;  // one pixel a figure unit below
constexpr int kWidth = 300, kHeight = 200;

// A picture with pixels that differ everywhere, so that a shifted band shows.
QImage picture() {
    QImage img(170, 110, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x, y * 2, (x * y) & 0xFF));
    return img;
}

struct Drawn {
    bool kept;  // drawn with automatic redraw on
    Figure f;   // pixels
};

// A surface of kWidth x kHeight with the picture; every figure of the table
// drawn, the kept ones before the first build.
struct Surface {
    Surface() : widget(kTpp, [](const Picture&) { return picture(); }) {
        widget.Width(kWidth * kTpp);
        widget.Height(kHeight * kTpp);
        widget.BackgroundPicture(std::make_shared<Picture>());
    }
    void draw(const Figure& f, bool kept) {
        widget.AutoRedraw(kept);
        widget.DrawWidth(static_cast<std::int16_t>(f.width));
        widget.DrawMode(static_cast<std::int16_t>(f.mode));
        widget.DrawStyle(static_cast<std::int16_t>(f.style));
        widget.Line(static_cast<float>(f.x1) * kTpp, static_cast<float>(f.y1) * kTpp,
                    static_cast<float>(f.x2) * kTpp, static_cast<float>(f.y2) * kTpp, f.colour,
                    f.box);
    }
    // The region of the widget as a paint of that region alone shows it.
    QImage painted(const QRegion& region) {
        QImage out(kWidth, kHeight, QImage::Format_RGB32);
        out.fill(Qt::magenta);
        // render() puts the region's bounding rectangle at the offset given.
        widget.render(&out, region.boundingRect().topLeft(), region, QWidget::DrawWindowBackground);
        return out;
    }
    SurfaceWidget widget;
};

// Every figure in turn into one image: what the surface must show.
QImage reference(const std::vector<Drawn>& figures) {
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    img.fill(toRgb(0xC0C0C0));
    {
        QPainter p(&img);
        p.drawImage(0, 0, picture());
    }
    for (const Drawn& d : figures) drawFigure(img, d.f);
    return img;
}

QImage cut(const QImage& img, const QRegion& region) {
    QImage out(img.size(), QImage::Format_RGB32);
    out.fill(Qt::magenta);
    QPainter p(&out);
    for (const QRect& r : region) p.drawImage(r.topLeft(), img, r);
    return out;
}

}  // namespace

class SurfaceTest : public QObject {
    Q_OBJECT
  private slots:
    void composedBandByBandItIsEveryFigureDrawnInTurn() {
        // Kept first (the page's grid and frame), then drawn unkept over the
        // built surface: pen modes that read what lies under them across the
        // kept figures and the picture, dotted lines through band edges
        // (every 32 rows), wide pens, a copy that overwrites an earlier one
        // with an XOR between them, a transparent pen, parts off the surface.
        const std::vector<Drawn> figures = {
            {true, {0, 20, 299, 20, 0x000000, false, 1, 13, 2}},
            {true, {150, 0, 150, 199, 0x000000, false, 1, 13, 2}},
            {true, {10, 10, 280, 190, 0xFFFFFF, true, 1, 13, 0}},
            {true, {-20, 31, 40, 33, 0x00FF00, false, 3, 13, 0}},
            {false, {5, 5, 250, 120, 0xFFFFFF, true, 1, 7, 0}},
            {false, {30, 28, 30, 100, 0x0000FF, false, 5, 13, 0}},
            {false, {0, 63, 299, 65, 0x123456, false, 1, 6, 0}},
            {false, {20, 40, 200, 150, 0xFF00FF, false, 1, 7, 3}},
            {false, {30, 28, 30, 100, 0x00FFFF, false, 5, 13, 0}},
            {false, {100, 90, 320, 90, 0x808080, false, 2, 10, 0}},
            {false, {60, 10, 60, 190, 0x000000, false, 1, 13, 5}},
            {false, {140, 0, 160, 199, 0x0F0F0F, true, 1, 15, 4}},
            {false, {5, 5, 250, 120, 0xFFFFFF, true, 1, 7, 0}},  // the XOR box undone
        };
        Surface s;
        for (const Drawn& d : figures)
            if (d.kept) s.draw(d.f, true);
        (void)s.widget.background();  // built: what follows is drawn unkept over it
        for (const Drawn& d : figures)
            if (!d.kept) s.draw(d.f, false);
        const QImage expected = reference(figures);
        QCOMPARE(s.widget.background(), expected);
        QCOMPARE(s.widget.grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
        // Areas painted alone, not on band edges, as a tick's repaint is.
        const QRegion areas =
            QRegion(5, 30, 100, 7) + QRegion(140, 61, 30, 70) + QRegion(290, 0, 10, 200);
        QCOMPARE(s.painted(areas), cut(expected, areas));
        QCOMPARE(s.widget.imageBuilds(), 1);
        QVERIFY(!s.widget.drawsIntoImage());
    }

    // A frame drawn again at every tick, alternating its colour, keeps one
    // figure per line, not one per tick; a drawing that reads what lies under
    // it and grows without end goes into an image and stays exact.
    void aDrawingThatKeepsGrowingStaysBoundedAndExact() {
        Surface s;
        (void)s.widget.background();
        std::vector<Drawn> frame;
        for (int tick = 0; tick < 500; ++tick) {
            const std::int32_t colour = tick % 2 == 0 ? 0xFFFFFF : 0x808080;
            for (const Figure& f : {Figure{10, 10, 200, 10, colour, false, 1, 13, 0},
                                    Figure{10, 10, 10, 150, colour, false, 1, 13, 0}}) {
                s.draw(f, false);
                frame.push_back({false, f});
            }
        }
        QCOMPARE(s.widget.drawnFigures(), std::size_t{2});
        QCOMPARE(s.widget.background(), reference(frame));

        std::vector<Drawn> growing = frame;
        for (std::size_t i = 0; i < SurfaceWidget::kMaxDrawn + 10; ++i) {
            const int y = static_cast<int>(i % kHeight);
            const Figure f{0, y, static_cast<int>(i % kWidth), y, 0x010203, false, 1, 7, 0};
            s.draw(f, false);
            growing.push_back({false, f});
        }
        QVERIFY(s.widget.drawsIntoImage());
        QCOMPARE(s.widget.background(), reference(growing));
        QCOMPARE(s.widget.grab().toImage().convertToFormat(QImage::Format_RGB32),
                 reference(growing));
        // A new size builds the surface again, without what was drawn unkept.
        s.widget.Height((kHeight - 1) * kTpp);
        s.widget.Height(kHeight * kTpp);
        QCOMPARE(s.widget.background(), reference({}));
        QVERIFY(!s.widget.drawsIntoImage());
    }
};

int runSurfaceTests(int argc, char** argv) {
    SurfaceTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "surface_test.moc"
