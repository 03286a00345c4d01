// Bringing the page words and the switches in line with the controller.
#include <array>
#include <cstdint>

#include "control/mirovandel.hpp"

namespace mirovandel {
namespace {

constexpr std::uint32_t kUntereBits = 0x0000FFFFu;  // the 16 lines of a page

// What the value read for the page on screen allows its lines to do.
enum class Lesung {
    Zahl,      // a number: unchanged lines take its bits
    Null,      // unchanged lines are cleared
    KeineZahl  // failed read or not numeric: no bit changes
};

}  // namespace

void Mirovandel::refreshVariableNames() {
    if (namesBuilt_ && namesDesignation_ == MaschinenBez) return;
    for (int p = 1; p <= 4; ++p)
        pageWordNames_[static_cast<std::size_t>(p - 1)] = pageWordVariable(p);
    changeFlagName_ = changeFlagVariable();
    namesDesignation_ = MaschinenBez;
    namesBuilt_ = true;
}

void Mirovandel::resetFooterKeys(Procedure& proc) {
    proc([&] { WerteGeaendert = kVbFalse; });
    proc([&] { Fußzeile().TasteFarbe(10, kHellgrau); });
    proc([&] { Fußzeile().TasteFreigabe(10, false); });
    proc([&] { TastenFarbe(10) = kHellgrau; });
    proc([&] { Fußzeile().TasteBild(10, Tasten(10).Bild); });
    proc([&] {
        Fußzeile().TasteBild(11, "Standard\\F_Exit_" + rt_.screen().AufloesungText + ".gif");
    });
    proc([&] { Fußzeile().TasteTextNr(10, footerKeyTextNumber(10)); });
    proc([&] { Fußzeile().TasteTextNr(11, footerKeyTextNumber(11)); });
}

void Mirovandel::WerteLesen(VbBool& NurLesen) {
    Procedure proc(rt_, "WerteLesen");
    if (NurLesen == kVbFalse) resetFooterKeys(proc);

    // All four words are read before any switch changes, also with three pages.
    proc([&] { refreshVariableNames(); });
    auto& gelesen = readBuffer_;  // a member: a tick constructs nothing
    bool serverGelesen = false;
    proc([&] {
        try {
            rt_.variableServer().GetValues(pageWordNames_, gelesen);
        } catch (const VbError& e) {
            // No server at all: every page fails on its own, as four reads would.
            for (auto& r : gelesen) {
                r.value = Variant{};
                r.error = e;
            }
        }
        serverGelesen = true;
    });
    const int seite = AktuelleSeite;
    for (int p = 1; p <= 4; ++p) {
        const ReadResult& r = gelesen[static_cast<std::size_t>(p - 1)];
        pageWordRead_(p) = false;
        if (!serverGelesen) continue;  // already reported; the slots hold nothing of this read
        if (r.error) {
            proc.report(*r.error);
            continue;
        }
        if (p == seite) continue;
        proc([&] {
            Werte(p) = r.value.toLong();
            wortGelesen_(p) = Werte(p);
            pageWordRead_(p) = true;
        });
    }

    // The word on screen is judged once, so a value that is no number is
    // reported once and changes no bit.
    Lesung lesung = Lesung::KeineZahl;
    std::int32_t wort = 0;
    if (seite >= 1 && seite <= 4 && serverGelesen) {
        const ReadResult& r = gelesen[static_cast<std::size_t>(seite - 1)];
        if (!r.error) {
            if (r.value.isNull()) {
                lesung = Lesung::Null;
            } else {
                proc([&] {
                    wort = r.value.toLong();
                    lesung = Lesung::Zahl;
                });
            }
        }
    }
    if (lesung == Lesung::Zahl) {
        // Bits 16 to 31 are not shown and cannot be changed: they always follow
        // the controller, so a write gives them back as it holds them.
        proc([&] {
            const auto alt = static_cast<std::uint32_t>(Werte(seite));
            Werte(seite) = static_cast<std::int32_t>(
                (alt & kUntereBits) | (static_cast<std::uint32_t>(wort) & ~kUntereBits));
            wortGelesen_(seite) = wort;
            pageWordRead_(seite) = true;
        });
    }

    for (int j = 1; j <= 16; ++j) {
        const std::int32_t m = std::int32_t{1} << (j - 1);
        if (NurLesen == kVbFalse) proc([&] { Geaendert(j) = kVbFalse; });
        if (lesung != Lesung::KeineZahl) {
            if (proc.test([&] { return Geaendert(j) == kVbFalse; }))
                proc([&] {
                    std::int32_t& w = Werte(seite);
                    w = (lesung == Lesung::Zahl && (wort & m) != 0) ? (w | m) : (w & ~m);
                });
        }
        proc([&] { Schalter(j).Zustand(Variant(std::int32_t{Werte(seite) & m})); });
    }

    if (NurLesen == kVbFalse) {
        proc([&] { EingabeDarstellen(); });
        VbBool freigabe = kVbTrue;
        proc([&] { FußzeileFreigabe(freigabe); });
    }
}

}  // namespace mirovandel
