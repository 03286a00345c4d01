#include "notice_bar_widget.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "language_book.hpp"

namespace mirovandel::panel {

NoticeBarWidget::NoticeBarWidget(HostNotices& notices, const LanguageBook& book, QWidget* parent)
    : QWidget(parent),
      notices_(notices),
      book_(book),
      text_(new QLabel(this)),
      ack_(new QPushButton(this)) {
    setObjectName(QStringLiteral("notices"));
    setAttribute(Qt::WA_StyledBackground);
    // A failure is the one thing on the page in this red, with white text
    // well above 4.5:1 against it.
    setStyleSheet(
        QStringLiteral("#notices { background: #b00020; }"
                       "QLabel { color: white; font-weight: bold; }"
                       "QPushButton { background: white; color: #b00020;"
                       " border: 2px solid white; border-radius: 4px; font-weight: bold;"
                       " padding: 4px 12px; }"
                       "QPushButton:pressed { background: #f0c0c8; }"));
    text_->setObjectName(QStringLiteral("notice"));
    text_->setWordWrap(true);
    ack_->setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSizeConstraint(QLayout::SetNoConstraint);
    row->setSpacing(16);
    row->addWidget(text_, 1);
    row->addWidget(ack_, 0, Qt::AlignVCenter);
    connect(ack_, &QPushButton::clicked, this, [this] {
        if (!notices_.shown().empty()) notices_.acknowledge(notices_.shown().back().id);
    });
    hide();
}

void NoticeBarWidget::setTop(int y) {
    top_ = y;
    if (isVisible()) move(0, top_);
}

void NoticeBarWidget::setSizes(int textPixels, int targetPixels) {
    QFont f = font();
    f.setPixelSize(textPixels);
    f.setBold(true);
    text_->setFont(f);
    ack_->setFont(f);
    ack_->setMinimumSize(targetPixels * 2, targetPixels);
}

void NoticeBarWidget::refresh() {
    const auto& shown = notices_.shown();
    if (shown.empty()) {
        hide();
        return;
    }
    QString t = QString::fromStdString(notices_.line(shown.back()));
    if (shown.size() > 1) t += QStringLiteral("  (+%1)").arg(shown.size() - 1);
    ack_->setText(book_.qtext("Panel.Acknowledge", "Acknowledge"));
    if (parentWidget() != nullptr) setFixedWidth(parentWidget()->width());
    // Two lines at most, so that the bar covers little of the page; the
    // whole text is in the log.
    const int room = width() - ack_->sizeHint().width() - 56;
    t = QFontMetrics(text_->font()).elidedText(t, Qt::ElideRight, std::max(80, room * 2 - 40));
    text_->setText(t);
    const QFontMetrics fm(text_->font());
    const int lines = fm.horizontalAdvance(t) > room ? 2 : 1;
    setFixedHeight(std::max(ack_->minimumHeight(), lines * fm.lineSpacing()) + 12);
    // Under the header, whose state line and clock stay in sight.
    move(0, top_);
    show();
    raise();
}

}  // namespace mirovandel::panel
