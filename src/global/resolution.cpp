// The layout is drawn for a design screen; these routines learn the real
// screen once and scale each child to it. Arithmetic on positions, sizes and
// factors is single precision, as the stored layout was computed that way.
#include "global/resolution.hpp"

#include <cctype>
#include <cmath>
#include <string>

#include "global/error_reporting.hpp"
#include "host/contract.hpp"
#include "host/variant.hpp"

namespace mirovandel::MGlobal {
namespace {

// Division as the runtime does it: a zero divisor fails instead of giving an
// infinity that would end up as a child's position.
float divide(float a, float b) {
    if (b == 0) throw a == 0 ? VbError::overflow() : VbError::divisionByZero();
    return a / b;
}

float divide(double a, double b) {
    if (b == 0) throw a == 0 ? VbError::overflow() : VbError::divisionByZero();
    return static_cast<float>(a / b);
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A scaled position or size, rounded down to whole pixels of this screen.
float scaled(float value, float faktor, float proPixel, float twipsProPixel) {
    return std::floor(divide(value * faktor, proPixel)) * twipsProPixel;
}

}  // namespace

void HoleAufloesung(Runtime& rt, std::int16_t Entwurf) {
    Procedure proc(rt, "HoleAufloesung");
    std::int16_t hoehe = 0;  // design height; 0 for a width without one
    if (Entwurf == 800) hoehe = 600;
    if (Entwurf == 1024) hoehe = 768;
    if (Entwurf == 1280) hoehe = 1024;

    proc([&] {
        rt.screen().Aufloesung = rt.variableServer().GetValue(contract::kResolution).toInteger();
    });
    // A larger screen is laid out as the design screen; an unreadable or too
    // small one likewise.
    if (rt.screen().Aufloesung > Entwurf || rt.screen().Aufloesung < 800)
        rt.screen().Aufloesung = Entwurf;
    rt.screen().AufloesungText = std::to_string(rt.screen().Aufloesung);
    rt.screen().TwipsProPixelX = rt.host().twipsPerPixelX;
    rt.screen().TwipsProPixelY = rt.host().twipsPerPixelY;
    proc([&] {
        rt.screen().FaktorX =
            divide(static_cast<double>(rt.screen().Aufloesung), static_cast<double>(Entwurf));
    });

    // The three standard widths bring their own heights. Any other width from
    // 800 up is taken as a 4:3 screen, so that it never keeps a vertical
    // factor of 0 and lays the page out flat.
    double hoeheBildschirm = 0;
    switch (rt.screen().Aufloesung) {
        case 800:
            hoeheBildschirm = 600;
            break;
        case 1024:
            hoeheBildschirm = 768;
            break;
        case 1280:
            hoeheBildschirm = 1024;
            break;
        default:
            if (rt.screen().Aufloesung >= 800) hoeheBildschirm = rt.screen().Aufloesung * 3.0 / 4.0;
            break;
    }
    if (hoeheBildschirm != 0)
        proc([&] { rt.screen().FaktorY = divide(hoeheBildschirm, static_cast<double>(hoehe)); });

    proc([&] {
        rt.screen().Arabisch = rt.variableServer().GetValue(contract::kRightToLeft).toBoolean();
    });
}

void PosObjekt(Runtime& rt, ChildControl*& Objekt, float Hoehe, float Links, float Oben,
               float Breite, bool SchriftAnpassen, std::int16_t MinSchrift,
               std::int16_t EntwurfAufloesung, std::int16_t EntwurfTwipsX,
               std::int16_t EntwurfTwipsY, std::int16_t KeineSpiegelung) {
    Procedure proc(rt, "PosObjekt");
    auto obj = [&]() -> ChildControl& {
        if (Objekt == nullptr) throw VbError::objectNotSet();
        return *Objekt;
    };
    const bool andereAufloesung = rt.screen().Aufloesung != EntwurfAufloesung;

    float px = 0;
    float py = 0;
    proc([&] {
        px = divide(rt.screen().TwipsProPixelX * rt.screen().TwipsProPixelX,
                    static_cast<float>(EntwurfTwipsX));
    });
    proc([&] {
        py = divide(rt.screen().TwipsProPixelY * rt.screen().TwipsProPixelY,
                    static_cast<float>(EntwurfTwipsY));
    });

    if (SchriftAnpassen) {
        std::int16_t size = 0;
        proc([&] { size = roundToInteger(obj().FontSize()); });
        if (andereAufloesung) {
            proc([&] {
                size = roundToInteger(
                    std::floor(static_cast<double>(rt.screen().FaktorY) * obj().FontSize()));
            });
            if (size < MinSchrift) size = MinSchrift;
        }
        // The runtime names an empty object variable "Nothing".
        const std::string typ = Objekt == nullptr ? "Nothing" : upper(Objekt->TypeName());
        if (typ == "VWSINDEX") {
            proc([&] { obj().SetMember("FontClass", Variant("LSU" + std::to_string(size))); });
            if (KeineSpiegelung == 0 && rt.screen().Arabisch) {
                const auto spiegeln = [&] {
                    const std::int16_t a = obj().GetMember("Alignment").toInteger();
                    return a >= 0 && a <= 2;
                };
                if (proc.test(spiegeln))
                    proc([&] {
                        const std::int16_t a = obj().GetMember("Alignment").toInteger();
                        obj().SetMember("Alignment", Variant(static_cast<std::int16_t>(a + 3)));
                    });
            }
        } else {
            proc([&] { obj().FontSize(size); });
        }
    }

    // Each property in turn: a value given is set as it stands, 0 scales the
    // current one, and at the design width the current one stays.
    if (Hoehe != 0)
        proc([&] { obj().Height(Hoehe); });
    else if (andereAufloesung)
        proc([&] {
            obj().Height(
                scaled(obj().Height(), rt.screen().FaktorY, py, rt.screen().TwipsProPixelY));
        });

    if (Links != 0)
        proc([&] { obj().Left(Links); });
    else if (andereAufloesung)
        proc([&] {
            obj().Left(scaled(obj().Left(), rt.screen().FaktorX, px, rt.screen().TwipsProPixelX));
        });

    if (Oben != 0)
        proc([&] { obj().Top(Oben); });
    else if (andereAufloesung)
        proc([&] {
            obj().Top(scaled(obj().Top(), rt.screen().FaktorY, py, rt.screen().TwipsProPixelY));
        });

    if (Breite != 0)
        proc([&] { obj().Width(Breite); });
    else if (andereAufloesung)
        proc([&] {
            obj().Width(scaled(obj().Width(), rt.screen().FaktorX, px, rt.screen().TwipsProPixelX));
        });

    Objekt = nullptr;
}

}  // namespace mirovandel::MGlobal
