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
#include "line_hint_widget.hpp"
#include "notice_bar_widget.hpp"
#include "notice_list_widget.hpp"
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
        // The level comes from the variables file, as on a line without log-in.
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app) << "footer_key_3 = none\n";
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
        // The time of day comes first.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}  "))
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
        // Told at the line, not on the board.
        QVERIFY(!hasNotice(w.notices(), "Notice.NotCurrentPress"));
        QVERIFY(w.lineHint().isVisible());
        QVERIFY2(
            w.lineHint().text().contains(QStringLiteral("Zeile 2 nimmt jetzt keine Änderung an")),
            qPrintable(w.lineHint().text()));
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
        waitTicks(w, 2);
        QCOMPARE(w.restarts(), 1);
    }

    void aPressOnALockedLineIsAHintAtTheLineNotANotice() {
        PanelWindow& w = open();
        auto now = std::chrono::system_clock::now();
        w.notices().setClock([&now] { return now; });
        QVERIFY(!w.switchAt(9).Freigabe());  // Pass 3 above level 2
        click(&w.switchAt(9));
        const LineHintWidget& hint = w.lineHint();
        QVERIFY(hint.isVisible());
        QCOMPARE(hint.text(),
                 QStringLiteral("Zeile 9 ist gesperrt: sie braucht Passwortstufe 3 (jetzt 2)."));
        QVERIFY(w.notices().shown().empty());
        QVERIFY(!w.noticeBar().isVisible());
        // Beside the switch, at its height, inside the page.
        const QRect sw = w.switchAt(9).geometry(), at = hint.geometry();
        QVERIFY(at.bottom() >= sw.top() && at.top() <= sw.bottom());
        QVERIFY(std::min(std::abs(at.right() - sw.left()), std::abs(at.left() - sw.right())) < 20);
        QVERIFY(w.surface().rect().contains(at));
        shot(w, "panel-locked-hint");
        now += LineHintWidget::kShown;
        QTRY_VERIFY_WITH_TIMEOUT(!hint.isVisible(), 2000);
        // A line whose definitions cannot be read says so, not a level.
        fs::remove(*dir_ / "Mirovandel/Mirovandel.mdb");
        click(&w.switchAt(9));
        QCOMPARE(hint.text(),
                 QStringLiteral("Zeile 9 ist gesperrt: die Definitionen dieser Seite konnten nicht "
                                "gelesen werden."));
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
        QVERIFY2(w.header().statusText().contains(QStringLiteral("Eingabemodus")),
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

    // Each row opens the field afresh on the offered lower limit and presses
    // the keys in turn.
    void theKeypadStartsANewValueAtTheFirstKey_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("expected");  // %1: the offered value
        QTest::newRow("a digit replaces") << QStringList{"5"} << "5";
        QTest::newRow("then appends") << QStringList{"5", "2"} << "52";
        QTest::newRow("comma first") << QStringList{",", "5"} << ",5";
        QTest::newRow("clear") << QStringList{"C"} << "";
        QTest::newRow("clear then digits") << QStringList{"C", "7", "0"} << "70";
        QTest::newRow("sign keeps the value") << QStringList{"\u00B1", "\u00B1"} << "%1";
        QTest::newRow("sign of the new value") << QStringList{"7", "\u00B1"} << "-7";
        QTest::newRow("sign then digits") << QStringList{"7", "\u00B1", "3"} << "-73";
    }
    void theKeypadStartsANewValueAtTheFirstKey() {
        QFETCH(QStringList, keys);
        QFETCH(QString, expected);
        setVariable("Ch-1.intern<.passwort>", Variant(std::int16_t{5}));
        PanelWindow& w = open();
        clickKey(w, 4);
        click(&w.switchAt(1));
        InputFieldWidget& field = w.input();
        QVERIFY(field.isVisible());
        // One sign key and a clear key; no minus key beside the sign.
        QVERIFY(field.keypadKey(QStringLiteral("-")) == nullptr);
        QVERIFY(field.keypadKey(QStringLiteral("C")) != nullptr);
        const QString offered = field.minEdit()->text();
        QVERIFY(!offered.isEmpty());
        for (const QString& face : keys) {
            QPushButton* k = field.keypadKey(face);
            QVERIFY2(k != nullptr, qPrintable(face));
            click(k);
        }
        QCOMPARE(field.minEdit()->text(),
                 expected.contains(QStringLiteral("%1")) ? expected.arg(offered) : expected);
        // Into the next editor: its offered value is replaced too, while the
        // first keeps what was typed.
        const QString typed = field.minEdit()->text();
        field.maxEdit()->setFocus();
        click(field.keypadKey(QStringLiteral("9")));
        QCOMPARE(field.maxEdit()->text(), QStringLiteral("9"));
        QCOMPARE(field.minEdit()->text(), typed);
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
        // Their codes readable (capitals of 3 mm and more), the active one
        // marked by more than its colours.
        for (const char* code : {"de", "en"}) {
            const QPushButton* key = w.header().languageKey(code);
            const double cap = t.millimetres(QFontMetrics(key->font()).capHeight());
            QVERIFY2(cap >= 3, qPrintable(QStringLiteral("%1: %2 mm").arg(code).arg(cap)));
            QVERIFY2(key->fontMetrics().horizontalAdvance(key->text()) < key->width(), code);
        }
        const auto framed = [](QPushButton* key) {
            const QImage img = key->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int amber = 0;
            for (int x = 0; x < img.width(); ++x)
                amber += img.pixel(x, 2) == qRgb(0xf2, 0xb3, 0x00);
            return amber > img.width() / 2;
        };
        QVERIFY(framed(w.header().languageKey("de")));
        QVERIFY(!framed(w.header().languageKey("en")));
        w.notices().post("Notice.LinkLost", "gone", "link");
        w.notices().post("Notice.OkFailed");
        QCoreApplication::processEvents();
        atLeast(&w.noticeBar().acknowledgeKey(), "acknowledge key");
        atLeast(&w.noticeBar().listKey(), "list key");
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

    void aNoticeLeavesMachinePageStateTitleAndLinesInSight_data() {
        QTest::addColumn<int>("resolution");
        QTest::addColumn<QString>("lang");
        QTest::newRow("1280 de") << 1280 << QStringLiteral("de");
        QTest::newRow("1024 de") << 1024 << QStringLiteral("de");
        QTest::newRow("1024 en") << 1024 << QStringLiteral("en");
    }
    void aNoticeLeavesMachinePageStateTitleAndLinesInSight() {
        QFETCH(int, resolution);
        QFETCH(QString, lang);
        setVariable("parameter<.aufloesung>", Variant(std::int16_t(resolution)));
        PanelWindow& w = open(lang.toStdString());
        click(&w.switchAt(2));  // a state line: "1 changed"
        QVERIFY(!w.header().statusText().isEmpty());
        const std::string cause = "Variables file '" + variables() + "': cannot lock '" +
                                  variables() + ".lock': Is a directory";
        w.notices().post("Notice.LinkBack");
        w.notices().post("Notice.OkFailed", cause);
        QCoreApplication::processEvents();
        const NoticeBarWidget& bar = w.noticeBar();
        QVERIFY(bar.isVisible());
        shot(w, qPrintable(QStringLiteral("panel-notice-%1-%2").arg(resolution).arg(lang)));
        const QRect r = bar.geometry();
        const HeaderWidget& h = w.header();
        const auto inSurface = [&](const QRect& inHeader) {
            return QRect(h.mapTo(&w.surface(), inHeader.topLeft()), inHeader.size());
        };
        QVERIFY(!h.machineText().isEmpty() && !h.pageText().isEmpty());
        for (const auto& [what, part] :
             {std::pair{"machine", inSurface(h.machineRect())},
              std::pair{"page", inSurface(h.pageRect())},
              std::pair{"state", inSurface(h.statusRect())},
              std::pair{"language keys", inSurface(h.languageKeysRect())}}) {
            QVERIFY2(!part.isEmpty() && !r.intersects(part), what);
        }
        // The title's text, as wide as it is drawn.
        const LanguageLabelWidget& title = w.title();
        const QRect titleText(
            title.geometry().topLeft(),
            QSize(QFontMetrics(title.font()).horizontalAdvance(title.text()), title.height()));
        QVERIFY(!title.text().isEmpty());
        QVERIFY(!r.intersects(titleText));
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
        // Lead and cause whole, wrapped in the bar, the cause second.
        QVERIFY2(bar.whole(), qPrintable(bar.text().text()));
        const QString lead = bar.text().text();
        QVERIFY(!lead.contains(QChar(0x2026)) && !lead.contains(QStringLiteral("...")));
        QVERIFY2(lead.contains(lang == "de" ? QStringLiteral("OK ist fehlgeschlagen")
                                            : QStringLiteral("OK failed")),
                 qPrintable(lead));
        QCOMPARE(bar.causeText().text().remove(QChar(0x200B)), QString::fromStdString(cause));
        QVERIFY(bar.causeText().geometry().top() >= bar.text().geometry().bottom());
        QVERIFY(bar.causeText().font().pixelSize() < bar.text().font().pixelSize());
        for (const QLabel* l : {&bar.text(), &bar.causeText()})
            QVERIFY2(l->heightForWidth(l->width()) <= l->height(),
                     qPrintable(QStringLiteral("%1: %2 > %3")
                                    .arg(l->text())
                                    .arg(l->heightForWidth(l->width()))
                                    .arg(l->height())));
        // A cause too long for the bar stands whole in the list.
        w.notices().post("Notice.PageChangeFailed", std::string(600, 'x'));
        QCoreApplication::processEvents();
        QVERIFY(!bar.whole());
        QVERIFY(bar.listKey().isVisible());
        click(&w.noticeBar().listKey());
        QVERIFY(w.noticeList().isVisible());
        const NoticeListWidget& list = w.noticeList();
        QVERIFY(!list.leadAt(0)->text().contains(QChar(0x2026)));
        const QLabel* whole = list.causeAt(0);
        QVERIFY(whole != nullptr);
        QCOMPARE(whole->text().remove(QChar(0x200B)),
                 QString::fromStdString(std::string(600, 'x')));
        QVERIFY(
            QFontMetrics(whole->font())
                .boundingRect(QRect(0, 0, whole->width(), 100000), Qt::TextWordWrap, whole->text())
                .width() <= whole->width());
    }

    void eachKindHasItsLook_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QColor>("back");
        QTest::addColumn<bool>("acknowledged");
        QTest::newRow("failure") << QStringLiteral("Notice.OkFailed") << QColor(0xb0, 0x00, 0x20)
                                 << true;
        QTest::newRow("warning") << QStringLiteral("Notice.LinkLost") << QColor(0xf5, 0xb3, 0x01)
                                 << true;
        QTest::newRow("information")
            << QStringLiteral("Notice.LinkBack") << QColor(0xdf, 0xe3, 0xe8) << false;
    }
    void eachKindHasItsLook() {
        QFETCH(QString, key);
        QFETCH(QColor, back);
        QFETCH(bool, acknowledged);
        PanelWindow& w = open();
        w.notices().post(key.toStdString(), "cause");
        QCoreApplication::processEvents();
        const NoticeBarWidget& bar = w.noticeBar();
        QVERIFY(bar.isVisible());
        const QImage img =
            shot(w, qPrintable(QStringLiteral("panel-kind-") + QTest::currentDataTag()));
        const QPoint corner = bar.mapTo(&w, QPoint(2, 2));
        QCOMPARE(QColor(img.pixel(corner)), back);
        QCOMPARE(bar.acknowledgeKey().isVisible(), acknowledged);
        // The text reads on its background at 4.5:1.
        QVERIFY(contrast(kindLook(noticeKind(key.toStdString())).ink.rgb(), back.rgb()) >= 4.5);
    }

    void everyNoticeIsReachableByATapAndTheUrgentOneLeads() {
        PanelWindow& w = open();
        HostNotices& n = w.notices();
        n.post("Notice.OkFailed", "first");
        n.post("Notice.LinkLost", "gone", "link");
        n.post("Notice.LinkBack");
        for (int i = 0; i < 3; ++i) n.post("Notice.PageChangeFailed", "no database");
        QCoreApplication::processEvents();
        NoticeBarWidget& bar = w.noticeBar();
        // The latest failure leads, though information came after it; the
        // repeated one is one notice with its count.
        QVERIFY2(bar.text().text().contains(QStringLiteral("Seitenwechsel")) &&
                     bar.text().text().contains(QStringLiteral("3-mal seit")),
                 qPrintable(bar.text().text()));
        QCOMPARE(bar.listKey().text(), QStringLiteral("Alle (4)"));
        click(&bar.listKey());
        NoticeListWidget& list = w.noticeList();
        QVERIFY(list.isVisible());
        QCOMPARE(list.rows(), 4);
        QVERIFY(list.leadAt(0)->text().contains(QStringLiteral("Seitenwechsel")));
        QVERIFY(list.leadAt(1)->text().contains(QStringLiteral("wieder gelesen")));
        QVERIFY(list.acknowledgeKeyAt(1) == nullptr);  // information goes by itself
        QVERIFY(list.leadAt(3)->text().contains(QStringLiteral("OK ist fehlgeschlagen")));
        shot(w, "panel-notice-list");
        // Acknowledged in the list, gone from list and board.
        click(list.acknowledgeKeyAt(3));
        QCoreApplication::processEvents();
        QCOMPARE(list.rows(), 3);
        QVERIFY(!hasNotice(n, "Notice.OkFailed"));
        click(&list.closeKey());
        QVERIFY(!list.isVisible());
        // A tap on the bar's text opens it too.
        click(&bar, bar.text().geometry().center());
        QVERIFY(list.isVisible());
    }

    void informationGoesByItselfOnTheClock() {
        PanelWindow& w = open();
        auto now = std::chrono::system_clock::now();
        w.notices().setClock([&now] { return now; });
        w.notices().post("Notice.LinkBack");
        w.notices().post("Notice.NotTaken", "10", "confirm");
        QCoreApplication::processEvents();
        QVERIFY(w.noticeBar().isVisible());
        now += HostNotices::kInfoShown - std::chrono::seconds(1);
        QTest::qWait(600);  // a turn of the bar's look at the clock
        QCOMPARE(w.notices().shown().size(), std::size_t{2});
        now += std::chrono::seconds(1);
        QTRY_COMPARE_WITH_TIMEOUT(w.notices().shown().size(), std::size_t{1}, 2000);
        // The warning stays until its condition clears.
        QVERIFY(w.noticeBar().isVisible());
        w.notices().clear("confirm");
        QCoreApplication::processEvents();
        QVERIFY(!w.noticeBar().isVisible());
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
