// The panel's preset sets as an operator works them: key 10 on an idle page
// opens them, a name typed on the on-screen keyboard saves the machine's
// values, the comparison lists what a load changes, the confirmation in the
// view loads it. The real library and adapters on a fresh example line.
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "adapters/variables_file_server.hpp"
#include "footer_bar_widget.hpp"
#include "on_screen_keyboard.hpp"
#include "panel_window.hpp"
#include "sets_view.hpp"
#include "support/temp_dir.hpp"
#include "switch_widget.hpp"

using namespace mirovandel;
using namespace mirovandel::panel;

namespace {

const std::string kPage1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
const std::string kFlag = "Ch1.A1_T_vorein<.mA1_voraender>";

}  // namespace

class SetsViewTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<testing::TempDir> dir_;
    std::unique_ptr<PanelWindow> window_;

    VariablesFileServer vars() const { return VariablesFileServer(*dir_ / "variables.txt"); }
    PanelWindow& open(int level) {
        vars().SetValue("Ch-1.intern<.passwort>", Variant(static_cast<std::int16_t>(level)));
        PanelOptions o;
        o.base = dir_->path();
        o.library = MIROVANDEL_LIBRARY;
        o.lang = "de";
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
    // Types text on the on-screen keyboard, a capital with Shift first.
    void type(OnScreenKeyboard& kb, const QString& text) {
        for (const QChar c : text) {
            if (c == QLatin1Char(' ')) {
                click(&kb.spaceKey());
                continue;
            }
            if (c.isUpper()) click(&kb.shiftKey());
            QPushButton* key = kb.key(QString(c));
            QVERIFY2(key != nullptr, qPrintable(QString(c)));
            click(key);
        }
    }
    void saveAs(SetsView& view, const QString& name) {
        click(&view.saveButton());
        QVERIFY(view.keyboard().isVisible());
        view.keyboard().line().clear();
        type(view.keyboard(), name);
        QCOMPARE(view.keyboard().text(), name);
        QVERIFY(view.window()->grab().save(
            QString::fromStdString(MIROVANDEL_BINARY_DIR "/panel-sets-keyboard.png")));
        click(&view.keyboard().okKey());
        QVERIFY(!view.keyboard().isVisible());
    }
    QStringList column(const QTableWidget& t, int col) const {
        QStringList out;
        for (int r = 0; r < t.rowCount(); ++r) out << t.item(r, col)->text();
        return out;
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

    void keyTenOnAnIdlePageOpensTheSetsAndSavesANameTypedOnTheScreen() {
        PanelWindow& w = open(5);
        SetsView& view = w.setsView();
        QVERIFY(!view.isVisible());
        clickKey(w, 10);
        QVERIFY(view.isVisible());
        QCOMPARE(static_cast<int>(view.sets().size()), 0);
        QCOMPARE(view.saveButton().text(), QStringLiteral("Speichern unter …"));

        saveAs(view, QStringLiteral("PE 80"));
        QCOMPARE(static_cast<int>(view.sets().size()), 1);
        QCOMPARE(QString::fromStdString(view.sets()[0].name), QStringLiteral("PE 80"));
        QVERIFY2(view.status().text().contains(QStringLiteral("gespeichert")),
                 qPrintable(view.status().text()));
        QCOMPARE(view.comparison().rowCount(), 0);  // the machine holds it

        // The same name again asks first; No keeps the set as it was.
        const std::string time = view.sets()[0].time;
        vars().SetValue(kPage1, Variant(std::int32_t{0}));
        saveAs(view, QStringLiteral("PE 80"));
        QVERIFY(view.confirmation().isVisible());
        QVERIFY2(view.confirmationText().text().contains(QStringLiteral("überschreiben")),
                 qPrintable(view.confirmationText().text()));
        click(&view.noButton());
        QCOMPARE(static_cast<int>(view.sets().size()), 1);
        QCOMPARE(view.sets()[0].time, time);
        QCOMPARE(view.sets()[0].words[0], 37);
        // Yes takes the machine's values now.
        saveAs(view, QStringLiteral("PE 80"));
        click(&view.yesButton());
        QCOMPARE(static_cast<int>(view.sets().size()), 1);
        QCOMPARE(view.sets()[0].words[0], 0);
    }

    void theComparisonListsTheChangesAndALoadConfirmedInTheViewWritesThem() {
        PanelWindow& w = open(5);
        clickKey(w, 10);
        SetsView& view = w.setsView();
        saveAs(view, QStringLiteral("PE 80"));
        // The machine changes: lines 1, 3 and 6 of page 1 go off.
        vars().SetValue(kPage1, Variant(std::int32_t{0}));
        view.refresh();
        QCOMPARE(column(view.comparison(), 1),
                 (QStringList{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("6")}));
        QCOMPARE(view.comparison().item(0, 2)->text(), QStringLiteral("Heizzone 1 (°C)"));
        QCOMPARE(
            column(view.comparison(), 3),
            (QStringList{QStringLiteral("aus"), QStringLiteral("aus"), QStringLiteral("aus")}));

        click(&view.loadButton());
        QVERIFY(view.confirmation().isVisible());
        QVERIFY2(view.confirmationText().text().contains(QStringLiteral("3 Zeile(n) ändern")),
                 qPrintable(view.confirmationText().text()));
        QCOMPARE(vars().GetValue(kPage1), Variant(std::int32_t{0}));  // nothing before Yes
        click(&view.yesButton());
        QCOMPARE(vars().GetValue(kPage1), Variant(std::int32_t{37}));
        QCOMPARE(vars().GetValue(kFlag), Variant(std::int16_t{1}));
        QVERIFY2(view.status().text().contains(QStringLiteral("geladen")),
                 qPrintable(view.status().text()));
        QCOMPARE(view.comparison().rowCount(), 0);
        // The control read the machine again: the page shows the set.
        click(&view.closeButton());
        QVERIFY(!view.isVisible());
        QVERIFY(w.switchAt(1).isOn());
        QCOMPARE(w.control().Snapshot().werte[0], 37);
    }

    void withAChangePendingKeyTenConfirmsItAndTheSetsStayClosed() {
        PanelWindow& w = open(5);
        click(&w.switchAt(2));
        clickKey(w, 10);
        QVERIFY(!w.setsView().isVisible());
        QCOMPARE(w.control().Snapshot().werte[0], 39);
        QCOMPARE(vars().GetValue(kPage1), Variant(std::int32_t{39}));
        // Idle again: the next press opens them.
        clickKey(w, 10);
        QVERIFY(w.setsView().isVisible());
        // In the operator's language, also after he switches it.
        QCOMPARE(w.setsView().loadButton().text(), QStringLiteral("Laden"));
        QVERIFY(w.languages().setLanguage("en"));
        QCOMPARE(w.setsView().loadButton().text(), QStringLiteral("Load"));
        QCOMPARE(w.setsView().closeButton().text(), QStringLiteral("Close"));
        QCOMPARE(w.setsView().keyboard().cancelKey().text(), QStringLiteral("Cancel"));
    }

    void atALowLevelLockedLinesAreMarkedAndSavingIsRefused() {
        // A set saved at level 5 in an earlier session.
        {
            PanelWindow& w = open(5);
            clickKey(w, 10);
            vars().SetValue(kPage1, Variant(std::int32_t{0xFFFF}));
            saveAs(w.setsView(), QStringLiteral("alle"));
        }
        window_.reset();
        vars().SetValue(kPage1, Variant(std::int32_t{0}));
        PanelWindow& w = open(2);
        clickKey(w, 10);
        SetsView& view = w.setsView();
        QCOMPARE(view.comparison().rowCount(), 16);
        // Lines 9, 10, 12, 13 and 14 of page 1 ask for levels 3 to 5.
        QStringList locked;
        for (int r = 0; r < 16; ++r)
            if (view.comparison().item(r, 4)->text().contains(QStringLiteral("gesperrt")))
                locked << view.comparison().item(r, 1)->text();
        QCOMPARE(locked,
                 (QStringList{QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("12"),
                              QStringLiteral("13"), QStringLiteral("14")}));
        click(&view.saveButton());
        QVERIFY(!view.keyboard().isVisible());
        QVERIFY2(view.status().text().contains(QStringLiteral("Passwortstufe")),
                 qPrintable(view.status().text()));

        // The picture for the README: the comparison with its locked lines,
        // and the load's question.
        click(&view.loadButton());
        QVERIFY(view.confirmation().isVisible());
        const QString shot = QString::fromStdString(MIROVANDEL_BINARY_DIR "/panel-sets.png");
        QVERIFY(w.grab().save(shot));
        click(&view.yesButton());
        // Exactly the permitted lines of page 1: all but 9, 10, 12, 13, 14.
        const std::int32_t lockedBits = (1 << 8) | (1 << 9) | (1 << 11) | (1 << 12) | (1 << 13);
        QCOMPARE(vars().GetValue(kPage1), Variant(std::int32_t{0xFFFF & ~lockedBits}));
    }
};

int runSetsViewTests(int argc, char** argv) {
    SetsViewTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "sets_view_test.moc"
