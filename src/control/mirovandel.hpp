#pragma once
// The operator-page control: one instance shows the bit presets of the
// current machine as pages of 16 lines. Its routines live in the .cpp files
// of src/control (lifecycle, layout, page set-up and switching, footer, timer
// and frame, presets) and src/editing (values, input field, switches).
//
// Editing cycle of a page:
//   Idle       --switch press outside input mode-->  Changed
//   Changed    --key 10 (write) or key 11 (re-read)-->  Idle
//   Idle       --key 4 at password level 5-->  Input mode  --key 4-->  Idle
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "global/error_reporting.hpp"
#include "global/preset_def.hpp"
#include "global/runtime.hpp"
#include "host/control_api.hpp"
#include "host/vb_array.hpp"

namespace mirovandel {

// One footer key's configuration for the current machine.
struct Taste {
    std::string Bild;  // picture name; for keys 5 and 6 the page change's state word
    VbBool Freigegeben = kVbFalse;
};

inline constexpr std::int32_t kHellgrau = 0xC0C0C0;
inline constexpr std::int32_t kGruen = 0x00FF00;
inline constexpr std::int32_t kGrau = 0x808080;
inline constexpr std::int32_t kWeiss = 0xFFFFFF;
inline constexpr std::int32_t kSchwarz = 0;

// The design surface in twips; the layout scales it to the screen.
inline constexpr float kEntwurfBreite = 19200;
inline constexpr float kEntwurfHoehe = 15360;

class Mirovandel final : public ControlInstance {
  public:
    Mirovandel(Runtime& rt, const ControlParts& parts);

    // Lifecycle.
    void UserControl_Initialize() override;
    void UserControl_Resize() override;
    void UserControl_Show() override;
    void UserControl_Terminate() override;

    // Public methods (the dispatch interface, in its order).
    void FußzeileFreigabe(VbBool& Freigabe);
    void Rahmen(Variant& X1, Variant& Y1, Variant& X2, std::int16_t& Y2);
    void IniLesen();
    void IniSchreiben();
    void EingabeDarstellen();
    void WerteLesen(VbBool& NurLesen);
    void WerteSchreiben();
    void SeiteWechseln();

    // Events.
    void TimerZyklus_Timer() override;
    void Fußzeile_TasteClick(std::int16_t Taste) override;
    void IniEingabe_EingabeFertig() override;
    void IniEingabe_LostFocus() override;
    void Schalter_SchalterGedrückt(std::int16_t Index) override;
    void Schalter_MouseDown(std::int16_t Index) override;
    void Beschriftung_MouseDown(std::int16_t Index) override;

    DispatchResult Invoke(const std::string& method, std::vector<Variant>& args) override;
    DispatchResult Invoke(std::int32_t dispid, std::vector<Variant>& args) override;
    std::vector<MethodInfo> Methods() const override;
    ControlSnapshot Snapshot() const override;

  private:
    friend struct MirovandelTestAccess;  // tests set members that other routines fill

    // Start-up steps 11 to 20: resolution, program settings, size, placement.
    void StartupSettingsAndLayout(Procedure& proc);
    // Opens the input field on line i (after Schalter_MouseDown's checks).
    void openInputField(std::int16_t i);
    // The operator has no permission: the "Standard.15000" text in a box.
    void showNoPermission(Procedure& proc);

    // Names built from the current machine.
    std::string pageWordVariable(int seite) const;  // "Ch1.<MB>_T_vorein<.m<MB>_vorein_<p>>"
    std::string changeFlagVariable() const;         // "Ch1.<MB>_T_vorein<.m<MB>_voraender>"
    std::string databaseName() const;               // OcxName\OcxName.mdb
    // Text number of footer key k: 100 * AktuelleMaschine + 1000 + k, each
    // step in 16 bits (Overflow beyond).
    std::int16_t footerKeyTextNumber(int k) const;

    // The children; each throws "object not set" when the host gave none.
    FooterBar& Fußzeile() const;
    Switch& Schalter(int i) const;
    LanguageLabel& Beschriftung(int i) const;
    InputField& IniEingabe() const;
    LanguageLabel& Überschrift() const;
    LanguageSelector& VWLanguage() const;
    Timer& TimerZyklus() const;
    Header& HeaderControl() const;
    DrawingSurface& Surface() const;

    Runtime& rt_;
    ControlParts parts_;

    // The members (host/control_members.hpp), each zero or empty at first.
#define MIROVANDEL_MEMBER(type, name, ...) MIROVANDEL_UNPAREN type name{};
    MIROVANDEL_CONTROL_MEMBERS(MIROVANDEL_MEMBER, MIROVANDEL_MEMBER)
#undef MIROVANDEL_MEMBER

    // Whether the latest read of page p gave a number: a word that was not
    // read from the controller is never written back to it.
    VbArray<bool, 1, 4> pageWordRead_;
    // The word that read gave (for the page on screen all 32 bits of it):
    // what an OK writes back if a later word of it fails.
    VbArray<std::int32_t, 1, 4> wortGelesen_;

    // Keys 10 and 11 as OK and cancel while a change is pending.
    void armConfirmKeys(Procedure& proc);
    // Line i's password level is not known (its definitions or its Pass could
    // not be read): the lock fails closed, whatever Eintraege(i).Pass holds.
    VbArray<bool, 1, 16> passUnknown_;

    // Keys 10 and 11 back in their normal role, as a full read and a write do it.
    void resetFooterKeys(Procedure& proc);
    // The page words' and change flag's names for MaschinenBez, built once:
    // the timer's refresh allocates nothing.
    void refreshVariableNames();
    std::array<std::string, 4> pageWordNames_;
    // The read buffer of the four words; every read overwrites each slot.
    std::array<ReadResult, 4> readBuffer_;
    std::string changeFlagName_;
    std::string namesDesignation_;
    bool namesBuilt_ = false;
};

}  // namespace mirovandel
