#include "line_hint_widget.hpp"

#include <QTimer>
#include <algorithm>

namespace mirovandel::panel {

LineHintWidget::LineHintWidget(const HostNotices& clock, QWidget* parent)
    : QLabel(parent), clock_(clock), poll_(new QTimer(this)) {
    setObjectName(QStringLiteral("lineHint"));
    setWordWrap(true);
    setStyleSheet(
        QStringLiteral("#lineHint { background: #1d2733; color: white; border: 2px solid #8aa0b6;"
                       " border-radius: 6px; padding: 6px 10px; }"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(poll_, &QTimer::timeout, this, [this] {
        if (clock_.now() - since_ >= kShown) {
            poll_->stop();
            hide();
        }
    });
    hide();
}

void LineHintWidget::setTextPixels(int pixels) {
    QFont f = font();
    f.setPixelSize(pixels);
    f.setBold(true);
    setFont(f);
}

void LineHintWidget::showAt(const QWidget& target, const QString& text) {
    setText(text);
    const QWidget* area = parentWidget();
    const int width = std::min(area->width() / 2, std::max(target.width() * 5, 320));
    setFixedWidth(width);
    setFixedHeight(heightForWidth(width));
    // Beside the switch, towards the page's middle, so the finger does not hide it.
    const QRect t = target.geometry();
    const bool rightHalf = t.center().x() > area->width() / 2;
    int x = rightHalf ? t.left() - width - 8 : t.right() + 8;
    int y = t.center().y() - height() / 2;
    x = std::clamp(x, 0, std::max(0, area->width() - width));
    y = std::clamp(y, 0, std::max(0, area->height() - height()));
    move(x, y);
    since_ = clock_.now();
    show();
    raise();
    poll_->start(200);
}

}  // namespace mirovandel::panel
