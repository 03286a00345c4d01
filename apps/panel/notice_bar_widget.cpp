#include "notice_bar_widget.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "language_book.hpp"

namespace mirovandel::panel {

KindLook kindLook(NoticeKind kind) {
    // Colour says how urgent, nothing else on the page uses these three:
    // alarm red, amber, and a neutral grey that claims no attention.
    switch (kind) {
        case NoticeKind::Failure:
            return {QColor(0xb0, 0x00, 0x20), Qt::white};
        case NoticeKind::Warning:
            return {QColor(0xf5, 0xb3, 0x01), QColor(0x1a, 0x1a, 0x1a)};
        case NoticeKind::Info:
            break;
    }
    return {QColor(0xdf, 0xe3, 0xe8), QColor(0x1d, 0x27, 0x33)};
}

QString breakable(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 24);
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('-') ? 0 : run + 1;
        if (run > 24) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

namespace {

constexpr int kMargin = 10;
constexpr int kGap = 4;  // between lead and cause

int wrappedHeight(const QFont& f, const QString& text, int width) {
    if (text.isEmpty()) return 0;
    const QRect r = QFontMetrics(f).boundingRect(QRect(0, 0, std::max(1, width), 100000),
                                                 Qt::TextWordWrap, text);
    // A word wider than the room would run out of sight: no fit.
    return r.width() > width ? 100000 : r.height();
}

}  // namespace

NoticeBarWidget::NoticeBarWidget(HostNotices& notices, const LanguageBook& book, QWidget* parent)
    : QWidget(parent),
      notices_(notices),
      book_(book),
      lead_(new QLabel(this)),
      cause_(new QLabel(this)),
      list_(new QPushButton(this)),
      ack_(new QPushButton(this)),
      expiry_(new QTimer(this)) {
    setObjectName(QStringLiteral("notices"));
    setAttribute(Qt::WA_StyledBackground);
    lead_->setObjectName(QStringLiteral("notice"));
    cause_->setObjectName(QStringLiteral("cause"));
    for (QLabel* l : {lead_, cause_}) {
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ack_->setFocusPolicy(Qt::NoFocus);
    list_->setFocusPolicy(Qt::NoFocus);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(kGap);
    texts->addWidget(lead_);
    texts->addWidget(cause_);
    texts->addStretch(1);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kMargin, kMargin / 2, kMargin, kMargin / 2);
    row->setSizeConstraint(QLayout::SetNoConstraint);
    row->setSpacing(12);
    row->addLayout(texts, 1);
    // The keys one above the other: the band is wider than it is high.
    auto* keys = new QVBoxLayout;
    keys->setContentsMargins(0, 0, 0, 0);
    keys->setSpacing(kGap);
    keys->addWidget(ack_);
    keys->addWidget(list_);
    keys->addStretch(1);
    row->addLayout(keys, 0);
    connect(ack_, &QPushButton::clicked, this, [this] {
        if (const Notice* n = current()) notices_.acknowledge(n->id);
    });
    connect(list_, &QPushButton::clicked, this, &NoticeBarWidget::listRequested);
    // Information goes by itself on the notices' clock.
    connect(expiry_, &QTimer::timeout, this, [this] { notices_.expire(); });
    expiry_->start(500);
    hide();
}

void NoticeBarWidget::setBand(const QRect& band) {
    if (band == band_) return;
    band_ = band;
    if (isVisible()) refresh();
}

void NoticeBarWidget::setSizes(int textPixels, int targetPixels) {
    textPixels_ = textPixels;
    QFont f = font();
    f.setPixelSize(textPixels);
    f.setBold(true);
    ack_->setFont(f);
    list_->setFont(f);
    ack_->setMinimumSize(targetPixels * 2, targetPixels);
    list_->setMinimumSize(targetPixels, targetPixels);
}

const Notice* NoticeBarWidget::current() const {
    const auto& shown = notices_.shown();
    for (NoticeKind k : {NoticeKind::Failure, NoticeKind::Warning, NoticeKind::Info})
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            if (it->kind == k) return &*it;
    return nullptr;
}

void NoticeBarWidget::fit(const QString& lead, const QString& cause, int width, int height) {
    // Readable at a metre where it fits; smaller rather than cut, down to a
    // floor that still reads close up.
    const int floor = std::max(13, textPixels_ * 2 / 3);
    QFont lf = font();
    lf.setBold(true);
    QFont cf = font();
    for (bool withCause : {true, false}) {
        const QString c = withCause ? cause
                                    : book_.qtext("Panel.CauseInList",
                                                  "The cause is in the list: tap to read it.");
        for (int px = textPixels_; px >= floor; --px) {
            lf.setPixelSize(px);
            cf.setPixelSize(std::max(floor - 1, px * 4 / 5));
            const int h = wrappedHeight(lf, lead, width) +
                          (c.isEmpty() ? 0 : kGap + wrappedHeight(cf, c, width));
            if (h <= height) {
                lead_->setFont(lf);
                cause_->setFont(cf);
                cause_->setText(c);
                whole_ = withCause;
                return;
            }
        }
        if (cause.isEmpty()) break;
    }
    // Not even the lead fits at the floor: the list has it whole.
    lf.setPixelSize(floor);
    cf.setPixelSize(floor - 1);
    lead_->setFont(lf);
    cause_->setFont(cf);
    cause_->setText(QString());
    whole_ = false;
}

void NoticeBarWidget::refresh() {
    const Notice* n = current();
    if (n == nullptr) {
        hide();
        return;
    }
    const KindLook look = kindLook(n->kind);
    const QString ink = look.ink.name();
    setStyleSheet(
        QStringLiteral("#notices { background: %1; }"
                       "QLabel { color: %2; }"
                       "QPushButton { background: white; color: %3;"
                       " border: 2px solid %2; border-radius: 4px; font-weight: bold;"
                       " padding: 4px 10px; }"
                       "QPushButton:pressed { background: #d0d4da; }")
            .arg(look.back.name(), ink, n->kind == NoticeKind::Failure ? look.back.name() : ink));
    // The time of day is enough here (the list has the date): room for words.
    QString lead = QString::fromStdString(isoTime(n->at).substr(11) + "  " + notices_.lead(*n));
    if (const std::string r = notices_.repeats(*n); !r.empty())
        lead += QStringLiteral("  (") + QString::fromStdString(r) + QLatin1Char(')');
    const QString cause = breakable(QString::fromStdString(notices_.cause(*n)));
    lead_->setText(lead);
    // Information goes by itself; the rest waits for the operator.
    ack_->setVisible(n->kind != NoticeKind::Info);
    ack_->setText(book_.qtext("Panel.Acknowledge", "Acknowledge"));

    QRect band = band_;
    if (band.isEmpty() && parentWidget() != nullptr)
        band = QRect(0, 0, parentWidget()->width(), ack_->minimumHeight() + kMargin);
    setFixedSize(band.size());
    const int others = static_cast<int>(notices_.shown().size()) - 1;
    const auto keysWidth = [&] {
        int w = 0;
        for (const QPushButton* k : {ack_, list_})
            if (k->isVisibleTo(this))
                w = std::max(w, std::max(k->minimumWidth(), k->sizeHint().width()) + 12);
        return w;
    };
    list_->setText(book_.qtext("Panel.NoticeList", "All (%1)").arg(others + 1));
    list_->setVisible(others > 0);
    const int textHeight = band.height() - kMargin;
    fit(lead, cause, band.width() - 2 * kMargin - keysWidth(), textHeight);
    if (!whole_ && !list_->isVisibleTo(this)) {
        // Something stands only in the list now: its key must be there.
        list_->setVisible(true);
        fit(lead, cause, band.width() - 2 * kMargin - keysWidth(), textHeight);
    }
    move(band.topLeft());
    show();
    raise();
}

void NoticeBarWidget::mousePressEvent(QMouseEvent* event) {
    // A tap on the text lists them all, as the list key does.
    emit listRequested();
    event->accept();
}

}  // namespace mirovandel::panel
