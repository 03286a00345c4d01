// The floor of the panel's start: a minimal Qt Widgets program that does
// what a page start must at least do: a 1280 x 1024 window with 40 child
// widgets (16 switches, 16 labels, a header, a title, a footer of 6 keys),
// shown, one picture file loaded as its background, painted, grabbed and
// written as a PNG; then it ends. Usage: qt_floor PICTURE OUT.png
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

class Page final : public QWidget {
  public:
    explicit Page(const QImage& picture) : picture_(picture) { setFixedSize(1280, 1024); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xC0, 0xC0, 0xC0));
        p.drawImage(0, 0, picture_);
    }

  private:
    QImage picture_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qt_floor PICTURE OUT.png\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Page page(QImage(QString::fromLocal8Bit(argv[1])));
    auto* header = new QLabel(QStringLiteral("Line 1   Machine A1"), &page);
    header->setGeometry(0, 0, 1280, 100);
    auto* title = new QLabel(QStringLiteral("Extruder A1"), &page);
    title->setGeometry(0, 100, 1280, 40);
    for (int i = 0; i < 16; ++i) {
        const int x = (i / 8) * 620, y = 150 + (i % 8) * 90;
        (new QLabel(QStringLiteral("Line %1").arg(i + 1), &page))->setGeometry(x + 10, y, 500, 80);
        (new QPushButton(QStringLiteral("O"), &page))->setGeometry(x + 530, y, 75, 80);
    }
    for (int k = 0; k < 6; ++k)
        (new QPushButton(QStringLiteral("F%1").arg(k + 1), &page))
            ->setGeometry(k * 110, 880, 105, 140);
    page.show();
    int status = 0;
    QTimer::singleShot(0, &page, [&] {
        if (!page.grab().toImage().save(QString::fromLocal8Bit(argv[2]), "PNG")) status = 1;
        QApplication::exit(status);
    });
    QApplication::exec();
    return status;
}
