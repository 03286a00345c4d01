#include "language_label_widget.hpp"

#include <QMouseEvent>
#include <QPainter>

#include "font_classes.hpp"
#include "line_raster.hpp"

namespace mirovandel::panel {
namespace {

constexpr int kMargin = 4;  // pixels kept clear at both ends of the text

}  // namespace

LanguageLabelWidget::LanguageLabelWidget(int index, const LanguageBook& book, float twipsPerPixel,
                                         QWidget* parent)
    : QWidget(parent),
      WidgetChild(*this, twipsPerPixel, labelPlace(index)),
      index_(index),
      book_(book) {
    setFocusPolicy(Qt::NoFocus);
    setFont(labelFont(*labelPlace(index).points, twipsPerPixel));
    // The surface's grey shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&book_, &LanguageBook::languageChanged, this, &LanguageLabelWidget::refreshText);
}

void LanguageLabelWidget::refreshText() {
    const QString t = key_.empty() ? QString() : book_.qtext(key_);
    if (t == text_) return;
    text_ = t;
    update();
}

void LanguageLabelWidget::TextSchluessel(const std::string& key) {
    key_ = key;
    refreshText();
}

void LanguageLabelWidget::Schriftfarbe(std::int32_t farbe) {
    if (farbe == colour_) return;
    colour_ = farbe;
    update();
}

Variant LanguageLabelWidget::GetMember(const std::string& name) const {
    if (name == "Alignment") return Variant(alignment_);
    if (name == "FontClass") return fontClass_;
    return WidgetChild::GetMember(name);
}

void LanguageLabelWidget::SetMember(const std::string& name, const Variant& value) {
    if (name == "Alignment") {
        const std::int16_t a = value.toInteger();
        if (a < 0 || a > 5)
            throw VbError(kInvalidPropertyValue,
                          "Invalid property value: Alignment " + value.toString());
        alignment_ = a;
        update();
    } else if (name == "FontClass") {
        const std::string cls = value.toString();
        const auto font = fontForClass(QString::fromStdString(cls), twipsPerPixel());
        if (!font)
            throw VbError(kInvalidPropertyValue, "Invalid property value: FontClass '" + cls + "'");
        fontClass_ = Variant(cls);
        setFont(*font);
        update();
    } else {
        WidgetChild::SetMember(name, value);
    }
}

void LanguageLabelWidget::restoreDesign() {
    WidgetChild::restoreDesign();
    // The mirrored alignment and the scaled font class would be applied twice.
    alignment_ = 0;
    fontClass_ = Variant::null();
    setFont(labelFont(*labelPlace(index_).points, twipsPerPixel()));
    update();
}

void LanguageLabelWidget::fontSizeChanged(float points) {
    setFont(labelFont(points, twipsPerPixel()));
    update();
}

QString LanguageLabelWidget::shownText() const {
    const int room = std::max(0, width() - 2 * kMargin);
    if (room != shownRoom_ || text_ != shownFor_ || font() != shownFont_) {
        shown_ = fontMetrics().elidedText(text_, Qt::ElideRight, room);
        shownRoom_ = room;
        shownFor_ = text_;
        shownFont_ = font();
    }
    return shown_;
}

void LanguageLabelWidget::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter p(this);
    const bool rtl = alignment_ >= 3;
    const int base = alignment_ % 3;
    // 0 left, 1 right, 2 centre; mirrored for right-to-left text.
    Qt::Alignment h = base == 2            ? Qt::AlignHCenter
                      : (base == 0) != rtl ? Qt::AlignLeft
                                           : Qt::AlignRight;
    // Absolute: the side is chosen above; Qt would mirror a right-to-left
    // text's alignment a second time. At the top, as the runtime's labels:
    // the text then stands level with its switch at every resolution, clear
    // of the grid line below.
    QTextOption option(h | Qt::AlignAbsolute | Qt::AlignTop);
    // The base direction is the text's own: a German label on a
    // right-to-left page keeps "(%)" at its end.
    option.setTextDirection(text_.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    // The control greys a locked line's label; on the page's grey that grey
    // reads at about 2:1. The isa101 look darkens it to above 3:1.
    const bool lockedGrey = colour_ == 0x808080;
    p.setPen(lockedGrey && readableGrey_ ? QColor(0x5c, 0x5c, 0x5c)
                                         : QColor::fromRgb(toRgb(colour_)));
    p.drawText(QRectF(rect().adjusted(kMargin, 0, -kMargin, 0)), shownText(), option);
}

void LanguageLabelWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && index_ > 0) emit mouseDown(index_);
}

}  // namespace mirovandel::panel
