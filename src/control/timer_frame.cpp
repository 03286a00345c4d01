// The cycle timer's tick and the raised frame.
#include "control/mirovandel.hpp"

namespace mirovandel {
namespace {

// Y2 - 15 in 16-bit arithmetic: below -32753 it overflows.
std::int16_t minus15(std::int16_t y) {
    const int r = y - 15;
    if (r < INT16_MIN) throw VbError::overflow();
    return static_cast<std::int16_t>(r);
}

}  // namespace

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
        Surface().Line(X1.toSingle(), static_cast<float>(minus15(Y2)), X2.toSingle(), y2, kGrau,
                       true);
    });
    // Left edge lit, right edge shaded one column further in than the left.
    proc([&] { Surface().Line(X1.toSingle(), Y1.toSingle(), X1.toSingle(), y2, kWeiss, false); });
    proc([&] {
        const float x = (X1 + v15).toSingle();
        Surface().Line(x, Y1.toSingle(), x, static_cast<float>(minus15(Y2)), kWeiss, false);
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
