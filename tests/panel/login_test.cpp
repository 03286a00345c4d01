// The personal log-in at the panel as an operator uses it: the login key
// opens the dialog, a name and the PIN on the keypad log in, the page follows
// the level; wrong PINs lock, an idle panel logs out, exit asks at its level
// only, and a key bound to nothing is drawn and acts disabled. The log-in's
// clock is the test's.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "adapters/variables_file_server.hpp"
#include "exit_question.hpp"
#include "footer_bar_widget.hpp"
#include "hostkit/pin_hash.hpp"
#include "hostkit/user_store.hpp"
#include "login_dialog.hpp"
#include "panel_window.hpp"
#include "support/shell_text.hpp"
#include "support/temp_dir.hpp"
#include "switch_widget.hpp"

using namespace mirovandel;
using namespace mirovandel::panel;

class LoginTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<testing::TempDir> dir_;
    std::unique_ptr<PanelWindow> window_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};

    int level() const {
        return VariablesFileServer(*dir_ / "variables.txt")
            .GetValue("Ch-1.intern<.passwort>")
            .toInteger();
    }
    PanelWindow& open() {
        PanelOptions o;
        o.base = dir_->path();
        o.library = MIROVANDEL_LIBRARY;
        o.lang = "de";
        o.loginClock = [this] { return now_; };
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
    QPushButton* nameKey(LoginDialog& d, const QString& name) {
        for (int i = 0; i < d.nameCount(); ++i)
            if (d.nameKey(i).text() == name) return &d.nameKey(i);
        return nullptr;
    }
    // Picks the name and types the PIN on the keypad, then presses log-in.
    void logIn(PanelWindow& w, const QString& name, const QString& pin) {
        clickKey(w, 3);
        LoginDialog& d = w.loginDialog();
        QVERIFY(d.isVisible());
        QPushButton* key = nameKey(d, name);
        QVERIFY2(key != nullptr, qPrintable(name));
        click(key);
        for (const QChar c : pin) click(&d.digitKey(c.digitValue()));
        click(&d.loginKey());
    }
    // The page restarted at the level the host wrote.
    bool pageAt(PanelWindow& w, int expected) {
        return QTest::qWaitFor(
            [&] {
                emit w.timer().tick();
                return w.control().Snapshot().passwortStufe == expected;
            },
            5000);
    }

  private slots:
    void init() {
        dir_ = std::make_unique<testing::TempDir>();
        const std::string make = std::string("'") + MIROVANDEL_MAKE_LINE + "' '" +
                                 MIROVANDEL_SOURCE_DIR "/examples/line' '" + dir_->path() + "'";
        QCOMPARE(std::system(make.c_str()), 0);
        std::ofstream(*dir_ / "mirovandel-host.conf", std::ios::app)
            << "logout_after_s = 60\nlogin_lockout_attempts = 3\nlogin_lockout_s = 120\n";
        // Users as mirovandel-users adds them, at a test's hash cost.
        auto users = openUserStore(*dir_ / "Mirovandel/Mirovandel.mdb");
        const PinHashCost cheap{1, std::size_t{1} << 20};
        users->add({"anna", 5, false, {}, {}}, hashPin("13579", cheap));
        users->add({"bob", 3, false, {}, {}}, hashPin("2468", cheap));
        users->add({"M&M", 1, false, {}, {}}, hashPin("1212", cheap));
        // Left logged in by an earlier run: the panel starts logged out.
        VariablesFileServer(*dir_ / "variables.txt")
            .SetValue("Ch-1.intern<.passwort>", Variant(std::int16_t{5}));
    }
    void cleanup() {
        window_.reset();
        dir_.reset();
    }

    void theLoginKeyOpensTheDialogAndAPinOnTheKeypadLogsIn() {
        PanelWindow& w = open();
        QCOMPARE(level(), 2);
        QCOMPARE(w.control().Snapshot().passwortStufe, std::int16_t{2});
        QVERIFY(w.footer().live(3));
        clickKey(w, 3);
        LoginDialog& d = w.loginDialog();
        QVERIFY(d.isVisible());
        QCOMPARE(d.nameCount(), 3);
        QCOMPARE(d.nameKey(1).text(), QStringLiteral("anna"));
        QVERIFY(!d.loginKey().isEnabled());
        QVERIFY2(!d.digitKey(1).isEnabled(), "a name first");
        // A name with "&" is picked as it is written.
        click(&d.nameKey(0));
        QCOMPARE(d.selectedName(), QStringLiteral("M&M"));
        click(&d.nameKey(1));
        for (int digit : {1, 3, 5, 7, 9}) click(&d.digitKey(digit));
        QCOMPARE(d.pinField().text(), QStringLiteral("13579"));
        QVERIFY(d.pinField().displayText() != d.pinField().text());
        // Every key a touch target.
        const int target = w.touch().target();
        for (QPushButton* b : {&d.nameKey(0), &d.digitKey(0), &d.digitKey(9), &d.clearKey(),
                               &d.loginKey(), &d.cancelKey()})
            QVERIFY2(
                b->height() >= target && b->width() >= target,
                qPrintable(
                    b->text() +
                    QStringLiteral(" %1x%2 < %3").arg(b->width()).arg(b->height()).arg(target)));
        QVERIFY(w.grab().save(QString::fromStdString(MIROVANDEL_BINARY_DIR "/panel-login.png")));
        click(&d.loginKey());
        QVERIFY(!d.isVisible());
        QCOMPARE(level(), 5);
        QVERIFY(pageAt(w, 5));
        QCOMPARE(w.login().current()->name, std::string("anna"));
        // Log-out from the dialog.
        clickKey(w, 3);
        QVERIFY(d.logoutKey().isVisible());
        click(&d.logoutKey());
        QCOMPARE(level(), 2);
        QVERIFY(pageAt(w, 2));
        for (const std::string& line : w.logged())
            QVERIFY2(line.find("13579") == std::string::npos, line.c_str());
        QVERIFY(testing::readFile(*dir_ / "log/history.sqlite").find("13579") == std::string::npos);
    }

    void wrongPinsLockTheUserUntilTheLockIsOver() {
        PanelWindow& w = open();
        LoginDialog& d = w.loginDialog();
        logIn(w, QStringLiteral("anna"), QStringLiteral("1111"));
        QVERIFY2(d.message().text().contains(QStringLiteral("Falsche PIN (noch 2")),
                 qPrintable(d.message().text()));
        QVERIFY(d.pinField().text().isEmpty());
        click(&d.nameKey(1));
        for (int i = 0; i < 2; ++i) {
            for (int digit : {1, 1, 1, 1}) click(&d.digitKey(digit));
            click(&d.loginKey());
        }
        QVERIFY2(d.message().text().contains(QStringLiteral("gesperrt, noch 120 s")),
                 qPrintable(d.message().text()));
        now_ += std::chrono::seconds(119);
        for (int digit : {1, 3, 5, 7, 9}) click(&d.digitKey(digit));
        click(&d.loginKey());
        QVERIFY2(d.message().text().contains(QStringLiteral("noch 1 s")),
                 qPrintable(d.message().text()));
        QCOMPARE(level(), 2);
        now_ += std::chrono::seconds(1);
        for (int digit : {1, 3, 5, 7, 9}) click(&d.digitKey(digit));
        click(&d.loginKey());
        QVERIFY(!d.isVisible());
        QCOMPARE(level(), 5);
    }

    void anIdlePanelLogsOutAfterItsTimeAndATouchStartsItAgain() {
        PanelWindow& w = open();
        logIn(w, QStringLiteral("bob"), QStringLiteral("2468"));
        QVERIFY(pageAt(w, 3));
        now_ += std::chrono::seconds(59);
        click(&w.switchAt(1));  // a touch
        now_ += std::chrono::seconds(59);
        emit w.timer().tick();
        QCOMPARE(level(), 3);
        now_ += std::chrono::seconds(1);
        emit w.timer().tick();
        QCOMPARE(level(), 2);
        QVERIFY(pageAt(w, 2));
        QVERIFY(!w.login().current());
        QString told;
        for (const Notice& n : w.notices().shown())
            told += QString::fromStdString(w.notices().message(n)) + QLatin1Char('\n');
        QVERIFY2(told.contains(QStringLiteral("bob wurde nach 60 s ohne Berührung abgemeldet")),
                 qPrintable(told));
    }

    void exitIsRefusedBelowItsLevelAndAsksFirstAtIt() {
        PanelWindow& w = open();
        QSignalSpy exits(&w, &PanelWindow::exitRequested);
        QVERIFY(w.footer().live(11));
        clickKey(w, 11);
        QVERIFY(!w.exitQuestion().isVisible());
        QVERIFY2(w.notice().text().contains(QStringLiteral("Beenden braucht Passwortstufe 5")),
                 qPrintable(w.notice().text()));
        logIn(w, QStringLiteral("anna"), QStringLiteral("13579"));
        QVERIFY(pageAt(w, 5));
        clickKey(w, 11);
        QVERIFY(w.exitQuestion().isVisible());
        QVERIFY(w.grab().save(QString::fromStdString(MIROVANDEL_BINARY_DIR "/panel-exit.png")));
        QTRY_VERIFY(w.exitQuestion().noKey().height() >= w.touch().target());
        click(&w.exitQuestion().noKey());
        QCOMPARE(exits.count(), 0);
        clickKey(w, 11);
        click(&w.exitQuestion().yesKey());
        QCOMPARE(exits.count(), 1);
    }

    void aKeyBoundToNothingIsDrawnAndActsDisabled() {
        PanelWindow& w = open();
        FooterBarWidget& f = w.footer();
        QSignalSpy presses(&f, &FooterBarWidget::keyPressed);
        // Home (key 1): the line configures it and the control enables it,
        // but the host has nothing to do for it.
        QVERIFY(f.key(1).enabled);
        QVERIFY(f.configured(1));
        QVERIFY(!f.hostAllowed(1));
        QVERIFY(!f.live(1));
        const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect key = f.keyRect(1).translated(f.geometry().topLeft());
        QVERIFY2(img.pixel(key.topLeft()) != qRgb(255, 255, 255), "not raised");
        clickKey(w, 1);
        QVERIFY(!f.press(1));
        QCOMPARE(presses.count(), 0);
        // A change pending makes keys 10 and 11 the control's OK and discard.
        click(&w.switchAt(1));
        QVERIFY(w.control().Snapshot().bestaetigungOffen);
        QVERIFY(f.hostAllowed(11));
        clickKey(w, 11);
        QVERIFY(!w.control().Snapshot().bestaetigungOffen);
        QVERIFY2(!w.exitQuestion().isVisible(), "the discard is no exit");
    }
};

int runLoginTests(int argc, char** argv) {
    LoginTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "login_test.moc"
