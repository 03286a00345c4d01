#pragma once
// Modal message boxes with an OK button only, titled with the application's
// name. Unattended (a screenshot run) the text goes to the log instead and
// the box counts as confirmed at once.
#include <QString>
#include <functional>
#include <string>

#include "host/operator_controls.hpp"

class QWidget;

namespace mirovandel::panel {

class PanelMessageBox final : public MessageBox {
  public:
    using Log = std::function<void(const std::string&)>;
    PanelMessageBox(QWidget* parent, Log log) : parent_(parent), log_(std::move(log)) {}
    void Show(const std::string& text) override;
    void setUnattended(bool on) { unattended_ = on; }
    // The OK button's least side and the text's pixel size: a touch target
    // and a text that reads at a metre (0: Qt's own).
    void setSizes(int targetPixels, int textPixels) {
        target_ = targetPixels;
        text_ = textPixels;
    }
    int shown() const { return shown_; }

  private:
    QWidget* parent_;
    Log log_;
    bool unattended_ = false;
    int shown_ = 0;
    int target_ = 0, text_ = 0;
};

}  // namespace mirovandel::panel
