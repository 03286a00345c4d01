#include "on_screen_keyboard.hpp"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "language_book.hpp"

namespace mirovandel::panel {
namespace {

// Rows of a German panel keyboard, and for every other language the
// QWERTY rows with the same number of keys, so that one grid serves both.
const char* const kRows[] = {"1234567890", "qwertzuiopü", "asdfghjklöä", "yxcvbnm-_.ß"};
const char* const kQwertyRows[] = {"1234567890", "qwertyuiop-", "asdfghjkl_.", "zxcvbnm()+&"};

}  // namespace

OnScreenKeyboard::OnScreenKeyboard(const LanguageBook& book, int maxLength, QWidget* parent)
    : QWidget(parent), book_(book) {
    setObjectName(QStringLiteral("keyboard"));
    setAutoFillBackground(true);
    setStyleSheet(
        QStringLiteral("QPushButton { min-height: 48px; min-width: 48px; font-size: "
                       "18px; } QLineEdit { font-size: 22px; min-height: 40px; }"));
    auto* layout = new QVBoxLayout(this);
    prompt_ = new QLabel(this);
    QFont big = prompt_->font();
    big.setPixelSize(24);
    big.setBold(true);
    prompt_->setFont(big);
    layout->addWidget(prompt_);
    line_ = new QLineEdit(this);
    line_->setMaxLength(maxLength);
    line_->setObjectName(QStringLiteral("keyboardLine"));
    layout->addWidget(line_);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    int row = 0;
    for (const char* r : kRows) {
        const QString keys = QString::fromUtf8(r);
        for (int c = 0; c < keys.size(); ++c) {
            auto* b = new QPushButton(keys.mid(c, 1), this);
            b->setFocusPolicy(Qt::NoFocus);
            letters_.push_back(b);
            connect(b, &QPushButton::clicked, this, [this, b] { type(b->text()); });
            grid->addWidget(b, row, c);
        }
        ++row;
    }
    shift_ = new QPushButton(book_.qtext("Keyboard.Shift", "Shift"), this);
    shift_->setCheckable(true);
    connect(shift_, &QPushButton::toggled, this, [this](bool on) { setShifted(on); });
    space_ = new QPushButton(book_.qtext("Keyboard.Space", "Space"), this);
    connect(space_, &QPushButton::clicked, this, [this] { type(QStringLiteral(" ")); });
    backspace_ = new QPushButton(QStringLiteral("⌫"), this);
    connect(backspace_, &QPushButton::clicked, this, [this] { line_->backspace(); });
    ok_ = new QPushButton(book_.qtext("Keyboard.Ok", "OK"), this);
    connect(ok_, &QPushButton::clicked, this, [this] { emit accepted(text()); });
    cancel_ = new QPushButton(book_.qtext("Keyboard.Cancel", "Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, [this] { emit cancelled(); });
    for (QPushButton* b : {shift_, space_, backspace_, ok_, cancel_})
        b->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(shift_, row, 0, 1, 2);
    grid->addWidget(space_, row, 2, 1, 5);
    grid->addWidget(backspace_, row, 7, 1, 2);
    ++row;
    grid->addWidget(cancel_, row, 0, 1, 4);
    grid->addWidget(ok_, row, 7, 1, 4);
    retranslate();
}

void OnScreenKeyboard::start(const QString& prompt, const QString& text) {
    prompt_->setText(prompt);
    line_->setText(text);
    shift_->setChecked(false);
    show();
    raise();
}

void OnScreenKeyboard::retranslate() {
    const auto& rows = book_.language() == "de" ? kRows : kQwertyRows;
    qsizetype at = 0;
    for (const char* r : rows) {
        const QString keys = QString::fromUtf8(r);
        for (int c = 0; c < keys.size() && at < letters_.size(); ++c)
            letters_[at++]->setText(keys.mid(c, 1));
    }
    setShifted(shifted_);
    shift_->setText(book_.qtext("Keyboard.Shift", "Shift"));
    space_->setText(book_.qtext("Keyboard.Space", "Space"));
    ok_->setText(book_.qtext("Keyboard.Ok", "OK"));
    cancel_->setText(book_.qtext("Keyboard.Cancel", "Cancel"));
}

QString OnScreenKeyboard::text() const {
    return line_->text();
}

QPushButton* OnScreenKeyboard::key(const QString& c) const {
    for (QPushButton* b : letters_)
        if (b->text().toLower() == c.toLower()) return b;
    return nullptr;
}

void OnScreenKeyboard::type(const QString& c) {
    line_->insert(c);
    // One capital, as a phone's keyboard does.
    if (shifted_ && c != QStringLiteral(" ")) shift_->setChecked(false);
}

void OnScreenKeyboard::setShifted(bool on) {
    shifted_ = on;
    for (QPushButton* b : letters_) b->setText(on ? b->text().toUpper() : b->text().toLower());
    // ß has no capital of its own on a keyboard.
    for (QPushButton* b : letters_)
        if (b->text() == QStringLiteral("SS") || b->text() == QStringLiteral("ẞ"))
            b->setText(QStringLiteral("ß"));
}

}  // namespace mirovandel::panel
