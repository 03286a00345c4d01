#include "login_dialog.hpp"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "language_book.hpp"

namespace mirovandel::panel {

LoginDialog::LoginDialog(const LanguageBook& book, QWidget* parent) : QWidget(parent), book_(book) {
    setObjectName(QStringLiteral("loginDialog"));
    // Covers the page: without a painted background the page shows through.
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("loginTitle"));
    layout->addWidget(title_);
    who_ = new QLabel(this);
    layout->addWidget(who_);

    auto* middle = new QHBoxLayout;
    layout->addLayout(middle, 1);
    // Many users scroll; each name stays a whole touch target.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* nameBox = new QWidget(scroll);
    nameColumn_ = new QVBoxLayout(nameBox);
    nameColumn_->addStretch(1);
    scroll->setWidget(nameBox);
    middle->addWidget(scroll, 1);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::buttonClicked, this, [this] {
        pin_->clear();
        message_->clear();
        updateKeys();
    });

    auto* right = new QVBoxLayout;
    middle->addLayout(right, 1);
    pin_ = new QLineEdit(this);
    pin_->setObjectName(QStringLiteral("loginPin"));
    pin_->setEchoMode(QLineEdit::Password);
    pin_->setReadOnly(true);
    pin_->setFocusPolicy(Qt::NoFocus);
    pin_->setAlignment(Qt::AlignCenter);
    right->addWidget(pin_);
    auto* pad = new QGridLayout;
    right->addLayout(pad);
    digits_.resize(10);
    for (int d = 0; d <= 9; ++d) {
        auto* key = new QPushButton(QString::number(d), this);
        key->setFocusPolicy(Qt::NoFocus);
        digits_[static_cast<std::size_t>(d)] = key;
        connect(key, &QPushButton::clicked, this, [this, d] {
            if (pin_->text().size() < 64) pin_->setText(pin_->text() + QString::number(d));
            updateKeys();
        });
        if (d > 0) pad->addWidget(key, (d - 1) / 3, (d - 1) % 3);
    }
    clear_ = new QPushButton(this);
    pad->addWidget(clear_, 3, 0);
    pad->addWidget(digits_[0], 3, 1);
    login_ = new QPushButton(this);
    login_->setObjectName(QStringLiteral("loginOk"));
    pad->addWidget(login_, 3, 2);
    connect(clear_, &QPushButton::clicked, this, [this] {
        pin_->clear();
        updateKeys();
    });
    connect(login_, &QPushButton::clicked, this, [this] {
        const QString pin = pin_->text();
        pin_->clear();
        updateKeys();
        emit loginRequested(selectedName(), pin);
    });
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("loginMessage"));
    message_->setWordWrap(true);
    right->addWidget(message_, 1);

    auto* bottom = new QHBoxLayout;
    layout->addLayout(bottom);
    logout_ = new QPushButton(this);
    cancel_ = new QPushButton(this);
    bottom->addWidget(logout_);
    bottom->addStretch(1);
    bottom->addWidget(cancel_);
    connect(logout_, &QPushButton::clicked, this, [this] { emit logoutRequested(); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        pin_->clear();
        hide();
        emit closed();
    });
    connect(&book_, &LanguageBook::languageChanged, this, [this] { retranslate(); });
    setSizes(target_, text_);
    retranslate();
}

void LoginDialog::setSizes(int targetPixels, int textPixels) {
    target_ = std::max(1, targetPixels);
    text_ = std::max(1, textPixels);
    setStyleSheet(QStringLiteral("#loginDialog { background: #e8e8e8; } QPushButton { font-size: "
                                 "%1px; padding: 0 12px; } QPushButton:checked { background: "
                                 "#2a5db0; color: white; } QLabel, QLineEdit { font-size: %1px; } "
                                 "#loginTitle { font-weight: bold; }")
                      .arg(text_));
    // The widgets' own minimum, not the style's, which counts without the frame.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setMinimumSize(target_, target_);
    pin_->setMinimumHeight(target_);
}

void LoginDialog::retranslate() {
    title_->setText(book_.qtext("Login.Title", "Log in"));
    clear_->setText(book_.qtext("Login.Clear", "Clear"));
    login_->setText(book_.qtext("Login.Ok", "Log in"));
    logout_->setText(book_.qtext("Login.Logout", "Log out"));
    cancel_->setText(book_.qtext("Login.Cancel", "Cancel"));
    pin_->setPlaceholderText(book_.qtext("Login.Pin", "PIN"));
    who_->setText(
        current_.isEmpty()
            ? book_.qtext("Login.Nobody", "Nobody logged in (level %1)").arg(level_)
            : book_.qtext("Login.LoggedIn", "Logged in: %1 (level %2)").arg(current_).arg(level_));
    if (names_.empty())
        message_->setText(book_.qtext(
            "Login.NoUsers", "This line has no users. They are added with mirovandel-users."));
}

void LoginDialog::open(const std::vector<QString>& names, const QString& current, int level) {
    for (QPushButton* b : names_) {
        group_->removeButton(b);
        delete b;
    }
    names_.clear();
    for (const QString& n : names) {
        // "&" would be taken as a shortcut mark and vanish from the name.
        auto* b = new QPushButton(QString(n).replace(QLatin1Char('&'), QStringLiteral("&&")),
                                  nameColumn_->parentWidget());
        b->setProperty("userName", n);
        b->setMinimumSize(target_, target_);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        group_->addButton(b);
        nameColumn_->insertWidget(nameColumn_->count() - 1, b);
        names_.push_back(b);
    }
    if (names_.size() == 1) names_.front()->setChecked(true);
    current_ = current;
    level_ = level;
    pin_->clear();
    message_->clear();
    retranslate();
    updateKeys();
    show();
    raise();
}

QString LoginDialog::selectedName() const {
    const QAbstractButton* b = group_->checkedButton();
    return b != nullptr ? b->property("userName").toString() : QString();
}

void LoginDialog::showOutcome(const QString& text) {
    pin_->clear();
    message_->setText(text);
    updateKeys();
}

void LoginDialog::updateKeys() {
    const bool picked = group_->checkedButton() != nullptr;
    for (QPushButton* d : digits_) d->setEnabled(picked);
    login_->setEnabled(picked && !pin_->text().isEmpty());
    clear_->setEnabled(!pin_->text().isEmpty());
    logout_->setVisible(!current_.isEmpty());
}

}  // namespace mirovandel::panel
