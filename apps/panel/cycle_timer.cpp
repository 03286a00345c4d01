#include "cycle_timer.hpp"

namespace mirovandel::panel {

CycleTimer::CycleTimer(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A timeout already queued when the timer was switched off is dropped.
        if (enabled_) emit tick();
    });
}

void CycleTimer::restart() {
    // An interval of 0 stops the timer, as the runtime's timer does.
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
    else
        timer_.stop();
}

void CycleTimer::Interval(std::int32_t ms) {
    interval_ = ms;
    restart();
}

void CycleTimer::Enabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    restart();
}

}  // namespace mirovandel::panel
