// What the operator does with a line's switch and label.
#include "control/mirovandel.hpp"
#include "service/preset_table.hpp"

namespace mirovandel {
namespace {

std::int32_t bitMaske(std::int16_t index) {
    if (index < 1 || index > 16) throw VbError::subscriptOutOfRange();
    return std::int32_t{1} << (index - 1);
}

}  // namespace

void Mirovandel::showNoPermission(Procedure& proc) {
    // A failed text lookup shows no box.
    proc([&] { rt_.messageBox().Show(VWLanguage().Sprachtext("Standard.15000").toString()); });
}

void Mirovandel::Schalter_SchalterGedrückt(std::int16_t Index) {
    Procedure proc(rt_, "Schalter_SchalterGedrückt");
    if (Bedienberechtigung == 0) {
        showNoPermission(proc);
        return;
    }
    if (EingabeModus != kVbFalse) return;

    if (proc.test([&] { return (Werte(AktuelleSeite) & bitMaske(Index)) != 0; })) {
        proc([&] { Werte(AktuelleSeite) &= ~bitMaske(Index); });
        proc([&] { Schalter(Index).Zustand(Variant(false)); });
    } else {
        proc([&] { Werte(AktuelleSeite) |= bitMaske(Index); });
        proc([&] { Schalter(Index).Zustand(Variant(true)); });
    }
    proc([&] { Geaendert(Index) = kVbTrue; });
    proc([&] { WerteGeaendert = kVbTrue; });
    VbBool freigabe = kVbFalse;
    proc([&] { FußzeileFreigabe(freigabe); });
    armConfirmKeys(proc);
    proc([&] { EingabeDarstellen(); });
}

void Mirovandel::Schalter_MouseDown(std::int16_t Index) {
    Procedure proc(rt_, "Schalter_MouseDown");
    if (Bedienberechtigung == 0) {
        showNoPermission(proc);
        return;
    }
    if (EingabeModus != kVbTrue) return;
    // The field is open on some line already.
    if (proc.test([&] { return IniEingabe().Aktiv().toBoolean(); })) return;
    // A line without a definition on the page has no row to store an edit
    // in: the operator is told so instead of given a field whose values vanish.
    if (proc.test([&] {
            return MService::INI_Daten_Lesen(rt_, pageWordVariable(AktuelleSeite),
                                             static_cast<std::int16_t>(Index - 1)) <= 0;
        })) {
        // A page whose definitions could not be read is not told as having none.
        const char* key = rt_.presets().readComplete ? "Standard.15001" : "Standard.15002";
        proc([&] { rt_.messageBox().Show(VWLanguage().Sprachtext(key).toString()); });
        return;
    }
    openInputField(Index);
}

void Mirovandel::Beschriftung_MouseDown(std::int16_t Index) {
    Procedure proc(rt_, "Beschriftung_MouseDown");
    // A label has no lock of its own: it follows its switch's.
    if (proc.test([&] { return Schalter(Index).Freigabe(); })) Schalter_MouseDown(Index);
}

}  // namespace mirovandel
