// Locking and unlocking the footer key bar around a change.
#include "control/mirovandel.hpp"
#include "host/contract.hpp"
#include "host/vb_rules.hpp"

namespace mirovandel {

// False locks the bar and any other value unlocks it. The two halves work together through
// TastenFarbe: locking stores the colours there and unlocking paints them back.
void Mirovandel::FußzeileFreigabe(VbBool& Freigabe) {
    Procedure proc(rt_, "FußzeileFreigabe");
    if (Freigabe == kVbFalse) {
        for (std::uint8_t taste = 1; taste <= 11; ++taste) {
            // The colour must be read before the key is greyed below, or the grey itself would be
            // stored.
            proc([&] { TastenFarbe(taste) = Fußzeile().HoleTasteFarbe(taste).toLong(); });
            proc([&] { Fußzeile().TasteFreigabe(taste, false); });
            proc([&] { Fußzeile().TasteFarbe(taste, kHellgrau); });
        }
        return;
    }
    for (std::uint8_t taste = 1; taste <= 10; ++taste) {
        // A key whose condition does not hold keeps its state; only enabling is done here.
        const bool frei = proc.test([&] {
            switch (taste) {
                case 4:
                    return PasswortStufe == 5;
                case 5:
                    // On page 1 of 3 key 5 is not enabled and key 6 is; on page 3 it is the
                    // reverse. Fußzeile_TasteClick relies on this and checks no page limits
                    // itself.
                    return AktuelleSeite > 1;
                case 6:
                    return AktuelleSeite < SeitenAnzahl;
                case 9:
                    return isAbove(rt_.variableServer().GetValue(contract::kMachineCount), 1);
                default:
                    return Tasten(taste).Freigegeben != kVbFalse;
            }
        });
        if (frei) proc([&] { Fußzeile().TasteFreigabe(taste, true); });
        proc([&] { Fußzeile().TasteFarbe(taste, TastenFarbe(taste)); });
    }
    proc([&] { Fußzeile().TasteFreigabe(11, true); });
}

}  // namespace mirovandel
