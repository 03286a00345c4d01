// The panel's parts on their own: pictures of every accepted format, the
// labels' alignments, the cycle timer, and the program's command line.
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cycle_timer.hpp"
#include "language_book.hpp"
#include "language_label_widget.hpp"
#include "on_screen_keyboard.hpp"
#include "picture_cache.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace mirovandel;
using namespace mirovandel::panel;

namespace {

// The columns holding pixels other than the background, as [first, last];
// {-1, -1} when there are none.
std::pair<int, int> inkColumns(const QImage& img, QRgb background) {
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixel(x, y) != background) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

}  // namespace

class ControlsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<testing::TempDir> line_;  // the example line, made once

    // Runs the panel program to its end (at most 30 s).
    struct Run {
        int status = -1;
        QString out, err;
    };
    Run runPanel(const QStringList& args, bool withDisplay = true) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (withDisplay) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MIROVANDEL_PANEL), args);
        Run r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        if (p.exitStatus() == QProcess::NormalExit) r.status = p.exitCode();
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    QStringList lineArgs() const {
        return {QStringLiteral("--base"), QString::fromStdString(line_->path()),
                QStringLiteral("--library"), QStringLiteral(MIROVANDEL_LIBRARY)};
    }

  private slots:
    void initTestCase() {
        line_ = std::make_unique<testing::TempDir>();
        const std::string make = std::string("'") + MIROVANDEL_MAKE_LINE + "' '" +
                                 MIROVANDEL_SOURCE_DIR "/examples/line' '" + line_->path() + "'";
        QCOMPARE(std::system(make.c_str()), 0);
    }
    void cleanupTestCase() { line_.reset(); }

    void everyPictureFormatIsShownAndABadFileLoggedOnce() {
        testing::TempDir dir;
        QImage red(24, 16, QImage::Format_RGB32);
        red.fill(qRgb(220, 0, 0));
        QVERIFY(red.save(QString::fromStdString(dir / "key.bmp"), "BMP"));
        QVERIFY(red.save(QString::fromStdString(dir / "key.jpg"), "JPEG"));
        QVERIFY(red.save(QString::fromStdString(dir / "key.ico"), "ICO"));
        // Files whose names promise a format their bytes do not hold.
        dir.write("text.gif", "GIF89a but nothing more");
        std::string wmfHeader("\xD7\xCD\xC6\x9A", 4);
        dir.write("broken.wmf", wmfHeader + std::string(40, '\x01'));

        std::vector<std::string> logged;
        PictureCache cache([&](const std::string& text) { logged.push_back(text); });
        struct Case {
            std::string path;
            QSize size;
        };
        const Case good[] = {
            {dir / "key.bmp", {24, 16}},
            {dir / "key.jpg", {24, 16}},
            {dir / "key.ico", {24, 16}},
            {*line_ / "Standard/F_Home.gif", {96, 72}},
        };
        for (const Case& c : good) {
            const QImage img = cache.image(c.path);
            QVERIFY2(!img.isNull(), c.path.c_str());
            QCOMPARE(img.size(), c.size);
        }
        // A metafile (the example's OK key) is drawn, at the size asked for.
        const std::string ok = *line_ / "Standard/OK.wmf";
        const QImage wmf = cache.image(ok);
        QVERIFY(!wmf.isNull());
        const QImage fitted = cache.fitted(ok, QSize(40, 40));
        QVERIFY(fitted.width() <= 40 && fitted.height() <= 40);
        QVERIFY(fitted.width() == 40 || fitted.height() == 40);
        QCOMPARE(inkColumns(fitted, qRgba(0, 0, 0, 0)).first >= 0, true);
        QVERIFY(logged.empty());

        for (const std::string& bad : {dir / "text.gif", dir / "broken.wmf", dir / "missing.bmp"}) {
            logged.clear();
            QVERIFY(cache.image(bad).isNull());
            QVERIFY(cache.fitted(bad, QSize(30, 30)).isNull());
            QVERIFY(!cache.usable(bad));
            QCOMPARE(logged.size(), std::size_t{1});
            QVERIFY(logged.front().find(bad) != std::string::npos);
        }
    }

    void alignmentsMirrorForRightToLeft_data() {
        QTest::addColumn<int>("alignment");
        QTest::addColumn<QString>("where");
        QTest::newRow("0 left") << 0 << "left";
        QTest::newRow("1 right") << 1 << "right";
        QTest::newRow("2 centre") << 2 << "centre";
        QTest::newRow("3 right-to-left left") << 3 << "right";
        QTest::newRow("4 right-to-left right") << 4 << "left";
        QTest::newRow("5 right-to-left centre") << 5 << "centre";
    }
    void alignmentsMirrorForRightToLeft() {
        QFETCH(int, alignment);
        QFETCH(QString, where);
        LanguageBook book;
        book.addLanguage("he", {{"k", "\u05E9\u05DC\u05D5\u05DD"}, {"l", "Abc"}});
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette pal = page.palette();
        pal.setColor(QPalette::Window, Qt::white);
        page.setPalette(pal);
        page.resize(400, 60);
        LanguageLabelWidget label(1, book, 15, &page);
        label.setGeometry(0, 0, 400, 60);
        label.SetMember("Alignment", Variant(static_cast<std::int16_t>(alignment)));
        page.show();
        // A Hebrew text and a Latin one stand at the same side.
        for (const char* key : {"k", "l"}) {
            label.TextSchluessel(key);
            const QImage img = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const auto [first, last] = inkColumns(img, qRgb(255, 255, 255));
            QVERIFY(first >= 0);
            const int left = first, right = 399 - last;
            if (where == QLatin1String("left")) {
                QVERIFY2(left <= 8 && right > 100, key);
            } else if (where == QLatin1String("right")) {
                QVERIFY2(right <= 8 && left > 100, key);
            } else {
                QVERIFY2(std::abs(left - right) <= 3, key);
            }
        }
        QVERIFY_THROWS_EXCEPTION(VbError, label.SetMember("Alignment", Variant(std::int16_t{6})));
        QCOMPARE(label.alignment(), alignment);
    }

    // Mirrored for a right-to-left page, a label still reads in its own
    // direction: a Latin text ending in neutral characters is drawn exactly
    // as the same text right-aligned on a left-to-right page.
    void aMirroredLabelTakesItsDirectionFromItsText_data() {
        QTest::addColumn<int>("mirrored");
        QTest::addColumn<int>("plain");
        QTest::newRow("right") << 3 << 1;
        QTest::newRow("left") << 4 << 0;
        QTest::newRow("centre") << 5 << 2;
    }
    void aMirroredLabelTakesItsDirectionFromItsText() {
        QFETCH(int, mirrored);
        QFETCH(int, plain);
        LanguageBook book;
        book.addLanguage("de", {{"l", "Zylinderl\u00FCfter (%)"}});
        const auto draw = [&](int alignment) {
            QWidget page;
            page.resize(400, 60);
            LanguageLabelWidget label(1, book, 15, &page);
            label.setGeometry(0, 0, 400, 60);
            label.SetMember("Alignment", Variant(static_cast<std::int16_t>(alignment)));
            label.TextSchluessel("l");
            return label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        };
        QCOMPARE(draw(mirrored), draw(plain));
    }

    // QWERTZ with the umlauts in German, QWERTY in any other language, on
    // the same keys.
    void theKeyboardsLayoutFollowsTheLanguage() {
        LanguageBook book;
        book.addLanguage("de", {});
        book.addLanguage("en", {});
        QVERIFY(book.setLanguage("de"));
        OnScreenKeyboard kb(book, 64);
        for (const char* c : {"ü", "ö", "ä", "ß", "z", "y"})
            QVERIFY2(kb.key(QString::fromUtf8(c)) != nullptr, c);
        QPushButton* sixth = kb.key(QStringLiteral("z"));  // row 2, sixth key
        QPushButton* first = kb.key(QStringLiteral("y"));  // row 4, first key
        QVERIFY(book.setLanguage("en"));
        kb.retranslate();
        for (const char* c : {"ü", "ö", "ä", "ß"})
            QVERIFY2(kb.key(QString::fromUtf8(c)) == nullptr, c);
        QCOMPARE(kb.key(QStringLiteral("y")), sixth);
        QCOMPARE(kb.key(QStringLiteral("z")), first);
        kb.shiftKey().click();
        QCOMPARE(sixth->text(), QStringLiteral("Y"));
    }

    void timerTicksOnlyWhileEnabled() {
        CycleTimer timer;
        QSignalSpy ticks(&timer, &CycleTimer::tick);
        timer.Interval(20);
        QTest::qWait(80);
        QCOMPARE(ticks.count(), 0);  // created disabled
        timer.Enabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 2000);
        timer.Enabled(false);
        const auto stopped = ticks.count();
        QTest::qWait(80);
        QCOMPARE(ticks.count(), stopped);
        // An interval of 0 ticks never, enabled or not.
        timer.Interval(0);
        timer.Enabled(true);
        QTest::qWait(80);
        QCOMPARE(ticks.count(), stopped);
        QCOMPARE(timer.Interval(), 0);
    }

    void screenshotWritesThePageWithoutADisplay() {
        testing::TempDir dir;
        const QString png = QString::fromStdString(dir / "page.png");
        // No display at all: --screenshot still works, offscreen.
        const Run r = runPanel(lineArgs() << QStringLiteral("--lang") << QStringLiteral("en")
                                          << QStringLiteral("--screenshot") << png,
                               false);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QString());
        const QImage img(png);
        QCOMPARE(img.size(), QSize(1280, 1024));
        // The frame's top white line of the line area, across the page.
        QCOMPARE(img.pixel(640, 149), qRgb(255, 255, 255));
        QCOMPARE(img.pixel(640, 150), qRgb(255, 255, 255));
    }

    void whatCannotStartExitsTwoWithOneReason_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("display");
        const QString shot = QStringLiteral("--screenshot");
        const QString png = QStringLiteral("/tmp/mirovandel-unused.png");
        QTest::newRow("no display") << lineArgs() << "no display" << false;
        QTest::newRow("missing base")
            << QStringList{QStringLiteral("--base"), QStringLiteral("/nonexistent/line"), shot, png}
            << "/nonexistent/line" << true;
        QTest::newRow("missing library") << QStringList{QStringLiteral("--base"),
                                                        QString::fromStdString(line_->path()),
                                                        QStringLiteral("--library"),
                                                        QStringLiteral("/nonexistent/Ctl.so"),
                                                        shot,
                                                        png}
                                         << "/nonexistent/Ctl.so" << true;
        QTest::newRow("unknown language")
            << (lineArgs() << QStringLiteral("--lang") << QStringLiteral("xx") << shot << png)
            << "xx.txt" << true;
        QTest::newRow("screenshot without a file")
            << (lineArgs() << shot) << "--screenshot" << true;
    }
    void whatCannotStartExitsTwoWithOneReason() {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        QFETCH(bool, display);
        const Run r = runPanel(args, display);
        QCOMPARE(r.status, 2);
        QCOMPARE(r.out, QString());
        // One line of its own (Qt may add its own notes before it).
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList ours;
        for (const QString& l : lines)
            if (l.startsWith(QLatin1String("mirovandel-panel: "))) ours << l;
        QCOMPARE(ours.size(), 1);
        QVERIFY2(ours.front().contains(named), qPrintable(ours.front()));
        QVERIFY(!fs::exists("/tmp/mirovandel-unused.png"));
    }

    void anUnwritableScreenshotFails() {
        const Run r = runPanel(lineArgs() << QStringLiteral("--screenshot")
                                          << QStringLiteral("/nonexistent/dir/page.png"));
        QCOMPARE(r.status, 1);
        QVERIFY(r.err.contains(QStringLiteral("/nonexistent/dir/page.png")));
    }
};

int runControlsTests(int argc, char** argv) {
    ControlsTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "controls_test.moc"
