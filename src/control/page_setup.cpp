// The set-up each Show repeats: footer keys from the page INI file, a page
// change, the background (service bitmap or frame) and the dotted grid.
#include <string>

#include "control/mirovandel.hpp"
#include "global/files_pictures.hpp"
#include "host/contract.hpp"
#include "host/text.hpp"
#include "host/vb_rules.hpp"
#include "service/ini_reader.hpp"

namespace mirovandel {

// Relies on UserControl_Initialize having set OcxName, the machine number and the password level.
// The INI file is open only while the keys are read; the drawing and the key pictures further down
// work from what was stored in Tasten.
void Mirovandel::UserControl_Show() {
    Procedure proc(rt_, "UserControl_Show");
    const std::string n = std::to_string(AktuelleMaschine);
    const std::string p = std::to_string(PasswortStufe);
    const std::string& res = rt_.screen().AufloesungText;

    // A missing page INI file is no failure: the look-ups then find nothing.
    proc([&] { MService::OpenIni(rt_, OcxName + "\\" + OcxName + ".ini", true, false); });
    // For machine 2 and key 7, entry F7 of section Machine2 says whether the key is enabled, and
    // entry F7 of section Footer names its picture. The pictures are thus shared by all machines.
    for (int k = 1; k <= 10; ++k) {
        const std::string eintrag = 'F' + std::to_string(k);
        proc([&] {
            Tasten(k).Freigegeben =
                vbBool(MService::InputIniBoolean(rt_, "Machine" + n, eintrag, false));
        });
        if (proc.test([&] { return Tasten(k).Freigegeben != kVbFalse; }))
            proc([&] { Tasten(k).Bild = MService::InputIniString(rt_, "Footer", eintrag, true); });
        else
            proc([&] { Tasten(k).Bild = "Standard\\empty_" + res + ".gif"; });
        proc([&] { Fußzeile().TasteTextNr(static_cast<std::uint8_t>(k), footerKeyTextNumber(k)); });
    }
    // The password key's picture carries the operator's level.
    proc([&] {
        // Replaces what the loop stored for key 3, enabled or not, and so must come after the loop
        // and before CloseIni. An entry "Key" at level 5 with res "1280" gives "Key5_1280.gif".
        Tasten(3).Bild =
            MService::InputIniString(rt_, "Footer", "F3", true) + p + "_" + res + ".gif";
    });
    proc([&] { MService::CloseIni(rt_); });

    proc([&] { SeiteWechseln(); });
    for (int i = 1; i <= 16; ++i) proc([&] { Schalter(i).Visible(true); });

    // What is drawn from here on stays as the background under the children.
    proc([&] { Surface().AutoRedraw(true); });
    if (proc.test(
            [&] { return isTrue(rt_.variableServer().GetValue(contract::kBackgroundPicture)); })) {
        proc([&] {
            Surface().BackgroundPicture(
                MGlobal::LadeBild(rt_, "Standard\\service_" + res + ".bmp"));
        });
    } else {
        // Rahmen takes its arguments by reference, hence the named locals. At factor 1 the frame
        // runs from 2235 to 13695, which ends 45 twips above the footer placed at 13740.
        proc([&] {
            Variant x1(std::int16_t{0});
            Variant y1(2235.0f * rt_.screen().FaktorY);
            Variant x2(kEntwurfBreite * rt_.screen().FaktorX);
            std::int16_t y2 = roundToInteger(static_cast<double>(13695.0f * rt_.screen().FaktorY));
            Rahmen(x1, y1, x2, y2);
        });
    }

    proc([&] { Surface().DrawWidth(1); });
    proc([&] { Surface().DrawMode(13); });
    proc([&] { Surface().DrawStyle(2); });
    for (int i = 1; i <= 7; ++i) {
        proc([&] {
            // Halfway into the gap below row i: Top 3000, Height 900 and Abstand 120 give 3960,
            // and the next switch starts at 4020. Eight rows need seven lines, each from the left
            // column's label to the right edge of the right column's switch.
            const auto y = static_cast<float>(
                static_cast<double>(Schalter(i).Top() + Schalter(i).Height()) + Abstand / 2.0);
            Surface().Line(Beschriftung(i + 1).Left(), y,
                           Schalter(i + 9).Left() + Schalter(i + 9).Width(), y, kSchwarz, false);
        });
    }
    proc([&] {
        const float x = kEntwurfBreite * rt_.screen().FaktorX / 2;
        Surface().Line(x, Schalter(1).Top(), x, Schalter(8).Top() + Schalter(8).Height(), kSchwarz,
                       false);
    });
    // Style and AutoRedraw go back once the last grid line is drawn, so later drawing is neither
    // dotted nor kept as background.
    proc([&] { Surface().DrawStyle(0); });
    proc([&] { Surface().AutoRedraw(false); });

    // The same condition under which FußzeileFreigabe enables key 9.
    if (proc.test(
            [&] { return isAbove(rt_.variableServer().GetValue(contract::kMachineCount), 1); })) {
        proc([&] {
            Fußzeile().TasteBild(9,
                                 "Standard\\Machinesymbol_" +
                                     rt_.variableServer()
                                         .GetValue(contract::machineDesignation(AktuelleMaschine))
                                         .toString() +
                                     "_" + res + ".gif");
        });
    }
    const std::string engine = "Standard\\F_engine_" + res + ".gif";
    if (PasswortStufe == 5) proc([&] { Fußzeile().TasteBild(4, engine); });

    // Keys 5 and 6 belong to the page change, 9 to the machine change.
    for (int k = 1; k <= 10; ++k) {
        // Key 4 passes even when the INI file does not enable it, but gets its picture only at
        // level 5.
        if (!(Tasten(k).Freigegeben == kVbTrue || k == 4)) continue;
        std::string s;
        proc([&] { s = std::string(trimBlanks(Tasten(k).Bild)); });
        // A blank picture name skips the key altogether, so it is not enabled here either.
        if (s.empty()) continue;
        const auto taste = static_cast<std::uint8_t>(k);
        if (k == 4) {
            if (PasswortStufe == 5) proc([&] { Fußzeile().TasteBild(4, engine); });
        } else if (k != 5 && k != 6 && k != 9) {
            proc([&] { Fußzeile().TasteBild(taste, s); });
            proc([&] { Fußzeile().TasteFreigabe(taste, true); });
        }
    }

    proc([&] { Fußzeile().TasteBild(11, "Standard\\F_Exit_" + res + ".gif"); });
    // Key 11 has no INI entry and is enabled on every Show.
    proc([&] { Fußzeile().TasteFreigabe(11, true); });
}

}  // namespace mirovandel
