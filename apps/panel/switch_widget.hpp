#pragma once
// A switch button of one line: on or off, locked (no events at all),
// marked. A press raises mouseDown at once and switchPressed when released
// over the button.
//
// Besides what the control sets, the host's watch tells it what the operator
// must know: a line changed and not yet sent (amber), one the controller
// changed meanwhile (magenta, "!"), and values that are not current (the
// state sign gives way to "?"). In the "isa101" look on and off are neutral
// greys with the I/O sign; the "classic" look keeps green for on.
#include <QWidget>

#include "hostkit/page_watch.hpp"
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
    void setTrust(LineMark mark, bool current);
    LineMark mark() const { return mark_; }
    bool current() const { return current_; }
    void setClassicLook(bool classic);

  signals:
    // A press on a locked switch: the host tells the operator why.
    void lockedPressed(int index);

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
    LineMark mark_ = LineMark::None;
    bool current_ = true;
    bool classic_ = false;
};

}  // namespace mirovandel::panel
