// The panel's part of the personal log-in and of the host's footer keys: the
// log-in dialog on the login key, the exit key's question, the automatic
// log-out, and which keys the host lets live.
#include <QApplication>
#include <QEvent>
#include <QLabel>

#include "exit_question.hpp"
#include "footer_bar_widget.hpp"
#include "header_widget.hpp"
#include "hostkit/footer_actions.hpp"
#include "login_dialog.hpp"
#include "notice_bar_widget.hpp"
#include "panel_window.hpp"
#include "surface_widget.hpp"

namespace mirovandel::panel {

void PanelWindow::makeLogin() {
    login_ = std::make_unique<LoginSession>(
        [this]() -> UserStore& { return userStore(); }, adapters_.variables, adapters_.history,
        LoginOptions::from(adapters_.settings), options_.loginClock);
    // A line that logs in starts with nobody logged in, before the control
    // reads the level.
    if (adapters_.settings.loginInUse()) login_->start();
    loginDialog_ = new LoginDialog(book_, surface_);
    loginDialog_->hide();
    exitQuestion_ = new ExitQuestion(book_, surface_);
    const auto sizes = [this] {
        loginDialog_->setSizes(touch_.target(), touch_.readablePixelSize() * 3 / 4);
        exitQuestion_->setSizes(touch_.target(), touch_.readablePixelSize() * 3 / 4);
        loginDialog_->setGeometry(surface_->rect());
        const QRect r = surface_->rect();
        exitQuestion_->setGeometry(r.width() / 4, r.height() / 3, r.width() / 2, r.height() / 3);
    };
    sizes();
    connect(surface_, &SurfaceWidget::sizeChanged, this, sizes);
    connect(loginDialog_, &LoginDialog::loginRequested, this,
            [this](const QString& name, const QString& pin) {
                raise("Login", [this, name, pin] {
                    const LoginResult r = login_->login(name.toStdString(), pin.toStdString());
                    log("log-in of " + name.toStdString() + ": " + describe(r));
                    if (r.outcome == LoginOutcome::LoggedIn) {
                        loginDialog_->hide();
                        return;
                    }
                    const std::string key =
                        "Login.Outcome." + std::to_string(static_cast<int>(r.outcome));
                    QString text = book_.qtext(key, key.c_str());
                    if (r.outcome == LoginOutcome::WrongPin) text = text.arg(r.attemptsLeft);
                    if (r.outcome == LoginOutcome::Locked) text = text.arg(r.lockedForS);
                    if (r.outcome == LoginOutcome::Failed)
                        text = text.arg(QString::fromStdString(r.error));
                    loginDialog_->showOutcome(text);
                });
            });
    connect(loginDialog_, &LoginDialog::logoutRequested, this, [this] {
        raise("Logout", [this] {
            login_->logout();
            loginDialog_->hide();
        });
    });
    connect(exitQuestion_, &ExitQuestion::confirmed, this, [this] {
        log("exit confirmed");
        emit exitRequested();
    });
    qApp->installEventFilter(this);
}

UserStore& PanelWindow::userStore() {
    const std::string path = sets_ ? sets_->databasePath() : std::string();
    if (!userStore_ || path != userStorePath_) {
        userStore_ = adapters_.createUserStore(path);
        userStorePath_ = path;
    }
    return *userStore_;
}

void PanelWindow::openLogin() {
    std::vector<QString> names;
    for (const User& u : login_->users()) names.push_back(QString::fromStdString(u.name));
    const auto& who = login_->current();
    loginDialog_->open(names, who ? QString::fromStdString(who->name) : QString(),
                       control_ ? control_->Snapshot().passwortStufe : login_->level());
    noticeBar_->raise();
}

void PanelWindow::askExit() {
    const int level = control_ ? control_->Snapshot().passwortStufe : login_->level();
    if (level < adapters_.settings.exitLevel) {
        adapters_.notices->post("Notice.ExitRefused", std::to_string(adapters_.settings.exitLevel) +
                                                          "|" + std::to_string(level));
        return;
    }
    exitQuestion_->ask();
}

void PanelWindow::hostKeyDone(int key, const ControlSnapshot& before) {
    switch (hostActionFor(adapters_.settings, key, before, abilities())) {
        case HostAction::Machine:
            openMachines();
            break;
        case HostAction::Print:
            printPresets();
            break;
        case HostAction::Help:
            openHelp();
            break;
        case HostAction::Sets:
            footerKeyDone(
                key, !before.werteGeaendert && !before.bestaetigungOffen && !before.eingabeModus);
            break;
        case HostAction::Login:
            openLogin();
            break;
        case HostAction::Exit:
            askExit();
            break;
        default:
            break;
    }
}

void PanelWindow::applyHostKeys() {
    if (control_ == nullptr) return;
    const ControlSnapshot s = control_->Snapshot();
    const HostAbilities can = abilities();
    for (int k = 1; k <= kFooterKeys; ++k)
        footer_->setHostAllowed(k, hostAllowsKey(adapters_.settings, k, s, can));
}

bool PanelWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
        case QEvent::KeyPress:
            if (login_) login_->touch();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace mirovandel::panel
