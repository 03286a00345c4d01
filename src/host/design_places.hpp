#pragma once
// Where each child control of the page stands on the design surface before
// the control places it (twips, on the 1280-pixel design screen), with its
// type name and, for a label, its font size in points. Every host that makes
// the children (the panel's widgets, the headless controls) starts them here.
#include <optional>

namespace mirovandel {

struct DesignPlace {
    const char* typeName;
    float left, top, width, height;
    std::optional<float> points;  // the font size of a child that has one
};

inline constexpr DesignPlace kHeaderPlace{"Header", 0, 0, 19200, 1560, std::nullopt};
inline constexpr DesignPlace kFooterPlace{"Fußzeile", 0, 13740, 19200, 1620, std::nullopt};
inline constexpr DesignPlace kInputFieldPlace{"IniEingabe", 0, 2235, 7530, 4920, std::nullopt};
// The page title (Überschrift).
inline constexpr DesignPlace kTitlePlace{"VWSIndex", 0, 1560, 19200, 675, 26.25f};

// Schalter(index), index 1..16: two columns of eight.
constexpr DesignPlace switchPlace(int index) {
    return {"Schalter",
            index <= 8 ? 8325.f : 17850.f,
            2340.f + 1425.f * static_cast<float>((index - 1) % 8),
            1185,
            1290,
            std::nullopt};
}

// Beschriftung(index), index 1..16, beside its switch; index 0 is the title.
constexpr DesignPlace labelPlace(int index) {
    if (index == 0) return kTitlePlace;
    return {"VWSIndex",
            index <= 8 ? 165.f : 9765.f,
            2820.f + 1425.f * static_cast<float>((index - 1) % 8),
            8085,
            645,
            18.f};
}

}  // namespace mirovandel
