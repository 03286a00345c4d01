#include "hostkit/history_recorder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>

#include "host/contract.hpp"

namespace mirovandel {

std::string historyHostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// The account the host runs under; a session's login name can differ
// (sudo), but the account is what the operating system vouches for.
std::string historyOsUser() {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(::geteuid());
}

namespace {

template <class T, class F>
std::optional<T> convert(const Variant* v, F f) {
    if (v == nullptr || v->isNull() || v->isEmpty()) return std::nullopt;
    try {
        return f(*v);
    } catch (const VbError&) {
        return std::nullopt;
    }
}

}  // namespace

HistoryRecorder::HistoryRecorder(std::shared_ptr<HistoryStore> history, Report report,
                                 std::shared_ptr<HostNotices> notices, HistoryOptions options)
    : history_(std::move(history)),
      report_(std::move(report)),
      notices_(std::move(notices)),
      options_(std::move(options)),
      host_(historyHostName()),
      osUser_(historyOsUser()) {}

HistoryEntry HistoryRecorder::stamped(const std::string& kind) const {
    HistoryEntry e;
    e.time = historyTimeNow();
    e.host = host_;
    e.osUser = osUser_;
    e.operatorName = operator_;
    e.program = options_.program;
    e.kind = kind;
    e.machine = convert<std::int32_t>(lastRead(contract::kCurrentMachine),
                                      [](const Variant& v) { return v.toInteger(); });
    if (e.machine) {
        const Variant* bez = lastRead(contract::machineDesignation(*e.machine));
        if (bez != nullptr && !bez->isNull()) e.designation = bez->toString();
    }
    e.passwordLevel = convert<std::int32_t>(lastRead(contract::kPasswordLevel),
                                            [](const Variant& v) { return v.toInteger(); });
    return e;
}

void HistoryRecorder::fail(const VbError& e, const std::string& procedure,
                           const std::string& noticeKey, const std::string& noticeDetail) {
    try {
        if (report_) report_(e, procedure);
    } catch (...) {
        // The error log itself is down; the notice still reaches the operator.
    }
    if (!noticeKey.empty() && notices_) notices_->post(noticeKey, noticeDetail);
}

namespace {

template <class F>
bool writeOrReport(HistoryRecorder& recorder, const std::string& procedure, F write) {
    try {
        write();
        return true;
    } catch (const VbError& e) {
        recorder.fail(e, procedure,
                      e.number() == kPgCommitUnknown ? "Notice.HistoryOutcomeUnknown"
                                                     : "Notice.HistoryNotWritten",
                      e.description());
    } catch (const std::exception& e) {
        recorder.fail(VbError(kHistoryError, e.what(), "ChangeHistory"), procedure,
                      "Notice.HistoryNotWritten", e.what());
    }
    return false;
}

}  // namespace

bool HistoryRecorder::appendOrReport(std::vector<HistoryEntry>& entries,
                                     const std::string& procedure, bool publish) {
    if (!publish && begun_) begun_(0);
    if (!writeOrReport(*this, procedure, [&] { history_->append(entries); })) return false;
    if (publish)
        appended(entries);
    else if (begun_ && !entries.empty())
        begun_(entries.front().action);
    return true;
}

bool HistoryRecorder::completeOrReport(std::vector<HistoryEntry>& entries,
                                       const std::string& procedure) {
    if (!writeOrReport(*this, procedure, [&] { history_->complete(entries); })) return false;
    appended(entries);
    return true;
}

}  // namespace mirovandel
