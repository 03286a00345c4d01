#include "notice_list_widget.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "language_book.hpp"
#include "notice_bar_widget.hpp"

namespace mirovandel::panel {

NoticeListWidget::NoticeListWidget(HostNotices& notices, const LanguageBook& book, QWidget* parent)
    : QWidget(parent),
      notices_(notices),
      book_(book),
      heading_(new QLabel(this)),
      close_(new QPushButton(this)),
      scroll_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("noticeList"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#noticeList { background: #2b3a4a; }"
                       "#noticeList > QLabel { color: white; font-weight: bold; }"));
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setStyleSheet(
        QStringLiteral("QPushButton { background: white; color: #2b3a4a; border-radius: 4px;"
                       " font-weight: bold; padding: 4px 12px; }"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* top = new QHBoxLayout;
    top->addWidget(heading_, 1);
    top->addWidget(close_);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(10, 8, 10, 8);
    rows->addLayout(top);
    rows->addWidget(scroll_, 1);
    connect(close_, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

void NoticeListWidget::setSizes(int textPixels, int targetPixels) {
    textPixels_ = textPixels;
    targetPixels_ = targetPixels;
    QFont f = font();
    f.setPixelSize(textPixels);
    f.setBold(true);
    heading_->setFont(f);
    close_->setFont(f);
    close_->setMinimumSize(targetPixels * 2, targetPixels);
    if (isVisible()) refresh();
}

void NoticeListWidget::refresh() {
    const auto& shown = notices_.shown();
    if (shown.empty()) {
        hide();
        return;
    }
    heading_->setText(book_.qtext("Panel.NoticeList", "All (%1)").arg(shown.size()));
    close_->setText(book_.qtext("Panel.Close", "Close"));
    rows_.clear();
    // The rows are few and change rarely: built anew each time.
    auto* body = new QWidget;
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    QFont lf = font();
    lf.setPixelSize(textPixels_);
    lf.setBold(true);
    QFont cf = font();
    cf.setPixelSize(std::max(12, textPixels_ * 4 / 5));
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        const Notice& n = *it;
        const KindLook look = kindLook(n.kind);
        auto* row = new QWidget(body);
        row->setObjectName(QStringLiteral("row"));
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QStringLiteral("#row { background: %1; border-radius: 4px; }"
                                          "QLabel { color: %2; }")
                               .arg(look.back.name(), look.ink.name()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 6, 10, 6);
        auto* texts = new QVBoxLayout;
        QString head = QString::fromStdString(isoTime(n.at) + "  " + notices_.lead(n));
        if (const std::string r = notices_.repeats(n); !r.empty())
            head += QStringLiteral("  (") + QString::fromStdString(r) + QLatin1Char(')');
        auto* lead = new QLabel(head, row);
        lead->setWordWrap(true);
        lead->setFont(lf);
        texts->addWidget(lead);
        QLabel* cause = nullptr;
        if (const std::string c = notices_.cause(n); !c.empty()) {
            cause = new QLabel(breakable(QString::fromStdString(c)), row);
            cause->setWordWrap(true);
            cause->setFont(cf);
            texts->addWidget(cause);
        }
        line->addLayout(texts, 1);
        QPushButton* ack = nullptr;
        if (n.kind != NoticeKind::Info) {
            ack = new QPushButton(book_.qtext("Panel.Acknowledge", "Acknowledge"), row);
            ack->setFocusPolicy(Qt::NoFocus);
            ack->setFont(lf);
            ack->setMinimumSize(targetPixels_ * 2, targetPixels_);
            ack->setStyleSheet(
                QStringLiteral("QPushButton { background: white; color: %1;"
                               " border-radius: 4px; padding: 4px 10px; }")
                    .arg(n.kind == NoticeKind::Failure ? look.back.name() : look.ink.name()));
            const std::uint64_t id = n.id;
            connect(ack, &QPushButton::clicked, this, [this, id] { notices_.acknowledge(id); });
            line->addWidget(ack, 0, Qt::AlignVCenter);
        }
        rows->addWidget(row);
        rows_.push_back({lead, cause, ack});
    }
    rows->addStretch(1);
    // The old rows go once their events are done: this may run inside one
    // of their acknowledge keys' clicks.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(body);
}

}  // namespace mirovandel::panel
