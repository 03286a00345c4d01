// The panel's preset sets as an operator works them: key 10 on an idle page
// opens them, a name typed on the on-screen keyboard saves the machine's
// values, the comparison lists what a load changes, the confirmation in the
// view loads it. The real library and adapters on a fresh example line.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "adapters/postgresql_schema.hpp"
#include "adapters/variables_file_server.hpp"
#include "footer_bar_widget.hpp"
#include "header_widget.hpp"
#include "notice_bar_widget.hpp"
#include "on_screen_keyboard.hpp"
#include "panel_window.hpp"
#include "sets_view.hpp"
#include "support/pg_server.hpp"
#include "support/shell_text.hpp"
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
        // The level comes from the variables file, as on a line without log-in.
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app) << "footer_key_3 = none\n";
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
        // The load is followed as an OK is: sent, then taken once the
        // controller clears the flag.
        QTRY_VERIFY2_WITH_TIMEOUT(w.header().statusText().startsWith(QStringLiteral("Gesendet")),
                                  qPrintable(w.header().statusText()), 5000);
        vars().SetValue(kFlag, Variant(std::int16_t{0}));
        QTRY_VERIFY2_WITH_TIMEOUT(w.header().statusText().startsWith(QStringLiteral("Übernommen")),
                                  qPrintable(w.header().statusText()), 5000);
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

    // Another panel saves the name between this panel's look and its save:
    // its transaction holds the file while this panel looks (and finds no
    // such set) and commits while this one waits to write. The database's
    // key refuses the new set, and the panel asks about overwriting instead
    // of telling "saved".
    void aNameTakenByAnotherPanelAMomentAgoIsAskedAboutAgain() {
        PanelWindow& w = open(5);
        clickKey(w, 10);
        SetsView& view = w.setsView();
        saveAs(view, QStringLiteral("PE 80"));  // makes the table
        const std::string file = *dir_ / "Mirovandel/Mirovandel.mdb";
        // The other panel is the sqlite3 program: a forked child of this
        // threaded process that opened the file itself could wait for ever
        // on a lock another thread held at the fork.
        const std::string script = *dir_ / "other-panel.sql";
        std::ofstream(script) << ".timeout 2000\nBEGIN IMMEDIATE;\n"
                                 "INSERT INTO PRESET_SETS (machine_type, name, word_1, word_2, "
                                 "word_3, word_4, saved_at) VALUES ('A1', 'PE 90', 7, 7, 7, 7, "
                                 "'2026-01-01T00:00:00.000Z');\n.print L\n";
        const std::string other = "(cat " + testing::shellQuote(script) +
                                  "; sleep 0.5; echo 'COMMIT;') | sqlite3 -bail " +
                                  testing::shellQuote(file);
        FILE* pipe = ::popen(other.c_str(), "r");
        QVERIFY(pipe != nullptr);
        // "L" once it holds the file with the set inserted, not committed.
        char line[8] = {};
        QVERIFY(std::fgets(line, sizeof line, pipe) != nullptr);
        QCOMPARE(std::string(line), std::string("L\n"));

        saveAs(view, QStringLiteral("PE 90"));
        const int status = ::pclose(pipe);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(view.confirmation().isVisible());
        QVERIFY2(view.confirmationText().text().contains(QStringLiteral("„PE 90“")),
                 qPrintable(view.confirmationText().text()));
        QCOMPARE(view.status().text(),
                 QStringLiteral("Ein anderer Bedienplatz hat eben einen Satz „PE 90“ gespeichert; "
                                "nichts wurde überschrieben."));
        QVERIFY(w.grab().save(
            QString::fromStdString(MIROVANDEL_BINARY_DIR "/panel-sets-name-taken.png")));
        QCOMPARE(static_cast<int>(view.sets().size()), 2);  // the other panel's is listed
        click(&view.yesButton());
        QCOMPARE(view.status().text(), QStringLiteral("Satz „PE 90“ gespeichert."));
        QCOMPARE(static_cast<int>(view.sets().size()), 2);
        QCOMPARE(view.sets()[0].name, std::string("PE 90"));
        QVERIFY(view.sets()[0].words[0] != 7);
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
        // Both levels: the operator's and the one saving takes.
        QVERIFY2(view.status().text().contains(QStringLiteral("Ihre Passwortstufe 2 reicht")) &&
                     view.status().text().contains(QStringLiteral("Stufe 5")),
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

    // The line's definitions on the plant's server: the view lists the
    // server's sets, saves there, and a server that goes away is told on the
    // notice bar, naming the server, and the view works again once it is back.
    void onThePlantDatabaseTheSetsAreTheServersAndALostServerIsNoticed() {
        if (!testing::PgServer::missing().empty()) QSKIP(testing::PgServer::missing().c_str());
        testing::PgServer server;
        const std::string secret = "Panel-Sets-9";
        server.exec("CREATE ROLE line_panel LOGIN SUPERUSER PASSWORD '" + secret + "'");
        const std::string uri = server.tcpUri("line_panel", secret);
        const std::string tool = testing::shellQuote(MIROVANDEL_BINARY_DIR "/mirovandel-presets");
        const std::string db = *dir_ / "Mirovandel/Mirovandel.mdb", csv = *dir_ / "defs.csv";
        QCOMPARE(
            std::system((tool + " init --database " + testing::shellQuote(uri) + " >/dev/null && " +
                         tool + " export " + testing::shellQuote(db) + " -o " +
                         testing::shellQuote(csv) + " && " + tool + " import --database " +
                         testing::shellQuote(uri) + " " + testing::shellQuote(csv) + " >/dev/null")
                            .c_str()),
            0);
        std::filesystem::remove(db);
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app)
            << "preset_database = " << uri << "\ndb_busy_timeout_ms = 1000\n";
        server.exec(
            "INSERT INTO mirovandel.preset_sets (machine_type, name, word_1, word_2, word_3, "
            "word_4, saved_host, os_user, password_level, saved_at, comment) VALUES ('A1', "
            "'from another panel', 0, 0, 0, 0, 'panel-2', 'op', 5, '2026-01-01T00:00:00.000Z', "
            "'')");

        PanelWindow& w = open(5);
        clickKey(w, 10);
        SetsView& view = w.setsView();
        QVERIFY(view.isVisible());
        QCOMPARE(static_cast<int>(view.sets().size()), 1);
        QCOMPARE(QString::fromStdString(view.sets()[0].name), QStringLiteral("from another panel"));
        // The machine holds lines 1, 3, 6 of page 1, 1, 2 of page 2 and 16
        // of page 3; the set has none of them.
        QCOMPARE(view.comparison().rowCount(), 6);
        saveAs(view, QStringLiteral("PE 80"));
        QCOMPARE(static_cast<int>(view.sets().size()), 2);
        QCOMPARE(server.scalar("SELECT word_1 FROM mirovandel.preset_sets WHERE name = 'PE 80'"),
                 std::string("37"));

        server.stop();
        view.refresh();
        QVERIFY(w.noticeBar().isVisible());
        const QString told =
            w.notice().text() + QLatin1Char(' ') + w.noticeBar().causeText().text();
        QVERIFY2(told.contains(QStringLiteral("nicht erreichbar")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("PostgreSQL server host '127.0.0.1'")),
                 qPrintable(told));
        QVERIFY2(!told.contains(QString::fromStdString(secret)), qPrintable(told));
        QVERIFY2(view.status().text().contains(QStringLiteral("127.0.0.1")),
                 qPrintable(view.status().text()));
        QVERIFY(w.grab().save(
            QString::fromStdString(MIROVANDEL_BINARY_DIR "/panel-sets-server-lost.png")));

        server.start();
        view.refresh();
        QCOMPARE(static_cast<int>(view.sets().size()), 2);
        QVERIFY2(w.notice().text().contains(QStringLiteral("wieder erreichbar")),
                 qPrintable(w.notice().text()));
    }
};

int runSetsViewTests(int argc, char** argv) {
    SetsViewTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "sets_view_test.moc"
