// Members, start-up steps 1 to 10, shut-down and the children.
#include "control/mirovandel.hpp"
#include "global/error_reporting.hpp"
#include "global/module_name.hpp"
#include "host/contract.hpp"
#include "host/vb_rules.hpp"

namespace mirovandel {
namespace {

// Turns a child the host did not supply into a VbError in place of a null dereference, so each
// accessor below can return a plain reference.
template <class T>
T& child(T* p) {
    if (p == nullptr) throw VbError::objectNotSet();
    return *p;
}

template <class M, class S>
void toSnapshot(const M& member, S& field) {
    field = static_cast<S>(member);
}
// Shifts the array's own bounds to a zero-based field: with Lo 1 and Hi 11, member(1) lands in
// field[0] and member(11) in field[10]. A field of another length fails to compile.
template <class T, int Lo, int Hi, class S, std::size_t N>
void toSnapshot(const VbArray<T, Lo, Hi>& member, std::array<S, N>& field) {
    static_assert(N == Hi - Lo + 1);
    for (int i = Lo; i <= Hi; ++i)
        field[static_cast<std::size_t>(i - Lo)] = static_cast<S>(member(i));
}

}  // namespace

// Copies the parts but keeps only a reference to the runtime, which must outlive the control.
// Nothing is read or placed until UserControl_Initialize.
Mirovandel::Mirovandel(Runtime& rt, const ControlParts& parts) : rt_(rt), parts_(parts) {}

// The order of the steps matters: OcxName is read before it is published, and the machine number
// before the designation that is looked up by it. The layout steps run last.
void Mirovandel::UserControl_Initialize() {
    Procedure proc(rt_, "UserControl_Initialize");
    proc([&] { OcxName = MGlobal::HoleOCXNamen(rt_); });
    proc([&] { rt_.variableServer().SetValue(contract::kControlName, Variant(OcxName)); });
    proc([&] {
        AktuelleMaschine = rt_.variableServer().GetValue(contract::kCurrentMachine).toInteger();
    });
    proc([&] {
        MaschinenBez = rt_.variableServer()
                           .GetValue(contract::machineDesignation(AktuelleMaschine))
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
        PasswortStufe = rt_.variableServer().GetValue(contract::kPasswordLevel).toInteger();
    });
    // Gives every key a colour to return to, in case FußzeileFreigabe unlocks the bar before it
    // was ever locked.
    for (int k = 1; k <= 11; ++k) proc([&] { TastenFarbe(k) = kHellgrau; });
    StartupSettingsAndLayout(proc);
}

// The timer is switched off before the error reporter is closed, so that no later tick needs a
// reporter that is gone.
void Mirovandel::UserControl_Terminate() {
    Procedure proc(rt_, "UserControl_Terminate");
    proc([&] { TimerZyklus().Enabled(false); });
    MGlobal::FehlerMelderSchliessen(rt_);
}

std::string Mirovandel::pageWordVariable(int seite) const {
    return contract::pageWord(MaschinenBez, seite);
}

std::string Mirovandel::changeFlagVariable() const {
    return contract::changeFlag(MaschinenBez);
}

// Machine 2 and key 3 give 200 + 1000 + 3 = 1203. From machine 318 on the sum no longer fits 16
// bits, and from 328 on the product alone does not.
std::int16_t Mirovandel::footerKeyTextNumber(int k) const {
    return checked<std::int16_t>(checked<std::int16_t>(std::int64_t{100} * AktuelleMaschine) +
                                 1000 + k);
}

std::string Mirovandel::databaseName() const {
    return OcxName + "\\" + OcxName + ".mdb";
}

FooterBar& Mirovandel::Fußzeile() const {
    return child(parts_.footer);
}
// Switches count from 1 and the parts from 0, so Schalter(16) is parts_.switches[15]. The range is
// checked first, so a bad index is told apart from a missing child.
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
// The member list that declares the members also drives this copy: each listed entry becomes one
// toSnapshot call, with the overload chosen by whether the member is an array. Entries of the skip
// kind expand to nothing and stay out of the snapshot.
#define MIROVANDEL_COPY(type, name, stype, field) toSnapshot(name, s.field);
#define MIROVANDEL_COPY_SKIP(type, name)
    MIROVANDEL_CONTROL_MEMBERS(MIROVANDEL_COPY, MIROVANDEL_COPY_SKIP)
#undef MIROVANDEL_COPY
#undef MIROVANDEL_COPY_SKIP
    return s;
}

}  // namespace mirovandel
