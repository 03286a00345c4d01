#include "switch_widget.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace mirovandel::panel {
namespace {

const QColor kOnColour(0x1f, 0xa0, 0x3a);
const QColor kOffColour(0x55, 0x5a, 0x60);
const QColor kMarkColour(0x15, 0x65, 0xc0);

}  // namespace

SwitchWidget::SwitchWidget(int index, float twipsPerPixel, QWidget* parent)
    : QWidget(parent), WidgetChild(*this, twipsPerPixel, switchPlace(index)), index_(index) {
    // A touch on a switch must not take the focus from an open input field.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
}

void SwitchWidget::Zustand(const Variant& zustand) {
    // A Boolean or a number, non-zero for on; anything else fails as the
    // conversion does.
    const bool on =
        zustand.type() == Variant::Type::Boolean ? zustand.toBoolean() : zustand.toLong() != 0;
    if (on == on_) return;  // the timer sets every switch on every tick
    on_ = on;
    update();
}

void SwitchWidget::Freigabe(bool freigabe) {
    if (freigabe == freigabe_) return;
    freigabe_ = freigabe;
    if (!freigabe_) held_ = false;
    update();
}

void SwitchWidget::Markiert(bool markiert) {
    if (markiert == markiert_) return;
    markiert_ = markiert;
    update();
}

void SwitchWidget::setHeld(bool held) {
    if (held == held_) return;
    held_ = held;
    update();
}

void SwitchWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !freigabe_) return;
    setHeld(true);
    emit mouseDown(index_);
}

void SwitchWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !held_) return;
    setHeld(false);
    if (freigabe_ && rect().contains(event->position().toPoint())) emit switchPressed(index_);
}

void SwitchWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal radius = std::min(outer.width(), outer.height()) * 0.12;

    // Marked: a broad blue ring outside the body.
    QRectF body = outer;
    if (markiert_) {
        p.setPen(QPen(kMarkColour, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(outer, radius, radius);
        body = outer.adjusted(4, 4, -4, -4);
    }

    QColor face = on_ ? kOnColour : kOffColour;
    if (!freigabe_) face = on_ ? QColor(0x9c, 0xc4, 0xa4) : QColor(0xa8, 0xa8, 0xa8);
    if (held_) face = face.darker(125);
    p.setPen(QPen(held_ ? QColor(0x20, 0x20, 0x20) : QColor(0x30, 0x30, 0x30), 1.5));
    p.setBrush(face);
    p.drawRoundedRect(body, radius, radius);

    // The state sign, I on and O off, as on a machine's own switches.
    const qreal s = std::min(body.width(), body.height()) * 0.42;
    const QRectF sign(body.center().x() - s / 2, body.center().y() - s / 2, s, s);
    const QColor ink = freigabe_ ? Qt::white : QColor(0xf0, 0xf0, 0xf0);
    p.setPen(QPen(ink, std::max(2.0, s * 0.16), Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    if (on_)
        p.drawLine(QPointF(sign.center().x(), sign.top()),
                   QPointF(sign.center().x(), sign.bottom()));
    else
        p.drawEllipse(sign);

    if (!freigabe_) {
        // Locked: hatched, with a padlock in the corner.
        p.setPen(Qt::NoPen);
        p.setBrush(QBrush(QColor(0x40, 0x40, 0x40, 90), Qt::BDiagPattern));
        p.drawRoundedRect(body, radius, radius);
        const qreal l = std::min(body.width(), body.height()) * 0.26;
        const QRectF lock(body.right() - l - 4, body.top() + 4, l, l);
        const QRectF shackle(lock.left() + l * 0.22, lock.top(), l * 0.56, l * 0.6);
        p.setPen(QPen(QColor(0x30, 0x30, 0x30), std::max(1.5, l * 0.12)));
        p.setBrush(Qt::NoBrush);
        p.drawArc(shackle, 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x30, 0x30, 0x30));
        p.drawRect(QRectF(lock.left(), lock.top() + l * 0.35, l, l * 0.65));
    }
}

}  // namespace mirovandel::panel
