#include "input_field_widget.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

#include "switch_widget.hpp"

namespace mirovandel::panel {
namespace {

QString number(double v) {
    return QString::number(v, 'g', 15);
}

// A number as an operator types it: blanks around it, a comma or a point.
bool parse(const QString& text, double& out) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    out = t.toDouble(&ok);
    return ok && std::isfinite(out);
}

}  // namespace

InputFieldWidget::InputFieldWidget(const LanguageBook& book, float twipsPerPixel, QWidget* parent)
    : QFrame(parent), WidgetChild(*this, twipsPerPixel, kInputFieldPlace), book_(book) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(3);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xe8, 0xe8, 0xe8));
    setPalette(pal);
    connect(&book_, &LanguageBook::languageChanged, this, [this] {
        if (childrenMade()) retranslate();
    });
    // LostFocus: the focus went to a widget outside the field (a window
    // losing the focus as a whole is not the field's matter).
    focusWatch_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            if (old != nullptr && now != nullptr && isAncestorOf(old) && !isAncestorOf(now) &&
                now != this)
                emit lostFocus();
        });
}

const InputFieldWidget& InputFieldWidget::built() const {
    if (!childrenMade()) const_cast<InputFieldWidget*>(this)->makeChildren();
    return *this;
}

void InputFieldWidget::setVisible(bool visible) {
    if (visible) built();
    QFrame::setVisible(visible);
}

void InputFieldWidget::makeChildren() {
    title_ = new QLabel(this);
    minLabel_ = new QLabel(this);
    maxLabel_ = new QLabel(this);
    passLabel_ = new QLabel(this);
    range_ = new QLabel(this);
    hint_ = new QLabel(this);
    hint_->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
    hint_->setWordWrap(true);
    minEdit_ = new QLineEdit(this);
    maxEdit_ = new QLineEdit(this);
    passEdit_ = new QLineEdit(this);
    ok_ = new QPushButton(this);
    discard_ = new QPushButton(this);
    for (QPushButton* b : {ok_, discard_}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setMinimumHeight(36);
    }
    QFont big = font();
    big.setPixelSize(16);
    for (QWidget* w :
         std::initializer_list<QWidget*>{title_, minLabel_, maxLabel_, passLabel_, minEdit_,
                                         maxEdit_, passEdit_, ok_, discard_, range_, hint_})
        w->setFont(big);
    QFont bold = big;
    bold.setBold(true);
    title_->setFont(bold);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->addWidget(title_, 0, 0, 1, 2);
    grid->addWidget(minLabel_, 1, 0);
    grid->addWidget(minEdit_, 1, 1);
    grid->addWidget(maxLabel_, 2, 0);
    grid->addWidget(maxEdit_, 2, 1);
    grid->addWidget(passLabel_, 3, 0);
    grid->addWidget(passEdit_, 3, 1);
    grid->addWidget(range_, 4, 0, 1, 2);
    grid->addWidget(hint_, 5, 0, 1, 2);
    // The keypad: digits, backspace, sign, decimal comma and point, clear,
    // then OK and cancel across the bottom. One sign key only: a minus key
    // beside it let "-7-,3" be typed.
    auto* pad = new QGridLayout;
    pad->setSpacing(6);
    const char* faces[3][5] = {
        {"7", "8", "9", "\u232B", "\u00B1"}, {"4", "5", "6", ",", "."}, {"1", "2", "3", "0", "C"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            const QString face = QString::fromUtf8(faces[r][c]);
            auto* key = new QPushButton(face, this);
            key->setObjectName(QStringLiteral("keypad"));
            key->setFocusPolicy(Qt::NoFocus);  // the editor keeps the focus
            key->setAutoDefault(false);
            connect(key, &QPushButton::clicked, this, [this, face] { type(face); });
            pad->addWidget(key, r, c);
            keys_.push_back(key);
        }
    pad->addWidget(ok_, 3, 0, 1, 3);
    pad->addWidget(discard_, 3, 3, 1, 2);
    grid->addLayout(pad, 6, 0, 1, 2);
    grid->setRowStretch(5, 1);

    for (QLineEdit* e : {minEdit_, maxEdit_, passEdit_}) {
        e->installEventFilter(this);
        connect(e, &QLineEdit::returnPressed, this, &InputFieldWidget::confirm);
        connect(e, &QLineEdit::textEdited, this, &InputFieldWidget::clearHint);
        connect(e, &QLineEdit::textEdited, this, [this, e] { fresh_.erase(e); });
    }
    connect(ok_, &QPushButton::clicked, this, &InputFieldWidget::confirm);
    connect(discard_, &QPushButton::clicked, this, &InputFieldWidget::discard);
    // The values set before there were editors.
    if (offered_ & kPassOffered) passEdit_->setText(QString::number(pass_));
    if (offered_ & kMaxOffered) maxEdit_->setText(number(max_));
    if (offered_ & kMinOffered) minEdit_->setText(number(min_));
    fresh_ = {minEdit_, maxEdit_, passEdit_};
    retranslate();
    clearHint();
    if (touch_) applyTouch();
}

InputFieldWidget::~InputFieldWidget() {
    disconnect(focusWatch_);
}

void InputFieldWidget::retranslate() {
    QString t = line_ > 0 ? book_.qtext("Panel.InputLine", "Line %1").arg(line_)
                          : book_.qtext("Panel.Input", "Limits");
    const QString label = line_ > 0 && labelOf_ ? labelOf_(line_).simplified() : QString();
    if (!label.isEmpty()) t = label + QStringLiteral(" \u2013 ") + t;
    title_->setText(t);
    minLabel_->setText(book_.qtext("Panel.Min", "Min"));
    maxLabel_->setText(book_.qtext("Panel.Max", "Max"));
    passLabel_->setText(book_.qtext("Panel.Pass", "Password level"));
    ok_->setText(book_.qtext("Panel.Confirm", "OK"));
    discard_->setText(book_.qtext("Panel.Discard", "Discard"));
    showRange();
}

void InputFieldWidget::showRange() {
    range_->setText(
        book_.qtext("Panel.Range", "Allowed: %1 to %2").arg(number(absMin_), number(absMax_)));
}

void InputFieldWidget::PassStufe(std::int16_t v) {
    pass_ = v;
    offered_ |= kPassOffered;
    if (!childrenMade()) return;
    passEdit_->setText(QString::number(v));
    fresh_.insert(passEdit_);
    clearHint();
}
void InputFieldWidget::Max(double v) {
    max_ = v;
    offered_ |= kMaxOffered;
    if (!childrenMade()) return;
    maxEdit_->setText(number(v));
    fresh_.insert(maxEdit_);
    clearHint();
}
void InputFieldWidget::Min(double v) {
    min_ = v;
    offered_ |= kMinOffered;
    if (!childrenMade()) return;
    minEdit_->setText(number(v));
    fresh_.insert(minEdit_);
    clearHint();
}
void InputFieldWidget::AbsMax(double v) {
    absMax_ = v;
    if (childrenMade()) showRange();
}
void InputFieldWidget::AbsMin(double v) {
    absMin_ = v;
    if (childrenMade()) showRange();
}

void InputFieldWidget::Bezugsobjekt(Switch* schalter) {
    auto* sw = dynamic_cast<SwitchWidget*>(schalter);
    line_ = sw ? sw->index() : 0;
    if (childrenMade()) retranslate();
}

QWidget* InputFieldWidget::focusTarget() {
    return built().minEdit_;
}

QString InputFieldWidget::title() const {
    return built().title_->text();
}

QPushButton* InputFieldWidget::keypadKey(const QString& face) const {
    for (QPushButton* k : built().keys_)
        if (k->text() == face) return k;
    return nullptr;
}

void InputFieldWidget::setTouch(const TouchMetrics& touch) {
    touch_ = touch;
    if (childrenMade()) applyTouch();
}

void InputFieldWidget::applyTouch() {
    const int target = touch_->target();
    QFont f = font();
    f.setPixelSize(std::max(16, target * 2 / 5));
    for (QWidget* w : std::initializer_list<QWidget*>{title_, minLabel_, maxLabel_, passLabel_,
                                                      minEdit_, maxEdit_, passEdit_, range_, hint_})
        w->setFont(f);
    QFont bold = f;
    bold.setBold(true);
    title_->setFont(bold);
    for (QLineEdit* e : {minEdit_, maxEdit_, passEdit_}) e->setMinimumHeight(target);
    for (QPushButton* k : keys_) {
        k->setMinimumSize(target, target);
        k->setFont(bold);
    }
    for (QPushButton* b : {ok_, discard_}) {
        b->setMinimumSize(target, target);
        b->setFont(bold);
    }
    adjustSize();
}

QLineEdit* InputFieldWidget::editing() const {
    for (QLineEdit* e : {minEdit_, maxEdit_, passEdit_})
        if (e->hasFocus()) return e;
    return lastEdit_ != nullptr ? lastEdit_ : minEdit_;
}

void InputFieldWidget::type(const QString& face) {
    QLineEdit* e = editing();
    clearHint();
    // The first key on a value just offered starts a new one: a limit of 5
    // and a press of 2 is 2, not 52.
    const bool replace = fresh_.erase(e) > 0;
    if (face == QStringLiteral("\u232B")) {
        e->backspace();
    } else if (face == QStringLiteral("C")) {
        e->clear();
    } else if (face == QStringLiteral("\u00B1")) {
        // The sign of the whole number, wherever the cursor is.
        QString t = e->text().trimmed();
        const int at = e->cursorPosition();
        if (t.startsWith(QLatin1Char('-'))) {
            t.remove(0, 1);
            e->setText(t);
            e->setCursorPosition(std::max(0, at - 1));
        } else {
            e->setText(QLatin1Char('-') + t);
            e->setCursorPosition(at + 1);
        }
    } else {
        if (replace) e->clear();
        e->insert(face);
    }
    e->setFocus(Qt::OtherFocusReason);
    fresh_.erase(e);  // the focus-in just above offers nothing new
}

bool InputFieldWidget::eventFilter(QObject* watched, QEvent* event) {
    // The editor the operator touched last is the keypad's.
    if (event->type() == QEvent::FocusIn)
        for (QLineEdit* e : {minEdit_, maxEdit_, passEdit_})
            if (watched == e) {
                // Back in an editor from elsewhere: its value is offered again.
                if (lastEdit_ != e) fresh_.insert(e);
                lastEdit_ = e;
            }
    return QFrame::eventFilter(watched, event);
}

QString InputFieldWidget::hint() const {
    return built().hint_->text();
}

void InputFieldWidget::clearHint() {
    hint_->clear();
    for (QLineEdit* e : {minEdit_, maxEdit_, passEdit_}) e->setStyleSheet(QString());
}

void InputFieldWidget::refuse(QLineEdit* edit, const QString& why) {
    hint_->setText(why);
    edit->setStyleSheet(QStringLiteral("border: 2px solid #b00020;"));
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

void InputFieldWidget::confirm() {
    if (!aktiv_) return;
    built();
    clearHint();
    double min = 0, max = 0, pass = 0;
    const QString range = book_.qtext("Panel.OutOfRange", "%1 must lie between %2 and %3.");
    if (!parse(minEdit_->text(), min))
        return refuse(minEdit_,
                      book_.qtext("Panel.NotANumber", "%1 is no number.").arg(minLabel_->text()));
    if (!parse(maxEdit_->text(), max))
        return refuse(maxEdit_,
                      book_.qtext("Panel.NotANumber", "%1 is no number.").arg(maxLabel_->text()));
    if (min < absMin_ || min > absMax_)
        return refuse(minEdit_, range.arg(minLabel_->text(), number(absMin_), number(absMax_)));
    if (max < absMin_ || max > absMax_)
        return refuse(maxEdit_, range.arg(maxLabel_->text(), number(absMin_), number(absMax_)));
    if (min > max)
        return refuse(minEdit_, book_.qtext("Panel.MinAboveMax", "Min must not lie above Max."));
    if (!parse(passEdit_->text(), pass) || pass != std::floor(pass) || pass < 0 || pass > kTopLevel)
        return refuse(passEdit_, range.arg(passLabel_->text(), QStringLiteral("0"),
                                           QString::number(kTopLevel)));
    min_ = min;
    max_ = max;
    pass_ = static_cast<std::int16_t>(pass);
    emit finished();
}

void InputFieldWidget::discard() {
    if (!aktiv_) return;
    built();
    // The offered values back: the control saves them unchanged.
    Min(min_);
    Max(max_);
    PassStufe(pass_);
    emit finished();
}

void InputFieldWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        discard();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace mirovandel::panel
