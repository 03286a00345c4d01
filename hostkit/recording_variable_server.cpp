#include "hostkit/recording_variable_server.hpp"

#include <cstdio>
#include <utility>

#include "host/contract.hpp"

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

}  // namespace

int presetVariableKind(const std::string& name) {
    const contract::MachineVariable v = contract::parseMachineVariable(name);
    switch (v.kind) {
        case contract::MachineVariable::PageWord:
            return v.page;
        case contract::MachineVariable::ChangeFlag:
            return 0;
        case contract::MachineVariable::Other:
            break;
    }
    return -1;
}

RecordingVariableServer::RecordingVariableServer(std::shared_ptr<VariableServer> inner,
                                                 std::shared_ptr<HistoryRecorder> recorder)
    : inner_(std::move(inner)), recorder_(std::move(recorder)) {}

Variant RecordingVariableServer::GetValue(const std::string& name) {
    if (!pending_.empty()) finishWithoutFlag();
    Variant v = inner_->GetValue(name);
    recorder_->remember(name, v);
    return v;
}

void RecordingVariableServer::GetValues(std::span<const std::string> names,
                                        std::span<ReadResult> out) {
    if (!pending_.empty()) finishWithoutFlag();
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
    const int kind = presetVariableKind(name);
    if (kind < 0) return inner_->SetValue(name, value);
    if (kind > 0) {
        WordWrite w;
        w.name = name;
        if (const Variant* old = recorder_->lastRead(name)) w.oldValue = asWord(*old);
        w.newValue = asWord(value);
        try {
            const std::int16_t r = inner_->SetValue(name, value);
            pending_.push_back(std::move(w));
            return r;
        } catch (const VbError& e) {
            w.error = e.description();
            pending_.push_back(std::move(w));
            if (e.number() == kChangedMeanwhile) recorder_->notice(e.description());
            throw;
        }
    }
    std::int16_t r = 0;
    try {
        r = inner_->SetValue(name, value);
    } catch (const VbError& e) {
        finishOk(name, e.description());
        throw;
    }
    finishOk(name, {});
    return r;
}

void RecordingVariableServer::finishWithoutFlag() {
    const std::string flagName =
        contract::changeFlag(contract::parseMachineVariable(pending_.front().name).designation);
    finishOk(flagName,
             "not written: a word of this OK was not written, so the controller "
             "was not told to take the page words");
}

void RecordingVariableServer::finishOk(const std::string& flagName, const std::string& flagError) {
    std::vector<WordWrite> words = std::exchange(pending_, {});

    // One batch read of every word that went out.
    std::vector<std::string> names;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].error.empty()) {
            names.push_back(words[i].name);
            which.push_back(i);
        }
    std::vector<ReadResult> back(names.size());
    bool readBack = recorder_->options().readBack && !names.empty();
    if (readBack) {
        try {
            inner_->GetValues(names, back);
        } catch (const VbError& e) {
            for (auto& r : back) r.error = e;
        }
    }

    std::vector<HistoryEntry> entries;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const WordWrite& w = words[k];
        HistoryEntry e = recorder_->stamped(kKindWord);
        e.variable = w.name;
        e.oldValue = w.oldValue;
        e.newValue = w.newValue;
        if (w.oldValue && w.newValue) {
            e.linesOn = lines(*w.oldValue, *w.newValue);
            e.linesOff = lines(*w.newValue, *w.oldValue);
        }
        e.outcome = w.error.empty() ? kWritten : kFailed;
        e.detail = w.error;
        if (readBack && w.error.empty()) {
            std::size_t j = 0;
            while (which[j] != k) ++j;
            const ReadResult& r = back[j];
            const std::optional<std::int64_t> got = r.error ? std::nullopt : asWord(r.value);
            e.readBack = got;
            // Only the bits this OK toggled are its own: the others may hold
            // another panel's change, which the server merged and kept.
            const std::int64_t ours =
                w.oldValue && w.newValue ? (*w.oldValue ^ *w.newValue) : ~std::int64_t{0};
            if (!got || !w.newValue || ((*got ^ *w.newValue) & ours & 0xFFFFFFFF) != 0) {
                e.outcome = kMismatch;
                const std::string held =
                    r.error ? "could not be read back (" + r.error->description() + ")"
                            : "holds " + (got ? hex(*got) : "'" + r.value.toString() + "'");
                e.detail = "'" + w.name + "' " + held + " after " +
                           (w.newValue ? hex(*w.newValue) : std::string("a value")) +
                           " was written";
                recorder_->fail(VbError(kReadBackMismatch, "Read-back after OK: " + e.detail,
                                        "Mirovandel host"),
                                kProcedure, "Notice.ReadBackMismatch", e.detail);
            }
        }
        // A word written as it was read is no change; it is kept only when
        // something went wrong with it.
        if (e.outcome == kWritten && w.oldValue && w.oldValue == w.newValue) continue;
        entries.push_back(std::move(e));
    }
    HistoryEntry flag = recorder_->stamped(kKindFlag);
    flag.variable = flagName;
    flag.newValue = 1;
    flag.outcome = flagError.empty() ? kWritten : kFailed;
    flag.detail = flagError;
    entries.push_back(std::move(flag));
    recorder_->appendOrReport(entries, "OK history");
}

}  // namespace mirovandel
