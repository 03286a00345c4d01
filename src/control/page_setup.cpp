// The set-up each Show repeats: footer keys from the page INI file, a page
// change, the background (service bitmap or frame) and the dotted grid.
#include <string>

#include "control/mirovandel.hpp"
#include "global/files_pictures.hpp"
#include "service/ini_reader.hpp"

namespace mirovandel {
namespace {

// 100 * n + 1000 + k in 16-bit arithmetic, each step range-checked.
std::int16_t tastenTextNr(std::int16_t n, int k) {
    const auto check = [](int v) {
        if (v < INT16_MIN || v > INT16_MAX) throw VbError::overflow();
        return v;
    };
    return static_cast<std::int16_t>(check(check(check(100 * n) + 1000) + k));
}

// The runtime's Trim: blanks only.
std::string trimBlanks(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A Null condition counts as False, as the runtime's If takes it.
bool isTrue(const Variant& v) {
    return !v.isNull() && v.toBoolean();
}
bool aboveOne(const Variant& v) {
    return !v.isNull() && v.toDouble() > 1;
}

}  // namespace

void Mirovandel::UserControl_Show() {
    Procedure proc(rt_, "UserControl_Show");
    const std::string n = std::to_string(AktuelleMaschine);
    const std::string p = std::to_string(PasswortStufe);
    const std::string& res = rt_.AufloesungText;

    // A missing page INI file is no failure: the look-ups then find nothing.
    proc([&] { MService::OpenIni(rt_, OcxName + "\\" + OcxName + ".ini", true, false); });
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
        proc([&] {
            Fußzeile().TasteTextNr(static_cast<std::uint8_t>(k), tastenTextNr(AktuelleMaschine, k));
        });
    }
    // The password key's picture carries the operator's level.
    proc([&] {
        Tasten(3).Bild =
            MService::InputIniString(rt_, "Footer", "F3", true) + p + "_" + res + ".gif";
    });
    proc([&] { MService::CloseIni(rt_); });

    proc([&] { SeiteWechseln(); });
    for (int i = 1; i <= 16; ++i) proc([&] { Schalter(i).Visible(true); });

    // What is drawn from here on stays as the background under the children.
    proc([&] { Surface().AutoRedraw(true); });
    if (proc.test([&] {
            return isTrue(rt_.variableServer().GetValue("Ch-1.param_client<.hintergrundgrafik>"));
        })) {
        proc([&] {
            Surface().BackgroundPicture(
                MGlobal::LadeBild(rt_, "Standard\\service_" + res + ".bmp"));
        });
    } else {
        proc([&] {
            Variant x1(std::int16_t{0});
            Variant y1(2235.0f * rt_.FaktorY);
            Variant x2(19200.0f * rt_.FaktorX);
            std::int16_t y2 = roundToInteger(static_cast<double>(13695.0f * rt_.FaktorY));
            Rahmen(x1, y1, x2, y2);
        });
    }

    proc([&] { Surface().DrawWidth(1); });
    proc([&] { Surface().DrawMode(13); });
    proc([&] { Surface().DrawStyle(2); });
    for (int i = 1; i <= 7; ++i) {
        proc([&] {
            const auto y = static_cast<float>(
                static_cast<double>(Schalter(i).Top() + Schalter(i).Height()) + Abstand / 2.0);
            Surface().Line(Beschriftung(i + 1).Left(), y,
                           Schalter(i + 9).Left() + Schalter(i + 9).Width(), y, kSchwarz, false);
        });
    }
    proc([&] {
        const float x = 19200.0f * rt_.FaktorX / 2;
        Surface().Line(x, Schalter(1).Top(), x, Schalter(8).Top() + Schalter(8).Height(), kSchwarz,
                       false);
    });
    proc([&] { Surface().DrawStyle(0); });
    proc([&] { Surface().AutoRedraw(false); });

    if (proc.test([&] {
            return aboveOne(rt_.variableServer().GetValue("parameter<.maschinenanzahl>"));
        })) {
        proc([&] {
            Fußzeile().TasteBild(
                9,
                "Standard\\Machinesymbol_" +
                    rt_.variableServer().GetValue("parameter<.maschinenbez_" + n + ">").toString() +
                    "_" + res + ".gif");
        });
    }
    const std::string engine = "Standard\\F_engine_" + res + ".gif";
    if (PasswortStufe == 5) proc([&] { Fußzeile().TasteBild(4, engine); });

    // Keys 5 and 6 belong to the page change, 9 to the machine change.
    for (int k = 1; k <= 10; ++k) {
        if (!(Tasten(k).Freigegeben == kVbTrue || k == 4)) continue;
        std::string s;
        proc([&] { s = trimBlanks(Tasten(k).Bild); });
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
    proc([&] { Fußzeile().TasteFreigabe(11, true); });
}

}  // namespace mirovandel
