#include "hostkit/page_watch.hpp"

#include <unordered_map>
#include <utility>

#include "host/contract.hpp"

namespace mirovandel {

// What the control's own reads and OKs showed, since update() last looked.
struct PageWatch::Seen {
    // The latest batch read of each name: its value, or why it failed.
    std::unordered_map<std::string, ReadResult> read;
    bool okEnded = false;
    OkOutcome outcome = OkOutcome::Running;
    Clock::time_point okAt{};
    HostNotices* notices = nullptr;
};

namespace {

class WatchedVariableServer final : public VariableServer {
  public:
    WatchedVariableServer(std::shared_ptr<VariableServer> inner,
                          std::shared_ptr<PageWatch::Seen> seen)
        : inner_(std::move(inner)), seen_(std::move(seen)) {}

    Variant GetValue(const std::string& name) override { return inner_->GetValue(name); }
    std::int16_t SetValue(const std::string& name, const Variant& value) override {
        return inner_->SetValue(name, value);
    }
    std::int16_t SetOkWord(const OkWord& word, std::int32_t value) override {
        return inner_->SetOkWord(word, value);
    }
    void BeginOk(const OkTransaction& ok) override { inner_->BeginOk(ok); }
    void EndOk(const OkTransaction& ok) override {
        inner_->EndOk(ok);
        seen_->okEnded = true;
        seen_->outcome = ok.outcome;
        seen_->okAt = seen_->notices->now();
    }

    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override {
        try {
            inner_->GetValues(names, out);
        } catch (const VbError& e) {
            for (const auto& n : names) seen_->read[n] = ReadResult{Variant{}, e};
            throw;
        }
        for (std::size_t i = 0; i < names.size() && i < out.size(); ++i) {
            auto it = seen_->read.find(names[i]);
            if (it != seen_->read.end())
                it->second = out[i];
            else
                seen_->read.emplace(names[i], out[i]);
        }
    }

  private:
    std::shared_ptr<VariableServer> inner_;
    std::shared_ptr<PageWatch::Seen> seen_;
};

std::optional<std::int32_t> asLong(const ReadResult& r) {
    if (r.error || !r.value.isNumeric()) return std::nullopt;
    try {
        return r.value.toLong();
    } catch (const VbError&) {
        return std::nullopt;  // beyond 32 bits
    }
}

// What a control started now makes of a host variable it reads as a 16-bit
// integer: the control's own conversion, and 0 (its member's start value)
// for one it cannot convert. Nothing for a read that failed: the host's
// variable is not known now, and a guess must not restart the page.
std::optional<std::int16_t> asStarted(const ReadResult& r) {
    if (r.error) return std::nullopt;
    try {
        return r.value.toInteger();
    } catch (const VbError&) {
        return std::int16_t{0};
    }
}

}  // namespace

OperatorAction classifyAction(HostEvent event, int key, const ControlSnapshot& before) {
    switch (event) {
        case HostEvent::FooterKey:
            if (key == 10 && before.werteGeaendert) return OperatorAction::Ok;
            if (key == 11 && before.werteGeaendert) return OperatorAction::Discard;
            if (key == 5 || key == 6) return OperatorAction::PageChange;
            if (key == 4) return OperatorAction::InputField;
            return OperatorAction::Other;
        case HostEvent::Switch:
        case HostEvent::SwitchDown:
            return before.eingabeModus ? OperatorAction::InputField : OperatorAction::Switch;
        case HostEvent::Label:
        case HostEvent::InputBlur:
            return OperatorAction::InputField;
        case HostEvent::InputDone:
            return OperatorAction::LimitSave;
    }
    return OperatorAction::Other;
}

PageWatch::PageWatch(std::shared_ptr<VariableServer> hostServer,
                     std::shared_ptr<HostNotices> notices, WatchOptions options)
    : host_(std::move(hostServer)),
      notices_(std::move(notices)),
      options_(options),
      seen_(std::make_shared<Seen>()) {
    seen_->notices = notices_.get();
    names_ = {kLevelVariable, kMachineVariable};
}

PageWatch::~PageWatch() = default;

std::shared_ptr<VariableServer> PageWatch::wrap(std::shared_ptr<VariableServer> controlServer) {
    return std::make_shared<WatchedVariableServer>(std::move(controlServer), seen_);
}

void PageWatch::setConfirm(ConfirmState c, Clock::time_point at) {
    if (confirm_ == c && confirmAt_ == at) return;
    confirm_ = c;
    confirmAt_ = at;
    bump();
}

void PageWatch::update(const ControlSnapshot& s) {
    const int page = s.aktuelleSeite;
    std::optional<std::int32_t> word;
    if (page >= 1 && page <= 4 &&
        (shownWord_.empty() || shownFor_ != s.maschinenBez || shownPage_ != page)) {
        shownWord_ = contract::pageWord(s.maschinenBez, page);
        shownFor_ = s.maschinenBez;
        shownPage_ = page;
    }
    const auto seenWord = page >= 1 && page <= 4 ? seen_->read.find(shownWord_) : seen_->read.end();
    // An OK that may have left words nobody confirmed: not current until read.
    bool unconfirmed = false;
    if (seen_->okEnded) {
        seen_->okEnded = false;
        switch (seen_->outcome) {
            case OkOutcome::Sent:
                notices_->clear("confirm");
                setConfirm(ConfirmState::Sent, seen_->okAt);
                break;
            case OkOutcome::NotSent:
            case OkOutcome::Running:
                notices_->clear("confirm");
                setConfirm(ConfirmState::SendFailed, seen_->okAt);
                break;
            case OkOutcome::Unknown:
                notices_->clear("confirm");
                setConfirm(ConfirmState::Unknown, seen_->okAt);
                unconfirmed = true;
                break;
        }
    }
    if (unconfirmed) {
        if (!notCurrentSince_) notCurrentSince_ = notices_->now();
        if (seenWord != seen_->read.end()) seen_->read.erase(seenWord);
        bump();
    } else if (seenWord != seen_->read.end()) {
        const ReadResult& r = seenWord->second;
        word = asLong(r);
        // A Null word is a value the control shows (all lines off): current.
        const bool good = word.has_value() || (!r.error && r.value.isNull());
        if (good && (notCurrentSince_ || !everRead_)) {
            if (notCurrentSince_ && notices_->clear("link")) notices_->post("Notice.LinkBack");
            notCurrentSince_.reset();
            bump();
        } else if (!good && !notCurrentSince_) {
            notCurrentSince_ = notices_->now();
            notices_->post(
                "Notice.LinkLost",
                r.error ? r.error->description() : '\'' + r.value.toString() + "' is no number",
                "link");
            bump();
        }
        everRead_ = true;
    }

    int pending = 0;
    for (std::size_t j = 0; j < 16; ++j) {
        const bool isPending = s.geaendert[j];
        const std::optional<bool> bit =
            word ? std::optional<bool>((*word >> j) & 1) : std::optional<bool>();
        if (isPending && !wasPending_[j]) baseBit_[j] = bit;
        if (!isPending) baseBit_[j].reset();
        LineMark m = LineMark::None;
        if (isPending) {
            ++pending;
            m = baseBit_[j] && bit && *bit != *baseBit_[j] ? LineMark::ControllerChanged
                                                           : LineMark::Pending;
        }
        if (marks_[j] != m) {
            marks_[j] = m;
            bump();
        }
        wasPending_[j] = isPending;
    }
    if (pending != pending_) {
        pending_ = pending;
        bump();
    }
}

Restart PageWatch::tick(const ControlSnapshot& s) {
    const bool awaiting = confirm_ == ConfirmState::Sent || confirm_ == ConfirmState::NotTaken;
    if (awaiting) {
        if (names_.size() < 3 || flagFor_ != s.maschinenBez) {
            names_.resize(3);
            names_[2] = contract::changeFlag(s.maschinenBez);
            flagFor_ = s.maschinenBez;
        }
    } else if (names_.size() > 2) {
        names_.resize(2);
    }
    results_.resize(names_.size());
    try {
        host_->GetValues(names_, results_);
    } catch (const VbError& e) {
        for (auto& r : results_) r = ReadResult{Variant{}, e};
    }
    ++batchReads_;

    if (awaiting) {
        const std::optional<std::int32_t> flag = asLong(results_[2]);
        const auto now = notices_->now();
        if (flag && *flag == 0) {
            notices_->clear("confirm");
            setConfirm(ConfirmState::Taken, now);
        } else if (confirm_ == ConfirmState::Sent && now - confirmAt_ >= options_.confirmTimeout) {
            setConfirm(ConfirmState::NotTaken, confirmAt_);
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(options_.confirmTimeout).count();
            notices_->post("Notice.NotTaken", std::to_string(seconds), "confirm");
        }
    }

    // A level or machine the control did not start with restarts it, once
    // for each new value. The value is taken as the control takes it at
    // start-up: one it cannot convert leaves its member at 0.
    const auto changed = [](const ReadResult& r, std::int32_t started,
                            std::optional<std::int32_t>& restartedFor) {
        const std::optional<std::int16_t> v = asStarted(r);
        if (!v) return false;
        if (*v == started) {
            restartedFor.reset();
            return false;
        }
        if (restartedFor == *v) return false;
        restartedFor = *v;
        return true;
    };
    // The host tells the operator once the new control shows what it took
    // (page_restart.hpp).
    if (changed(results_[1], s.aktuelleMaschine, restartedForMachine_)) return Restart::Machine;
    if (changed(results_[0], s.passwortStufe, restartedForLevel_)) return Restart::Level;
    return Restart::No;
}

void PageWatch::restarted() {
    marks_.fill(LineMark::None);
    wasPending_.fill(false);
    for (auto& b : baseBit_) b.reset();
    pending_ = 0;
    notices_->clear("confirm");
    confirm_ = ConfirmState::None;
    *seen_ = Seen{{}, false, OkOutcome::Running, {}, notices_.get()};
    bump();
}

}  // namespace mirovandel
