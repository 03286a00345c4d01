#pragma once
// The control's members, listed once. Each entry is
//   SHOWN((type in the control), Name, (type in ControlSnapshot), field)
// for a member a host sees, or
//   KEPT((type in the control), Name)
// for one only the control and its tests see. Types stand in parentheses
// because they may hold commas. From this list come the class's member
// declarations, ControlSnapshot and Snapshot(), forEachShownMember (which the
// headless host's dump uses) and the tests' member access.
//
// ControlSnapshot crosses the library boundary: its layout is the order and
// the types of the SHOWN entries. Reordering them, adding one or changing a
// type changes that layout and must raise MIROVANDEL_ABI_VERSION.
// KEPT entries can change freely.
#define MIROVANDEL_CONTROL_MEMBERS(SHOWN, KEPT)                                       \
    SHOWN((std::string), OcxName, (std::string), ocxName)                             \
    SHOWN((std::uint8_t), AktuelleSeite, (std::int16_t), aktuelleSeite)               \
    SHOWN((std::int16_t), SeitenAnzahl, (std::int16_t), seitenAnzahl)                 \
    SHOWN((std::int16_t), AktuelleMaschine, (std::int16_t), aktuelleMaschine)         \
    SHOWN((std::string), MaschinenBez, (std::string), maschinenBez)                   \
    SHOWN((std::int16_t), PasswortStufe, (std::int16_t), passwortStufe)               \
    SHOWN((std::int16_t), Bedienberechtigung, (std::int16_t), bedienberechtigung)     \
    SHOWN((std::int16_t), NoCancelBrandChange, (std::int16_t), noCancelBrandChange)   \
    SHOWN((std::int16_t), Abstand, (std::int16_t), abstand)                           \
    SHOWN((VbArray<std::int32_t, 1, 4>), Werte, (std::array<std::int32_t, 4>), werte) \
    SHOWN((VbArray<VbBool, 1, 16>), Geaendert, (std::array<bool, 16>), geaendert)     \
    SHOWN((VbBool), WerteGeaendert, (bool), werteGeaendert)                           \
    SHOWN((VbBool), EingabeModus, (bool), eingabeModus)                               \
    SHOWN((VbBool), BestaetigungOffen, (bool), bestaetigungOffen)                     \
    SHOWN((std::int16_t), EingabeIndex, (std::int16_t), eingabeIndex)                 \
    KEPT((VbArray<PresetDef, 1, 16>), Eintraege)                                      \
    KEPT((VbArray<Taste, 1, 10>), Tasten)                                             \
    KEPT((VbArray<std::int32_t, 1, 11>), TastenFarbe)

// (T) -> T
#define MIROVANDEL_UNPAREN(...) __VA_ARGS__
