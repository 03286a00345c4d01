#pragma once
// All module state of the library: one object per process (per loaded copy of
// the library), shared by every control instance, so that tests can start
// from a fresh one. Nothing here is a hidden global. The state is grouped by
// the module that writes it; the others only read it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "global/preset_def.hpp"
#include "host/control_api.hpp"

namespace mirovandel {

// Error reporting, written by MGlobal::FehlerMelden and FehlerMelderSchliessen
// only: the reporter, created at the first report while the count is 0 or
// none is held, and the count of reports, which stops at 32767.
struct ErrorState {
    std::unique_ptr<ErrorReporter> reporter;
    std::int16_t FehlerZaehler = 0;
};

// The screen, written once by MGlobal::HoleAufloesung at start-up and read by
// the layout: the resolution (800 to the design width) and its text, the
// scale factors from the design screen, the host's twips per pixel, and
// whether labels are mirrored for a right-to-left language.
struct ScreenState {
    std::int16_t Aufloesung = 0;
    std::string AufloesungText;
    float FaktorX = 0;
    float FaktorY = 0;
    float TwipsProPixelX = 0;
    float TwipsProPixelY = 0;
    bool Arabisch = false;
};

// The INI reader's file (service/ini_reader.hpp has its states), written by
// MService::OpenIni and CloseIni only: slot 0 unused, 1..IniAnzahlZeilen hold
// the current file's lines, 0 <= IniAnzahlZeilen <= kMaxIniLines.
struct IniState {
    static constexpr int kMaxIniLines = 5000;
    std::vector<std::string> IniZeilen = std::vector<std::string>(kMaxIniLines + 1);
    std::int16_t IniAnzahlZeilen = 0;
    bool IniGeoeffnet = false;
    std::string IniDateiName;
};

// The definition table, written by MService::INI_Datenbank_Einlesen (and by
// IniSchreiben for the page it saves): positions 1..PresetDefAnzahl hold
// the rows read, 0 unused, 0 <= PresetDefAnzahl <= kMaxPresetDefs.
struct PresetState {
    static constexpr int kMaxPresetDefs = 1000;
    std::vector<PresetDef> PresetDefTable = std::vector<PresetDef>(kMaxPresetDefs + 1);
    std::int16_t PresetDefAnzahl = 0;
    // Each valid position as the last reading left it, for the save to compare with.
    std::vector<PresetDefGelesen> PresetDefWieGelesen =
        std::vector<PresetDefGelesen>(kMaxPresetDefs + 1);
    // The last reading went through the whole table: without it, a page
    // may lack definitions that would lock its lines.
    bool readComplete = false;
};

class Runtime {
  public:
    explicit Runtime(HostServices services);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    const HostServices& host() const { return host_; }

    // Created on first use and kept; a factory that fails throws VbError.
    VariableServer& variableServer();
    FileNameService& fileNameService();
    DatabaseEngine& databaseEngine();
    MessageBox& messageBox();
    PictureLoader& pictureLoader();
    // The host's, or one under which no file is there.
    FileAccess& fileAccess();

    ErrorState& errors() { return errors_; }
    const ErrorState& errors() const { return errors_; }
    ScreenState& screen() { return screen_; }
    const ScreenState& screen() const { return screen_; }
    IniState& ini() { return ini_; }
    const IniState& ini() const { return ini_; }
    PresetState& presets() { return presets_; }
    const PresetState& presets() const { return presets_; }

  private:
    HostServices host_;
    std::unique_ptr<VariableServer> variableServer_;
    std::unique_ptr<FileNameService> fileNameService_;
    std::unique_ptr<DatabaseEngine> databaseEngine_;
    std::unique_ptr<FileAccess> noFiles_;
    ErrorState errors_;
    ScreenState screen_;
    IniState ini_;
    PresetState presets_;
};

}  // namespace mirovandel
