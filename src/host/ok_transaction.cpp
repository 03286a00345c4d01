#include "host/ok_transaction.hpp"

#include <cstdio>

#include "host/error_numbers.hpp"
#include "host/services.hpp"

namespace mirovandel {
namespace {

std::string hex(std::int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<std::uint32_t>(v));
    return buf;
}

std::string quoted(const std::string& name) {
    return "'" + name + "'";
}

// What the variable holds now, or why that cannot be told.
std::optional<std::int32_t> readBack(VariableServer& vars, const std::string& name,
                                     std::string& why) {
    try {
        const Variant v = vars.GetValue(name);
        if (!v.isNumeric()) {
            why = "it reads as no number";
            return std::nullopt;
        }
        return v.toLong();
    } catch (const VbError& e) {
        why = "it cannot be read back (" + e.description() + ")";
    }
    return std::nullopt;
}

// Writes value to the word (for a roll-back the old value, with read and
// value swapped so that a merging server applies the same bits back) and
// says what the controller holds afterwards as far as can be known.
enum class Landed { Yes, No, NotKnown };
Landed writeWord(VariableServer& vars, const OkWord& w, std::int32_t from, std::int32_t to,
                 std::string& why) {
    try {
        if (w.read == from && w.value == to) {
            vars.SetOkWord(w, to);
        } else {
            OkWord back = w;  // a roll-back: the same bits, the other way
            back.read = from;
            back.value = to;
            vars.SetOkWord(back, to);
        }
        return Landed::Yes;
    } catch (const VbError& e) {
        why = e.description();
        if (e.number() != kAnswerLost) return Landed::No;
    } catch (const std::exception& e) {
        why = e.what();
        return Landed::No;
    }
    // Only the operator's bits tell: the others may hold another panel's change.
    const std::uint32_t mask = w.toggled != 0 ? w.toggled : 0xFFFFFFFFu;
    std::string readWhy;
    const std::optional<std::int32_t> now = readBack(vars, w.variable, readWhy);
    if (!now) {
        why += "; " + readWhy + ", so it is not known whether it was taken";
        return Landed::NotKnown;
    }
    const auto differs = [&](std::int32_t a) {
        return ((static_cast<std::uint32_t>(*now) ^ static_cast<std::uint32_t>(a)) & mask) != 0;
    };
    if (!differs(to)) {
        why += "; read back as " + hex(*now) + ": taken";
        return Landed::Yes;
    }
    if (!differs(from)) {
        why += "; read back as " + hex(*now) + ": not taken";
        return Landed::No;
    }
    why += "; read back as " + hex(*now) + ", neither " + hex(from) + " nor " + hex(to) +
           ", so it is not known what the controller took";
    return Landed::NotKnown;
}

void rollBack(VariableServer& vars, OkTransaction& ok) {
    for (OkWord& w : ok.words) {
        if (w.result != WordResult::Written && w.result != WordResult::Unknown) continue;
        std::string why;
        switch (writeWord(vars, w, w.value, *w.read, why)) {
            case Landed::Yes:
                w.result = WordResult::RolledBack;
                break;
            case Landed::No:
            case Landed::NotKnown:
                w.result = WordResult::Unconfirmed;
                // What happened to it first stays: it says why it may be there.
                w.error = (w.error.empty() ? quoted(w.variable) : w.error + "; it") +
                          " could not be written back to " + hex(*w.read) + " (" + why + ")";
                break;
        }
    }
}

void tellServers(VariableServer& vars, const OkTransaction& ok, bool begin) {
    try {
        if (begin)
            vars.BeginOk(ok);
        else
            vars.EndOk(ok);
    } catch (...) {
        // An observer's failure is its own; the OK goes on.
    }
}

}  // namespace

std::string OkTransaction::unconfirmedPages() const {
    std::string out;
    for (const OkWord& w : words)
        if (w.result == WordResult::Unknown || w.result == WordResult::Unconfirmed)
            out += (out.empty() ? "" : ", ") + std::to_string(w.page);
    return out;
}

std::string OkTransaction::failure() const {
    for (const OkWord& w : words)
        if (w.required && !w.error.empty() && w.result != WordResult::Written) return w.error;
    if (!flagError.empty()) return flagError;
    for (const OkWord& w : words)
        if (!w.error.empty()) return w.error;
    return {};
}

OkOutcome runOk(VariableServer& vars, OkTransaction& ok) {
    ok.outcome = OkOutcome::Running;
    ok.flag = WordResult::NotSent;
    ok.flagError.clear();
    bool unread = false;
    for (OkWord& w : ok.words) {
        w.result = WordResult::NotSent;
        w.readBack.reset();
        w.error.clear();
        if (!w.read) {
            w.error = quoted(w.variable) + " is not written: its read at OK gave no number";
            unread = unread || w.required;
        }
    }
    tellServers(vars, ok, true);

    bool stopped = unread;
    if (unread)
        ok.flagError = "not written: a word of this OK could not be read, so nothing was written";
    for (std::size_t i = 0; i < ok.words.size() && !stopped; ++i) {
        OkWord& w = ok.words[i];
        if (!w.read) continue;  // beyond the pages: reported, holds nothing back
        std::string why;
        switch (writeWord(vars, w, *w.read, w.value, why)) {
            case Landed::Yes:
                w.result = WordResult::Written;
                w.error.clear();
                if (!why.empty()) w.error = quoted(w.variable) + ": " + why;
                break;
            case Landed::No:
                w.result = WordResult::Refused;
                w.error = quoted(w.variable) + ": " + why;
                break;
            case Landed::NotKnown:
                w.result = WordResult::Unknown;
                w.error = quoted(w.variable) + ": " + why;
                break;
        }
        if (w.result != WordResult::Written && w.required) {
            stopped = true;
            ok.flagError = "not written: " + quoted(w.variable) + " was not written";
        }
    }

    if (!stopped) {
        try {
            vars.SetValue(ok.flagVariable, Variant(std::int16_t{1}));
            ok.flag = WordResult::Written;
        } catch (const VbError& e) {
            ok.flagError = quoted(ok.flagVariable) + ": " + e.description();
            ok.flag = WordResult::Refused;
            if (e.number() == kAnswerLost) {
                std::string why;
                const std::optional<std::int32_t> now = readBack(vars, ok.flagVariable, why);
                // 0 may be a flag the controller has taken and cleared already.
                if (now && *now == 1) {
                    ok.flag = WordResult::Written;
                    ok.flagError += "; read back as 1: taken";
                } else {
                    ok.flag = WordResult::Unknown;
                    ok.flagError += now ? "; read back as " + std::to_string(*now) +
                                              ", so it is not known whether it was taken"
                                        : "; " + why + ", so it is not known whether it was taken";
                }
            }
        } catch (const std::exception& e) {
            ok.flagError = quoted(ok.flagVariable) + ": " + e.what();
            ok.flag = WordResult::Refused;
        }
    }

    if (ok.flag == WordResult::Written) {
        ok.outcome = OkOutcome::Sent;
    } else if (ok.flag == WordResult::Unknown) {
        // Every word is there; the controller may have taken them already.
        ok.outcome = OkOutcome::Unknown;
    } else {
        rollBack(vars, ok);
        ok.outcome = ok.unconfirmedPages().empty() ? OkOutcome::NotSent : OkOutcome::Unknown;
    }
    tellServers(vars, ok, false);
    return ok.outcome;
}

}  // namespace mirovandel
