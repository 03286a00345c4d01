#pragma once
// The control's cycle timer on the user-interface thread: ticks at the set
// interval while enabled, none while disabled. Setting the interval of a
// running timer starts the interval afresh.
#include <QObject>
#include <QTimer>

#include "host/operator_controls.hpp"

namespace mirovandel::panel {

class CycleTimer final : public QObject, public Timer {
    Q_OBJECT
  public:
    explicit CycleTimer(QObject* parent = nullptr);
    void Interval(std::int32_t ms) override;
    std::int32_t Interval() const override { return interval_; }
    void Enabled(bool enabled) override;
    bool Enabled() const override { return enabled_; }

  signals:
    void tick();

  private:
    void restart();
    QTimer timer_;
    std::int32_t interval_ = 500;
    bool enabled_ = false;
};

}  // namespace mirovandel::panel
