#pragma once
// The operator learns once that the database's server is out of reach
// (down, not answering, the connection lost during a save) and once that it
// is back (Notice.DatabaseLost naming the server, Notice.DatabaseBack),
// however many parts of the host (the page, the preset sets) watch their
// calls: the notices go through the host's one recorder. The failure itself
// still goes to the caller, who reports it to the log.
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
            if ((e.number() >= kPgNoServer && e.number() <= kPgLost) ||
                e.number() == kPgCommitUnknown) {
                down_ = true;
                recorder_->databaseLost(e.description(), e.number());
            }
            throw;
        }
    }

  private:
    // Only a watch that met the outage itself has dropped its connection, so
    // only its next success shows the server is back.
    void reached() {
        if (!down_) return;
        down_ = false;
        recorder_->databaseReached();
    }
    std::shared_ptr<HistoryRecorder> recorder_;
    bool down_ = false;
};

}  // namespace mirovandel
