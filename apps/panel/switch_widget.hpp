#pragma once
// A switch button of one line: on or off, locked (no events at all),
// marked. A press raises mouseDown at once and switchPressed when released
// over the button.
#include <QWidget>

#include "widget_child.hpp"

namespace mirovandel::panel {

class SwitchWidget final : public QWidget, public Switch, public WidgetChild {
    Q_OBJECT
  public:
    SwitchWidget(int index, float twipsPerPixel, QWidget* parent = nullptr);

    void Zustand(const Variant& zustand) override;
    void Freigabe(bool freigabe) override;
    bool Freigabe() const override { return freigabe_; }
    void Markiert(bool markiert) override;

    int index() const { return index_; }
    bool isOn() const { return on_; }
    bool isMarked() const { return markiert_; }
    // Forgets a press whose release will not come (a message box took it).
    void cancelHold() { setHeld(false); }

  signals:
    void mouseDown(int index);
    void switchPressed(int index);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void setHeld(bool held);
    int index_;
    bool on_ = false;
    bool freigabe_ = true;
    bool markiert_ = false;
    bool held_ = false;
};

}  // namespace mirovandel::panel
