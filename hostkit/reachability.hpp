#pragma once
// The operator learns once that the database's server is out of reach
// (down, not answering, the connection lost during a save) and once that it
// is back. Whoever calls the server through watch() shares the two notices
// (Notice.DatabaseLost naming the server, Notice.DatabaseBack); the failure
// itself still goes to the caller, who reports it to the log.
#include <memory>
#include <type_traits>
#include <utility>

#include "host/error.hpp"
#include "host/error_numbers.hpp"
#include "hostkit/history_recorder.hpp"

namespace mirovandel {

class Reachability {
  public:
    explicit Reachability(std::shared_ptr<HistoryRecorder> recorder)
        : recorder_(std::move(recorder)) {}
    template <class F>
    decltype(auto) watch(F&& f) {
        try {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                reached();
            } else {
                decltype(auto) r = f();
                reached();
                return r;
            }
        } catch (const VbError& e) {
            if (((e.number() >= kPgNoServer && e.number() <= kPgLost) ||
                 e.number() == kPgCommitUnknown) &&
                !down_) {
                down_ = true;
                recorder_->notice("Notice.DatabaseLost", e.description());
            }
            throw;
        }
    }

  private:
    void reached() {
        if (!down_) return;
        down_ = false;
        recorder_->notice("Notice.DatabaseBack");
    }
    std::shared_ptr<HistoryRecorder> recorder_;
    bool down_ = false;
};

}  // namespace mirovandel
