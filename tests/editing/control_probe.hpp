#pragma once
// Sets up the members that the page set-up, page change and key actions
// fill, so that each routine can be driven on its own.
#include <gtest/gtest.h>

#include "control/control_access.hpp"
#include "support/fakes.hpp"

namespace mirovandel::testing {

struct MirovandelProbe {
    static std::uint8_t& AktuelleSeite(Mirovandel& m) { return access(m).AktuelleSeite(); }
    static std::int16_t& SeitenAnzahl(Mirovandel& m) { return access(m).SeitenAnzahl(); }
    static std::int16_t& PasswortStufe(Mirovandel& m) { return access(m).PasswortStufe(); }
    static VbBool& EingabeModus(Mirovandel& m) { return access(m).EingabeModus(); }
    static Taste& Tasten(Mirovandel& m, int k) { return access(m).Tasten()(k); }
    static PresetDef& Eintrag(Mirovandel& m, int i) { return access(m).Eintraege()(i); }
    static std::int32_t& Werte(Mirovandel& m, int p) { return access(m).Werte()(p); }

  private:
    static MirovandelTestAccess access(Mirovandel& m) { return MirovandelTestAccess{m}; }
};

// The controller word of page p of machine M1 (the fixture's machine).
inline std::string seitenVariable(int p) {
    return "Ch1.M1_T_vorein<.mM1_vorein_" + std::to_string(p) + ">";
}
inline const std::string kAenderung = "Ch1.M1_T_vorein<.mM1_voraender>";

// Reports made so far, as "procedure:number".
inline std::vector<std::string> reports(const Fixture& fx) {
    std::vector<std::string> out;
    for (const auto& r : fx.reporterLog.reports)
        out.push_back(r.procedure + ":" + std::to_string(static_cast<int>(r.number)));
    return out;
}

// Index of the first recorded call equal to text, or -1.
inline long indexOf(const Fixture& fx, const std::string& text) {
    for (std::size_t i = 0; i < fx.rec.calls.size(); ++i)
        if (fx.rec.calls[i] == text) return static_cast<long>(i);
    return -1;
}

}  // namespace mirovandel::testing

namespace mirovandel::testing {

// One initialised control on machine M1 with four page words in the
// controller, page 1 on screen, the record cleared.
struct EditingFixture : ::testing::Test {
    void SetUp() override {
        for (int p = 1; p <= 4; ++p) fx.initialValues[seitenVariable(p)] = Variant(std::int32_t{0});
        c.UserControl_Initialize();
        P::SeitenAnzahl(c) = 4;
        fx.runtime->AufloesungText = "1280";
        fx.runtime->FaktorX = 1;
        fx.rec.calls.clear();
        fx.vars->writes.clear();
    }
    using P = MirovandelProbe;
    void setWort(int p, Variant v) { fx.vars->values[seitenVariable(p)] = std::move(v); }
    void lesen(bool nurLesen) {
        VbBool n = vbBool(nurLesen);
        c.WerteLesen(n);
    }
    const Variant& zustand(int j) {
        return fx.controls.switches[static_cast<std::size_t>(j - 1)]->zustand();
    }
    std::int32_t werte(int p) { return c.Snapshot().werte[static_cast<std::size_t>(p - 1)]; }

    Fixture fx;
    Mirovandel& c = fx.control();
};

}  // namespace mirovandel::testing
