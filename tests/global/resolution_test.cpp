#include "global/resolution.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fakes.hpp"

namespace mirovandel::testing {
namespace {

using I = std::int16_t;

// The reports made under one procedure, as their error numbers.
std::vector<double> reportsOf(const Fixture& fx, const std::string& procedure) {
    std::vector<double> out;
    for (const auto& r : fx.reporterLog.reports)
        if (r.procedure == procedure) out.push_back(r.number);
    return out;
}

struct AufloesungCase {
    const char* what;
    std::optional<Variant> variable;  // "parameter<.aufloesung>"; none: missing
    I entwurf;
    I aufloesungBefore;
    I aufloesung;
    const char* text;
    float faktorX;
    float faktorY;  // FaktorY starts at 0.5 in every case
    std::vector<double> errors;
};

TEST(HoleAufloesung, WidthsAndFactors) {
    const std::vector<AufloesungCase> cases = {
        {"1024", Variant(I{1024}), 1280, 0, 1024, "1024", 0.8f, 0.75f, {}},
        {"800", Variant(I{800}), 1280, 0, 800, "800", 0.625f, 0.5859375f, {}},
        {"design width", Variant(I{1280}), 1280, 0, 1280, "1280", 1, 1, {}},
        {"wider than design", Variant(I{1600}), 1280, 0, 1280, "1280", 1, 1, {}},
        {"narrower than 800", Variant(I{640}), 1280, 0, 1280, "1280", 1, 1, {}},
        {"numeric text", Variant("1024"), 1280, 0, 1024, "1024", 0.8f, 0.75f, {}},
        {"1152 as 4:3", Variant(I{1152}), 1280, 0, 1152, "1152", 0.9f, 0.84375f, {}},
        {"1000 as 4:3", Variant(I{1000}), 1280, 0, 1000, "1000", 0.78125f, 0.732421875f, {}},
        {"missing, first call", std::nullopt, 1280, 0, 1280, "1280", 1, 1, {kServiceError}},
        {"missing keeps previous",
         std::nullopt,
         1280,
         1024,
         1024,
         "1024",
         0.8f,
         0.75f,
         {kServiceError}},
        {"Null", Variant::null(), 1280, 0, 1280, "1280", 1, 1, {kInvalidUseOfNull}},
        {"out of 16-bit range",
         Variant(std::int32_t{70000}),
         1280,
         0,
         1280,
         "1280",
         1,
         1,
         {kOverflow}},
        {"design 1024", Variant(I{800}), 1024, 0, 800, "800", 0.78125f, 0.78125f, {}},
        {"design without height",
         Variant(I{800}),
         1000,
         0,
         800,
         "800",
         0.8f,
         0.5f,
         {kDivisionByZero}},
        {"design below 800", Variant(I{1024}), 640, 0, 640, "640", 1, 0.5f, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        if (c.variable)
            fx.initialValues["parameter<.aufloesung>"] = *c.variable;
        else
            fx.initialValues.erase("parameter<.aufloesung>");
        Runtime& rt = *fx.runtime;
        rt.screen().Aufloesung = c.aufloesungBefore;
        rt.screen().FaktorY = 0.5f;

        MGlobal::HoleAufloesung(rt, c.entwurf);

        EXPECT_EQ(rt.screen().Aufloesung, c.aufloesung);
        EXPECT_EQ(rt.screen().AufloesungText, c.text);
        EXPECT_FLOAT_EQ(rt.screen().FaktorX, c.faktorX);
        EXPECT_FLOAT_EQ(rt.screen().FaktorY, c.faktorY);
        EXPECT_EQ(reportsOf(fx, "HoleAufloesung"), c.errors);
    }
}

TEST(HoleAufloesung, TwipsFromHostAndRightToLeft) {
    Fixture fx;
    fx.initialValues["Ch-1.param_client<.arabisch>"] = Variant(true);
    Runtime& rt = *fx.runtime;
    MGlobal::HoleAufloesung(rt, 1280);
    EXPECT_EQ(rt.screen().TwipsProPixelX, 15);
    EXPECT_EQ(rt.screen().TwipsProPixelY, 15);
    EXPECT_TRUE(rt.screen().Arabisch);

    // An unreadable setting keeps the previous one.
    fx.vars->failing.insert("Ch-1.param_client<.arabisch>");
    MGlobal::HoleAufloesung(rt, 1280);
    EXPECT_TRUE(rt.screen().Arabisch);
    EXPECT_EQ(reportsOf(fx, "HoleAufloesung"), std::vector<double>{kServiceError});
}

// Sets the screen through the variable server, as at start-up.
void screen(Fixture& fx, I width, bool arabisch = false) {
    fx.initialValues["parameter<.aufloesung>"] = Variant(width);
    fx.initialValues["Ch-1.param_client<.arabisch>"] = Variant(arabisch);
    MGlobal::HoleAufloesung(*fx.runtime, 1280);
}

void place(Fixture& fx, ChildControl& child, float hoehe, float links, float oben, float breite,
           bool schrift, I keineSpiegelung = 0) {
    ChildControl* objekt = &child;
    MGlobal::PosObjekt(*fx.runtime, objekt, hoehe, links, oben, breite, schrift, 8, 1280, 15, 15,
                       keineSpiegelung);
    EXPECT_EQ(objekt, nullptr) << "the caller's reference is released";
}

TEST(PosObjekt, ScalesToWholePixelsInOrderAndTakesGivenValues) {
    Fixture fx;
    screen(fx, 1024);
    auto& s = *fx.controls.switches[0];  // 8325, 2340, 1185 x 1290
    place(fx, s, 0, 0, 0, 0, false);
    // 1290 * 0.75 / 15 = 64.5 px, 8325 * 0.8 / 15 = 444 px, 2340 * 0.75 / 15 = 117 px,
    // 1185 * 0.8 / 15 = 63.2 px, each rounded down to whole pixels.
    EXPECT_EQ(fx.callsStartingWith("Schalter(1)."),
              (std::vector<std::string>{"Schalter(1).Height 960", "Schalter(1).Left 6660",
                                        "Schalter(1).Top 1755", "Schalter(1).Width 945"}));

    // Given values are set as they stand, not rounded to pixels.
    auto& t = *fx.controls.switches[1];
    place(fx, t, 1234.5f, 10.25f, 20, 30, false);
    EXPECT_EQ(t.Height(), 1234.5f);
    EXPECT_EQ(t.Left(), 10.25f);
    EXPECT_EQ(t.Top(), 20);
    EXPECT_EQ(t.Width(), 30);
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST(PosObjekt, DesignWidthLeavesObjectsGivenZeroUnchanged) {
    for (I width : {I{1280}, I{1600}, I{640}}) {
        SCOPED_TRACE(width);
        Fixture fx;
        screen(fx, width);
        auto& s = *fx.controls.switches[15];
        place(fx, s, 0, 0, 0, 0, false);
        EXPECT_TRUE(fx.callsStartingWith("Schalter(16).").empty());
        EXPECT_EQ(s.Left(), 17850);
        EXPECT_EQ(s.Top(), 2340 + 1425 * 7);
    }
}

TEST(PosObjekt, OtherPixelSizeScalesThroughTheScreensTwips) {
    Fixture base;
    HostServices services;
    services.createVariableServer = [] {
        auto v = std::make_unique<MemoryVariableServer>(nullptr);
        v->values = {{"parameter<.aufloesung>", Variant(I{1024})},
                     {"Ch-1.param_client<.arabisch>", Variant(false)}};
        return v;
    };
    services.createErrorReporter = [&base]() -> std::unique_ptr<ErrorReporter> {
        return std::make_unique<RecordingReporter>(&base.reporterLog);
    };
    services.twipsPerPixelX = 12;
    services.twipsPerPixelY = 12;
    Runtime rt(services);
    MGlobal::HoleAufloesung(rt, 1280);
    EXPECT_EQ(rt.screen().TwipsProPixelX, 12);

    headless::SwitchButton s(nullptr, 1);
    ChildControl* objekt = &s;
    MGlobal::PosObjekt(rt, objekt, 0, 0, 0, 0, false, 8, 1280, 15, 15, 0);
    // Pixel factor 12 * 12 / 15 = 9.6: 1290 * 0.75 / 9.6 = 100.8 px of 12 twips.
    EXPECT_EQ(s.Height(), 1200);
    EXPECT_EQ(s.Left(), 693 * 12);  // 8325 * 0.8 / 9.6 = 693.75
    EXPECT_EQ(objekt, nullptr);
    EXPECT_TRUE(base.reporterLog.reports.empty());
}

struct FontCase {
    I width;
    float points;
    bool label;
    std::string expected;  // the font class, or the new font size
};

TEST(PosObjekt, FontClassesAndSizes) {
    const std::vector<FontCase> cases = {
        {800, 10, true, "LSU8"},  // 5.86 is below the minimum of 8
        {800, 18, true, "LSU10"},      {800, 26.25f, true, "LSU15"},
        {1024, 18, true, "LSU13"},     {1024, 26.25f, true, "LSU19"},
        {1280, 26.25f, true, "LSU26"}, {1280, 26.5f, true, "LSU26"},  // rounded, halves to even
        {1280, 27.5f, true, "LSU28"},  {800, 20, false, "11"},
        {800, 10, false, "8"},         {1280, 10.5f, false, "10"},
        {1024, 18, false, "13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.points) +
                     (c.label ? " label" : " other"));
        Fixture fx;
        screen(fx, c.width);
        if (c.label) {
            headless::Label l(&fx.rec, "L", DesignPlace{"VWSIndex", 0, 0, 100, 100, c.points});
            place(fx, l, 0, 0, 0, 0, true);
            EXPECT_EQ(l.fontClass(), Variant(c.expected));
            EXPECT_EQ(l.fontSize(), c.points) << "a label's own font stays";
        } else {
            headless::Child b(&fx.rec, "B", DesignPlace{"CommandButton", 0, 0, 100, 100, c.points});
            place(fx, b, 0, 0, 0, 0, true);
            EXPECT_EQ(fx.callsStartingWith("B.Font.Size"),
                      std::vector<std::string>{"B.Font.Size " + c.expected});
        }
        EXPECT_TRUE(fx.reporterLog.reports.empty());
    }
}

struct AlignmentCase {
    bool arabisch;
    I keineSpiegelung;
    I before;
    I after;
};

TEST(PosObjekt, RightToLeftMirrorsLabelAlignment) {
    const std::vector<AlignmentCase> cases = {
        {true, 0, 0, 3}, {true, 0, 1, 4}, {true, 0, 2, 5},  {true, 0, 3, 3},  {true, 0, 4, 4},
        {true, 0, 5, 5}, {true, 1, 1, 1}, {true, -1, 2, 2}, {false, 0, 1, 1}, {false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.arabisch) + " " + std::to_string(c.keineSpiegelung) + " " +
                     std::to_string(c.before));
        Fixture fx;
        screen(fx, 1024, c.arabisch);
        headless::Label l(nullptr, "L", DesignPlace{"VWSIndex", 0, 0, 100, 100, 18.f});
        l.SetMember("Alignment", Variant(c.before));
        place(fx, l, 0, 0, 0, 0, true, c.keineSpiegelung);
        EXPECT_EQ(l.alignment(), c.after);
    }

    // Without font scaling the alignment is left alone.
    Fixture fx;
    screen(fx, 1024, true);
    headless::Label l(nullptr, "L", DesignPlace{"VWSIndex", 0, 0, 100, 100, 18.f});
    l.SetMember("Alignment", Variant(I{1}));
    place(fx, l, 0, 0, 0, 0, false);
    EXPECT_EQ(l.alignment(), 1);
}

TEST(PosObjekt, EachFailingMemberIsReportedAndTheRestIsPlaced) {
    Fixture fx;
    screen(fx, 1024, true);

    // The footer has no font: both reads and the write fail; it is placed all the same.
    place(fx, fx.controls.footer, 0, 0, 0, 0, true);
    EXPECT_EQ(reportsOf(fx, "PosObjekt"),
              (std::vector<double>{kObjectLacksMember, kObjectLacksMember, kObjectLacksMember}));
    EXPECT_EQ(fx.controls.footer.Height(), 1215);
    EXPECT_EQ(fx.controls.footer.Top(), 10305);
    EXPECT_EQ(fx.controls.footer.Width(), 15360);

    // A label whose font class and height cannot be set still mirrors and moves.
    fx.reporterLog.reports.clear();
    auto& l = *fx.controls.labels[0];
    l.SetMember("Alignment", Variant(I{1}));
    fx.rec.failOn = {"Beschriftung(1).FontClass", "Beschriftung(1).Height"};
    place(fx, l, 0, 0, 0, 0, true);
    EXPECT_EQ(reportsOf(fx, "PosObjekt"), (std::vector<double>{kServiceError, kServiceError}));
    EXPECT_EQ(l.fontClass(), Variant::null());
    EXPECT_EQ(l.alignment(), 4);
    EXPECT_EQ(l.Height(), 645);
    EXPECT_EQ(l.Left(), 120);  // 165 * 0.8 / 15 = 8.8 px
    EXPECT_EQ(l.Top(), 2115);
    EXPECT_EQ(l.Width(), 6465);
}

TEST(PosObjekt, EmptyObjectIsReportedNotFollowed) {
    Fixture fx;
    screen(fx, 1024);
    ChildControl* objekt = nullptr;
    MGlobal::PosObjekt(*fx.runtime, objekt, 0, 5, 0, 0, true, 8, 1280, 15, 15, 0);
    EXPECT_EQ(objekt, nullptr);
    ASSERT_FALSE(fx.reporterLog.reports.empty());
    for (const auto& r : fx.reporterLog.reports) {
        EXPECT_EQ(r.number, kObjectNotSet);
        EXPECT_EQ(r.procedure, "PosObjekt");
    }
}

TEST(PosObjekt, ZeroDesignTwipsIsReportedAndLeavesThePlace) {
    Fixture fx;
    screen(fx, 1024);
    auto& s = *fx.controls.switches[0];
    ChildControl* objekt = &s;
    MGlobal::PosObjekt(*fx.runtime, objekt, 0, 0, 0, 0, false, 8, 1280, 0, 15, 0);
    EXPECT_EQ(s.Left(), 8325) << "no infinite position";
    EXPECT_EQ(s.Width(), 1185);
    EXPECT_EQ(s.Top(), 1755) << "the vertical scale is unaffected";
    EXPECT_EQ(reportsOf(fx, "PosObjekt"),
              (std::vector<double>{kDivisionByZero, kDivisionByZero, kDivisionByZero}));
}

}  // namespace
}  // namespace mirovandel::testing
