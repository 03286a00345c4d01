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

// A fresh directory under the system's temporary one, removed at the end.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mirovandel-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes rel (slash-separated) with the given lines, CR LF line ends.
    void write(const std::string& rel, const std::vector<std::string>& lines) const {
        const auto p = std::filesystem::path(path_) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        for (const auto& l : lines) out << l << "\r\n";
    }

  private:
    std::string path_;
};

// Position of the first recorded call equal to text, or -1.
inline int indexOf(const Fixture& fx, const std::string& text, int from = 0) {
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
    dir.write("Mirovandel/Mirovandel.mdb", {});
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
