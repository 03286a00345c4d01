/*
 * Checks what a click on a switch or its label does, depending on input mode, permission and the
 * line's lock. Outside input mode a press flips one bit of the page word, marks the line as
 * changed and turns footer keys 10 and 11 into OK and Cancel. In input mode a press changes
 * nothing, and a mouse down opens the input field instead. Without permission the handlers change
 * nothing and show a message, except that the label of a locked line stays silent.
 */
#include <gtest/gtest.h>

#include <functional>

#include "editing/editing_fixture.hpp"

namespace mirovandel::testing {
namespace {

using Switches = EditingFixture;

TEST_F(Switches, APressTogglesOneBitAndArmsOkAndCancel) {
    setWort(1, Variant(static_cast<std::int32_t>(0xFFFF0000u)));
    lesen(false);
    // Key 10 is coloured before the press so that the stored colour can be told from the grey one
    // the locked bar shows.
    fx.controls.footer.TasteFarbe(10, kGruen);
    fx.rec.calls.clear();

    c.Schalter_SchalterGedrückt(16);
    EXPECT_EQ(static_cast<std::uint32_t>(werte(1)), 0xFFFF8000u);
    EXPECT_EQ(fx.rec.calls.front(), "Schalter(16).Zustand True");
    EXPECT_EQ(fx.rec.calls[1], "Fußzeile.HoleTasteFarbe 1");
    const std::vector<std::string> danach = {
        "Fußzeile.TasteBild 10,Standard\\OK.wmf",
        "Fußzeile.TasteBild 11,Standard\\ESC.wmf",
        "Fußzeile.TasteTextNr 10,10000",
        "Fußzeile.TasteTextNr 11,10000",
        "Fußzeile.TasteFreigabe 10,True",
        "Fußzeile.TasteFreigabe 11,True",
        "Schalter(1).Freigabe True",
    };
    const long ab = callIndex(fx, danach.front());
    ASSERT_EQ(ab, 1 + 33);  // right after the locked bar
    EXPECT_EQ(std::vector<std::string>(fx.rec.calls.begin() + ab, fx.rec.calls.begin() + ab + 7),
              danach);
    // Here ab is 34, so there are 72 calls in total: after the six footer calls come 32 for the
    // lines, and nothing may follow them.
    EXPECT_EQ(fx.rec.calls.size(), static_cast<std::size_t>(ab + 6 + 32));
    for (int k = 1; k <= 11; ++k) {
        EXPECT_EQ(fx.controls.footer.key(k).enabled, k >= 10) << k;
        EXPECT_EQ(fx.controls.footer.key(k).colour, kHellgrau) << k;
    }
    auto s = c.Snapshot();
    EXPECT_TRUE(s.geaendert[15] && s.werteGeaendert && s.bestaetigungOffen);
    EXPECT_EQ(MirovandelTestAccess{c}.TastenFarbe()(10), kGruen);

    // The second press restores the word but not the marks. The line still counts as changed, so
    // OK and Cancel stay open.
    c.Schalter_SchalterGedrückt(16);
    EXPECT_EQ(static_cast<std::uint32_t>(werte(1)), 0xFFFF0000u);
    EXPECT_EQ(fx.callsStartingWith("Schalter(16).Zustand").back(), "Schalter(16).Zustand False");
    s = c.Snapshot();
    EXPECT_TRUE(s.geaendert[15] && s.werteGeaendert && s.bestaetigungOffen);
}

TEST_F(Switches, InInputModeAPressChangesNothingAndAMouseDownOpensTheFieldOnce) {
    // Lines 2, 7 and 9 have definitions on the page, so the field may open on them.
    auto& presets = fx.runtime->presets();
    presets.PresetDefAnzahl = 3;
    for (int p = 1; p <= 3; ++p) {
        presets.PresetDefTable[static_cast<std::size_t>(p)].var_name = pageWord(1);
        presets.PresetDefTable[static_cast<std::size_t>(p)].offset_or_bitno =
            static_cast<std::int16_t>(p == 1   ? 1
                                      : p == 2 ? 6
                                               : 8);
    }
    a.EingabeModus() = kVbTrue;
    c.Schalter_SchalterGedrückt(2);
    EXPECT_TRUE(fx.rec.calls.empty());
    EXPECT_EQ(werte(1), 0);
    EXPECT_FALSE(c.Snapshot().werteGeaendert);

    c.Beschriftung_MouseDown(2);  // the label of an unlocked line opens it too
    EXPECT_TRUE(fx.controls.input.state().aktiv);
    fx.rec.calls.clear();
    c.Schalter_MouseDown(7);
    c.Beschriftung_MouseDown(9);
    EXPECT_EQ(fx.rec.calls, (std::vector<std::string>{"IniEingabe.Aktiv?", "IniEingabe.Aktiv?"}))
        << "only the checks";
    EXPECT_EQ(c.Snapshot().eingabeIndex, 2);
}

TEST_F(Switches, OutsideInputModeAMouseDownDoesNothing) {
    // True is -1 in VB, so 1 is nonzero and still not equal to it.
    for (VbBool modus : {kVbFalse, VbBool{1}}) {  // only exactly True is input mode here
        a.EingabeModus() = modus;
        c.Schalter_MouseDown(4);
        c.Beschriftung_MouseDown(4);
        EXPECT_FALSE(fx.controls.input.state().aktiv) << modus;
        EXPECT_TRUE(fx.callsStartingWith("IniEingabe.").empty()) << modus;
    }
}

TEST(SwitchesAlone, WithoutPermissionEveryHandlerOnlyShowsTheMessage) {
    using H = std::function<void(Mirovandel&)>;
    const std::pair<const char*, H> handler[] = {
        {"Schalter_SchalterGedrückt", [](Mirovandel& m) { m.Schalter_SchalterGedrückt(5); }},
        {"Schalter_MouseDown", [](Mirovandel& m) { m.Schalter_MouseDown(5); }},
        // The label runs the switch's handler, which reports.
        {"Schalter_MouseDown", [](Mirovandel& m) { m.Beschriftung_MouseDown(5); }},
    };
    for (const auto& [name, h] : handler) {
        // Permission comes before the mode: a mouse down outside input mode, which otherwise does
        // nothing, shows the message here too.
        for (VbBool modus : {kVbFalse, kVbTrue}) {
            for (bool textFehlt : {false, true}) {
                const std::string fall = std::string(name) + (modus ? " input mode" : "") +
                                         (textFehlt ? " no text" : "");
                Fixture fx;
                fx.operatingAllowed = 0;
                fx.controls.texts.texts["Standard.15000"] = "Keine Bedienberechtigung";
                Mirovandel& c = fx.control();
                c.UserControl_Initialize();
                MirovandelTestAccess{c}.EingabeModus() = modus;
                fx.rec.calls.clear();
                // Set only after initialisation, so that the handler's own text lookup is what
                // fails. The lookup is still recorded, the message box is left out, and the
                // handler reports one error under its name.
                if (textFehlt) fx.rec.failOn.insert("VWLanguage.Sprachtext");

                h(c);
                std::vector<std::string> erwartet;
                erwartet.push_back("VWLanguage.Sprachtext Standard.15000");
                if (!textFehlt) erwartet.push_back("MsgBox.Show Keine Bedienberechtigung");
                EXPECT_EQ(fx.rec.calls, erwartet) << fall;
                const auto s = c.Snapshot();
                EXPECT_EQ(s.werte[0], 0) << fall;
                EXPECT_FALSE(s.werteGeaendert || s.geaendert[4]) << fall;
                EXPECT_EQ(fx.procedures(),
                          textFehlt ? std::vector<std::string>{name} : std::vector<std::string>{})
                    << fall;
            }
        }
    }
}

TEST_F(Switches, ALabelOfALockedLineDoesNothing) {
    fx.files->operatingAllowed = 0;  // not even the permission message
    c.UserControl_Initialize();
    a.EingabeModus() = kVbTrue;
    a.PasswortStufe() = 1;
    a.Eintraege()(6).Pass = 2;
    c.EingabeDarstellen();
    fx.rec.calls.clear();
    c.Beschriftung_MouseDown(6);
    EXPECT_TRUE(fx.rec.calls.empty());
    EXPECT_TRUE(fx.messages.texts.empty());
    c.Beschriftung_MouseDown(7);
    EXPECT_EQ(fx.messages.texts.size(), 1u);
    EXPECT_FALSE(fx.controls.input.state().aktiv);
}

}  // namespace
}  // namespace mirovandel::testing
