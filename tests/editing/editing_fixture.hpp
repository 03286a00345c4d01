#pragma once
// A control started on machine M1, for driving the editing routines one by one.
#include <gtest/gtest.h>

#include "support/control_access.hpp"

namespace mirovandel::testing {

// One initialised control on machine M1 with four page words in the
// controller, page 1 on screen, the record cleared.
struct EditingFixture : ::testing::Test {
    void SetUp() override {
        for (int p = 1; p <= 4; ++p) fx.initialValues[pageWord(p)] = Variant(std::int32_t{0});
        c.UserControl_Initialize();
        a.SeitenAnzahl() = 4;
        fx.runtime->screen().AufloesungText = "1280";
        fx.runtime->screen().FaktorX = 1;
        fx.rec.calls.clear();
        fx.vars->writes.clear();
    }
    void setWort(int p, Variant v) { fx.vars->values[pageWord(p)] = std::move(v); }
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
    MirovandelTestAccess a{c};
};

}  // namespace mirovandel::testing
