// The footer keys that belong to the control: input mode, page up and down,
// OK and cancel of a pending change. The others are the host's.
#include "control/mirovandel.hpp"
#include "host/vb_rules.hpp"

namespace mirovandel {

void Mirovandel::Fußzeile_TasteClick(std::int16_t Taste) {
    Procedure proc(rt_, "Fußzeile_TasteClick");
    switch (Taste) {
        case 4:
            // Input mode only between changes, and only at the top password
            // level: a failed read of the field's state never skips the level.
            if (proc.test([&] {
                    return !IniEingabe().Aktiv().toBoolean() && BestaetigungOffen == kVbFalse;
                })) {
                if (proc.test([&] { return PasswortStufe == 5; })) {
                    if (EingabeModus == kVbFalse) {
                        proc([&] { EingabeModus = kVbTrue; });
                        proc([&] { Fußzeile().TasteFarbe(4, kGruen); });
                        proc([&] { TastenFarbe(4) = kGruen; });
                    } else if (EingabeModus == kVbTrue) {
                        proc([&] { EingabeModus = kVbFalse; });
                        proc([&] { Fußzeile().TasteFarbe(4, kHellgrau); });
                        proc([&] { TastenFarbe(4) = kHellgrau; });
                    }
                }
            }
            break;
        // The page keys rely on being enabled only where a further page exists.
        case 5:
            proc([&] { AktuelleSeite = checked<std::uint8_t>(AktuelleSeite - 1); });
            proc([&] { SeiteWechseln(); });
            break;
        case 6:
            proc([&] { AktuelleSeite = checked<std::uint8_t>(AktuelleSeite + 1); });
            proc([&] { SeiteWechseln(); });
            break;
        case 10:
            if (proc.test([&] { return BestaetigungOffen != kVbFalse; })) {
                proc([&] { BestaetigungOffen = kVbFalse; });
                if (proc.test([&] { return WerteGeaendert == kVbTrue; }))
                    proc([&] { WerteSchreiben(); });
            }
            break;
        case 11:
            if (proc.test([&] { return BestaetigungOffen != kVbFalse; })) {
                proc([&] { BestaetigungOffen = kVbFalse; });
                if (proc.test([&] { return WerteGeaendert == kVbTrue; }))
                    proc([&] {
                        VbBool nurLesen = kVbFalse;
                        WerteLesen(nurLesen);
                    });
            }
            break;
        default:
            break;
    }
}

}  // namespace mirovandel
