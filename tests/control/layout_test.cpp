#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel::testing {
namespace {

using I = std::int16_t;

// One screen width with its factors as exact fractions, so that expected
// places come from integer arithmetic and not from the code under test.
struct Screen {
    I width;
    int xNum, xDen, yNum, yDen;
    I abstand;
    int drop;  // extra offset of the first switch of a column
    const char* labelClass;
    const char* titleClass;
};

// A stored value scaled and rounded down to whole 15-twip pixels.
float px(int v, int num, int den) {
    return static_cast<float>(v * num / (den * 15) * 15);
}

float scaledExact(int v, int num, int den) {
    return static_cast<float>(static_cast<double>(v) * num / den);
}

void expectPlace(const ChildControl& c, float left, float top, float width, float height) {
    EXPECT_EQ(c.Left(), left);
    EXPECT_EQ(c.Top(), top);
    EXPECT_EQ(c.Width(), width);
    EXPECT_EQ(c.Height(), height);
}

std::vector<std::string> procedureReports(const Fixture& fx) {
    return fx.procedures();
}

TEST(StartupLayout, PlacesEveryChildForTheStandardWidths) {
    const std::vector<Screen> screens = {
        {800, 5, 8, 75, 128, 30, 60, "LSU10", "LSU15"},
        {1024, 4, 5, 3, 4, 60, 0, "LSU13", "LSU19"},
        {1280, 1, 1, 1, 1, 120, 0, "LSU18", "LSU26"},
    };
    for (const auto& s : screens) {
        SCOPED_TRACE(s.width);
        Fixture fx;
        fx.initialValues["parameter<.aufloesung>"] = Variant(s.width);
        auto& c = fx.control();
        c.UserControl_Initialize();
        const auto& k = fx.controls;
        const auto X = [&](int v) { return px(v, s.xNum, s.xDen); };
        const auto Y = [&](int v) { return px(v, s.yNum, s.yDen); };

        EXPECT_TRUE(procedureReports(fx).empty());
        EXPECT_EQ(c.Snapshot().abstand, s.abstand);
        EXPECT_FLOAT_EQ(k.surface.Height(), scaledExact(15360, s.yNum, s.yDen));
        EXPECT_FLOAT_EQ(k.surface.Width(), scaledExact(19200, s.xNum, s.xDen));

        // Footer and header take the scaled design values as they are.
        EXPECT_FLOAT_EQ(k.footer.Height(), scaledExact(1620, s.yNum, s.yDen));
        EXPECT_FLOAT_EQ(k.footer.Top(), scaledExact(13740, s.yNum, s.yDen));
        EXPECT_FLOAT_EQ(k.footer.Width(), scaledExact(19200, s.xNum, s.xDen));
        EXPECT_EQ(k.footer.Left(), 0);
        EXPECT_FLOAT_EQ(k.header.Height(), scaledExact(1560, s.yNum, s.yDen));
        EXPECT_FLOAT_EQ(k.header.Width(), scaledExact(19200, s.xNum, s.xDen));
        EXPECT_EQ(k.header.Left(), 0);
        EXPECT_EQ(k.header.Top(), 0);

        expectPlace(k.title, 0, Y(1560), X(19200), Y(675));
        EXPECT_EQ(k.title.fontClass(), Variant(s.titleClass));
        expectPlace(k.input, 0, Y(2235), X(7530), Y(4920));

        for (int i = 1; i <= 16; ++i) {
            SCOPED_TRACE(i);
            const int r = (i - 1) % 8;
            const auto& sw = *k.switches[static_cast<std::size_t>(i - 1)];
            const float top = r == 0 ? Y(2340) + static_cast<float>(s.drop)
                                     : k.switches[static_cast<std::size_t>(i - 2)]->Top() +
                                           Y(1290) + static_cast<float>(s.abstand);
            expectPlace(sw, X(i <= 8 ? 8325 : 17850), top, X(1185), Y(1290));

            // On its switch's row at every width: the stored 480 twips below
            // the switch's top, scaled, not the stored row pitch.
            const auto& label = *k.labels[static_cast<std::size_t>(i - 1)];
            expectPlace(label, X(i <= 8 ? 165 : 9765), top + Y(480), X(8085), Y(645));
            EXPECT_EQ(label.fontClass(), Variant(s.labelClass));
            EXPECT_LT(label.Top() + label.Height(), sw.Top() + sw.Height());
        }
        // The last switch of a column, summed independently.
        EXPECT_EQ(k.switches[15]->Top(),
                  Y(2340) + static_cast<float>(s.drop) + 7 * (Y(1290) + s.abstand));
    }
}

TEST(StartupLayout, PlacesInTheOrderThatStacksTheSwitches) {
    Fixture fx;
    fx.initialValues["parameter<.aufloesung>"] = Variant(I{800});
    fx.control().UserControl_Initialize();
    std::vector<std::string> order;
    for (const auto& call : fx.rec.calls) {
        const auto dot = call.find(".Height ");
        if (dot != std::string::npos) order.push_back(call.substr(0, dot));
    }
    std::vector<std::string> expected = {"Surface", "Fußzeile", "Header", "Überschrift",
                                         "IniEingabe"};
    for (int i = 1; i <= 16; ++i) {
        expected.push_back("Beschriftung(" + std::to_string(i) + ")");
        expected.push_back("Schalter(" + std::to_string(i) + ")");
    }
    EXPECT_EQ(order, expected);
}

TEST(StartupLayout, OtherWidthHasNoGapNoDropAndAFourThreeHeight) {
    Fixture fx;
    fx.initialValues["parameter<.aufloesung>"] = Variant(I{1152});
    auto& c = fx.control();
    c.UserControl_Initialize();
    const auto& k = fx.controls;
    EXPECT_EQ(c.Snapshot().abstand, 0);
    EXPECT_EQ(k.surface.Height(), 12960);  // 15360 * 864 / 1024
    // 2340 * 27/32 = 131.6 px, 1290 * 27/32 = 72.6 px.
    EXPECT_EQ(k.switches[0]->Top(), 1965);
    EXPECT_EQ(k.switches[0]->Height(), 1080);
    EXPECT_EQ(k.switches[1]->Top(), 1965 + 1080);
    EXPECT_EQ(k.switches[8]->Top(), 1965);
    EXPECT_EQ(k.labels[0]->Top(), 1965 + 405);  // 480 * 27/32 = 27 px below its switch
    EXPECT_EQ(k.labels[1]->Top(), 1965 + 1080 + 405);
}

TEST(StartupLayout, SwitchAboveUnreadableLeavesTheNextAtItsStoredPlace) {
    Fixture fx;
    fx.initialValues["parameter<.aufloesung>"] = Variant(I{1024});
    auto parts = fx.controls.parts();
    parts.switches[2] = nullptr;  // Schalter(3)
    Mirovandel c(*fx.runtime, parts);
    c.UserControl_Initialize();
    const auto& k = fx.controls;

    expectPlace(*k.switches[3], 8325, 2340 + 1425 * 3, 1185, 1290);
    EXPECT_TRUE(fx.callsStartingWith("Schalter(4).").empty());
    // Schalter(5) is stacked below the unscaled Schalter(4) and scaled otherwise.
    expectPlace(*k.switches[4], 6660, 2340 + 1425 * 3 + 1290 + 60, 945, 960);
    // The other column is untouched by it.
    EXPECT_EQ(k.switches[9]->Top(), 1755 + 960 + 60);
    EXPECT_EQ(procedureReports(fx),
              (std::vector<std::string>{"UserControl_Initialize", "UserControl_Initialize"}));
    for (const auto& r : fx.reporterLog.reports) EXPECT_EQ(r.number, kObjectNotSet);
}

TEST(StartupLayout, ResizeRestoresTheScaledSize) {
    Fixture fx;
    fx.initialValues["parameter<.aufloesung>"] = Variant(I{1024});
    auto& c = fx.control();
    c.UserControl_Initialize();
    fx.controls.surface.Width(5000);
    fx.controls.surface.Height(7000);
    c.UserControl_Resize();
    EXPECT_EQ(fx.controls.surface.Height(), 11520);
    EXPECT_EQ(fx.controls.surface.Width(), 15360);
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST(StartupLayout, ResizeWithoutSurfaceIsReported) {
    Fixture fx;
    auto parts = fx.controls.parts();
    parts.surface = nullptr;
    Mirovandel c(*fx.runtime, parts);
    c.UserControl_Resize();
    EXPECT_EQ(procedureReports(fx),
              (std::vector<std::string>{"UserControl_Resize", "UserControl_Resize"}));
}

struct ProgramIniCase {
    const char* what;
    std::optional<std::string> ini;  // none: no file
    I machine;
    I pages;
    I noCancelBrandChange;
};

TEST(StartupLayout, ProgramIniSettings) {
    const std::string machine1 = "[Machine1]\r\nMirovandel_NoCancelBrandChange=";
    const std::vector<ProgramIniCase> cases = {
        {"1", "[Project]\r\nMirovandel=1\r\n", 1, 4, 0},
        {"3", "[Project]\r\nMirovandel=3\r\n", 1, 4, 0},
        {"5", "[Project]\r\nMirovandel=5\r\n", 1, 4, 0},
        {"0", "[Project]\r\nMirovandel=0\r\n", 1, 3, 0},
        {"2", "[Project]\r\nMirovandel=2\r\n", 1, 3, 0},
        {"negative odd", "[Project]\r\nMirovandel=-3\r\n", 1, 3, 0},
        {"entry missing", "[Project]\r\nOther=1\r\n", 1, 3, 0},
        {"no file", std::nullopt, 1, 3, 0},
        {"marked line", machine1 + "7\r\n", 1, 3, 7},
        {"marked line negative", machine1 + "-5\r\n", 1, 3, 0},
        {"marked line missing", "[Machine1]\r\nOther=7\r\n", 1, 3, 0},
        {"both", machine1 + "12\r\n[Project]\r\nMirovandel=5\r\n", 1, 4, 12},
        {"Machine2 not read", "[Machine1]\r\n[Machine2]\r\nMirovandel_NoCancelBrandChange=9\r\n", 2,
         3, 0},
        {"Machine1 on machine 2",
         machine1 + "7\r\n[Machine2]\r\nMirovandel_NoCancelBrandChange=9\r\n", 2, 3, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.ini) dir.write("Parameter/Program.ini", *c.ini);
        Fixture fx(dir.path());
        fx.initialValues["Ch-1.intern<.aktuelle_maschine>"] = Variant(c.machine);
        fx.initialValues["parameter<.maschinenbez_2>"] = Variant("M2");
        auto& control = fx.control();
        control.UserControl_Initialize();
        const auto snap = control.Snapshot();
        EXPECT_EQ(snap.aktuelleMaschine, c.machine);
        EXPECT_EQ(snap.seitenAnzahl, c.pages);
        EXPECT_EQ(snap.noCancelBrandChange, c.noCancelBrandChange);
        EXPECT_EQ(fx.callsStartingWith("FileNameService.ResolvePath"),
                  (std::vector<std::string>{"FileNameService.ResolvePath Parameter\\Program.ini",
                                            "FileNameService.ResolvePath Parameter\\Program.ini"}));
        EXPECT_TRUE(fx.messages.texts.empty()) << "missing settings give no message";
        EXPECT_TRUE(fx.reporterLog.reports.empty());
    }
}

}  // namespace
}  // namespace mirovandel::testing
