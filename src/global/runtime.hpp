#pragma once
// All module state of the library: one object per process (per loaded copy of
// the library), shared by every control instance, so that tests can start
// from a fresh one. Nothing here is a hidden global.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/control_api.hpp"
#include "service/preset_def.hpp"

namespace mirovandel {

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

    // Error reporting: the reporter reference and the count of reports.
    std::unique_ptr<ErrorReporter> reporter;
    std::int16_t FehlerZaehler = 0;

    // Screen resolution and scale factors.
    std::int16_t Aufloesung = 0;
    std::string AufloesungText;
    float FaktorX = 0;
    float FaktorY = 0;
    float TwipsProPixelX = 0;
    float TwipsProPixelY = 0;
    bool Arabisch = false;

    // The INI reader: slot 0 unused, 1..IniAnzahlZeilen belong to the file.
    static constexpr int kMaxIniLines = 5000;
    std::vector<std::string> IniZeilen = std::vector<std::string>(kMaxIniLines + 1);
    std::int16_t IniAnzahlZeilen = 0;
    bool IniGeoeffnet = false;
    std::string IniDateiName;

    // The definition table: positions 1..1000, 0 unused.
    static constexpr int kMaxPresetDefs = 1000;
    std::vector<PresetDef> PresetDefTable = std::vector<PresetDef>(kMaxPresetDefs + 1);
    std::int16_t PresetDefAnzahl = 0;
    // Each valid position as the last reading left it, for the save to compare with.
    std::vector<PresetDefGelesen> PresetDefWieGelesen =
        std::vector<PresetDefGelesen>(kMaxPresetDefs + 1);

  private:
    HostServices host_;
    std::unique_ptr<VariableServer> variableServer_;
    std::unique_ptr<FileNameService> fileNameService_;
    std::unique_ptr<DatabaseEngine> databaseEngine_;
};

}  // namespace mirovandel
