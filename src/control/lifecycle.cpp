// Members, start-up steps 1 to 10, shut-down and the children.
#include "control/mirovandel.hpp"
#include "global/error_reporting.hpp"
#include "global/module_name.hpp"
#include "host/vb_rules.hpp"

namespace mirovandel {
namespace {

template <class T>
T& child(T* p) {
    if (p == nullptr) throw VbError::objectNotSet();
    return *p;
}

}  // namespace

Mirovandel::Mirovandel(Runtime& rt, const ControlParts& parts) : rt_(rt), parts_(parts) {}

void Mirovandel::UserControl_Initialize() {
    Procedure proc(rt_, "UserControl_Initialize");
    proc([&] { OcxName = MGlobal::HoleOCXNamen(rt_); });
    proc([&] { rt_.variableServer().SetValue("Ch-1.intern<.ocxname>", Variant(OcxName)); });
    proc([&] {
        AktuelleMaschine =
            rt_.variableServer().GetValue("Ch-1.intern<.aktuelle_maschine>").toInteger();
    });
    proc([&] {
        MaschinenBez =
            rt_.variableServer()
                .GetValue("parameter<.maschinenbez_" + std::to_string(AktuelleMaschine) + ">")
                .toString();
    });
    proc([&] {
        WerteGeaendert = kVbFalse;
        EingabeModus = kVbFalse;
        BestaetigungOffen = kVbFalse;
    });
    proc([&] { AktuelleSeite = 1; });
    proc([&] { IniEingabe().Aktiv(false); });
    proc([&] { IniEingabe().Visible(false); });
    proc([&] { Bedienberechtigung = rt_.fileNameService().OperatingAllowed(); });
    proc([&] {
        PasswortStufe = rt_.variableServer().GetValue("Ch-1.intern<.passwort>").toInteger();
    });
    for (int k = 1; k <= 11; ++k) proc([&] { TastenFarbe(k) = kHellgrau; });
    StartupSettingsAndLayout(proc);
}

void Mirovandel::UserControl_Terminate() {
    Procedure proc(rt_, "UserControl_Terminate");
    proc([&] { TimerZyklus().Enabled(false); });
    MGlobal::FehlerMelderSchliessen(rt_);
}

std::string Mirovandel::SeitenVariable(int seite) const {
    return "Ch1." + MaschinenBez + "_T_vorein<.m" + MaschinenBez + "_vorein_" +
           std::to_string(seite) + ">";
}

std::string Mirovandel::AenderungsVariable() const {
    return "Ch1." + MaschinenBez + "_T_vorein<.m" + MaschinenBez + "_voraender>";
}

std::int16_t Mirovandel::TastenTextNr(int k) const {
    return checked<std::int16_t>(checked<std::int16_t>(100 * AktuelleMaschine) + 1000 + k);
}

std::string Mirovandel::DatenbankName() const {
    return OcxName + "\\" + OcxName + ".mdb";
}

FooterBar& Mirovandel::Fußzeile() const {
    return child(parts_.footer);
}
Switch& Mirovandel::Schalter(int i) const {
    if (i < 1 || i > 16) throw VbError::subscriptOutOfRange();
    return child(parts_.switches[static_cast<std::size_t>(i - 1)]);
}
LanguageLabel& Mirovandel::Beschriftung(int i) const {
    if (i < 1 || i > 16) throw VbError::subscriptOutOfRange();
    return child(parts_.labels[static_cast<std::size_t>(i - 1)]);
}
InputField& Mirovandel::IniEingabe() const {
    return child(parts_.inputField);
}
LanguageLabel& Mirovandel::Überschrift() const {
    return child(parts_.title);
}
LanguageSelector& Mirovandel::VWLanguage() const {
    return child(parts_.languageSelector);
}
Timer& Mirovandel::TimerZyklus() const {
    return child(parts_.timer);
}
Header& Mirovandel::HeaderControl() const {
    return child(parts_.header);
}
DrawingSurface& Mirovandel::Surface() const {
    return child(parts_.surface);
}

ControlSnapshot Mirovandel::Snapshot() const {
    ControlSnapshot s;
    s.ocxName = OcxName;
    s.aktuelleSeite = AktuelleSeite;
    s.seitenAnzahl = SeitenAnzahl;
    s.aktuelleMaschine = AktuelleMaschine;
    s.maschinenBez = MaschinenBez;
    s.passwortStufe = PasswortStufe;
    s.bedienberechtigung = Bedienberechtigung;
    s.noCancelBrandChange = NoCancelBrandChange;
    s.abstand = Abstand;
    for (int p = 1; p <= 4; ++p) s.werte[static_cast<std::size_t>(p - 1)] = Werte(p);
    for (int i = 1; i <= 16; ++i) s.geaendert[static_cast<std::size_t>(i - 1)] = Geaendert(i) != 0;
    s.werteGeaendert = WerteGeaendert != 0;
    s.eingabeModus = EingabeModus != 0;
    s.bestaetigungOffen = BestaetigungOffen != 0;
    s.eingabeIndex = EingabeIndex;
    return s;
}

}  // namespace mirovandel
