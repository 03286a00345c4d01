#include "widget_child.hpp"

#include <cmath>

namespace mirovandel::panel {

int toPixels(float twips, float twipsPerPixel) {
    return static_cast<int>(std::floor(static_cast<double>(twips) / twipsPerPixel + 0.5));
}

QRect pixelRect(float left, float top, float width, float height, float twipsPerPixel) {
    return QRect(toPixels(left, twipsPerPixel), toPixels(top, twipsPerPixel),
                 std::max(0, toPixels(width, twipsPerPixel)),
                 std::max(0, toPixels(height, twipsPerPixel)));
}

WidgetChild::WidgetChild(QWidget& widget, float twipsPerPixel, const DesignPlace& design)
    : widget_(widget),
      tpp_(twipsPerPixel),
      typeName_(design.typeName),
      design_(design),
      left_(design.left),
      top_(design.top),
      width_(design.width),
      height_(design.height),
      fontSize_(design.points) {
    place();
}

void WidgetChild::place() {
    const QRect r = pixelRect(left_, top_, width_, height_, tpp_);
    if (widget_.geometry() != r) widget_.setGeometry(r);
}

void WidgetChild::restoreDesign() {
    left_ = design_.left;
    top_ = design_.top;
    width_ = design_.width;
    height_ = design_.height;
    place();
    if (fontSize_ && design_.points && *fontSize_ != *design_.points) {
        fontSize_ = design_.points;
        fontSizeChanged(*fontSize_);
    }
}

void WidgetChild::Left(float v) {
    left_ = v;
    place();
}
void WidgetChild::Top(float v) {
    top_ = v;
    place();
}
void WidgetChild::Width(float v) {
    width_ = v;
    place();
}
void WidgetChild::Height(float v) {
    height_ = v;
    place();
}
void WidgetChild::Visible(bool v) {
    widget_.setVisible(v);
    if (v) widget_.raise();
}
void WidgetChild::SetFocus() {
    if (QWidget* target = focusTarget()) target->setFocus(Qt::OtherFocusReason);
}
float WidgetChild::FontSize() const {
    if (!fontSize_) throw VbError::lacksMember("Font");
    return *fontSize_;
}
void WidgetChild::FontSize(float v) {
    if (!fontSize_) throw VbError::lacksMember("Font");
    fontSize_ = v;
    fontSizeChanged(v);
}

}  // namespace mirovandel::panel
