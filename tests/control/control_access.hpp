#pragma once
// Member access for the control's tests, and a control set up as start-up
// leaves it, without going through start-up.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/ini_test_support.hpp"
#include "support/fakes.hpp"

namespace mirovandel {

struct MirovandelTestAccess {
    Mirovandel& m;
    std::uint8_t& AktuelleSeite() { return m.AktuelleSeite; }
    std::int16_t& SeitenAnzahl() { return m.SeitenAnzahl; }
    std::int16_t& NoCancelBrandChange() { return m.NoCancelBrandChange; }
    std::int16_t& PasswortStufe() { return m.PasswortStufe; }
    std::int16_t& AktuelleMaschine() { return m.AktuelleMaschine; }
    std::int16_t& Abstand() { return m.Abstand; }
    std::string& OcxName() { return m.OcxName; }
    std::string& MaschinenBez() { return m.MaschinenBez; }
    VbBool& EingabeModus() { return m.EingabeModus; }
    VbBool& BestaetigungOffen() { return m.BestaetigungOffen; }
    VbBool& WerteGeaendert() { return m.WerteGeaendert; }
    VbArray<VbBool, 1, 16>& Geaendert() { return m.Geaendert; }
    VbArray<Taste, 1, 10>& Tasten() { return m.Tasten; }
    VbArray<std::int32_t, 1, 11>& TastenFarbe() { return m.TastenFarbe; }
    VbArray<PresetDef, 1, 16>& Eintraege() { return m.Eintraege; }
    VbArray<std::int32_t, 1, 4>& Werte() { return m.Werte; }
};

}  // namespace mirovandel

namespace mirovandel::testing {

// Machine 1 "M1" of a three-page line at 1280, password level 2, control
// "Mirovandel", children at their design places.
inline MirovandelTestAccess startedControl(Fixture& fx) {
    MirovandelTestAccess a{fx.control()};
    a.OcxName() = "Mirovandel";
    a.MaschinenBez() = "M1";
    a.AktuelleMaschine() = 1;
    a.PasswortStufe() = 2;
    a.SeitenAnzahl() = 3;
    a.AktuelleSeite() = 1;
    a.Abstand() = 120;
    for (auto& f : a.TastenFarbe()) f = kHellgrau;
    Runtime& rt = *fx.runtime;
    rt.Aufloesung = 1280;
    rt.AufloesungText = "1280";
    rt.FaktorX = 1;
    rt.FaktorY = 1;
    (void)rt.variableServer();  // so that fx.vars exists
    return a;
}

// Writes rel with the given lines and CR LF line ends.
inline void writeLines(const TempDir& dir, const std::string& rel,
                       const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    dir.write(rel, bytes);
}

// Position of the first recorded call equal to text, or -1.
inline int callIndex(const Fixture& fx, const std::string& text, int from = 0) {
    for (int i = from; i < static_cast<int>(fx.rec.calls.size()); ++i)
        if (fx.rec.calls[static_cast<std::size_t>(i)] == text) return i;
    return -1;
}

// The controller word of page p of machine M1.
inline std::string pageWord(int p) {
    return "Ch1.M1_T_vorein<.mM1_vorein_" + std::to_string(p) + ">";
}

// Definitions of lines 1 to 16 of pages 1 to 4 of machine M1 (limits 0..100,
// level 0), and the database file that must exist beside the visualisation.
inline void addDefinitions(Fixture& fx, const TempDir& dir, MemoryTable& t) {
    dir.write("Mirovandel/Mirovandel.mdb", "");
    for (int p = 1; p <= 4; ++p)
        for (int bit = 0; bit < 16; ++bit)
            t.rows.push_back({{"machine_type", Variant("M1")},
                              {"var_name", Variant(pageWord(p))},
                              {"offset_or_bitno", Variant(static_cast<std::int16_t>(bit))},
                              {"abs_min", Variant(0.0)},
                              {"abs_max", Variant(100.0)},
                              {"Min", Variant(0.0)},
                              {"Max", Variant(100.0)},
                              {"Pass", Variant(std::int16_t{0})}});
    fx.databases[dir.path() + "/Mirovandel/Mirovandel.mdb"] = t;
}

// A started control on a visualisation directory of its own, with the
// definitions in the database and all four page words 0 in the controller.
struct PageFixture {
    TempDir dir;
    Fixture fx{dir.path()};
    MirovandelTestAccess a = startedControl(fx);
    PageFixture() {
        MemoryTable t;
        addDefinitions(fx, dir, t);
        for (int p = 1; p <= 4; ++p) fx.vars->values[pageWord(p)] = Variant(std::int32_t{0});
    }
};

}  // namespace mirovandel::testing
