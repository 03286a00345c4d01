#pragma once
// The standard members of every child control over one QWidget: positions
// and sizes are kept in twips as the control set them and shown at the
// screen's twips per pixel, each rounded to the nearest whole pixel.
#include <QWidget>
#include <optional>
#include <string>

#include "host/design_places.hpp"
#include "host/operator_controls.hpp"

namespace mirovandel::panel {

// Twips to whole pixels: nearest, halves up. The control's places are
// multiples of the twips per pixel, so nothing is rounded in normal use.
int toPixels(float twips, float twipsPerPixel);

// The pixel rectangle of a place given in twips.
QRect pixelRect(float left, float top, float width, float height, float twipsPerPixel);

class WidgetChild : public virtual ChildControl {
  public:
    // The widget starts at its stored design place (host/design_places.hpp).
    WidgetChild(QWidget& widget, float twipsPerPixel, const DesignPlace& design);

    float Left() const override { return left_; }
    void Left(float v) override;
    float Top() const override { return top_; }
    void Top(float v) override;
    float Width() const override { return width_; }
    void Width(float v) override;
    float Height() const override { return height_; }
    void Height(float v) override;
    void Visible(bool v) override;
    void SetFocus() override;
    float FontSize() const override;
    void FontSize(float v) override;
    std::string TypeName() const override { return typeName_; }

    float twipsPerPixel() const { return tpp_; }

    // Back to the design place and font, as a new control's child stands:
    // the placement scales from there, so a control created again over the
    // same widgets must not find the last one's scaled places.
    virtual void restoreDesign();

  protected:
    // Where SetFocus puts the focus (the widget itself unless overridden).
    virtual QWidget* focusTarget() { return &widget_; }
    // A font size change (points) for widgets that draw text.
    virtual void fontSizeChanged(float) {}

  private:
    void place();
    QWidget& widget_;
    float tpp_;
    std::string typeName_;
    DesignPlace design_;
    float left_, top_, width_, height_;
    std::optional<float> fontSize_;
};

}  // namespace mirovandel::panel
