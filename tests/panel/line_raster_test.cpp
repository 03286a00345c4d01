// Pixels of lines and box outlines as the surface draws them.
#include <QtTest>

#include "line_raster.hpp"

using mirovandel::panel::drawFigure;
using mirovandel::panel::Figure;
using mirovandel::panel::toRgb;

namespace {

constexpr QRgb kGrey = 0xFFC0C0C0;

QImage blank() {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(kGrey);
    return img;
}

// The pixels of a row or column that differ from the grey, as a string of
// 'x' and '.', for short readable expectations.
QString row(const QImage& img, int y, int from, int to) {
    QString s;
    for (int x = from; x <= to; ++x) s += img.pixel(x, y) == kGrey ? '.' : 'x';
    return s;
}

}  // namespace

class LineRasterTest : public QObject {
    Q_OBJECT
  private slots:
    void colourHasRedInTheLowestByte() {
        QCOMPARE(toRgb(0x0000FF), qRgb(255, 0, 0));
        QCOMPARE(toRgb(0x808080), qRgb(128, 128, 128));
        QCOMPARE(toRgb(0xFF0000), qRgb(0, 0, 255));
    }

    void solidLineIncludesBothEnds() {
        QImage img = blank();
        drawFigure(img, Figure{2, 5, 9, 5, 0, false, 1, 13, 0});
        QCOMPARE(row(img, 5, 0, 11), QStringLiteral("..xxxxxxxx.."));
        QCOMPARE(img.pixel(2, 5), qRgb(0, 0, 0));
    }

    void dottedLineIsThreeOnThreeOff() {
        QImage img = blank();
        drawFigure(img, Figure{1, 3, 20, 3, 0, false, 1, 13, 2});
        QCOMPARE(row(img, 3, 0, 21), QStringLiteral(".xxx...xxx...xxx...xx."));
    }

    void wideLineIgnoresTheStyle() {
        QImage img = blank();
        drawFigure(img, Figure{1, 5, 8, 5, 0, false, 2, 13, 2});
        // A square pen two pixels wide: one row and column before the line.
        QCOMPARE(row(img, 3, 0, 9), QStringLiteral(".........."));
        QCOMPARE(row(img, 4, 0, 9), QStringLiteral("xxxxxxxxx."));
        QCOMPARE(row(img, 5, 0, 9), QStringLiteral("xxxxxxxxx."));
        QCOMPARE(row(img, 6, 0, 9), QStringLiteral(".........."));
    }

    // Under an inverting pen a corner drawn twice would vanish.
    void boxDrawsEveryCornerOnceUnderXor() {
        QImage img = blank();
        drawFigure(img, Figure{2, 2, 6, 5, 0xFFFFFF, true, 1, 7, 0});
        QCOMPARE(row(img, 2, 0, 8), QStringLiteral("..xxxxx.."));
        QCOMPARE(row(img, 3, 0, 8), QStringLiteral("..x...x.."));
        QCOMPARE(row(img, 5, 0, 8), QStringLiteral("..xxxxx.."));
        QCOMPARE(img.pixel(2, 2), qRgb(0x3F, 0x3F, 0x3F));
    }

    void penModes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("pen");
        QTest::addColumn<uint>("expected");
        // Destination is the grey 0xC0C0C0; pen colours are red-low.
        QTest::newRow("13 copy pen") << 13 << 0x0000FF << uint(qRgb(255, 0, 0));
        QTest::newRow("6 invert") << 6 << 0x0000FF << uint(qRgb(0x3F, 0x3F, 0x3F));
        QTest::newRow("7 xor pen") << 7 << 0xFFFFFF << uint(qRgb(0x3F, 0x3F, 0x3F));
        QTest::newRow("9 mask pen") << 9 << 0x0F0F0F << uint(qRgb(0, 0, 0));
        QTest::newRow("15 merge pen") << 15 << 0x000001 << uint(qRgb(0xC1, 0xC0, 0xC0));
        QTest::newRow("11 nop") << 11 << 0x000000 << uint(kGrey);
        QTest::newRow("1 black") << 1 << 0xFFFFFF << uint(qRgb(0, 0, 0));
        QTest::newRow("16 white") << 16 << 0x000000 << uint(qRgb(255, 255, 255));
    }
    void penModes() {
        QFETCH(int, mode);
        QFETCH(int, pen);
        QFETCH(uint, expected);
        QImage img = blank();
        drawFigure(img, Figure{3, 3, 3, 3, pen, false, 1, mode, 0});
        QCOMPARE(uint(img.pixel(3, 3)), expected);
    }

    void clipsAtTheImageEdge() {
        QImage img = blank();
        const QRect touched = drawFigure(img, Figure{-5, 0, 45, 0, 0, false, 1, 13, 0});
        QCOMPARE(touched, QRect(0, 0, 40, 1));
    }
};

int runLineRasterTests(int argc, char** argv) {
    LineRasterTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "line_raster_test.moc"
