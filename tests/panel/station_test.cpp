// The station keys at the panel as an operator presses them on the example
// line: key 9 picks a machine (refused while a change waits), key 7 prints a
// PDF read back with pdftotext, key 8 shows the line's help where the
// machine has it; a key the host cannot run is drawn and acts disabled.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "adapters/variables_file_server.hpp"
#include "footer_bar_widget.hpp"
#include "header_widget.hpp"
#include "panel_window.hpp"
#include "station_sheet.hpp"
#include "support/shell_text.hpp"
#include "support/temp_dir.hpp"
#include "switch_widget.hpp"

using namespace mirovandel;
using namespace mirovandel::panel;
namespace fs = std::filesystem;

class StationTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<testing::TempDir> dir_;
    std::unique_ptr<PanelWindow> window_;

    PanelWindow& open(const char* lang = "de") {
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
    void click(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    }
    void clickKey(PanelWindow& w, int k) {
        QTest::mouseClick(&w.footer(), Qt::LeftButton, Qt::NoModifier,
                          w.footer().keyRect(k).center());
    }
    bool onMachine(PanelWindow& w, int machine) {
        return QTest::qWaitFor(
            [&] {
                emit w.timer().tick();
                return w.control().Snapshot().aktuelleMaschine == machine;
            },
            5000);
    }
    bool noticeSays(PanelWindow& w, const QString& part) {
        for (const Notice& n : w.notices().shown())
            if (QString::fromStdString(w.notices().lead(n)).contains(part)) return true;
        return false;
    }
    QImage shot(PanelWindow& w, const char* name) {
        QCoreApplication::processEvents();
        const QImage img = w.grab().toImage();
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

    void theMachineKeyPicksAMachineButNotOverAPendingChange() {
        PanelWindow& w = open();
        QVERIFY(w.footer().live(9));
        // A change waits: the page locks the key, nothing opens.
        click(&w.switchAt(1));
        QCOMPARE(w.watch().pendingCount(), 1);
        QVERIFY(!w.footer().live(9));
        clickKey(w, 9);
        QVERIFY(w.stationSheet().isHidden());
        clickKey(w, 11);  // discard
        QCOMPARE(w.watch().pendingCount(), 0);

        clickKey(w, 9);
        StationSheet& sheet = w.stationSheet();
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.title(), QStringLiteral("Maschine wählen"));
        QVERIFY(sheet.machineKey(1) != nullptr && sheet.machineKey(2) != nullptr);
        QCOMPARE(sheet.machineKey(2)->text(), QStringLiteral("B2"));
        QVERIFY2(!sheet.machineKey(2)->icon().isNull(), "the machine's picture");
        QCOMPARE(sheet.machineKey(1)->property("current").toBool(), true);
        shot(w, "panel-machines");
        // A change that came while the picker was open (here the control's
        // own press) still refuses the pick, and says so.
        w.control().Schalter_SchalterGedrückt(1);
        QVERIFY(w.control().Snapshot().werteGeaendert);
        click(sheet.machineKey(2));
        QVERIFY(!sheet.isVisible());
        QVERIFY(noticeSays(w, QStringLiteral("Auf der Seite wartet eine Änderung")));
        QCOMPARE(VariablesFileServer(*dir_ / "variables.txt")
                     .GetValue("Ch-1.intern<.aktuelle_maschine>")
                     .toInteger(),
                 1);
        clickKey(w, 11);  // discard
        QVERIFY(!w.control().Snapshot().werteGeaendert);

        clickKey(w, 9);
        click(w.stationSheet().machineKey(2));
        QVERIFY(onMachine(w, 2));
        QVERIFY2(w.header().machineText().contains(QStringLiteral("B2")),
                 qPrintable(w.header().machineText()));
    }

    void thePrintKeyWritesEveryPageAsAPdf() {
        PanelWindow& w = open("en");
        QVERIFY(w.footer().live(7));
        clickKey(w, 7);
        const fs::path pdf = w.lastPrint();
        QVERIFY2(!pdf.empty() && fs::exists(pdf), pdf.c_str());
        QCOMPARE(pdf.parent_path(), fs::path(*dir_ / "print"));
        const fs::path txt = *dir_ / "pdf.txt";
        const std::string cmd = "pdftotext -layout '" + pdf.string() + "' '" + txt.string() + "'";
        QCOMPARE(std::system(cmd.c_str()), 0);
        const std::string text = testing::readFile(txt);
        for (const char* part :
             {"Presets of machine A1", "nobody logged in", "Heater zone 1 (°C)", "180", "240",
              "0 … 400", "Wall thickness (mm)", "Password level: 2"})
            QVERIFY2(text.find(part) != std::string::npos, part);
        QVERIFY(noticeSays(w, QString::fromStdString(pdf.string())));
    }

    void aPrinterThatIsNotThereIsToldAndThePdfIsKept() {
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app)
            << "printer = no-such-printer\n";
        PanelWindow& w = open("en");
        clickKey(w, 7);
        QVERIFY(!w.lastPrint().empty() && fs::exists(w.lastPrint()));
        QVERIFY(noticeSays(w, QStringLiteral("The print could not be made")));
    }

    void theHelpKeyShowsTheLinesHelpWhereTheMachineHasIt() {
        PanelWindow& w = open();
        QVERIFY2(!w.footer().live(8), "machine A1 has no help key");
        clickKey(w, 9);
        click(w.stationSheet().machineKey(2));
        QVERIFY(onMachine(w, 2));
        QTRY_VERIFY_WITH_TIMEOUT(w.footer().live(8), 3000);
        clickKey(w, 8);
        StationSheet& sheet = w.stationSheet();
        QVERIFY(sheet.isVisible());
        QVERIFY2(sheet.helpText().startsWith(QStringLiteral("Extrusionslinie 1 – Hilfe")),
                 qPrintable(sheet.helpText()));
        shot(w, "panel-help");
        click(&sheet.closeKey());
        QVERIFY(!sheet.isVisible());
        // In English, the English file; without one, the key goes off.
        w.header().languageKey("en")->click();
        fs::remove(*dir_ / "Help/en.txt");
        emit w.timer().tick();
        QTRY_VERIFY_WITH_TIMEOUT(!w.footer().live(8), 3000);
    }
};

int runStationTests(int argc, char** argv) {
    StationTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "station_test.moc"
