#pragma once
// A short hint at a line of the page, as a tooltip stands by what it
// explains: why a locked line took no press. It goes by itself kShown
// after it came, on the notices' clock (so tests can move time), or at the
// next hint. Not a notice: nothing failed, nothing to acknowledge.
#include <QLabel>
#include <chrono>

#include "hostkit/notices.hpp"

class QTimer;

namespace mirovandel::panel {

class LineHintWidget final : public QLabel {
    Q_OBJECT
  public:
    static constexpr std::chrono::seconds kShown{4};

    LineHintWidget(const HostNotices& clock, QWidget* parent = nullptr);

    void setTextPixels(int pixels);
    // Shows text beside target (a child of the same parent), inside the parent.
    void showAt(const QWidget& target, const QString& text);

  private:
    const HostNotices& clock_;
    QTimer* poll_;
    std::chrono::system_clock::time_point since_{};
};

}  // namespace mirovandel::panel
