#pragma once
// What the recording variable server and the recording database engine
// share: the history store, the values the control read last (the old values
// of a change and the context of an entry: machine, designation, password
// level), where failures go (the host's error log) and the notices a host
// shows its operator.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/variant.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/history_store.hpp"

namespace mirovandel {

// Messages for the operator from the layers around the control (a read-back
// that did not match, a history that cannot be written). A host either
// subscribes or takes the queued ones when it draws; both see every notice.
// The queue keeps the latest kKept, so a host that only subscribes does not
// grow it for ever.
class HostNotices {
  public:
    static constexpr std::size_t kKept = 100;
    void post(const std::string& text) {
        if (queue_.size() == kKept) queue_.erase(queue_.begin());
        queue_.push_back(text);
        for (const auto& f : subscribers_) f(text);
    }
    void subscribe(std::function<void(const std::string&)> f) {
        subscribers_.push_back(std::move(f));
    }
    std::vector<std::string> take() { return std::exchange(queue_, {}); }

  private:
    std::vector<std::string> queue_;
    std::vector<std::function<void(const std::string&)>> subscribers_;
};

struct HistoryOptions {
    bool readBack = true;                // read the words back after OK
    std::string program = "Mirovandel";  // who made the change
};

class HistoryRecorder {
  public:
    // report: one failure into the host's error log, with a procedure name;
    // it must not throw (the recorder swallows what it does).
    using Report = std::function<void(const VbError&, const std::string& procedure)>;

    HistoryRecorder(std::shared_ptr<HistoryStore> history, Report report,
                    std::shared_ptr<HostNotices> notices, HistoryOptions options = {});

    HistoryStore& history() { return *history_; }
    const std::shared_ptr<HistoryStore>& historyPtr() const { return history_; }
    const HistoryOptions& options() const { return options_; }

    // A value read from the controller or the host.
    void remember(const std::string& name, const Variant& value) {
        auto it = lastRead_.find(name);
        if (it != lastRead_.end())
            it->second = value;
        else
            lastRead_.emplace(name, value);
    }
    // The slot that remember(name, ...) fills, stable for the recorder's life.
    Variant& slot(const std::string& name) { return lastRead_[name]; }
    const Variant* lastRead(const std::string& name) const {
        auto it = lastRead_.find(name);
        return it == lastRead_.end() ? nullptr : &it->second;
    }

    // An entry with time, host, OS user, program, machine, designation and
    // password level filled in.
    HistoryEntry stamped(const std::string& kind) const;

    // Reports into the error log and, with a notice text, to the operator.
    void fail(const VbError& e, const std::string& procedure, const std::string& notice = {});
    // Only to the operator (the control reports the failure itself).
    void notice(const std::string& text) {
        if (notices_) notices_->post(text);
    }

    // Writes the entries as one action; a failure is reported and noticed,
    // never thrown.
    void appendOrReport(std::vector<HistoryEntry>& entries, const std::string& procedure);

  private:
    std::shared_ptr<HistoryStore> history_;
    Report report_;
    std::shared_ptr<HostNotices> notices_;
    HistoryOptions options_;
    std::string host_, osUser_;
    std::unordered_map<std::string, Variant> lastRead_;
};

}  // namespace mirovandel
