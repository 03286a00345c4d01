// The password lock of the lines and the input field that edits a line's
// limits and password level.
#include "control/mirovandel.hpp"
#include "host/vb_rules.hpp"

namespace mirovandel {
namespace {

// The runtime's "= True": -1 exactly; Null compares as False.
bool isExactlyTrue(const Variant& v) {
    return unlessNull(v, [](const Variant& x) {
        return x.type() == Variant::Type::Boolean ? x.toBoolean() : x.toDouble() == -1.0;
    });
}

}  // namespace

void Mirovandel::EingabeDarstellen() {
    Procedure proc(rt_, "EingabeDarstellen");
    for (int i = 1; i <= 16; ++i) {
        if (passUnknown_(i) || proc.test([&] { return Eintraege(i).Pass > PasswortStufe; })) {
            proc([&] { Schalter(i).Freigabe(false); });
            proc([&] { Beschriftung(i).Schriftfarbe(kGrau); });
        } else {
            proc([&] { Schalter(i).Freigabe(true); });
            proc([&] { Beschriftung(i).Schriftfarbe(kSchwarz); });
        }
    }
}

// Run by Schalter_MouseDown once its checks have passed; reports under its name.
void Mirovandel::openInputField(std::int16_t i) {
    Procedure proc(rt_, "Schalter_MouseDown");
    proc([&] { IniEingabe().Bezugsobjekt(&Schalter(i)); });
    proc([&] { EingabeIndex = i; });
    proc([&] {
        const float links = i <= 8 ? 9600.0f : 2085.0f;
        IniEingabe().Left(links * rt_.screen().FaktorX);
    });
    proc([&] { IniEingabe().AbsMin(Eintraege(i).abs_min); });
    proc([&] { IniEingabe().AbsMax(Eintraege(i).abs_max); });
    proc([&] { IniEingabe().Min(Eintraege(i).Min); });
    proc([&] { IniEingabe().Max(Eintraege(i).Max); });
    proc([&] { IniEingabe().PassStufe(Eintraege(i).Pass); });
    proc([&] { IniEingabe().Kennung1("param_i1"); });
    proc([&] { IniEingabe().Kennung2("param_i2"); });
    proc([&] { IniEingabe().Aktiv(true); });
    proc([&] { IniEingabe().Visible(true); });
    proc([&] { IniEingabe().SetFocus(); });
    VbBool freigabe = kVbFalse;
    proc([&] { FußzeileFreigabe(freigabe); });
}

void Mirovandel::IniEingabe_EingabeFertig() {
    Procedure proc(rt_, "IniEingabe_EingabeFertig");
    // The field keeps Min and Max within the absolute bounds; the values are taken as given.
    proc([&] {
        const double v = IniEingabe().Min().toDouble();
        Eintraege(EingabeIndex).Min = v;
    });
    proc([&] {
        const double v = IniEingabe().Max().toDouble();
        Eintraege(EingabeIndex).Max = v;
    });
    proc([&] {
        const std::int16_t v = IniEingabe().PassStufe().toInteger();
        Eintraege(EingabeIndex).Pass = v;
        passUnknown_(EingabeIndex) = false;
    });
    proc([&] { IniEingabe().Aktiv(false); });
    proc([&] { IniEingabe().Visible(false); });
    proc([&] { IniSchreiben(); });
    proc([&] { EingabeDarstellen(); });
    VbBool freigabe = kVbTrue;
    proc([&] { FußzeileFreigabe(freigabe); });
}

void Mirovandel::IniEingabe_LostFocus() {
    Procedure proc(rt_, "IniEingabe_LostFocus");
    if (proc.test([&] { return isExactlyTrue(IniEingabe().Aktiv()); }))
        proc([&] { IniEingabe().SetFocus(); });
}

}  // namespace mirovandel
