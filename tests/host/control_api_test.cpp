// ControlSnapshot crosses the library boundary: a host built for interface
// version 1 reads it with the layout below. A change of the member list that
// moves a field must come with a new MIROVANDEL_ABI_VERSION.
#include "host/control_api.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace mirovandel {
namespace {

struct SnapshotV1 {
    std::string ocxName;
    std::int16_t aktuelleSeite;
    std::int16_t seitenAnzahl;
    std::int16_t aktuelleMaschine;
    std::string maschinenBez;
    std::int16_t passwortStufe;
    std::int16_t bedienberechtigung;
    std::int16_t noCancelBrandChange;
    std::int16_t abstand;
    std::array<std::int32_t, 4> werte;
    std::array<bool, 16> geaendert;
    bool werteGeaendert;
    bool eingabeModus;
    bool bestaetigungOffen;
    std::int16_t eingabeIndex;
};

template <class S, class F>
std::ptrdiff_t offset(const S& s, const F& field) {
    return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&s);
}

TEST(ControlApiTest, TheSnapshotKeepsTheLayoutOfItsInterfaceVersion) {
    // Version 2 added HostServices::fileAccess, version 3 the variable
    // server's OK calls; the snapshot kept version 1's layout.
    static_assert(MIROVANDEL_ABI_VERSION == 3, "pin the new version's snapshot layout here");
    const ControlSnapshot s;
    const SnapshotV1 v{};
    EXPECT_EQ(sizeof(ControlSnapshot), sizeof(SnapshotV1));
#define MIROVANDEL_SAME(field)                                                   \
    static_assert(std::is_same_v<decltype(s.field), decltype(v.field)>, #field); \
    EXPECT_EQ(offset(s, s.field), offset(v, v.field)) << #field;
    MIROVANDEL_SAME(ocxName)
    MIROVANDEL_SAME(aktuelleSeite)
    MIROVANDEL_SAME(seitenAnzahl)
    MIROVANDEL_SAME(aktuelleMaschine)
    MIROVANDEL_SAME(maschinenBez)
    MIROVANDEL_SAME(passwortStufe)
    MIROVANDEL_SAME(bedienberechtigung)
    MIROVANDEL_SAME(noCancelBrandChange)
    MIROVANDEL_SAME(abstand)
    MIROVANDEL_SAME(werte)
    MIROVANDEL_SAME(geaendert)
    MIROVANDEL_SAME(werteGeaendert)
    MIROVANDEL_SAME(eingabeModus)
    MIROVANDEL_SAME(bestaetigungOffen)
    MIROVANDEL_SAME(eingabeIndex)
#undef MIROVANDEL_SAME
}

TEST(ControlApiTest, EveryShownMemberIsVisitedByItsOwnNameInTheListsOrder) {
    ControlSnapshot s;
    s.aktuelleSeite = 3;
    s.maschinenBez = "M7";
    s.geaendert[15] = true;
    std::vector<std::string> names;
    forEachShownMember(s, [&](const char* name, const auto& value) {
        names.push_back(name);
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            if (names.back() == "MaschinenBez") {
                EXPECT_EQ(value, "M7");
            }
        } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::int16_t>) {
            if (names.back() == "AktuelleSeite") {
                EXPECT_EQ(value, 3);
            }
        } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::array<bool, 16>>) {
            EXPECT_TRUE(value[15]);
        }
    });
    EXPECT_EQ(names, (std::vector<std::string>{
                         "OcxName", "AktuelleSeite", "SeitenAnzahl", "AktuelleMaschine",
                         "MaschinenBez", "PasswortStufe", "Bedienberechtigung",
                         "NoCancelBrandChange", "Abstand", "Werte", "Geaendert", "WerteGeaendert",
                         "EingabeModus", "BestaetigungOffen", "EingabeIndex"}));
}

}  // namespace
}  // namespace mirovandel
