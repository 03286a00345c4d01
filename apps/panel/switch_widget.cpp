#include "switch_widget.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace mirovandel::panel {
namespace {

const QColor kOnColour(0x1f, 0xa0, 0x3a);
const QColor kOffColour(0x55, 0x5a, 0x60);
const QColor kMarkColour(0x15, 0x65, 0xc0);
// Neutral states: on dark with a white I, off light with a dark O.
const QColor kNeutralOn(0x3c, 0x3f, 0x44);
const QColor kNeutralOff(0xd4, 0xd6, 0xd9);
const QColor kPendingColour(0xf2, 0x9d, 0x00);
const QColor kControllerColour(0xc0, 0x1c, 0xa0);
const QColor kNotCurrentColour(0x2a, 0x8c, 0xc8);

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

void SwitchWidget::setTrust(LineMark mark, bool current) {
    if (mark == mark_ && current == current_) return;
    mark_ = mark;
    current_ = current;
    update();
}

void SwitchWidget::setClassicLook(bool classic) {
    if (classic == classic_) return;
    classic_ = classic;
    update();
}

void SwitchWidget::setHeld(bool held) {
    if (held == held_) return;
    held_ = held;
    update();
}

void SwitchWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!freigabe_) {
        emit lockedPressed(index_);
        return;
    }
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

    // Changed and not sent, or changed by the controller meanwhile: a broad
    // band of its colour around the body, inside the mark's ring.
    if (mark_ != LineMark::None) {
        const QColor band = mark_ == LineMark::Pending ? kPendingColour : kControllerColour;
        p.setPen(QPen(band, 6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(body.adjusted(3, 3, -3, -3), radius, radius);
        body = body.adjusted(7, 7, -7, -7);
    }

    QColor face = classic_ ? (on_ ? kOnColour : kOffColour) : (on_ ? kNeutralOn : kNeutralOff);
    if (!freigabe_)
        face = classic_ ? (on_ ? QColor(0x9c, 0xc4, 0xa4) : QColor(0xa8, 0xa8, 0xa8))
                        : (on_ ? QColor(0x7a, 0x7d, 0x82) : QColor(0xe4, 0xe5, 0xe7));
    if (!current_) face = QColor(0xee, 0xf4, 0xf8);
    if (held_) face = face.darker(125);
    p.setPen(QPen(held_ ? QColor(0x20, 0x20, 0x20) : QColor(0x30, 0x30, 0x30), 1.5));
    p.setBrush(face);
    p.drawRoundedRect(body, radius, radius);

    // The state sign, I on and O off, as on a machine's own switches; "?"
    // while the values are not current.
    const qreal s = std::min(body.width(), body.height()) * 0.42;
    const QRectF sign(body.center().x() - s / 2, body.center().y() - s / 2, s, s);
    if (!current_) {
        QFont f = font();
        f.setPixelSize(static_cast<int>(s * 1.2));
        f.setBold(true);
        p.setFont(f);
        p.setPen(kNotCurrentColour);
        p.drawText(body, Qt::AlignCenter, QStringLiteral("?"));
    } else {
        const bool lightFace = !classic_ && !on_;
        const QColor ink = lightFace   ? QColor(0x20, 0x22, 0x26)
                           : freigabe_ ? Qt::white
                                       : QColor(0xf0, 0xf0, 0xf0);
        p.setPen(QPen(ink, std::max(2.0, s * 0.16), Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        if (on_)
            p.drawLine(QPointF(sign.center().x(), sign.top()),
                       QPointF(sign.center().x(), sign.bottom()));
        else
            p.drawEllipse(sign);
    }
    if (mark_ == LineMark::ControllerChanged) {
        // A round "!" badge in the corner: the controller changed this line
        // while the operator's own change of it waits to be sent.
        const qreal d = std::min(body.width(), body.height()) * 0.36;
        const QRectF badge(outer.left(), outer.top(), d, d);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(kControllerColour);
        p.drawEllipse(badge);
        QFont f = font();
        f.setPixelSize(static_cast<int>(d * 0.8));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, QStringLiteral("!"));
    }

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
