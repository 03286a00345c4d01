// Start-up steps 11 to 20 (screen, program settings, size, placement of the
// children) and the resize handler.
#include <array>
#include <cmath>
#include <optional>

#include "control/mirovandel.hpp"
#include "global/resolution.hpp"
#include "service/profile_reader.hpp"

namespace mirovandel {
namespace {

constexpr const char* kProgrammIni = "Parameter\\Program.ini";

}  // namespace

void Mirovandel::StartupSettingsAndLayout(Procedure& proc) {
    proc([&] { MGlobal::HoleAufloesung(rt_, 1280); });

    // Section Machine1 whatever the current machine: the program INI file
    // holds this setting once, there.
    proc([&] {
        NoCancelBrandChange = MService::LoadIniInteger(
            rt_, "Machine1", "Mirovandel_NoCancelBrandChange", kProgrammIni, true, false);
    });
    if (proc.test([&] { return NoCancelBrandChange < 0; })) proc([&] { NoCancelBrandChange = 0; });

    std::int16_t projekt = 0;
    proc([&] {
        projekt = MService::LoadIniInteger(rt_, "Project", "Mirovandel", kProgrammIni, true, false);
    });
    if (proc.test([&] { return projekt < 0; })) proc([&] { projekt = 0; });
    proc([&] { SeitenAnzahl = (projekt & 1) != 0 ? 4 : 3; });

    proc([&] { Surface().Height(kEntwurfHoehe * rt_.screen().FaktorY); });
    proc([&] { Surface().Width(kEntwurfBreite * rt_.screen().FaktorX); });

    // The switch gap and the first switch's extra drop follow the screen
    // width; any other width keeps Abstand as it is and adds no drop.
    std::int16_t versatz = 0;
    switch (rt_.screen().Aufloesung) {
        case 800:
            Abstand = 30;
            versatz = 60;
            break;
        case 1024:
            Abstand = 60;
            break;
        case 1280:
            Abstand = 120;
            break;
        default:
            break;
    }

    // Every call passes the minimum font of 8 points, the design screen of
    // 1280 pixels at 15 twips per pixel, and mirrors labels on right-to-left
    // screens.
    const auto platzieren = [&](ChildControl& kind, float hoehe, float links, float oben,
                                float breite, bool schrift) {
        ChildControl* objekt = &kind;
        MGlobal::PosObjekt(rt_, objekt, hoehe, links, oben, breite, schrift, 8, 1280, 15, 15, 0);
    };

    proc([&] {
        platzieren(Fußzeile(), 1620 * rt_.screen().FaktorY, 0, 13740 * rt_.screen().FaktorY,
                   kEntwurfBreite * rt_.screen().FaktorX, false);
    });
    proc([&] {
        platzieren(HeaderControl(), 1560 * rt_.screen().FaktorY, 0, 0,
                   kEntwurfBreite * rt_.screen().FaktorX, false);
    });
    proc([&] { platzieren(Überschrift(), 0, 0, 0, 0, true); });
    proc([&] { platzieren(IniEingabe(), 0, 0, 0, 0, false); });

    // The first switch of a column goes to its scaled stored place; each
    // further one is stacked Abstand below the placed switch above it. When
    // the switch above cannot be read, this one keeps its stored place.
    // Each label then stands at its stored offset from its own switch: the
    // stacked switches do not keep the stored row pitch, and labels left at
    // their scaled places drift off their rows down the column. A missing
    // child is reported by its placement already, so it is left out here.
    std::array<std::optional<float>, 17> labelOffset{};
    const auto beide = [&](int i) {
        const auto k = static_cast<std::size_t>(i - 1);
        return parts_.labels[k] != nullptr && parts_.switches[k] != nullptr;
    };
    const auto merkeAbstand = [&](int i) {
        if (!beide(i)) return;
        proc([&] {
            labelOffset[static_cast<std::size_t>(i)] = Beschriftung(i).Top() - Schalter(i).Top();
        });
    };
    const auto anSchalter = [&](int i) {
        const auto stored = labelOffset[static_cast<std::size_t>(i)];
        const float py = rt_.screen().TwipsProPixelY;
        if (!stored || !beide(i) || !(py > 0)) return;
        proc([&] {
            const float off = static_cast<float>(
                std::floor(static_cast<double>(*stored * rt_.screen().FaktorY / py)));
            Beschriftung(i).Top(Schalter(i).Top() + off * py);
        });
    };
    const auto spalte = [&](int erster) {
        for (int i = erster; i <= erster + 7; ++i) merkeAbstand(i);
        proc([&] { platzieren(Beschriftung(erster), 0, 0, 0, 0, true); });
        proc([&] { platzieren(Schalter(erster), 0, 0, 0, 0, false); });
        proc([&] { Schalter(erster).Top(Schalter(erster).Top() + versatz); });
        for (int i = erster + 1; i <= erster + 7; ++i) {
            proc([&] { platzieren(Beschriftung(i), 0, 0, 0, 0, true); });
            proc([&] {
                const float oben = Schalter(i - 1).Top() + Schalter(i - 1).Height() + Abstand;
                platzieren(Schalter(i), 0, 0, oben, 0, false);
            });
        }
        for (int i = erster; i <= erster + 7; ++i) anSchalter(i);
    };
    spalte(1);
    spalte(9);
}

void Mirovandel::UserControl_Resize() {
    Procedure proc(rt_, "UserControl_Resize");
    proc([&] { Surface().Height(kEntwurfHoehe * rt_.screen().FaktorY); });
    proc([&] { Surface().Width(kEntwurfBreite * rt_.screen().FaktorX); });
}

}  // namespace mirovandel
