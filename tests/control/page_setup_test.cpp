/*
 * Drives UserControl_Show and checks the footer keys, the machine symbol, the background and the
 * grid it sets up. Input comes from an INI file written into the fixture's directory, from
 * variable server values and from control members set through the access object; all of these must
 * be in place before Show is called. Show sends text numbers, runs the page change, makes the
 * switches visible, then configures the footer and draws. The recorded call list keeps that order,
 * and two helpers cut it at the page change so that calls made by the page change itself stay out
 * of the comparison.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/control_access.hpp"

namespace mirovandel::testing {
namespace {

// Relative to the fixture's directory and written with forward slashes. The control asks for the
// same file with a backslash, as the ResolvePath call in the last test shows.
const std::string kIni = "Mirovandel/Mirovandel.ini";

// Calls made by the set-up itself before its page change.
std::vector<std::string> beforePageChange(const Fixture& fx, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : fx.rec.calls) {
        // Stopping the timer is the first thing the page change does, so the first such call is
        // the cut. Without one the whole list is searched.
        if (c == "TimerZyklus.Enabled False") break;
        // rfind with position 0 can only match at the start, which makes it a prefix test.
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
}

// Calls made by the set-up itself after its page change (which ends before
// the switches are made visible).
std::vector<std::string> afterPageChange(const Fixture& fx, const std::string& prefix) {
    std::vector<std::string> out;
    // The first switch becomes visible just after the page change has ended. If that call is
    // missing, the search starts at 0 and returns page change calls too, so an exact comparison
    // would show it.
    const int from = callIndex(fx, "Schalter(1).Visible True");
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(fx.rec.calls.size()); ++i) {
        const auto& c = fx.rec.calls[static_cast<std::size_t>(i)];
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
}

// The text must match the control's message to the letter, including the directory, which differs
// from one fixture to the next.
std::string missingEntry(const PageFixture& pf, const std::string& entry) {
    return "Section [Footer] or Entry '" + entry + "' in file '" + pf.dir.path() + "/" + kIni +
           "' not found";
}

TEST(UserControlShow, WithoutThePageIniFileNoKeyIsConfigured) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    fx.control().UserControl_Show();

    // Only the password key's picture stem is asked for when its key is not configured, so F3
    // alone brings a message.
    EXPECT_EQ(fx.messages.texts, (std::vector<std::string>{missingEntry(pf, "F3")}));
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(a.Tasten()(k).Freigegeben, kVbFalse);
        // The password key's name is put together from stem, level and resolution. With an empty
        // stem, level 2 and resolution 1280 that leaves "2_1280.gif".
        if (k == 3) {
            EXPECT_EQ(a.Tasten()(k).Bild, "2_1280.gif");  // the stem is missing
        } else if (k != 5 && k != 6) {
            // Keys 5 and 6 are left out because the page change overwrites their records with
            // state words such as "leer" and "down".
            EXPECT_EQ(a.Tasten()(k).Bild, "Standard\\empty_1280.gif");
        }
        // Text numbers work out as 1000 + 100 * machine + key, so key 3 of machine 1 has 1103.
        // They are sent whether or not the key is configured.
        EXPECT_EQ(fx.controls.footer.key(k).textNr, static_cast<std::int16_t>(1100 + k));
    }
    // Before the page change only text numbers; after it only the exit key.
    std::vector<std::string> textNrs;
    for (int k = 1; k <= 10; ++k)
        textNrs.push_back("Fußzeile.TasteTextNr " + std::to_string(k) + "," +
                          std::to_string(1100 + k));
    EXPECT_EQ(beforePageChange(fx, "Fußzeile."), textNrs);
    EXPECT_EQ(afterPageChange(fx, "Fußzeile."),
              (std::vector<std::string>{"Fußzeile.TasteBild 11,Standard\\F_Exit_1280.gif",
                                        "Fußzeile.TasteFreigabe 11,True"}));
    // The records name a picture for these keys, yet none is sent to the footer while a key is not
    // configured.
    for (int k : {1, 2, 3, 7, 8, 9}) EXPECT_FALSE(fx.controls.footer.key(k).picture) << k;
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(fx.controls.switches[static_cast<std::size_t>(i)]->visible());
    EXPECT_TRUE(fx.controls.timer.Enabled());
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST(UserControlShow, ConfiguresTheFooterKeysOfTheCurrentMachine) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    // The entries cover one case each: F4 is set for another machine only, F7 has no picture, F8
    // is not the text TRUE, and F5, F6 and F9 have pictures that the footer does not take from
    // here.
    writeLines(pf.dir, kIni,
               {"[Machine1]",
                "F4=TRUE",
                "[Machine2]",
                "F1=TRUE",
                "F2=true",
                "F3=TRUE",
                "F5=TRUE",
                "F6=TRUE",
                "F7=TRUE",
                "F8=1",
                "F9=TRUE",
                "F10=TRUE",
                "[Footer]",
                "F1=\tStandard\\F_One_1280.gif \t",  // blanks are spaces and tabs
                "F2=  Standard\\F_Two_1280.gif  ",
                "F3=Standard\\F_Pass_",
                "F4=Standard\\F_Four.gif",
                "F5=Standard\\F_Five.gif",
                "F6=Standard\\F_Six.gif",
                "F8=Standard\\F_Eight.gif",
                "F9=Standard\\F_Nine.gif",
                "F10=Standard\\F_OK_1280.gif"});
    // Machine and level are changed after start-up, and Show works with the members as they stand:
    // it reads section Machine2 and builds the level 5 picture.
    a.AktuelleMaschine() = 2;
    a.PasswortStufe() = 5;
    fx.control().UserControl_Show();

    EXPECT_EQ(fx.messages.texts, (std::vector<std::string>{missingEntry(pf, "F7")}));
    const std::string engine = "Fußzeile.TasteBild 4,Standard\\F_engine_1280.gif";
    // The whole list is compared, so order and repeats count. The picture for key 4 goes out
    // before key 1 and again after key 3, with no release call for key 4.
    EXPECT_EQ(afterPageChange(fx, "Fußzeile."),
              (std::vector<std::string>{
                  engine,
                  "Fußzeile.TasteBild 1,Standard\\F_One_1280.gif",
                  "Fußzeile.TasteFreigabe 1,True",
                  "Fußzeile.TasteBild 2,Standard\\F_Two_1280.gif",
                  "Fußzeile.TasteFreigabe 2,True",
                  "Fußzeile.TasteBild 3,Standard\\F_Pass_5_1280.gif",
                  "Fußzeile.TasteFreigabe 3,True",
                  engine,
                  "Fußzeile.TasteBild 10,Standard\\F_OK_1280.gif",
                  "Fußzeile.TasteFreigabe 10,True",
                  "Fußzeile.TasteBild 11,Standard\\F_Exit_1280.gif",
                  "Fußzeile.TasteFreigabe 11,True",
              }));
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(fx.controls.footer.key(k).textNr, static_cast<std::int16_t>(1200 + k)) << k;
    // The record keeps the entry as read; unconfigured keys the empty picture.
    EXPECT_EQ(a.Tasten()(2).Bild, "  Standard\\F_Two_1280.gif  ");
    // F7=TRUE releases the key in the record, but the missing picture entry leaves the name empty
    // and nothing reaches the footer.
    EXPECT_EQ(a.Tasten()(7).Bild, "");
    EXPECT_EQ(a.Tasten()(7).Freigegeben, kVbTrue);
    EXPECT_EQ(a.Tasten()(8).Bild, "Standard\\empty_1280.gif");
    EXPECT_EQ(a.Tasten()(8).Freigegeben, kVbFalse);
    // Its picture entry exists, but F4=TRUE stands under Machine1 and the current machine is 2.
    EXPECT_EQ(a.Tasten()(4).Freigegeben, kVbFalse);
    EXPECT_FALSE(fx.controls.footer.key(7).picture);
    // A release and a picture in the file are not enough for key 9. Its picture comes from the
    // machine symbol, which depends on the number of machines.
    EXPECT_FALSE(fx.controls.footer.key(9).picture);
    // The page change decides about keys 5 and 6. On page 1 there is no page before, so key 5 is
    // empty whatever F5 says, and key 6 pages down.
    EXPECT_EQ(fx.controls.footer.key(5).picture, "standard\\empty_1280.gif");
    EXPECT_EQ(fx.controls.footer.key(6).picture, "standard\\F_PageDown_1280.gif");
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

// The comparison ignores case but not blanks: "True" counts, while "TRUE " with its trailing blank
// does not.
TEST(UserControlShow, OnlyTheTextTrueConfiguresAKey) {
    struct Case {
        std::string value;
        bool configured;
    } cases[] = {{"TRUE", true}, {"true", true}, {"True", true},
                 {"1", false},   {"yes", false}, {"TRUE ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.value + "'");
        PageFixture pf;
        auto& fx = pf.fx;
        auto& a = pf.a;
        // F3 gets its stem in each case, otherwise its missing entry would add a message and the
        // last check would fail.
        writeLines(pf.dir, kIni,
                   {"[Machine2]", "F1=" + c.value, "[Footer]", "F1=Standard\\F_One.gif",
                    "F3=Standard\\F_Pass_"});
        a.AktuelleMaschine() = 2;
        fx.control().UserControl_Show();
        EXPECT_EQ(a.Tasten()(1).Freigegeben, vbBool(c.configured));
        EXPECT_EQ(a.Tasten()(1).Bild,
                  c.configured ? "Standard\\F_One.gif" : "Standard\\empty_1280.gif");
        // An empty optional means the footer was never given a picture, which differs from being
        // given the empty one that the record names.
        EXPECT_EQ(fx.controls.footer.key(1).picture,
                  c.configured ? std::optional<std::string>("Standard\\F_One.gif") : std::nullopt);
        EXPECT_EQ(fx.controls.footer.key(1).enabled, c.configured);
        EXPECT_EQ(fx.controls.footer.key(1).textNr, std::int16_t{1201});
        EXPECT_TRUE(fx.messages.texts.empty());
    }
}

// Level 2 and resolution text "1024" turn the stem into "Standard\F_Pass_2_1024.gif". The exit key
// follows the same resolution text, so both must change with it.
TEST(UserControlShow, PasswordKeyPictureCarriesLevelAndResolution) {
    PageFixture pf;
    auto& fx = pf.fx;
    writeLines(pf.dir, kIni, {"[Machine1]", "F3=TRUE", "[Footer]", "F3=Standard\\F_Pass_"});
    fx.runtime->screen().AufloesungText = "1024";
    fx.control().UserControl_Show();
    EXPECT_EQ(fx.controls.footer.key(3).picture, "Standard\\F_Pass_2_1024.gif");
    EXPECT_TRUE(fx.controls.footer.key(3).enabled);
    EXPECT_EQ(fx.controls.footer.key(11).picture, "Standard\\F_Exit_1024.gif");
}

// Text numbers are 16-bit, with 32767 as the highest value. Machine 317 reaches 1000 + 31700 + 10
// = 32710 for key 10 and still fits; machine 318 starts at 32801, so not even key 1 fits.
TEST(UserControlShow, TextNumbersOverflowFromMachine318) {
    for (std::int16_t n : std::initializer_list<std::int16_t>{317, 318}) {
        SCOPED_TRACE(n);
        PageFixture pf;
        auto& fx = pf.fx;
        pf.a.AktuelleMaschine() = n;
        fx.control().UserControl_Show();
        const auto calls = beforePageChange(fx, "Fußzeile.TasteTextNr");
        if (n == 317) {
            ASSERT_EQ(calls.size(), 10u);
            EXPECT_EQ(calls.back(), "Fußzeile.TasteTextNr 10,32710");
        } else {
            // An overflow sends no number and does not end the loop: the next key is tried and
            // reported too, which gives ten reports for ten keys.
            EXPECT_TRUE(calls.empty());
            int overflows = 0;
            // Other procedures may report for such a machine as well, so only overflows raised in
            // Show itself are counted.
            for (const auto& r : fx.reporterLog.reports)
                if (r.procedure == "UserControl_Show" && r.number == static_cast<double>(kOverflow))
                    ++overflows;
            EXPECT_EQ(overflows, 10);
        }
    }
}

// The symbol needs a count above 1, and a text such as "3" counts by its numeric value. A Null
// count gives no symbol and no report. A failed read is reported and execution goes on into the
// symbol branch, so the picture is set although the stored count is 1.
TEST(UserControlShow, MachineSymbolWhenTheLineHasMoreThanOneMachine) {
    struct Case {
        const char* what;
        Variant count;
        bool failing;
        bool symbol;
    } cases[] = {
        {"2", Variant(std::int16_t{2}), false, true},
        {"text 3", Variant("3"), false, true},
        {"1", Variant(std::int16_t{1}), false, false},
        {"Null", Variant::null(), false, false},
        {"unreadable", Variant(std::int16_t{1}), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageFixture pf;
        auto& fx = pf.fx;
        fx.vars->values["parameter<.maschinenanzahl>"] = c.count;
        // The value stays in place but reading it fails, which is a different case from a missing
        // or Null value.
        if (c.failing) fx.vars->failing.insert("parameter<.maschinenanzahl>");
        // The designation is read again here, not taken from start-up.
        fx.vars->values["parameter<.maschinenbez_1>"] = Variant("Press 7");
        // A known picture put in beforehand shows whether Show left key 9 alone. An empty key
        // could not tell that from a picture that was removed.
        fx.controls.footer.TasteBild(9, "before");
        fx.control().UserControl_Show();
        EXPECT_EQ(fx.controls.footer.key(9).picture,
                  c.symbol ? "Standard\\Machinesymbol_Press 7_1280.gif" : "before");
        const auto procs = fx.procedures();
        EXPECT_EQ(std::count(procs.begin(), procs.end(), "UserControl_Show"), c.failing ? 1 : 0);
        // Showing the symbol sets only the picture; the key gets no release call in either
        // outcome.
        EXPECT_TRUE(afterPageChange(fx, "Fußzeile.TasteFreigabe 9").empty());
    }
}

// Keeps the part up to the first blank, so "Surface.Box 0,2235,..." becomes "Surface.Box". A call
// without arguments has no blank and is kept whole.
std::vector<std::string> surfaceMembers(const Fixture& fx) {
    std::vector<std::string> out;
    for (const auto& c : fx.callsStartingWith("Surface.")) out.push_back(c.substr(0, c.find(' ')));
    return out;
}

TEST(UserControlShow, DrawsFrameAndGridIntoThePersistentBackground) {
    PageFixture pf;
    auto& fx = pf.fx;
    fx.control().UserControl_Show();
    // Twenty calls in all. Entry 0 switches AutoRedraw on, 1 and 2 are boxes, 3 to 6 frame lines,
    // 7 to 9 the pen settings, 10 to 17 the grid, and 18 and 19 put the style and AutoRedraw back.
    // The indexes used further down rest on this order.
    std::vector<std::string> expected = {"Surface.AutoRedraw", "Surface.Box", "Surface.Box"};
    for (int i = 0; i < 4; ++i) expected.push_back("Surface.Line");
    for (const char* m : {"Surface.DrawWidth", "Surface.DrawMode", "Surface.DrawStyle"})
        expected.push_back(m);
    for (int i = 0; i < 8; ++i) expected.push_back("Surface.Line");
    expected.push_back("Surface.DrawStyle");
    expected.push_back("Surface.AutoRedraw");
    EXPECT_EQ(surfaceMembers(fx), expected);
    const auto calls = fx.callsStartingWith("Surface.");
    EXPECT_EQ(calls.front(), "Surface.AutoRedraw True");
    EXPECT_EQ(calls[1], "Surface.Box 0,2235,19200,2250,16777215");
    EXPECT_EQ(calls[2], "Surface.Box 0,13680,19200,13695,8421504");
    EXPECT_EQ(calls[7], "Surface.DrawWidth 1");
    EXPECT_EQ(calls[8], "Surface.DrawMode 13");
    EXPECT_EQ(calls[9], "Surface.DrawStyle 2");
    EXPECT_EQ(calls[18], "Surface.DrawStyle 0");
    EXPECT_EQ(calls[19], "Surface.AutoRedraw False");
    // Lines count as persistent because they are drawn while AutoRedraw is on. Switching it off
    // before the grid would fail here.
    for (const auto& l : fx.controls.surface.lines) EXPECT_TRUE(l.persistent);
    EXPECT_FALSE(fx.controls.surface.picture);
    // The background is drawn after the page change, the switches shown before it.
    EXPECT_LT(callIndex(fx, "Schalter(16).Visible True"), callIndex(fx, "Surface.AutoRedraw True"));
    EXPECT_LT(callIndex(fx, "TimerZyklus.Enabled True"), callIndex(fx, "Schalter(1).Visible True"));
}

// The bitmap branch is taken for True and also when the flag can't be read, since execution goes
// on into the branch after the report. False and Null draw the frame. A bitmap that can't be
// loaded does not bring the frame back: the picture is set to none and a message is shown.
TEST(UserControlShow, TheServiceBitmapReplacesTheFrame) {
    struct Case {
        const char* what;
        Variant flag;
        bool failing, missing, bitmap;
    } cases[] = {
        {"True", Variant(true), false, false, true},
        {"unreadable", Variant(false), true, false, true},
        {"missing picture", Variant(true), false, true, true},
        {"False", Variant(false), false, false, false},
        {"Null", Variant::null(), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageFixture pf;
        auto& fx = pf.fx;
        const std::string path = pf.dir.path() + "/Standard/service_1280.bmp";
        fx.vars->values["Ch-1.param_client<.hintergrundgrafik>"] = c.flag;
        if (c.failing) fx.vars->failing.insert("Ch-1.param_client<.hintergrundgrafik>");
        if (c.missing) fx.pictures.missing.insert(path);
        fx.control().UserControl_Show();
        const auto boxes = fx.callsStartingWith("Surface.Box");
        EXPECT_EQ(boxes.empty(), c.bitmap);
        // The loader must not be called at all when the frame is drawn.
        EXPECT_EQ(fx.callsStartingWith("PictureLoader.Load").size(), c.bitmap ? 1u : 0u);
        if (c.bitmap) {
            EXPECT_EQ(fx.callsStartingWith("PictureLoader.Load")[0], "PictureLoader.Load " + path);
            EXPECT_EQ(fx.callsStartingWith("Surface.Picture"),
                      (std::vector<std::string>{c.missing ? "Surface.Picture none"
                                                          : "Surface.Picture picture"}));
        }
        EXPECT_EQ(fx.messages.texts.size(), c.missing ? 2u : 1u);  // the F3 stem is missing
        if (c.missing) {
            EXPECT_EQ(fx.messages.texts[1], "Picture '" + path + "' can not be loaded !");
        }
        // The grid is drawn over either background.
        EXPECT_EQ(fx.callsStartingWith("Surface.Line").size(), c.bitmap ? 8u : 12u);
        // Only the unreadable flag is reported as an error. A missing picture goes to the message
        // list instead.
        EXPECT_EQ(fx.procedures().size(), c.failing ? 1u : 0u);
    }
}

TEST(UserControlShow, GridLiesBetweenThePlacedChildrenAtEachResolution) {
    struct Case {
        std::int16_t width;
        float gap;  // below each left-column switch: half the switch spacing
    } cases[] = {{800, 15}, {1024, 30}, {1280, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        TempDir dir;
        // The resolution must be known before start-up, which places and scales the children, so
        // this test builds a bare fixture and starts the control itself.
        Fixture fx(dir.path());
        fx.initialValues["parameter<.aufloesung>"] = Variant(c.width);
        auto& m = fx.control();
        m.UserControl_Initialize();
        fx.rec.calls.clear();
        m.UserControl_Show();

        const auto& k = fx.controls;
        // Takes switch numbers from 1, as the control does, while the array counts from 0.
        const auto sw = [&](int i) -> const headless::SwitchButton& {
            return *k.switches[static_cast<std::size_t>(i - 1)];
        };
        std::vector<headless::DrawnLine> grid;
        // Grid lines are drawn with style 2 and the frame with another style, so the style alone
        // separates them.
        for (const auto& l : k.surface.lines)
            if (l.style == 2) grid.push_back(l);
        ASSERT_EQ(grid.size(), 8u);
        // Eight rows have seven gaps, hence seven horizontal lines. The eighth grid line is the
        // vertical one and is checked after the loop.
        for (int i = 1; i <= 7; ++i) {
            SCOPED_TRACE(i);
            const auto& l = grid[static_cast<std::size_t>(i - 1)];
            const float y = sw(i).Top() + sw(i).Height() + c.gap;
            EXPECT_EQ(l.x1, k.labels[static_cast<std::size_t>(i)]->Left());
            EXPECT_EQ(l.x2, sw(i + 9).Left() + sw(i + 9).Width());
            EXPECT_EQ(l.y1, y);
            EXPECT_EQ(l.y2, y);
            // The line falls in the gap between this switch and the next.
            EXPECT_LT(l.y1, sw(i + 1).Top());
            EXPECT_FALSE(l.box);
            EXPECT_EQ(l.colour, 0);
            EXPECT_EQ(l.width, 1);
            EXPECT_TRUE(l.persistent);
        }
        const auto& v = grid[7];
        // Half the scaled width: with a factor of 1 the line stands at 9600.
        EXPECT_EQ(v.x1, 19200.0f * fx.runtime->screen().FaktorX / 2);
        EXPECT_EQ(v.x2, v.x1);
        EXPECT_EQ(v.y1, sw(1).Top());
        EXPECT_EQ(v.y2, sw(8).Top() + sw(8).Height());
        // The frame encloses the scaled line area.
        const auto& top = k.surface.lines[0];
        EXPECT_TRUE(top.box);
        EXPECT_EQ(top.y1, 2235.0f * fx.runtime->screen().FaktorY);
        EXPECT_EQ(top.x2, 19200.0f * fx.runtime->screen().FaktorX);
        // The lower edge is rounded to a whole number after scaling. A factor of 0.75, for
        // instance, gives 10271.25 and so 10271. The upper edge is compared unrounded.
        EXPECT_EQ(k.surface.lines[1].y2,
                  static_cast<float>(std::nearbyint(13695.0f * fx.runtime->screen().FaktorY)));
    }
}

TEST(UserControlShow, EveryShowRepeatsThePageChangeAndRedrawsTheSameLines) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    auto& m = fx.control();
    m.UserControl_Show();
    const auto first = fx.callsStartingWith("Surface.");
    // A second Show must keep the page the user is on. The title key ending in 20 further down
    // belongs to page 2, and the drawing must not depend on the page.
    a.AktuelleSeite() = 2;
    for (auto& g : a.Geaendert()) g = kVbTrue;
    // Clears the calls of the first Show, so the counts below belong to the second one alone.
    fx.rec.calls.clear();
    m.UserControl_Show();
    EXPECT_EQ(fx.callsStartingWith("Surface."), first);
    EXPECT_EQ(fx.callsStartingWith("TimerZyklus."),
              (std::vector<std::string>{"TimerZyklus.Enabled False", "TimerZyklus.Enabled True"}));
    EXPECT_EQ(fx.controls.title.textKey(), "@Mirovandel.M1.20");
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(a.Geaendert()(i), kVbFalse);
    // The page INI file is read afresh: the page keys are set again.
    EXPECT_EQ(fx.callsStartingWith("Fußzeile.TasteBild 5,").size(), 1u);
    EXPECT_EQ(fx.callsStartingWith("FileNameService.ResolvePath Mirovandel\\Mirovandel.ini").size(),
              1u);
}

}  // namespace
}  // namespace mirovandel::testing
