#pragma once
// What the control's tests share: member access, a control set up as
// start-up leaves it without going through start-up, the names of machine
// M1's variables, and look-ups in what the fakes recorded.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel {

// Every member of the control (host/control_members.hpp) by reference.
struct MirovandelTestAccess {
    Mirovandel& m;
#define MIROVANDEL_ACCESS(type, name, ...) \
    MIROVANDEL_UNPAREN type& name() {      \
        return m.name;                     \
    }
    MIROVANDEL_CONTROL_MEMBERS(MIROVANDEL_ACCESS, MIROVANDEL_ACCESS)
#undef MIROVANDEL_ACCESS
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
    rt.screen().Aufloesung = 1280;
    rt.screen().AufloesungText = "1280";
    rt.screen().FaktorX = 1;
    rt.screen().FaktorY = 1;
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

// Position of the first recorded call equal to text from position from on, or -1.
inline int callIndex(const Fixture& fx, const std::string& text, int from = 0) {
    for (int i = from; i < static_cast<int>(fx.rec.calls.size()); ++i)
        if (fx.rec.calls[static_cast<std::size_t>(i)] == text) return i;
    return -1;
}

// Reports made so far, as "procedure:number".
inline std::vector<std::string> reports(const Fixture& fx) {
    std::vector<std::string> out;
    for (const auto& r : fx.reporterLog.reports)
        out.push_back(r.procedure + ":" + std::to_string(static_cast<int>(r.number)));
    return out;
}

// The controller word of page p of machine M1, and its change flag.
inline std::string pageWord(int p) {
    return "Ch1.M1_T_vorein<.mM1_vorein_" + std::to_string(p) + ">";
}
inline const std::string kChangeFlag = "Ch1.M1_T_vorein<.mM1_voraender>";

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
