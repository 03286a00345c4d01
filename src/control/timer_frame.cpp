// The cycle timer's tick and the raised frame.
#include "control/mirovandel.hpp"
#include "host/vb_rules.hpp"

namespace mirovandel {

void Mirovandel::TimerZyklus_Timer() {
    Procedure proc(rt_, "TimerZyklus_Timer");
    proc([&] {
        VbBool nurLesen = kVbTrue;
        WerteLesen(nurLesen);
    });
}

void Mirovandel::Rahmen(Variant& X1, Variant& Y1, Variant& X2, std::int16_t& Y2) {
    Procedure proc(rt_, "Rahmen");
    const Variant v15(std::int16_t{15});
    const Variant v30(std::int16_t{30});
    const auto y2 = static_cast<float>(Y2);
    // Top and bottom edges: two pixel rows each, across the full width.
    proc([&] {
        Surface().Line(X1.toSingle(), Y1.toSingle(), X2.toSingle(), (Y1 + v15).toSingle(), kWeiss,
                       true);
    });
    proc([&] {
        Surface().Line(X1.toSingle(), static_cast<float>(checked<std::int16_t>(Y2 - 15)),
                       X2.toSingle(), y2, kGrau, true);
    });
    // Left edge lit, right edge shaded one column further in than the left.
    proc([&] { Surface().Line(X1.toSingle(), Y1.toSingle(), X1.toSingle(), y2, kWeiss, false); });
    proc([&] {
        const float x = (X1 + v15).toSingle();
        Surface().Line(x, Y1.toSingle(), x, static_cast<float>(checked<std::int16_t>(Y2 - 15)),
                       kWeiss, false);
    });
    proc([&] {
        const float x = (X2 - v15).toSingle();
        Surface().Line(x, (Y1 + v15).toSingle(), x, y2, kGrau, false);
    });
    proc([&] {
        const float x = (X2 - v30).toSingle();
        Surface().Line(x, (Y1 + v30).toSingle(), x, y2, kGrau, false);
    });
}

}  // namespace mirovandel
