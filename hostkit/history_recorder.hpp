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

#include "host/error_numbers.hpp"
#include "host/variant.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/history_store.hpp"
#include "hostkit/notices.hpp"

namespace mirovandel {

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

    // The person logged in at this host (empty: nobody), stamped on every
    // entry from now on.
    void setOperator(std::string name) { operator_ = std::move(name); }
    const std::string& operatorName() const { return operator_; }

    // An entry with time, host, OS user, operator, program, machine,
    // designation and password level filled in.
    HistoryEntry stamped(const std::string& kind) const;

    // Reports into the error log and, with a notice key (notices.hpp), to
    // the operator; detail stands for the text's %1.
    void fail(const VbError& e, const std::string& procedure, const std::string& noticeKey = {},
              const std::string& noticeDetail = {});
    // A notice for the operator alone (the failure is in the log already): a
    // language key of notices.hpp, or a text as given.
    void notice(const std::string& key, const std::string& detail = {}) {
        if (notices_) notices_->post(key, detail);
    }

    // The database's server out of reach, and back: told to the operator
    // once each, whichever part of the host (the page, the preset sets) met it.
    // A server that answers too late (a commit waiting for its standby is
    // ended at its deadline as not known) is not told as out of reach.
    void databaseLost(const std::string& detail, std::int32_t number = 0) {
        if (std::exchange(databaseDown_, true) || !notices_) return;
        const bool late = number == kPgTimeout || number == kPgCommitUnknown;
        notices_->post(late ? "Notice.DatabaseSlow" : "Notice.DatabaseLost", detail, "database");
    }
    void databaseReached() {
        if (!std::exchange(databaseDown_, false) || !notices_) return;
        notices_->clear("database");
        notices_->post("Notice.DatabaseBack");
    }

    // Writes the entries as one action; a failure is reported and noticed,
    // never thrown (false). publish: hand the action to onAppended's
    // receiver (an OK's "sent" rows wait for its outcome instead).
    bool appendOrReport(std::vector<HistoryEntry>& entries, const std::string& procedure,
                        bool publish = true);
    // Adds the outcome's rows to the entries' action (HistoryStore::complete),
    // the same way, and hands them on.
    bool completeOrReport(std::vector<HistoryEntry>& entries, const std::string& procedure);
    // Called with each action written by appendOrReport (the event
    // publisher's hand-over); it must not block or throw.
    using Appended = std::function<void(const std::vector<HistoryEntry>&)>;
    void onAppended(Appended f) { appended_ = std::move(f); }
    // An action written by a store's join, within a database's transaction.
    void appended(const std::vector<HistoryEntry>& entries) {
        if (appended_ && !entries.empty()) appended_(entries);
    }
    // Told before an action that waits for its outcome is written (action
    // 0) and after it was (its number): the publisher holds it back until
    // its outcome comes. Must not block or throw.
    using Begun = std::function<void(std::int64_t action)>;
    void onBegun(Begun f) { begun_ = std::move(f); }

  private:
    std::shared_ptr<HistoryStore> history_;
    Report report_;
    std::shared_ptr<HostNotices> notices_;
    HistoryOptions options_;
    std::string host_, osUser_, operator_;
    std::unordered_map<std::string, Variant> lastRead_;
    bool databaseDown_ = false;
    Appended appended_;
    Begun begun_;
};

}  // namespace mirovandel
