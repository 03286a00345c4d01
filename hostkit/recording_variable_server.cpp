#include "hostkit/recording_variable_server.hpp"

#include <cstdio>
#include <utility>

namespace mirovandel {
namespace {

constexpr const char* kProcedure = "Read-back after OK";

std::optional<std::int64_t> asWord(const Variant& v) {
    if (v.isNull() || v.isEmpty()) return std::nullopt;
    try {
        return v.toLong();
    } catch (const VbError&) {
        return std::nullopt;
    }
}

// Lines (bit + 1) set in `to` and not in `from`, as "1 5 16".
std::string lines(std::int64_t from, std::int64_t to) {
    std::string out;
    for (int b = 0; b < 16; ++b) {
        const std::int64_t m = std::int64_t{1} << b;
        if ((to & m) == 0 || (from & m) != 0) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(b + 1);
    }
    return out;
}

std::string hex(std::int64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(v)));
    return buf;
}

const char* rowOutcome(WordResult r) {
    switch (r) {
        case WordResult::Written:
            return kWritten;
        case WordResult::NotSent:
            return "not sent";
        case WordResult::Refused:
            return kFailed;
        case WordResult::Unknown:
            return "not known";
        case WordResult::RolledBack:
            return "written back";
        case WordResult::Unconfirmed:
            return "unconfirmed";
    }
    return kFailed;
}

}  // namespace

RecordingVariableServer::RecordingVariableServer(std::shared_ptr<VariableServer> inner,
                                                 std::shared_ptr<HistoryRecorder> recorder)
    : inner_(std::move(inner)), recorder_(std::move(recorder)) {}

Variant RecordingVariableServer::GetValue(const std::string& name) {
    Variant v = inner_->GetValue(name);
    recorder_->remember(name, v);
    return v;
}

void RecordingVariableServer::GetValues(std::span<const std::string> names,
                                        std::span<ReadResult> out) {
    inner_->GetValues(names, out);
    bool same = names.size() == batchNames_.size();
    for (std::size_t i = 0; same && i < names.size(); ++i) same = names[i] == batchNames_[i];
    if (!same) {
        batchNames_.assign(names.begin(), names.end());
        batchSlots_.clear();
        for (const auto& n : names) batchSlots_.push_back(&recorder_->slot(n));
    }
    for (std::size_t i = 0; i < names.size() && i < out.size(); ++i)
        if (!out[i].error) *batchSlots_[i] = out[i].value;
}

std::int16_t RecordingVariableServer::SetValue(const std::string& name, const Variant& value) {
    return inner_->SetValue(name, value);
}

std::int16_t RecordingVariableServer::SetOkWord(const OkWord& word, std::int32_t value) {
    try {
        return inner_->SetOkWord(word, value);
    } catch (const VbError& e) {
        if (e.number() == kChangedMeanwhile)
            recorder_->notice("Notice.ChangedMeanwhile", e.description());
        throw;
    }
}

std::vector<HistoryEntry> RecordingVariableServer::rowsOf(const OkTransaction& ok,
                                                          const std::vector<ReadResult>* back) {
    std::vector<HistoryEntry> rows;
    const bool sent = ok.outcome == OkOutcome::Sent;
    if (ok.origin == OkOrigin::PresetSet) {
        HistoryEntry head = recorder_->stamped(kKindSetLoadedRow);
        head.variable = ok.setName;
        head.machineType = ok.designation;
        head.outcome = sent ? kWritten : kFailed;
        head.detail = ok.note;
        if (!sent) head.detail += (head.detail.empty() ? "" : "; ") + ok.failure();
        rows.push_back(std::move(head));
    }
    for (std::size_t k = 0; k < ok.words.size(); ++k) {
        const OkWord& w = ok.words[k];
        HistoryEntry e = recorder_->stamped(kKindWord);
        e.variable = w.variable;
        if (ok.origin == OkOrigin::PresetSet) e.machineType = ok.designation;
        if (w.read) e.oldValue = *w.read;
        e.newValue = w.value;
        if (w.read) {
            e.linesOn = lines(*w.read, w.value);
            e.linesOff = lines(w.value, *w.read);
        }
        e.outcome = rowOutcome(w.result);
        e.detail = w.error;
        if (back != nullptr && w.result == WordResult::Written) {
            const ReadResult& r = (*back)[k];
            const std::optional<std::int64_t> got = r.error ? std::nullopt : asWord(r.value);
            e.readBack = got;
            // Only the bits this OK toggled are its own: the others may hold
            // another panel's change, which the server merged and kept.
            const std::int64_t ours = w.read ? std::int64_t{w.toggled} : ~std::int64_t{0};
            if (!got || ((*got ^ w.value) & ours & 0xFFFFFFFF) != 0) {
                e.outcome = kMismatch;
                const std::string held =
                    r.error ? "could not be read back (" + r.error->description() + ")"
                            : "holds " + (got ? hex(*got) : "'" + r.value.toString() + "'");
                e.detail =
                    "'" + w.variable + "' " + held + " after " + hex(w.value) + " was written";
                recorder_->fail(VbError(kReadBackMismatch, "Read-back after OK: " + e.detail,
                                        "Mirovandel host"),
                                kProcedure, "Notice.ReadBackMismatch", e.detail);
            }
        }
        // A word written as it was read is no change; it is kept only when
        // something went wrong with it.
        const bool noChange = w.read && *w.read == w.value && w.error.empty();
        if (noChange && (e.outcome == kWritten || w.result == WordResult::NotSent ||
                         w.result == WordResult::RolledBack))
            continue;
        rows.push_back(std::move(e));
    }
    HistoryEntry flag = recorder_->stamped(kKindFlag);
    flag.variable = ok.flagVariable;
    if (ok.origin == OkOrigin::PresetSet) flag.machineType = ok.designation;
    flag.newValue = 1;
    flag.outcome = rowOutcome(ok.flag);
    flag.detail = ok.flagError;
    rows.push_back(std::move(flag));
    return rows;
}

void RecordingVariableServer::BeginOk(const OkTransaction& ok) {
    inner_->BeginOk(ok);
    sentAction_ = 0;
    sentFailed_ = false;
    // An OK missing a word's read sends nothing: its rows come at the end.
    for (const OkWord& w : ok.words)
        if (w.required && !w.read) return;
    HistoryEntry sent = recorder_->stamped(kKindOk);
    sent.variable = ok.origin == OkOrigin::PresetSet ? ok.setName : ok.flagVariable;
    if (ok.origin == OkOrigin::PresetSet) sent.machineType = ok.designation;
    sent.outcome = kSent;
    sent.detail =
        "recorded before its words went out; the rows of this action after it say what came of "
        "it, and without them that is not known";
    std::vector<HistoryEntry> rows{std::move(sent)};
    // Its outcome is published, not this.
    sentFailed_ = !recorder_->appendOrReport(rows, "OK history", false);
    if (!sentFailed_ && !rows.empty()) sentAction_ = rows.front().action;
}

void RecordingVariableServer::EndOk(const OkTransaction& ok) {
    // One batch read of every word that arrived.
    std::vector<ReadResult> back;
    const bool readBack = recorder_->options().readBack && ok.outcome == OkOutcome::Sent;
    if (readBack) {
        std::vector<std::string> names;
        for (const OkWord& w : ok.words) names.push_back(w.variable);
        back.resize(names.size());
        try {
            inner_->GetValues(names, back);
        } catch (const VbError& e) {
            for (auto& r : back) r.error = e;
        }
    }
    std::vector<HistoryEntry> rows = rowsOf(ok, readBack ? &back : nullptr);
    const std::int64_t action = std::exchange(sentAction_, 0);
    if (action > 0) {
        for (auto& r : rows) r.action = action;
        recorder_->completeOrReport(rows, "OK history");
    } else if (std::exchange(sentFailed_, false)) {
        // The operator was told once for this OK; the rows may still fit now.
        try {
            recorder_->history().append(rows);
            recorder_->appended(rows);
        } catch (...) {
        }
    } else {
        recorder_->appendOrReport(rows, "OK history");
    }
    inner_->EndOk(ok);
}

}  // namespace mirovandel
