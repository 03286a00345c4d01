#include "footer_bar_widget.hpp"

#include <QMouseEvent>
#include <QPainter>

#include "hostkit/operator_action.hpp"
#include "line_raster.hpp"

namespace mirovandel::panel {
namespace {

constexpr int kGap = 2;  // pixels between two keys and at the bar's edges

void bevel(QPainter& p, const QRect& r, bool raised) {
    const QColor lit = raised ? Qt::white : QColor(0x40, 0x40, 0x40);
    const QColor shade = raised ? QColor(0x40, 0x40, 0x40) : Qt::white;
    p.setPen(Qt::NoPen);
    p.setBrush(lit);
    p.drawRect(r.left(), r.top(), r.width(), 2);
    p.drawRect(r.left(), r.top(), 2, r.height());
    p.setBrush(shade);
    p.drawRect(r.left(), r.bottom() - 1, r.width(), 2);
    p.drawRect(r.right() - 1, r.top(), 2, r.height());
}

}  // namespace

FooterBarWidget::FooterBarWidget(const LanguageBook& book, PictureSource pictures,
                                 float twipsPerPixel, QWidget* parent)
    : QWidget(parent),
      WidgetChild(*this, twipsPerPixel, kFooterPlace),
      book_(book),
      pictures_(std::move(pictures)) {
    setFocusPolicy(Qt::NoFocus);
    connect(&book_, &LanguageBook::languageChanged, this, [this] {
        for (int k = 1; k <= 11; ++k)
            if (keys_[static_cast<std::size_t>(k - 1)].textNr) updateKey(k);
    });
}

FooterBarWidget::Key& FooterBarWidget::at(int k) {
    if (k < 1 || k > 11) throw VbError(kInvalidProcedureCall, "No footer key " + std::to_string(k));
    return keys_[static_cast<std::size_t>(k - 1)];
}
const FooterBarWidget::Key& FooterBarWidget::key(int k) const {
    return const_cast<FooterBarWidget*>(this)->at(k);
}

void FooterBarWidget::updateKey(int k) {
    update(keyRect(k));
}

void FooterBarWidget::TasteFreigabe(std::uint8_t taste, bool freigabe) {
    Key& key = at(taste);
    if (key.enabled == freigabe) return;
    key.enabled = freigabe;
    if (!freigabe && held_ == taste) held_ = 0;
    updateKey(taste);
}
void FooterBarWidget::TasteTextNr(std::uint8_t taste, std::int16_t textNr) {
    Key& key = at(taste);
    if (key.textNr == textNr) return;
    key.textNr = textNr;
    updateKey(taste);
}
void FooterBarWidget::TasteFarbe(std::uint8_t taste, std::int32_t farbe) {
    Key& key = at(taste);
    if (key.colour == farbe) return;
    key.colour = farbe;
    updateKey(taste);
}
void FooterBarWidget::TasteBild(std::uint8_t taste, const std::string& bild) {
    Key& key = at(taste);
    if (key.picture == bild) return;
    key.picture = bild;
    updateKey(taste);
}
Variant FooterBarWidget::HoleTasteFarbe(std::int16_t taste) {
    return Variant(at(taste).colour);
}

bool FooterBarWidget::press(int k) {
    if (k < 1 || k > 11 || !live(k)) return false;
    emit keyPressed(k);
    return true;
}

QRect FooterBarWidget::keyRect(int k) const {
    // Eleven equal shares of the width; the rounding spreads the odd pixels.
    const int w = width(), h = height();
    const int x0 = (k - 1) * w / 11, x1 = k * w / 11;
    return QRect(x0 + kGap / 2, kGap, x1 - x0 - kGap, h - 2 * kGap);
}

int FooterBarWidget::keyAt(QPoint pos) const {
    for (int k = 1; k <= 11; ++k)
        if (keyRect(k).contains(pos)) return k;
    return 0;
}

QString FooterBarWidget::caption(int k) const {
    const Key& key = this->key(k);
    // After a change OK and discard share one text number; their pictures
    // say which is which, and so does the caption.
    const std::string captionKey = footerCaptionKey(
        key.textNr, key.picture.empty() ? std::nullopt : std::optional<std::string>(key.picture));
    if (captionKey.empty()) return {};
    if (captionKey.rfind("Panel.", 0) == 0)
        return book_.qtext(captionKey, captionKey == "Panel.KeyConfirm" ? "Send" : "Discard");
    const std::string text = book_.text(captionKey);
    // A number the line has no text for is no caption.
    return text == captionKey ? QString() : QString::fromStdString(text);
}

bool FooterBarWidget::configured(int k) const {
    const Key& key = this->key(k);
    const std::string& pic = key.picture;
    const std::size_t slash = pic.find_last_of("\\/");
    const std::string stem = pic.substr(slash == std::string::npos ? 0 : slash + 1);
    const bool emptyPicture =
        pic.empty() ||
        (stem.size() >= 5 && QString::fromStdString(stem.substr(0, 5))
                                     .compare(QStringLiteral("empty"), Qt::CaseInsensitive) == 0);
    return !emptyPicture || !caption(k).isEmpty();
}

bool FooterBarWidget::live(int k) const {
    return key(k).enabled && !key(k).heldBack && configured(k);
}

void FooterBarWidget::holdBack(int k, bool held) {
    Key& key = at(k);
    if (key.heldBack == held) return;
    key.heldBack = held;
    if (held && held_ == k) held_ = 0;
    updateKey(k);
}

QRect FooterBarWidget::pictureBox(int k) const {
    // Above the caption strip, inside the bevel.
    const QRect r = keyRect(k).adjusted(4, 4, -4, -4);
    const int captionHeight = std::max(14, r.height() / 4);
    return QRect(r.left(), r.top(), r.width(), r.height() - captionHeight);
}

bool FooterBarWidget::showsPicture(int k) {
    const Key& key = this->key(k);
    return !key.picture.empty() && !pictures_(key.picture, pictureBox(k).size()).isNull();
}

void FooterBarWidget::setPending(int count, const QString& text) {
    if (count == pending_ && text == pendingText_) return;
    pending_ = count;
    pendingText_ = text;
    updateKey(10);
    updateKey(11);
}

void FooterBarWidget::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), QColor(0x90, 0x90, 0x90));
    for (int k = 1; k <= 11; ++k)
        if (keyRect(k).intersects(event->rect())) paintKey(p, k);
    if (pending_ > 0) {
        // Across the tops of keys 10 and 11, in the amber of a pending line.
        const QRect r = keyRect(10).united(keyRect(11));
        const QRect badge(r.left() + 6, r.top() + 3, r.width() - 12, std::max(16, r.height() / 5));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xf2, 0x9d, 0x00));
        p.drawRoundedRect(badge, 4, 4);
        QFont f = font();
        f.setPixelSize(std::max(11, badge.height() * 3 / 4));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(badge, Qt::AlignCenter, pendingText());
    }
}

void FooterBarWidget::paintKey(QPainter& p, int k) {
    const Key& key = this->key(k);
    const QRect r = keyRect(k);
    const bool held = held_ == k;
    // A key the line has not configured (no picture, or the empty one, and no
    // caption) is disabled whatever the control enables, and looks it.
    const bool live = this->live(k);
    p.fillRect(r, QColor::fromRgb(toRgb(key.colour)));
    if (live) {
        bevel(p, r, !held);
    } else {
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    const QPoint shift = held ? QPoint(1, 1) : QPoint();
    const QRect box = pictureBox(k).translated(shift);
    const QRect inner = r.adjusted(4, 4, -4, -4).translated(shift);
    const QImage picture = key.picture.empty() ? QImage() : pictures_(key.picture, box.size());
    const QString text = caption(k);
    QFont f = font();
    p.setOpacity(live ? 1.0 : 0.45);
    p.setPen(Qt::black);
    if (!picture.isNull()) {
        p.drawImage(box.center() - QPoint(picture.width() / 2, picture.height() / 2) + QPoint(1, 1),
                    picture);
        // Descenders included: about three quarters of the strip.
        f.setPixelSize(std::max(9, (inner.height() - box.height()) * 3 / 4));
        p.setFont(f);
        const QRect strip(inner.left(), box.bottom() + 1, inner.width(),
                          inner.bottom() - box.bottom());
        p.drawText(strip, Qt::AlignCenter,
                   QFontMetrics(f).elidedText(text, Qt::ElideRight, strip.width()));
    } else if (!text.isEmpty()) {
        // No picture (or one that cannot be shown): the caption in its place.
        f.setPixelSize(std::max(10, inner.height() / 4));
        f.setBold(true);
        p.setFont(f);
        p.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, text);
    }
    p.setOpacity(1.0);
}

void FooterBarWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int k = keyAt(event->position().toPoint());
    if (k != 0 && key(k).heldBack && key(k).enabled) emit heldBackPressed(k);
    if (k == 0 || !live(k)) return;
    held_ = k;
    updateKey(k);
}

void FooterBarWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || held_ == 0) return;
    const int k = held_;
    held_ = 0;
    updateKey(k);
    if (keyAt(event->position().toPoint()) == k) press(k);
}

void FooterBarWidget::resizeEvent(QResizeEvent*) {
    update();
}

}  // namespace mirovandel::panel
