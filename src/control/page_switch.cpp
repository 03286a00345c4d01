// Showing the page held in AktuelleSeite.
#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::SeiteWechseln() {
    Procedure proc(rt_, "SeiteWechseln");
    // No tick may read values while the new page's definitions are loading.
    proc([&] { TimerZyklus().Enabled(false); });
    // An open input field belongs to a line of the page being left: it is
    // closed without saving, so that its values never land on the new page.
    if (proc.test([&] { return IniEingabe().Aktiv().toBoolean(); })) {
        proc([&] { IniEingabe().Aktiv(false); });
        proc([&] { IniEingabe().Visible(false); });
        proc([&] { EingabeIndex = 0; });
        VbBool freigabe = kVbTrue;
        proc([&] { FußzeileFreigabe(freigabe); });
    }

    // Each page owns 20 text numbers: the title, then the 16 labels.
    const int first = (AktuelleSeite - 1) * 20;
    const std::string prefix = "@" + OcxName + "." + MaschinenBez + ".";
    proc([&] { Überschrift().TextSchluessel(prefix + std::to_string(first)); });
    for (int i = 1; i <= 16; ++i) {
        proc([&] { Beschriftung(i).TextSchluessel(prefix + std::to_string(first + i)); });
        proc([&] { Geaendert(i) = kVbFalse; });
    }

    proc([&] { IniLesen(); });
    proc([&] {
        VbBool nurLesen = kVbFalse;
        WerteLesen(nurLesen);
    });

    // Tasten(5) and Tasten(6) hold the state last given to the page keys, so
    // an unchanged key is not set again.
    const std::string& res = rt_.screen().AufloesungText;
    if (proc.test([&] { return AktuelleSeite > 1 && Tasten(5).Bild != "up"; })) {
        proc([&] { Fußzeile().TasteBild(5, "standard\\F_PageUp_" + res + ".gif"); });
        proc([&] { Fußzeile().TasteFreigabe(5, true); });
        proc([&] { Tasten(5).Bild = "up"; });
    }
    if (proc.test([&] { return AktuelleSeite <= 1 && Tasten(5).Bild != "leer"; })) {
        proc([&] { Fußzeile().TasteBild(5, "standard\\empty_" + res + ".gif"); });
        proc([&] { Fußzeile().TasteFreigabe(5, false); });
        proc([&] { Tasten(5).Bild = "leer"; });
    }
    if (proc.test([&] { return AktuelleSeite < SeitenAnzahl && Tasten(6).Bild != "down"; })) {
        proc([&] { Fußzeile().TasteBild(6, "standard\\F_PageDown_" + res + ".gif"); });
        proc([&] { Fußzeile().TasteFreigabe(6, true); });
        proc([&] { Tasten(6).Bild = "down"; });
    }
    if (proc.test([&] { return AktuelleSeite >= SeitenAnzahl && Tasten(6).Bild != "leer"; })) {
        proc([&] { Fußzeile().TasteBild(6, "standard\\empty_" + res + ".gif"); });
        proc([&] { Fußzeile().TasteFreigabe(6, false); });
        proc([&] { Tasten(6).Bild = "leer"; });
    }

    proc([&] { TimerZyklus().Enabled(true); });

    // NoCancelBrandChange counts lines from 1 across the pages: 16 is line 16
    // of page 1, 17 line 1 of page 2. 0 (or less) marks nothing.
    const int n = NoCancelBrandChange;
    int markSeite = 0;
    int markSchalter = 0;
    if (n > 0) {
        markSeite = (n - 1) / 16 + 1;
        markSchalter = (n - 1) % 16 + 1;
    }
    for (int i = 1; i <= 16; ++i)
        proc([&] { Schalter(i).Markiert(AktuelleSeite == markSeite && i == markSchalter); });
}

}  // namespace mirovandel
