// The panel as an operator works it: the real library and adapters on a
// freshly assembled example line, the widgets driven with mouse and keys on
// the offscreen platform.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include "adapters/modbus_peer.hpp"
#include "adapters/variables_file_server.hpp"
#include "footer_bar_widget.hpp"
#include "header_widget.hpp"
#include "hostkit/language_texts.hpp"
#include "input_field_widget.hpp"
#include "language_label_widget.hpp"
#include "notice_bar_widget.hpp"
#include "paint_counter.hpp"
#include "panel_window.hpp"
#include "picture_cache.hpp"
#include "support/shell_text.hpp"
#include "support/sim_host.hpp"
#include "support/sqlite_files.hpp"
#include "support/temp_dir.hpp"
#include "surface_widget.hpp"
#include "switch_widget.hpp"
#include "wmf_renderer.hpp"

namespace fs = std::filesystem;
using namespace mirovandel;
using namespace mirovandel::panel;
using mirovandel::testing::PaintCounter;

namespace {

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::string kChangeFlag = "Ch1.A1_T_vorein<.mA1_voraender>";

// The "Type value" text a variable has in the variables file.
std::string fileValue(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + " = ", 0) == 0) return line.substr(name.size() + 3);
    }
    return "(missing)";
}

// The design layout scaled as the control's placement does it: whole
// pixels of 15 twips, rounded down.
int scaled(double twips, double factor) {
    return static_cast<int>(std::floor(twips * factor / 15.0));
}

// Counts paint events of a widget and its children, the header's clock
// left out.
// ---- hostile pictures, made here ----

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A placeable metafile whose header claims right x bottom units at inch
// units per inch, with a grey rectangle and then `extra` SaveDC records.
std::string placeableWmf(unsigned right, unsigned bottom, unsigned inch, std::size_t extra = 0) {
    std::string body;
    auto record = [&](unsigned function, std::initializer_list<unsigned> params) {
        put32(body, static_cast<std::uint32_t>(3 + params.size()));
        put16(body, function);
        for (unsigned p : params) put16(body, p);
    };
    record(0x020B, {0, 0});                                      // SetWindowOrg
    record(0x020C, {bottom, right});                             // SetWindowExt
    record(0x02FC, {0, 0x8080, 0x80, 0});                        // CreateBrushIndirect
    record(0x012D, {0});                                         // SelectObject
    record(0x041B, {bottom, right, 0, 0});                       // Rectangle
    for (std::size_t i = 0; i < extra; ++i) record(0x001E, {});  // SaveDC
    record(0x0000, {});
    std::string out;
    std::string placeable;
    put32(placeable, 0x9AC6CDD7);
    for (unsigned v : {0u, 0u, 0u, right, bottom, inch}) put16(placeable, v);
    put32(placeable, 0);
    unsigned sum = 0;
    for (std::size_t i = 0; i < placeable.size(); i += 2)
        sum ^= static_cast<unsigned char>(placeable[i]) |
               (static_cast<unsigned char>(placeable[i + 1]) << 8);
    put16(placeable, sum);
    out += placeable;
    put16(out, 1);
    put16(out, 9);
    put16(out, 0x0300);
    put32(out, static_cast<std::uint32_t>(9 + body.size() / 2));
    put16(out, 1);
    put32(out, 7);
    put16(out, 0);
    return out + body;
}

// A GIF whose screen and one image claim 65535 x 65535 pixels.
std::string hugeGif() {
    std::string g = "GIF89a";
    put16(g, 65535);
    put16(g, 65535);
    g += std::string("\x00\x00\x00", 3);
    g += ',';
    put16(g, 0);
    put16(g, 0);
    put16(g, 65535);
    put16(g, 65535);
    g += std::string("\x00\x08\x02\x00\x01\x00;", 7);
    return g;
}

// A 24-bit bitmap whose header claims 30000 x 30000 pixels, with 16 bytes of them.
std::string hugeBmp() {
    std::string b = "BM";
    put32(b, 54 + 16);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, 30000);
    put32(b, 30000);
    put16(b, 1);
    put16(b, 24);
    for (int i = 0; i < 6; ++i) put32(b, 0);
    return b + std::string(16, '\x7F');
}

struct HostilePicture {
    const char* what;
    std::function<std::string()> bytes;
    const char* says;
};

const std::vector<HostilePicture>& hostilePictures() {
    static const std::vector<HostilePicture> all = {
        {"a 102-byte metafile claiming 60000 x 60000 px",
         [] { return placeableWmf(30000, 30000, 48); }, "60000 x 60000 pixels"},
        {"a metafile claiming 20000 x 20000 px", [] { return placeableWmf(20000, 20000, 96); },
         "20000 x 20000 pixels"},
        {"a metafile of a million records", [] { return placeableWmf(96, 96, 96, 1000000); },
         "more than the 1 MB a metafile may have"},
        {"a GIF claiming 65535 x 65535 px", hugeGif, "65535 x 65535 pixels"},
        {"a bitmap claiming 30000 x 30000 px", hugeBmp, "30000 x 30000 pixels"},
    };
    return all;
}

}  // namespace

class PanelTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<testing::TempDir> dir_;
    std::unique_ptr<PanelWindow> window_;

    std::string variables() const { return *dir_ / "variables.txt"; }
    std::string database() const { return *dir_ / "Mirovandel/Mirovandel.mdb"; }
    void setVariable(const std::string& name, const Variant& value) {
        VariablesFileServer(variables()).SetValue(name, value);
    }
    // Opens the panel on the line and waits until the first page is complete.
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

    // libwmf lives in a module loaded on the first metafile: without it the
    // panel still starts and shows its page, and the metafile is refused
    // with the module's file and the loader's reason.
    void withoutTheMetafileModuleAMetafileIsRefusedNamingTheModule() {
        const std::string ini = *dir_ / "Mirovandel/Mirovandel.ini";
        std::string text = testing::readFile(ini);
        const std::string home = "F1=Standard\\F_Home.gif";
        QVERIFY(text.find(home) != std::string::npos);
        text.replace(text.find(home), home.size(), "F1=Standard\\OK.wmf");
        std::ofstream(ini, std::ios::binary) << text;
        const std::string missing = *dir_ / "missing/mirovandel-wmf.so", err = *dir_ / "err.txt";
        const std::string cmd = "MIROVANDEL_WMF_MODULE='" + missing + "' timeout 60 '" +
                                MIROVANDEL_PANEL + "' --base '" + dir_->path() +
                                "' --lang en --screenshot '" + (*dir_ / "shot.png") + "' 2>'" +
                                err + "' >/dev/null";
        const int status = std::system(cmd.c_str());
        const std::string said = testing::readFile(err);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, said.c_str());
        QVERIFY(fs::file_size(*dir_ / "shot.png") > 0);
        for (const std::string& part :
             {std::string("OK.wmf"), "cannot load the metafile renderer '" + missing + "'",
              std::string("cannot open shared object file")})
            QVERIFY2(said.find(part) != std::string::npos, (part + " not in: " + said).c_str());
    }

    void switchPressThenOkWritesTheWordAndTheFlag() {
        PanelWindow& w = open();
        QCOMPARE(fileValue(variables(), kPage1), std::string("Long 37"));
        click(&w.switchAt(2));
        QVERIFY(w.switchAt(2).isOn());
        // Nothing goes to the machine before OK; key 10 now shows OK.
        QCOMPARE(fileValue(variables(), kPage1), std::string("Long 37"));
        QCOMPARE(w.footer().key(10).picture, std::string("Standard\\OK.wmf"));
        QVERIFY(w.footer().showsPicture(10));  // the metafile, drawn
        clickKey(w, 10);
        QCOMPARE(fileValue(variables(), kPage1), std::string("Long 39"));
        QCOMPARE(fileValue(variables(), kChangeFlag)
                     .substr(fileValue(variables(), kChangeFlag).find(' ') + 1),
                 std::string("1"));
    }

    // The panel and a headless host on the same line: each operator toggles
    // another line of page 1 on a page read before either confirms (the
    // panel line 1, bit 0; the host line 2, bit 1), then both confirm at the
    // same moment. Returns what either host told its operator.
    std::string confirmWithAHeadlessHost() {
        PanelWindow& w = open();
        testing::SimHost sim(MIROVANDEL_SIM, dir_->path());
        sim.send("create\nshow\npress 2\ndump\n");
        const nlohmann::json shown = sim.nextDump();
        if (shown.is_null() || !shown["errors"].empty())
            return "the headless host did not show the page: " + shown.dump();
        click(&w.switchAt(1));
        if (!w.control().Snapshot().werteGeaendert) return "the panel took no change";

        sim.send("key 10\ndump\n");
        clickKey(w, 10);
        const nlohmann::json after = sim.nextDump();
        if (after.is_null()) return "the headless host gave no dump after its OK";
        std::string told;
        if (w.notice().isVisible()) told += "panel: " + w.notice().text().toStdString() + "; ";
        if (w.control().Snapshot().werteGeaendert) told += "panel: the change is still open; ";
        for (const auto& e : after["errors"])
            told += "host: " + e["description"].get<std::string>() + "; ";
        for (const auto& n : sim.notices) told += "host notice: " + n + "; ";
        return told;
    }

    // Over the variables file both land, whichever goes first: each applies
    // its own bits under the file's lock. Rounds, since two processes meet
    // at a moment neither controls.
    void aHeadlessHostConfirmingAtTheSameMomentLosesNothing() {
        for (int round = 0; round < 4; ++round) {
            setVariable(kPage1, Variant(std::int32_t{37}));
            setVariable(kChangeFlag, Variant(std::int16_t{0}));
            const std::string told = confirmWithAHeadlessHost();
            const std::string held = fileValue(variables(), kPage1);
            QVERIFY2(held == "Long 38" && told.empty(),
                     ("round " + std::to_string(round) + ": " + held + "; " + told).c_str());
        }
    }

    // Over a controller with Mask Write Register, whose reads are answered
    // 300 ms late, so both OKs have read before either writes.
    void aHeadlessHostConfirmingAtTheSameMomentOverModbusLosesNothing() {
        testing::ModbusPeer peer({"--hr", "0=0,37", "--delay-ms", "300"});
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app)
            << "tag_map = modbus-tags.txt\nmodbus_response_timeout_ms = 2000\n";
        std::ifstream in(*dir_ / "modbus-tags.txt");
        std::string map, line;
        while (std::getline(in, line)) {
            if (const auto at = line.find("127.0.0.1:1502"); at != std::string::npos)
                line.replace(at, 14, "127.0.0.1:" + std::to_string(peer.port()));
            if (line.find("_vorein_") != std::string::npos && line.ends_with("int32"))
                line += " mask_write";
            map += line + "\n";
        }
        in.close();
        std::ofstream(*dir_ / "modbus-tags.txt", std::ios::trunc) << map;

        const std::string told = confirmWithAHeadlessHost();
        const std::string held = testing::mbpoll(peer.port(), "-t 4:int -B -r 1 -c 1");
        QVERIFY2(held.find("[1]: \t38") != std::string::npos && told.empty(),
                 (held + "\n" + told).c_str());
    }

    void aHistoryThatCannotBeWrittenIsShownOnThePageAndOkStillWrites() {
        std::filesystem::create_directories(*dir_ / "log/history.sqlite");
        PanelWindow& w = open();
        QVERIFY(!w.noticeBar().isVisible());
        click(&w.switchAt(2));
        clickKey(w, 10);
        QCOMPARE(fileValue(variables(), kPage1), std::string("Long 39"));
        QVERIFY(w.noticeBar().isVisible());
        // In the operator's language, with its time, until he acknowledges it.
        QVERIFY2(w.notice().text().contains(
                     QStringLiteral("Änderungshistorie konnte nicht geschrieben werden")),
                 qPrintable(w.notice().text()));
        // In the header band, with the language keys left free to read it
        // in the other language.
        const QRect bar = w.noticeBar().geometry();
        QVERIFY(bar.width() >= w.surface().width() / 3);
        for (const char* code : {"de", "en"}) {
            const QWidget* key = w.header().languageKey(code);
            QVERIFY(!bar.intersects(QRect(key->mapTo(&w.surface(), QPoint()), key->size())));
        }
        click(&w.noticeBar().acknowledgeKey());
        QVERIFY(!w.noticeBar().isVisible());
    }

    void functionKeyTenConfirmsLikeAClickOnKeyTen() {
        PanelWindow& w = open();
        click(&w.switchAt(1));  // line 1 on: 37 -> 36
        QTest::keyClick(&w, Qt::Key_F10);
        QCOMPARE(fileValue(variables(), kPage1), std::string("Long 36"));
        // F11 discards: a change, then F11, leaves the word as written.
        click(&w.switchAt(4));
        QTest::keyClick(&w, Qt::Key_F11);
        QVERIFY(!w.switchAt(4).isOn());
        QCOMPARE(fileValue(variables(), kPage1), std::string("Long 36"));
        QCOMPARE(w.control().Snapshot().werteGeaendert, false);
    }

    void lockedSwitchRaisesNothing() {
        PanelWindow& w = open();
        SwitchWidget& locked = w.switchAt(9);  // Pass 3 above the level 2
        QVERIFY(!locked.Freigabe());
        QSignalSpy downs(&locked, &SwitchWidget::mouseDown);
        QSignalSpy presses(&locked, &SwitchWidget::switchPressed);
        click(&locked);
        QCOMPARE(downs.count(), 0);
        QCOMPARE(presses.count(), 0);
        const ControlSnapshot s = w.control().Snapshot();
        QCOMPARE(s.werte[0], 37);
        QVERIFY(!s.werteGeaendert);
        QVERIFY(!locked.isOn());
        // Its label does nothing either; an unlocked switch beside it does.
        click(&w.label(9));
        QVERIFY(!w.control().Snapshot().werteGeaendert);
        QSignalSpy open(&w.switchAt(11), &SwitchWidget::switchPressed);
        click(&w.switchAt(11));
        QCOMPARE(open.count(), 1);
        QVERIFY(w.control().Snapshot().werteGeaendert);
    }

    void inputModeEditsLimitsIntoTheDatabase() {
        setVariable("Ch-1.intern<.passwort>", Variant(std::int16_t{5}));
        PanelWindow& w = open();
        // The first page is shown without the field's editors and keys; the
        // values offered before they are made must reach them.
        QVERIFY(!w.input().childrenMade());
        const auto before = testing::dumpTable(database());
        clickKey(w, 4);  // input mode
        QVERIFY(w.control().Snapshot().eingabeModus);
        QTest::mousePress(&w.switchAt(1), Qt::LeftButton, Qt::NoModifier,
                          w.switchAt(1).rect().center());
        QTest::mouseRelease(&w.switchAt(1), Qt::LeftButton, Qt::NoModifier,
                            w.switchAt(1).rect().center());
        InputFieldWidget& field = w.input();
        QVERIFY(field.isVisible());
        QVERIFY(field.Aktiv().toBoolean());
        QCOMPARE(field.minEdit()->text(), QStringLiteral("180"));
        QCOMPARE(field.maxEdit()->text(), QStringLiteral("240"));
        QCOMPARE(field.passEdit()->text(), QStringLiteral("1"));
        QVERIFY(field.minEdit()->hasFocus());

        // Max above AbsMax 400: refused with a hint, the field stays open.
        field.maxEdit()->selectAll();
        QTest::keyClicks(field.maxEdit(), "500");
        QTest::keyClick(field.maxEdit(), Qt::Key_Return);
        QVERIFY(field.isVisible());
        QVERIFY(!field.hint().isEmpty());
        QVERIFY(field.hint().contains(QStringLiteral("400")));
        // The operator sees it: a label on screen holds the hint.
        bool hintShown = false;
        for (const QLabel* l : field.findChildren<QLabel*>())
            hintShown |= l->text() == field.hint() && l->isVisible() && l->height() > 0;
        QVERIFY(hintShown);
        QVERIFY(testing::dumpTable(database()) == before);

        // A level the operator could never open again is refused too.
        field.maxEdit()->setText(QStringLiteral("300"));
        field.passEdit()->setText(QStringLiteral("7"));
        QTest::keyClick(field.passEdit(), Qt::Key_Return);
        QVERIFY(field.isVisible());
        QVERIFY(!field.hint().isEmpty());

        field.minEdit()->setText(QStringLiteral("100,5"));
        field.passEdit()->setText(QStringLiteral("3"));
        click(field.findChildren<QPushButton*>().first());  // OK
        QVERIFY(!field.isVisible());
        QVERIFY(!field.Aktiv().toBoolean());
        const auto after = testing::dumpTable(database());
        QCOMPARE(after.at(1).at("Min"), std::string("real:100.5"));
        QCOMPARE(after.at(1).at("Max"), std::string("real:300.0"));
        QCOMPARE(after.at(1).at("Pass"), std::string("integer:3"));
        QCOMPARE(after.at(1).at("abs_max"), before.at(1).at("abs_max"));
        QCOMPARE(after.at(2), before.at(2));
    }

    void focusStaysInTheOpenField() {
        setVariable("Ch-1.intern<.passwort>", Variant(std::int16_t{5}));
        PanelWindow& w = open();
        clickKey(w, 4);
        click(&w.switchAt(3));
        InputFieldWidget& field = w.input();
        QVERIFY(field.isVisible());
        // The language keys take no focus; a widget that does (the field's
        // own buttons aside) gets it only for a moment.
        QLineEdit stray(&w);
        stray.show();
        stray.setFocus();
        QTRY_VERIFY(field.isAncestorOf(QApplication::focusWidget()));
        // A mouse-down on another line while open does nothing.
        click(&w.switchAt(4));
        QCOMPARE(w.control().Snapshot().eingabeIndex, std::int16_t{3});
    }

    void noPermissionShowsTheMessageWithOkOnly() {
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app) << "operating_allowed = 0\n";
        PanelWindow& w = open("en");
        // The operator reads the box and confirms it.
        QString shown;
        QSize okSize;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            shown = box->text();
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
            // Its OK is a touch target of 15 mm on the line's screen.
            okSize = box->button(QMessageBox::Ok)->size();
            box->button(QMessageBox::Ok)->click();
        });
        click(&w.switchAt(1));
        QCOMPARE(shown, QStringLiteral("You are not allowed to change the presets."));
        QVERIFY2(w.touch().millimetres(okSize.height()) >= 15 &&
                     w.touch().millimetres(okSize.width()) >= 15,
                 qPrintable(QStringLiteral("%1 x %2").arg(okSize.width()).arg(okSize.height())));
        QCOMPARE(w.messages().shown(), 1);  // one press, one message
        QVERIFY(!w.control().Snapshot().werteGeaendert);
    }

    void aKeyPressedWhileAMessageIsOpenActsOnceAfterIt() {
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app) << "operating_allowed = 0\n";
        PanelWindow& w = open("en");
        std::uint8_t pageWhileOpen = 0;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
            // Key 6 (page down) arrives while the switch's routine waits
            // for the operator: it waits too.
            QVERIFY(w.footer().press(6));
            QCoreApplication::processEvents();
            pageWhileOpen = static_cast<std::uint8_t>(w.control().Snapshot().aktuelleSeite);
            qobject_cast<QMessageBox*>(QApplication::activeModalWidget())
                ->button(QMessageBox::Ok)
                ->click();
        });
        click(&w.switchAt(1));
        QCOMPARE(pageWhileOpen, std::uint8_t{1});
        QCOMPARE(w.control().Snapshot().aktuelleSeite, std::int16_t{2});
        QTest::qWait(20);
        QCOMPARE(w.control().Snapshot().aktuelleSeite, std::int16_t{2});  // once
    }

    void changingTheLanguageChangesEveryText() {
        PanelWindow& w = open("de");
        const auto en = loadLanguageTexts(dir_->path(), "en").texts;
        const auto de = loadLanguageTexts(dir_->path(), "de").texts;
        const QString deCaption = w.footer().caption(1);
        QCOMPARE(w.title().text().toStdString(), de.at("@Mirovandel.A1.0"));
        click(w.header().languageKey("en"));
        QCOMPARE(w.languages().language(), std::string("en"));
        QCOMPARE(w.title().text().toStdString(), en.at("@Mirovandel.A1.0"));
        for (int i = 1; i <= 16; ++i) {
            const std::string key = w.label(i).textKey();
            QCOMPARE(w.label(i).text().toStdString(), en.at(key));
        }
        for (int k = 1; k <= 10; ++k) {
            const auto nr = w.footer().key(k).textNr;
            QVERIFY(nr.has_value());
            QCOMPARE(w.footer().caption(k).toStdString(), en.at(std::to_string(*nr)));
        }
        QVERIFY(w.footer().caption(1) != deCaption);
        QVERIFY(w.header().machineText().contains(QStringLiteral("A1")));
        // The date as ISO 8601 in every language: 12/11 is December or November
        // depending on who reads it, 2026-12-11 is not.
        const QRegularExpression iso(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}  \\d{2}:\\d{2}:\\d{2}$"));
        QVERIFY2(iso.match(w.header().clockText()).hasMatch(), qPrintable(w.header().clockText()));
        // And back.
        click(w.header().languageKey("de"));
        QCOMPARE(w.label(1).text().toStdString(), de.at(w.label(1).textKey()));
        QVERIFY2(iso.match(w.header().clockText()).hasMatch(), qPrintable(w.header().clockText()));
    }

    void longTextIsElidedAtACharacter() {
        PanelWindow& w = open("de");
        LanguageLabelWidget& l = w.label(2);
        l.resize(120, l.height());
        const QString shown = l.shownText();
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(l.text().startsWith(shown.chopped(1)));
        QVERIFY(QFontMetrics(l.font()).horizontalAdvance(shown) <= 120);
    }

    void missingPictureShowsTheCaptionAndIsLoggedOnce() {
        fs::remove(*dir_ / "Standard/F_Home.gif");
        PanelWindow& w = open("en");
        QVERIFY(!w.footer().showsPicture(1));
        QCOMPARE(w.footer().caption(1), QStringLiteral("Home"));
        w.footer().repaint();
        w.footer().repaint();
        int logged = 0;
        for (const auto& line : w.logged())
            if (line.find("F_Home.gif") != std::string::npos) ++logged;
        QCOMPARE(logged, 1);
        QVERIFY(w.footer().showsPicture(2));
    }

    // A key picture that claims a huge size, or is huge, is refused and
    // logged once, and the key shows its caption.
    void hostilePicturesShowTheCaptionAndAreLoggedOnce() {
        QCOMPARE(placeableWmf(30000, 30000, 48).size(), std::size_t{102});
        for (const auto& h : hostilePictures()) {
            std::ofstream(*dir_ / "Standard/F_Home.gif", std::ios::binary) << h.bytes();
            PanelWindow& w = open("en");
            QVERIFY2(!w.footer().showsPicture(1), h.what);
            QCOMPARE(w.footer().caption(1), QStringLiteral("Home"));
            w.footer().repaint();
            w.footer().repaint();
            int logged = 0;
            std::string line;
            for (const auto& l : w.logged())
                if (l.find("F_Home.gif") != std::string::npos) {
                    ++logged;
                    line = l;
                }
            QVERIFY2(logged == 1, h.what);
            QVERIFY2(line.find(h.says) != std::string::npos,
                     (std::string(h.what) + ": " + line).c_str());
            QVERIFY(w.footer().showsPicture(2));
            window_.reset();
        }
    }

    // A metafile within the size limit is bounded by its count of records,
    // and one within that by the time libwmf takes, each with the limit named.
    void aMetafileOfManyRecordsIsRefusedBeforeItIsPlayed() {
        struct Case {
            const char* what;
            std::size_t records;
            std::chrono::milliseconds time;
            const char* says;
        };
        const Case cases[] = {
            {"the count", 150000, std::chrono::milliseconds(2000), "has more than 20000 records"},
            {"the time", 15000, std::chrono::milliseconds(0), "takes longer than 0 ms to read"},
        };
        for (const auto& c : cases) {
            const std::string file = *dir_ / "many.wmf";
            std::ofstream(file, std::ios::binary) << placeableWmf(96, 96, 96, c.records);
            QVERIFY(fs::file_size(file) < static_cast<std::uintmax_t>(kMaxMetafileBytes));
            WmfLimits limits;
            limits.maxTime = c.time;
            std::string why;
            try {
                wmfToSvg(file, limits);
            } catch (const std::runtime_error& e) {
                why = e.what();
            }
            QVERIFY2(why.find(c.says) != std::string::npos, (c.what + (": " + why)).c_str());
        }
        // The example's metafiles are far within both.
        QVERIFY(!wmfToSvg(*dir_ / "Standard/OK.wmf").empty());
    }

    // The same pictures through the panel program as a whole: its peak
    // memory stays within 100 MB of its peak with the example's pictures.
    // (Bounded: 60 s and 4 GB of address space, should that ever break.)
    void hostilePicturesCostThePanelLittleMemory() {
        const std::string key = *dir_ / "Standard/F_Home.gif";
        const std::string good = [&] {
            std::ifstream in(key, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        }();
        auto peakKiB = [&](const std::string& what) {
            const std::string out = *dir_ / "peak.txt";
            const std::string cmd = std::string("'") + MIROVANDEL_PEAK_MEMORY + "' '" + out +
                                    "' /bin/sh -c \"ulimit -v 4194304; exec /usr/bin/timeout 60 '" +
                                    MIROVANDEL_PANEL + "' --base '" + dir_->path() +
                                    "' --lang en --screenshot '" + (*dir_ / "shot.png") +
                                    "'\" >/dev/null 2>&1";
            const int status = std::system(cmd.c_str());
            if (status != 0) qWarning("%s: the panel exited with %d", what.c_str(), status);
            std::ifstream in(out);
            long kib = -1;
            in >> kib;
            return kib;
        };
        const long normal = peakKiB("the example's pictures");
        QVERIFY(normal > 0);
        for (const auto& h : hostilePictures()) {
            std::ofstream(key, std::ios::binary) << h.bytes();
            const long peak = peakKiB(h.what);
            const std::string says = std::string(h.what) + ": " + std::to_string(peak / 1024) +
                                     " MB against " + std::to_string(normal / 1024) + " MB";
            qInfo("%s", says.c_str());
            QVERIFY2(peak > 0, says.c_str());
            QVERIFY2(peak <= normal + 100 * 1024, says.c_str());
        }
        std::ofstream(key, std::ios::binary) << good;
    }

    void screenshotMatchesTheLayout_data() {
        QTest::addColumn<int>("resolution");
        QTest::newRow("1280") << 1280;
        QTest::newRow("1024") << 1024;
        QTest::newRow("800") << 800;
    }
    // The page at each standard size, and the same page again after the
    // control is created anew over the same widgets (a level change).
    void screenshotMatchesTheLayout() {
        QFETCH(int, resolution);
        setVariable("parameter<.aufloesung>", Variant(std::int16_t(resolution)));
        PanelWindow& w = open();
        const int width = resolution, height = resolution * 3 / 4 + (resolution == 1280 ? 64 : 0);
        const double fx = resolution / 1280.0, fy = height / 1024.0;
        const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(img.size(), QSize(width, height));

        const QRgb white = qRgb(255, 255, 255), grey = qRgb(128, 128, 128), black = qRgb(0, 0, 0);
        const QRgb back = qRgb(0xC0, 0xC0, 0xC0);
        // The frame: Y1 = 2235 FY, Y2 = 13695 FY rounded, X2 = 19200 FX, at
        // the nearest pixel of 15 twips.
        auto px = [](double twips) { return static_cast<int>(std::floor(twips / 15.0 + 0.5)); };
        const double y1 = 2235 * fy, x2 = 19200 * fx;
        const double y2 = std::nearbyint(13695 * fy);
        const int top = px(y1), bottom = px(y2), left = 0;
        QCOMPARE(px(y1 + 15), top + 1);
        for (int x = 2; x < width - 2; ++x) {
            QCOMPARE(img.pixel(x, top), white);
            QCOMPARE(img.pixel(x, top + 1), white);
            QCOMPARE(img.pixel(x, px(y2 - 15)), grey);
            QCOMPARE(img.pixel(x, bottom), grey);
        }
        for (int y = top + 2; y < bottom - 1; ++y) {
            QCOMPARE(img.pixel(left, y), white);
            QCOMPARE(img.pixel(left + 1, y), white);
            QCOMPARE(img.pixel(px(x2 - 15), y), grey);
            QCOMPARE(img.pixel(px(x2 - 30), y), grey);
            QCOMPARE(img.pixel(px(x2 - 30) - 1, y) == grey, false);
        }

        // The switches: stacked from their scaled first place, Abstand apart.
        const int abstand = resolution == 1280 ? 120 : resolution == 1024 ? 60 : 30;
        const int drop = resolution == 800 ? 60 : 0;
        const int swHeight = scaled(1290, fy) * 15, swWidth = scaled(1185, fx) * 15;
        for (int i = 1; i <= 16; ++i) {
            const int r = (i - 1) % 8;
            const int topTw = scaled(2340, fy) * 15 + drop + r * (swHeight + abstand);
            const int leftTw = scaled(i <= 8 ? 8325 : 17850, fx) * 15;
            const QRect expected(leftTw / 15, topTw / 15, swWidth / 15, swHeight / 15);
            QCOMPARE(w.switchAt(i).geometry(), expected);
            // On screen: the button's face inside, the page's grey beside it.
            const QPoint c = expected.center();
            QVERIFY(img.pixel(c.x(), c.y() + expected.height() / 3) != back);
            QCOMPARE(img.pixel(expected.left() - 3, c.y()), back);
        }

        // The dotted grid: seven rows between the lines, one column between
        // the two halves, three pixels on and three off from the start.
        std::set<int> gridRows;
        for (int i = 1; i <= 7; ++i) {
            const int yTw = scaled(2340, fy) * 15 + drop + (i - 1) * (swHeight + abstand) +
                            swHeight + abstand / 2;
            const int y = yTw / 15;
            gridRows.insert(y);
            const int x0 = scaled(i + 1 <= 8 ? 165 : 9765, fx);
            const int x1 = scaled(17850, fx) + swWidth / 15;
            const int mid = px(19200 * fx / 2);
            for (int x = x0; x <= x1; ++x) {
                if (x == mid) continue;
                QCOMPARE(img.pixel(x, y), ((x - x0) % 6 < 3) ? black : back);
            }
            QCOMPARE(img.pixel(x0 - 1, y), back);
            QCOMPARE(img.pixel(x1 + 1, y), back);
        }
        const int mid = px(19200 * fx / 2);
        const int gy0 = w.switchAt(1).geometry().top(), gy1 = w.switchAt(8).geometry().bottom() + 1;
        for (int y = gy0; y <= gy1; ++y) {
            // Where a row crosses, the column is drawn last.
            if (gridRows.count(y) == 0)
                QCOMPARE(img.pixel(mid, y), ((y - gy0) % 6 < 3) ? black : back);
        }

        // The footer bar at its scaled place, its eleven keys side by side.
        const QRect bar(0, px(13740 * fy), px(19200 * fx), px(1620 * fy));
        QCOMPARE(w.footer().geometry(), bar);
        for (int k = 1; k <= 11; ++k) {
            const QRect key = w.footer().keyRect(k).translated(bar.topLeft());
            QVERIFY(key.width() >= width / 11 - 3);
            QVERIFY(bar.contains(key));
            // Live keys are raised: a white edge at the top left.
            if (w.footer().live(k)) QCOMPARE(img.pixel(key.topLeft()), white);
            if (k < 11)
                QCOMPARE(img.pixel(key.right() + 1, key.center().y()), qRgb(0x90, 0x90, 0x90));
        }
        QCOMPARE(w.footer().keyRect(11).right(), bar.width() - 2);

        // Each label on its switch's row, clear of the grid lines around it.
        for (int i = 1; i <= 16; ++i) {
            const QRect sw = w.switchAt(i).geometry();
            const QRect label = w.label(i).geometry();
            QVERIFY2(label.top() > sw.top() && label.bottom() < sw.bottom(),
                     qPrintable(QString::number(i)));
            for (const int row : gridRows) QVERIFY(row < label.top() || row > label.bottom());
        }

        struct Place {
            QRect rect;
            QFont font;
            bool operator==(const Place&) const = default;
        };
        const auto places = [&] {
            std::vector<Place> all{{w.header().geometry(), w.header().font()},
                                   {w.footer().geometry(), w.footer().font()},
                                   {w.title().geometry(), w.title().font()}};
            for (int i = 1; i <= 16; ++i) {
                all.push_back({w.switchAt(i).geometry(), w.switchAt(i).font()});
                all.push_back({w.label(i).geometry(), w.label(i).font()});
            }
            return all;
        };
        const std::vector<Place> first = places();
        const std::int16_t level = w.control().Snapshot().passwortStufe;
        setVariable("Ch-1.intern<.passwort>", Variant(std::int16_t(level == 1 ? 2 : 1)));
        QTRY_COMPARE_WITH_TIMEOUT(w.restarts(), 1, 5000);
        QVERIFY(first == places());
        QCOMPARE(w.grab().size(), QSize(width, height));
        if (qEnvironmentVariableIsSet("MIROVANDEL_SHOTS"))
            w.grab().save(qEnvironmentVariable("MIROVANDEL_SHOTS") +
                          QStringLiteral("/panel-%1-recreated.png").arg(resolution));
    }

    void serviceBitmapLiesUnderTheControlsInPlaceOfTheFrame() {
        setVariable("Ch-1.param_client<.hintergrundgrafik>", Variant(true));
        PanelWindow& w = open();
        const QImage bmp(QString::fromStdString(*dir_ / "Standard/service_1280.bmp"));
        QVERIFY(!bmp.isNull());
        const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Beside the switches, in the line area down to the footer: the
        // bitmap's own pixels, at the surface's top left corner.
        for (const QPoint p : {QPoint(700, 160), QPoint(300, 600), QPoint(1000, 900)})
            QCOMPARE(img.pixel(p), bmp.pixel(p));
        // No frame: its white top line would lie on row 149.
        QVERIFY(img.pixel(640, 149) != qRgb(255, 255, 255));
        // The dotted grid is drawn over the bitmap: the row between lines 1
        // and 2, half the gap below switch 1, three dots of every six.
        const int y = w.switchAt(1).geometry().bottom() + 1 + 4;
        int black = 0;
        for (int x = 0; x < img.width(); ++x) black += img.pixel(x, y) == qRgb(0, 0, 0);
        QVERIFY2(black > img.width() * 2 / 5, qPrintable(QString::number(black)));
    }

    // The start sets the surface's size and picture one after another; its
    // image is built once, for the first paint, and a later change of size
    // builds it again with the figures kept, without those drawn unkept.
    void theSurfaceIsBuiltOnceForTheFirstPage() {
        setVariable("Ch-1.param_client<.hintergrundgrafik>", Variant(true));
        PanelWindow& w = open();
        const QImage first = w.grab().toImage();
        QCOMPARE(w.surface().imageBuilds(), 1);

        SurfaceWidget& s = w.surface();
        const int kept = static_cast<int>(s.persistentFigures().size());
        s.AutoRedraw(false);
        s.Line(0, 0, 1500, 0, 0x0000FF, false);  // a red line across the top, not kept
        QCOMPARE(s.background().pixel(50, 0), qRgb(0xFF, 0, 0));
        QCOMPARE(s.imageBuilds(), 1);
        const float height = s.Height();
        s.Height(height - 150);
        s.Height(height);
        QCOMPARE(s.imageBuilds(), 1);  // nothing built until needed
        QVERIFY(s.background().pixel(50, 0) != qRgb(0xFF, 0, 0));
        QCOMPARE(s.imageBuilds(), 2);
        QCOMPARE(static_cast<int>(s.persistentFigures().size()), kept);
        QCOMPARE(w.grab().toImage(), first);
    }

    void tickWithoutChangeRepaintsNothing() {
        PanelWindow& w = open();
        QTRY_VERIFY_WITH_TIMEOUT(w.ticks() >= 1, 3000);
        QTest::qWait(50);
        PaintCounter counter(&w, &w.header());
        const long ticks = w.ticks();
        QTRY_VERIFY_WITH_TIMEOUT(w.ticks() > ticks, 3000);
        QCoreApplication::processEvents();
        QCOMPARE(counter.count, 0);
        // A bit that changed in the machine shows at the next tick.
        setVariable(kPage1, Variant(std::int32_t{39}));
        const long later = w.ticks();
        QTRY_VERIFY_WITH_TIMEOUT(w.ticks() > later, 3000);
        QTRY_VERIFY(counter.painted.contains(QStringLiteral("mirovandel::panel::SwitchWidget")));
        QVERIFY(w.switchAt(2).isOn());
    }

    void aDamagedJetFileIsReportedAndThePanelRunsOn() {
        // The header page and one more of a Jet 4 file: no catalogue to read.
        std::ifstream in(MIROVANDEL_JET_DIR "/test2V2000.mdb", std::ios::binary);
        std::string pages(8192, '\0');
        in.read(pages.data(), static_cast<std::streamsize>(pages.size()));
        std::ofstream(database(), std::ios::binary | std::ios::trunc) << pages;
        PanelWindow& w = open();
        const std::string log = *dir_ / "log/errors.log";
        auto reports = [&] {
            std::ifstream f(log);
            std::stringstream all;
            all << f.rdbuf();
            return all.str();
        };
        QVERIFY2(reports().find("'" + database() + "' is damaged") != std::string::npos,
                 reports().c_str());
        // The page is there and runs on, but without its definitions no
        // line can be trusted to the operator's level: every line is
        // locked, he is told why, and a press writes nothing.
        for (int i = 1; i <= 16; ++i) QVERIFY(w.switchAt(i).isVisible());
        for (int i = 1; i <= 16; ++i) QVERIFY(!w.switchAt(i).Freigabe());
        const auto& shown = w.notices().shown();
        QVERIFY(std::any_of(shown.begin(), shown.end(),
                            [](const Notice& n) { return n.key == "Notice.LinesLocked"; }));
        const long ticks = w.ticks();
        QTRY_VERIFY_WITH_TIMEOUT(w.ticks() > ticks, 3000);
        const std::string before = fileValue(variables(), kPage1);
        click(&w.switchAt(2));
        QVERIFY(!w.control().Snapshot().werteGeaendert);
        QCOMPARE(fileValue(variables(), kPage1), before);
    }

    // Language texts that cannot be read stop the panel with the file's
    // name, as they stop the headless host, also when no language is chosen.
    void aLanguageFileThatCannotBeReadStopsThePanel() {
        const std::string file = *dir_ / "Language/de.txt";
        const std::string original = [&] {
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }();
        struct Case {
            const char* what;
            std::function<void()> make;
            const char* says;
        };
        const Case cases[] = {
            {"a FIFO", [&] { QCOMPARE(::mkfifo(file.c_str(), 0644), 0); }, "is not a regular file"},
            {"a directory", [&] { fs::create_directory(file); }, "is a directory"},
            {"a line without =", [&] { std::ofstream(file) << "1101 = Start\nKaputt\n"; },
             ":2: no '='"},
        };
        for (const auto& c : cases) {
            for (const char* lang : {"de", ""}) {
                fs::remove_all(file);
                c.make();
                PanelOptions o;
                o.base = dir_->path();
                o.library = MIROVANDEL_LIBRARY;
                o.lang = lang;
                o.unattended = true;
                std::string what;
                try {
                    PanelWindow w(o);
                } catch (const std::runtime_error& e) {
                    what = e.what();
                }
                const QByteArray label = QByteArray(c.what) + " with --lang '" + lang +
                                         "': " + QByteArray::fromStdString(what);
                QVERIFY2(what.find("de.txt") != std::string::npos, label.constData());
                QVERIFY2(what.find(c.says) != std::string::npos, label.constData());
            }
        }
        fs::remove_all(file);
        std::ofstream(file, std::ios::binary) << original;
    }

    void badLanguageIsRefusedWithItsName() {
        PanelOptions o;
        o.base = dir_->path();
        o.library = MIROVANDEL_LIBRARY;
        o.lang = "xx";
        try {
            PanelWindow w(o);
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QVERIFY(std::string(e.what()).find("xx.txt") != std::string::npos);
        }
    }
};

int runPanelTests(int argc, char** argv) {
    PanelTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "panel_test.moc"
