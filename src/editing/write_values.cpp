// Sending the operator's changes to the controller.
#include <string>

#include "control/mirovandel.hpp"
#include "host/ok_transaction.hpp"

namespace mirovandel {
namespace {

std::string zeilenText(const std::array<bool, 16>& zeilen) {
    std::string out;
    for (int j = 1; j <= 16; ++j) {
        if (!zeilen[static_cast<std::size_t>(j - 1)]) continue;
        if (!out.empty()) out += ", ";
        out += std::to_string(j);
    }
    return out;
}

}  // namespace

void Mirovandel::armConfirmKeys(Procedure& proc) {
    proc([&] { Fußzeile().TasteBild(10, "Standard\\OK.wmf"); });
    proc([&] { Fußzeile().TasteBild(11, "Standard\\ESC.wmf"); });
    proc([&] { Fußzeile().TasteTextNr(10, 10000); });
    proc([&] { Fußzeile().TasteTextNr(11, 10000); });
    proc([&] { BestaetigungOffen = kVbTrue; });
    // Only OK and cancel can be pressed now; they keep the grey of the locked bar.
    proc([&] { Fußzeile().TasteFreigabe(10, true); });
    proc([&] { Fußzeile().TasteFreigabe(11, true); });
}

void Mirovandel::WerteSchreiben() {
    Procedure proc(rt_, "WerteSchreiben");
    const bool offen = WerteGeaendert != kVbFalse;
    resetFooterKeys(proc);
    VbBool nurLesen = kVbTrue;
    proc([&] { WerteLesen(nurLesen); });
    std::array<bool, 16> geaendert{};
    for (int j = 1; j <= 16; ++j)
        proc([&] { geaendert[static_cast<std::size_t>(j - 1)] = Geaendert(j) != kVbFalse; });
    proc([&] { refreshVariableNames(); });

    // The whole OK as one piece of data: the servers on the way see it, and
    // the controller ends with all of it or with what it held before.
    OkTransaction ok;
    ok.origin = OkOrigin::Page;
    ok.designation = MaschinenBez;
    ok.flagVariable = changeFlagName_;
    ok.words.resize(4);
    for (int p = 1; p <= 4; ++p) {
        OkWord& w = ok.words[static_cast<std::size_t>(p - 1)];
        w.variable = pageWordNames_[static_cast<std::size_t>(p - 1)];
        w.page = p;
        // A page the control does not show is not the operator's to hold back.
        w.required = SeitenAnzahl < 1 || p <= SeitenAnzahl;
        proc([&] { w.value = Werte(p); });
        if (pageWordRead_(p)) {
            w.read = wortGelesen_(p);
            w.toggled = static_cast<std::uint32_t>(w.value ^ *w.read);
        }
    }
    bool gelaufen = false;
    proc([&] {
        runOk(rt_.variableServer(), ok);
        gelaufen = true;
    });

    // Each failure once, as it happened; on a failed OK after what it means.
    const auto jedeUrsache = [&] {
        for (const OkWord& w : ok.words)
            if (!w.error.empty()) proc.report(VbError(kServiceError, w.error));
        if (!ok.flagError.empty()) proc.report(VbError(kServiceError, ok.flagError));
    };
    if (gelaufen && ok.outcome == OkOutcome::Sent) {
        for (int j = 1; j <= 16; ++j) proc([&] { Geaendert(j) = kVbFalse; });
        jedeUrsache();
        proc([&] { EingabeDarstellen(); });
        VbBool freigabe = kVbTrue;
        proc([&] { FußzeileFreigabe(freigabe); });
        return;
    }

    if (gelaufen) {
        std::string text = ok.outcome == OkOutcome::NotSent
                               ? "Nothing of this OK was written to the controller."
                               : "It is not known whether the controller holds this OK.";
        if (ok.outcome == OkOutcome::Unknown) {
            const std::string seiten = ok.unconfirmedPages();
            text += seiten.empty() ? " The change flag's answer was lost."
                                   : " Page " + seiten + " may hold words nobody confirmed.";
        }
        const std::string zeilen = zeilenText(geaendert);
        if (offen && !zeilen.empty())
            text += " Lines still pending on page " + std::to_string(AktuelleSeite) + ": " +
                    zeilen + "; OK sends them again, discard drops them.";
        proc.report(VbError(kServiceError, text));
        jedeUrsache();
    }
    proc([&] { EingabeDarstellen(); });
    if (offen) {
        // His changes stay: the marks, the count and keys 10 and 11 as before OK.
        proc([&] { WerteGeaendert = kVbTrue; });
        armConfirmKeys(proc);
    } else {
        VbBool freigabe = kVbTrue;
        proc([&] { FußzeileFreigabe(freigabe); });
    }
}

}  // namespace mirovandel
