// What the operator can trust on the panel: failures told as notices, values
// that are not current, lines changed and not sent, a new level or machine,
// the keypad of the input field and the size of what he touches. The real
// library and adapters on a freshly assembled example line, offscreen.
// With MIROVANDEL_SHOTS set to a folder, the pages are saved there as PNGs.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "adapters/modbus_peer.hpp"
#include "adapters/variables_file_server.hpp"
#include "footer_bar_widget.hpp"
#include "header_widget.hpp"
#include "input_field_widget.hpp"
#include "language_book.hpp"
#include "language_label_widget.hpp"
#include "notice_bar_widget.hpp"
#include "paint_counter.hpp"
#include "panel_window.hpp"
#include "support/temp_dir.hpp"
#include "surface_widget.hpp"
#include "switch_widget.hpp"

namespace fs = std::filesystem;
using namespace mirovandel;
using namespace mirovandel::panel;
using mirovandel::testing::PaintCounter;

namespace {

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::string kChangeFlag = "Ch1.A1_T_vorein<.mA1_voraender>";

bool hasNotice(const HostNotices& n, const std::string& key) {
    for (const auto& s : n.shown())
        if (s.key == key) return true;
    return false;
}

// WCAG's relative luminance and contrast ratio.
double luminance(QRgb c) {
    auto ch = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(qRed(c)) + 0.7152 * ch(qGreen(c)) + 0.0722 * ch(qBlue(c));
}
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

class TrustTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<testing::TempDir> dir_;
    std::unique_ptr<PanelWindow> window_;

    std::string variables() const { return *dir_ / "variables.txt"; }
    void setVariable(const std::string& name, const Variant& value) {
        VariablesFileServer(variables()).SetValue(name, value);
    }
    Variant variable(const std::string& name) {
        return VariablesFileServer(variables()).GetValue(name);
    }
    PanelWindow& open(const std::string& lang = "de") {
        PanelOptions o;
        o.base = dir_->path();
        o.library = MIROVANDEL_LIBRARY;
        o.lang = lang;
        window_ = std::make_unique<PanelWindow>(o);
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get())) qFatal("the window is not exposed");
        if (!QTest::qWaitFor([&] { return window_->pageShown(); }, 5000))
            qFatal("the first page did not come");
        return *window_;
    }
    void click(QWidget* w, QPoint pos = {}) {
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier,
                          pos.isNull() ? w->rect().center() : pos);
    }
    void clickKey(PanelWindow& w, int k) { click(&w.footer(), w.footer().keyRect(k).center()); }
    void waitTicks(PanelWindow& w, int n = 1) {
        const long t = w.ticks();
        QTRY_VERIFY_WITH_TIMEOUT(w.ticks() >= t + n, 5000);
    }
    QImage shot(PanelWindow& w, const char* name) {
        QCoreApplication::processEvents();
        const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QByteArray dir = qgetenv("MIROVANDEL_SHOTS");
        if (!dir.isEmpty()) img.save(QString::fromUtf8(dir) + QLatin1Char('/') + name + ".png");
        return img;
    }

  private slots:
    void init() {
        dir_ = std::make_unique<testing::TempDir>();
        const std::string make = std::string("'") + MIROVANDEL_MAKE_LINE + "' '" +
                                 MIROVANDEL_SOURCE_DIR "/examples/line' '" + dir_->path() + "'";
        QCOMPARE(std::system(make.c_str()), 0);
    }
    void cleanup() {
        window_.reset();
        dir_.reset();
    }

    void aFailedOkIsNoticedAndHisChangeStaysPendingUntilSent() {
        PanelWindow& w = open();
        click(&w.switchAt(2));
        QVERIFY(w.switchAt(2).isOn());
        // Every write fails, every read works: the lock file is blocked.
        fs::remove(*dir_ / "variables.txt.lock");
        fs::create_directory(*dir_ / "variables.txt.lock");
        clickKey(w, 10);
        QVERIFY(w.noticeBar().isVisible());
        QVERIFY2(w.notice().text().contains(QStringLiteral("OK hat die Änderungen nicht gesendet")),
                 qPrintable(w.notice().text()));
        // The time comes first, as ISO 8601.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"))
                     .match(w.notice().text())
                     .hasMatch(),
                 qPrintable(w.notice().text()));
        // His change stays pending: OK sends it again, discard drops it.
        QVERIFY(w.switchAt(2).isOn());
        QVERIFY(w.switchAt(1).isOn());
        QCOMPARE(w.switchAt(2).mark(), LineMark::Pending);
        QCOMPARE(w.header().statusText(), QStringLiteral("Nicht gesendet \u2013 1 geändert"));
        QCOMPARE(variable(kPage1).toLong(), 37);
        shot(w, "panel-notice");
        // The notice stays over ticks until the operator acknowledges it.
        waitTicks(w, 2);
        QVERIFY(w.noticeBar().isVisible());
        click(&w.noticeBar().acknowledgeKey());
        QVERIFY(!w.noticeBar().isVisible());
        QCOMPARE(variable(kPage1).toLong(), 37);
        // The lock file free again, OK sends what he set.
        fs::remove(*dir_ / "variables.txt.lock");
        clickKey(w, 10);
        QCOMPARE(variable(kPage1).toLong(), 39);
        QCOMPARE(w.switchAt(2).mark(), LineMark::None);
        QVERIFY2(w.header().statusText().startsWith(QStringLiteral("Gesendet")),
                 qPrintable(w.header().statusText()));
    }

    void aFailedOkOverModbusIsNoticedAndHisChangeWaitsForTheController() {
        using mirovandel::testing::ModbusPeer;
        auto peer = std::make_unique<ModbusPeer>(std::vector<std::string>{"--hr", "0=0,37,0,3"});
        const int port = peer->port();
        // The example's tag map, pointed at the peer.
        const fs::path map = *dir_ / "modbus-tags.txt";
        std::stringstream text;
        text << std::ifstream(map).rdbuf();
        std::ofstream(map, std::ios::trunc) << std::regex_replace(
            text.str(), std::regex("127\\.0\\.0\\.1:1502"), "127.0.0.1:" + std::to_string(port));
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app)
            << "tag_map = modbus-tags.txt\nmodbus_response_timeout_ms = 200\n";
        PanelWindow& w = open();
        QVERIFY(w.switchAt(1).isOn());
        click(&w.switchAt(2));
        peer->stop();
        clickKey(w, 10);
        QVERIFY(hasNotice(w.notices(), "Notice.OkNotSent"));
        QVERIFY(w.noticeBar().isVisible());
        QVERIFY(!w.watch().current());
        QVERIFY(!w.switchAt(2).current());
        QCOMPARE(w.switchAt(2).mark(), LineMark::Pending);
        // The controller comes back on its port, holding what it held; his
        // change is still his to send.
        peer = std::make_unique<ModbusPeer>(std::vector<std::string>{"--hr", "0=0,37,0,3"}, port);
        QTRY_VERIFY_WITH_TIMEOUT(w.watch().current(), 15000);
        QVERIFY(w.switchAt(2).current());
        QVERIFY(w.switchAt(2).isOn());
        QVERIFY(w.switchAt(1).isOn());
        QVERIFY(hasNotice(w.notices(), "Notice.LinkBack"));
        QVERIFY(peer->writes().empty());
    }

    void valuesThatCannotBeReadAreNotCurrentUntilTheyCanAgain() {
        PanelWindow& w = open();
        const fs::path file = variables(), kept = *dir_ / "variables.kept";
        fs::rename(file, kept);
        fs::create_directory(file);
        waitTicks(w);
        QVERIFY(!w.watch().current());
        for (int i = 1; i <= 16; ++i) QVERIFY(!w.switchAt(i).current());
        QVERIFY2(w.header().statusText().startsWith(QStringLiteral("Nicht aktuell seit 20")),
                 qPrintable(w.header().statusText()));
        QVERIFY(hasNotice(w.notices(), "Notice.LinkLost"));
        const QImage stale = shot(w, "panel-not-current");
        // The switch shows "?" in place of its I or O: its face differs.
        QVERIFY(stale.pixel(w.switchAt(1).geometry().center()) != qRgb(0x3c, 0x3f, 0x44));
        fs::remove(file);
        fs::rename(kept, file);
        waitTicks(w);
        QVERIFY(w.watch().current());
        QVERIFY(w.switchAt(1).current());
        QCOMPARE(w.header().statusText(), QString());
        QVERIFY(!hasNotice(w.notices(), "Notice.LinkLost"));
        QVERIFY(hasNotice(w.notices(), "Notice.LinkBack"));
    }

    // A tap on a line while the page shows "?" would change a bit nobody
    // can see: refused with a hint. Send waits for current values; a
    // change made before the link went stays pending through it.
    void aBlindTapIsRefusedAndSendWaitsForCurrentValues() {
        PanelWindow& w = open();
        click(&w.switchAt(3));
        QCOMPARE(w.watch().pendingCount(), 1);
        QVERIFY(w.footer().live(10));
        const fs::path file = variables(), kept = *dir_ / "variables.kept";
        fs::rename(file, kept);
        fs::create_directory(file);
        waitTicks(w);
        QVERIFY(!w.watch().current());

        click(&w.switchAt(2));
        QCOMPARE(w.watch().pendingCount(), 1);
        QVERIFY(!w.control().Snapshot().geaendert[1]);
        QVERIFY(hasNotice(w.notices(), "Notice.NotCurrentPress"));
        QVERIFY2(
            w.notice().text().contains(QStringLiteral("Zeile 2 nimmt jetzt keine Änderung an")),
            qPrintable(w.notice().text()));
        // His earlier change: still his, marked, and shown as not current.
        QCOMPARE(w.switchAt(3).mark(), LineMark::Pending);
        QVERIFY(!w.switchAt(3).current());
        QVERIFY(!w.footer().live(10));
        QVERIFY(w.footer().live(11));
        clickKey(w, 10);
        QVERIFY(w.control().Snapshot().bestaetigungOffen);
        QVERIFY(hasNotice(w.notices(), "Notice.NotCurrentSend"));
        shot(w, "panel-blind-tap");

        fs::remove(file);
        fs::rename(kept, file);
        waitTicks(w);
        QVERIFY(w.watch().current());
        QVERIFY(w.footer().live(10));
        QCOMPARE(w.watch().pendingCount(), 1);
        QCOMPARE(w.switchAt(2).mark(), LineMark::None);
        clickKey(w, 10);
        // Only the change he saw go out: line 3 (bit 2) on the 37 the line starts with.
        QCOMPARE(variable(kPage1), Variant(std::int32_t{37 ^ 4}));
    }

    void pendingLinesAreMarkedAndClearedByOkAndDiscard() {
        PanelWindow& w = open();
        for (const int key : {11, 10}) {
            click(&w.switchAt(2));
            click(&w.switchAt(4));
            QCOMPARE(w.switchAt(2).mark(), LineMark::Pending);
            QCOMPARE(w.switchAt(4).mark(), LineMark::Pending);
            QCOMPARE(w.switchAt(1).mark(), LineMark::None);
            QCOMPARE(w.footer().pendingText(), QStringLiteral("2 geändert"));
            QCOMPARE(w.header().statusText(), QStringLiteral("2 geändert"));
            // Both keys say what they do.
            QCOMPARE(w.footer().caption(10), QStringLiteral("Senden"));
            QCOMPARE(w.footer().caption(11), QStringLiteral("Verwerfen"));
            if (key == 10) {
                // The controller changes line 4 itself meanwhile (37 has bit 3 off: set it).
                setVariable(kPage1, Variant(std::int32_t{37 | 8}));
                waitTicks(w);
                QCOMPARE(w.switchAt(4).mark(), LineMark::ControllerChanged);
                QCOMPARE(w.switchAt(2).mark(), LineMark::Pending);
                shot(w, "panel-pending");
            }
            clickKey(w, key);
            for (int i = 1; i <= 16; ++i) QCOMPARE(w.switchAt(i).mark(), LineMark::None);
            QCOMPARE(w.footer().pendingText(), QString());
        }
        QVERIFY2(w.header().statusText().startsWith(QStringLiteral("Gesendet 20")),
                 qPrintable(w.header().statusText()));
        setVariable(kChangeFlag, Variant(std::int16_t{0}));  // the controller takes them
        waitTicks(w);
        QVERIFY2(w.header().statusText().startsWith(QStringLiteral("Übernommen 20")),
                 qPrintable(w.header().statusText()));
    }

    void aLevelDropLocksTheLinesAboveItAtTheNextTick() {
        setVariable("Ch-1.intern<.passwort>", Variant(std::int16_t{5}));
        PanelWindow& w = open();
        QVERIFY(w.switchAt(9).Freigabe());  // Pass 3
        click(&w.switchAt(9));
        QCOMPARE(w.watch().pendingCount(), 1);
        setVariable("Ch-1.intern<.passwort>", Variant(std::int16_t{1}));
        QTRY_COMPARE_WITH_TIMEOUT(w.restarts(), 1, 5000);
        QCOMPARE(w.control().Snapshot().passwortStufe, std::int16_t{1});
        QVERIFY(!w.switchAt(9).Freigabe());
        QVERIFY(w.switchAt(1).Freigabe());  // Pass 1
        QCOMPARE(w.watch().pendingCount(), 0);
        QVERIFY(hasNotice(w.notices(), "Notice.LevelChangedDiscarded"));
        QVERIFY2(w.notice().text().contains(QStringLiteral("Passwortstufe ist jetzt 1")),
                 qPrintable(w.notice().text()));
        // A press on the locked line says why.
        click(&w.switchAt(9));
        QVERIFY2(w.notice().text().contains(
                     QStringLiteral("Zeile 9 ist gesperrt: sie braucht Passwortstufe 3 (jetzt 1)")),
                 qPrintable(w.notice().text()));
        waitTicks(w, 2);
        QCOMPARE(w.restarts(), 1);
    }

    void theKeypadEntersANegativeDecimalLimitWithAComma() {
        setVariable("Ch-1.intern<.passwort>", Variant(std::int16_t{5}));
        PanelWindow& w = open();
        clickKey(w, 6);
        clickKey(w, 6);  // page 3: line 9 is the dew point, -60 to 0 °C
        QCOMPARE(w.header().pageText(), QStringLiteral("Seite 3/4"));
        clickKey(w, 4);
        QVERIFY(w.control().Snapshot().eingabeModus);
        click(&w.switchAt(9));
        InputFieldWidget& field = w.input();
        QVERIFY(field.isVisible());
        QVERIFY2(field.title().contains(QStringLiteral("°C")), qPrintable(field.title()));
        QVERIFY2(field.title().contains(QStringLiteral("Zeile 9")), qPrintable(field.title()));
        // The field does not cover the line it edits.
        const QRect line = w.switchAt(9).geometry().united(w.label(9).geometry());
        QVERIFY(!field.geometry().intersects(line));
        field.minEdit()->setFocus();
        field.minEdit()->selectAll();
        for (const char* face : {"\u232B", "3", "5", ",", "5", "\u00B1"}) {
            QPushButton* k = field.keypadKey(QString::fromUtf8(face));
            QVERIFY2(k != nullptr, face);
            click(k);
        }
        QCOMPARE(field.minEdit()->text(), QStringLiteral("-35,5"));
        shot(w, "panel-keypad");
        click(field.okKey());
        QVERIFY(!field.Aktiv().toBoolean());
        QVERIFY2(w.header().statusText().startsWith(QStringLiteral("Gespeichert")),
                 qPrintable(w.header().statusText()));
        clickKey(w, 4);  // leave input mode: the limits go to the database
        QVERIFY(!w.control().Snapshot().eingabeModus);
        click(&w.switchAt(9));
        QVERIFY(!field.isVisible());
        // Opened again in input mode, the field offers what was saved.
        clickKey(w, 4);
        click(&w.switchAt(9));
        QCOMPARE(field.Min().toDouble(), -35.5);
    }

    void touchTargetsAreAtLeastFifteenMillimetres_data() {
        QTest::addColumn<int>("resolution");
        QTest::newRow("1280") << 1280;
        QTest::newRow("1024") << 1024;
    }
    void touchTargetsAreAtLeastFifteenMillimetres() {
        QFETCH(int, resolution);
        setVariable("parameter<.aufloesung>", Variant(std::int16_t(resolution)));
        setVariable("Ch-1.intern<.passwort>", Variant(std::int16_t{5}));
        PanelWindow& w = open();
        const QImage page = shot(w, resolution == 1280 ? "panel-1280" : "panel-1024");
        QCOMPARE(page.width(), resolution);
        // A 15-inch panel at this resolution (the settings' default).
        const TouchMetrics& t = w.touch();
        const double diagonal = std::hypot(resolution, resolution == 1280 ? 1024 : 768);
        QVERIFY(std::abs(t.mmPerPixel() - 15 * 25.4 / diagonal) < 1e-9);
        auto atLeast = [&](const QWidget* target, const char* what) {
            const QSize s = target->size();
            QVERIFY2(t.millimetres(s.width()) >= 15 && t.millimetres(s.height()) >= 15,
                     qPrintable(QStringLiteral("%1: %2 x %3 px = %4 x %5 mm")
                                    .arg(what)
                                    .arg(s.width())
                                    .arg(s.height())
                                    .arg(t.millimetres(s.width()), 0, 'f', 1)
                                    .arg(t.millimetres(s.height()), 0, 'f', 1)));
        };
        for (int i = 1; i <= 16; ++i) atLeast(&w.switchAt(i), "switch");
        for (int k = 1; k <= 11; ++k) {
            const QRect r = w.footer().keyRect(k);
            QVERIFY2(t.millimetres(r.width()) >= 15 && t.millimetres(r.height()) >= 15,
                     qPrintable(QStringLiteral("footer key %1").arg(k)));
        }
        atLeast(w.header().languageKey("de"), "language key");
        atLeast(w.header().languageKey("en"), "language key");
        w.notices().post("Notice.LinkBack");
        QCoreApplication::processEvents();
        atLeast(&w.noticeBar().acknowledgeKey(), "acknowledge key");
        clickKey(w, 4);
        click(&w.switchAt(1));
        InputFieldWidget& field = w.input();
        QVERIFY(field.isVisible());
        QCoreApplication::processEvents();
        for (QPushButton* k : field.keypad()) atLeast(k, qPrintable(k->text()));
        atLeast(field.okKey(), "OK");
        atLeast(field.cancelKey(), "cancel");
        atLeast(field.minEdit(), "Min");
        atLeast(field.maxEdit(), "Max");
        atLeast(field.passEdit(), "level");
        // All of the field on the page, between header and footer.
        QVERIFY(field.geometry().top() > w.header().geometry().bottom());
        QVERIFY2(field.geometry().bottom() < w.footer().geometry().top(),
                 qPrintable(QStringLiteral("%1 %2")
                                .arg(field.geometry().bottom())
                                .arg(w.footer().geometry().top())));
        QVERIFY(field.sizeHint().height() <= field.height());
        shot(w, resolution == 1280 ? "panel-field-1280" : "panel-field-1024");
    }

    void theNoticeBarCoversNoLine_data() {
        QTest::addColumn<int>("resolution");
        QTest::addColumn<QString>("lang");
        QTest::newRow("1280 de") << 1280 << QStringLiteral("de");
        QTest::newRow("1024 de") << 1024 << QStringLiteral("de");
        QTest::newRow("1024 en") << 1024 << QStringLiteral("en");
    }
    void theNoticeBarCoversNoLine() {
        QFETCH(int, resolution);
        QFETCH(QString, lang);
        setVariable("parameter<.aufloesung>", Variant(std::int16_t(resolution)));
        PanelWindow& w = open(lang.toStdString());
        // The longest the board shows: two notices, the latest with a long detail.
        w.notices().post("Notice.LinkBack");
        w.notices().post("Notice.OkFailed", std::string(300, 'x'));
        QCoreApplication::processEvents();
        const NoticeBarWidget& bar = w.noticeBar();
        QVERIFY(bar.isVisible());
        shot(w, qPrintable(QStringLiteral("panel-notice-%1-%2").arg(resolution).arg(lang)));
        const QRect r = bar.geometry();
        for (int i = 1; i <= 16; ++i) {
            for (const QWidget* part : {static_cast<const QWidget*>(&w.switchAt(i)),
                                        static_cast<const QWidget*>(&w.label(i))})
                QVERIFY2(!r.intersects(part->geometry()),
                         qPrintable(QStringLiteral("line %1: %2,%3 %4x%5 under the bar to %6")
                                        .arg(i)
                                        .arg(part->x())
                                        .arg(part->y())
                                        .arg(part->width())
                                        .arg(part->height())
                                        .arg(r.bottom())));
        }
    }

    void lockedLabelsReadAtThreeToOne() {
        PanelWindow& w = open();
        LanguageLabelWidget& locked = w.label(9);  // Pass 3 above level 2
        QVERIFY(!w.switchAt(9).Freigabe());
        const QImage img = shot(w, "panel-locked");
        const QRect r = locked.geometry();
        // The background at the label's edge, the darkest pixel of its text.
        const QRgb back = img.pixel(r.left() + 1, r.top() + 1);
        QRgb ink = back;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (luminance(img.pixel(x, y)) < luminance(ink)) ink = img.pixel(x, y);
        QVERIFY2(contrast(ink, back) >= 3.0,
                 qPrintable(QStringLiteral("%1 on %2: %3")
                                .arg(QColor(ink).name(), QColor(back).name())
                                .arg(contrast(ink, back))));
    }

    void aTickThatChangesNothingRepaintsNothingWithMarksAndNotCurrent() {
        PanelWindow& w = open();
        click(&w.switchAt(2));  // a pending mark on the page
        waitTicks(w);
        QTest::qWait(50);
        {
            PaintCounter counter(&w, &w.header());
            waitTicks(w, 2);
            QCoreApplication::processEvents();
            QVERIFY2(counter.count == 0, qPrintable(counter.named.join(QLatin1Char(' '))));
        }
        // Not current: the first tick repaints, the next ones do not.
        clickKey(w, 11);
        fs::rename(variables(), *dir_ / "variables.kept");
        waitTicks(w);
        QVERIFY(!w.watch().current());
        QTest::qWait(50);
        PaintCounter counter(&w, &w.header());
        waitTicks(w, 2);
        QCoreApplication::processEvents();
        QVERIFY2(counter.count == 0, qPrintable(counter.named.join(QLatin1Char(' '))));
    }

    void aKeyTheLineHasNotConfiguredIsDisabledAndLooksIt() {
        LanguageBook book;
        book.addLanguage("de", {{"1107", "Drucken"}});
        FooterBarWidget bar(
            book, [](const std::string&, QSize) { return QImage(); }, 15);
        bar.resize(1280, 108);
        for (int k : {7, 8, 9}) bar.TasteFreigabe(static_cast<std::uint8_t>(k), k != 9);
        bar.TasteTextNr(7, 1107);  // enabled, with a caption
        bar.TasteTextNr(8, 1108);  // enabled, but no text and no picture
        bar.TasteTextNr(9, 1109);  // disabled by the control
        bar.TasteBild(8, "standard\\empty_1280.gif");
        QVERIFY(bar.configured(7));
        QVERIFY(!bar.configured(8));
        QCOMPARE(bar.caption(8), QString());  // never its bare number
        const QImage img = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
        auto corner = [&](int k) { return img.pixel(bar.keyRect(k).topLeft() + QPoint(1, 1)); };
        // No raised bevel: drawn as the disabled key 9, unlike the live key 7.
        QCOMPARE(corner(8), corner(9));
        QVERIFY(corner(7) != corner(9));
        // What the operator sees is true: the blank key does nothing, by
        // touch or by its function key, while the live key beside it does.
        QSignalSpy pressed(&bar, &FooterBarWidget::keyPressed);
        bar.show();
        for (int k : {8, 9, 7}) {
            QVERIFY(bar.press(k) == (k == 7));
            QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, bar.keyRect(k).center());
        }
        QCOMPARE(pressed.count(), 2);
        QCOMPARE(pressed.at(0).at(0).toInt(), 7);
        QCOMPARE(pressed.at(1).at(0).toInt(), 7);
        // Once the line gives it a caption, the control's enabling stands.
        bar.TasteTextNr(8, 1107);
        QVERIFY(bar.configured(8));
        QVERIFY(bar.press(8));
        QCOMPARE(pressed.count(), 3);
    }

    void theClassicLookIsKeptAsASetting() {
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app) << "look = classic\n";
        PanelWindow& w = open();
        QVERIFY(w.switchAt(1).isOn());
        const QImage img = shot(w, "panel-classic");
        // The classic green of a switch that is on.
        const QRect r = w.switchAt(1).geometry();
        QCOMPARE(img.pixel(r.left() + 8, r.center().y()), qRgb(0x1f, 0xa0, 0x3a));
    }
};

int runTrustTests(int argc, char** argv) {
    TrustTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "trust_test.moc"
