#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/control_access.hpp"

namespace mirovandel::testing {
namespace {

TEST(SeiteWechseln, PointsTitleAndLabelsAtThePagesTextKeys) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    a.SeitenAnzahl() = 4;
    for (int page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        a.AktuelleSeite() = static_cast<std::uint8_t>(page);
        fx.control().SeiteWechseln();
        const int first = (page - 1) * 20;
        EXPECT_EQ(fx.controls.title.textKey(), "@Mirovandel.M1." + std::to_string(first));
        for (int i = 1; i <= 16; ++i)
            EXPECT_EQ(fx.controls.labels[static_cast<std::size_t>(i - 1)]->textKey(),
                      "@Mirovandel.M1." + std::to_string(first + i));
    }
    EXPECT_TRUE(fx.reporterLog.reports.empty());
}

TEST(SeiteWechseln, ClearsEveryChangeFlagAlsoWhereALabelFails) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    for (auto& g : a.Geaendert()) g = kVbTrue;
    fx.controls.labels[2]->TextSchluessel("old");
    fx.rec.failOn.insert("Beschriftung(3).TextSchluessel");
    fx.control().SeiteWechseln();
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(a.Geaendert()(i), kVbFalse) << i;
    EXPECT_EQ(fx.controls.labels[2]->textKey(), "old");
    EXPECT_EQ(fx.controls.labels[3]->textKey(), "@Mirovandel.M1.4");
    ASSERT_GE(fx.reporterLog.reports.size(), 1u);
    EXPECT_EQ(fx.reporterLog.reports[0].procedure, "SeiteWechseln");
    EXPECT_TRUE(fx.controls.timer.Enabled());
}

TEST(SeiteWechseln, PageKeysFollowThePagePosition) {
    const std::string up = "standard\\F_PageUp_1280.gif", down = "standard\\F_PageDown_1280.gif",
                      empty = "standard\\empty_1280.gif";
    struct Case {
        int page, pages;
        std::string pic5;
        bool on5;
        std::string pic6;
        bool on6;
    } cases[] = {
        {1, 3, empty, false, down, true}, {2, 3, up, true, down, true},
        {3, 3, up, true, empty, false},   {3, 4, up, true, down, true},
        {4, 4, up, true, empty, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " of " + std::to_string(c.pages));
        PageFixture pf;
        auto& fx = pf.fx;
        auto& a = pf.a;
        a.SeitenAnzahl() = static_cast<std::int16_t>(c.pages);
        a.AktuelleSeite() = static_cast<std::uint8_t>(c.page);
        fx.control().SeiteWechseln();
        EXPECT_EQ(fx.controls.footer.key(5).picture, c.pic5);
        EXPECT_EQ(fx.controls.footer.key(5).enabled, c.on5);
        EXPECT_EQ(fx.controls.footer.key(6).picture, c.pic6);
        EXPECT_EQ(fx.controls.footer.key(6).enabled, c.on6);
        EXPECT_EQ(a.Tasten()(5).Bild, c.on5 ? "up" : "leer");
        EXPECT_EQ(a.Tasten()(6).Bild, c.on6 ? "down" : "leer");
    }
}

TEST(SeiteWechseln, PageKeysAreSetOncePerStateWord) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    const auto pageKeyCalls = [&] {
        std::vector<std::string> out;
        for (const auto& c : fx.rec.calls)
            if (c.rfind("Fußzeile.TasteBild 5,", 0) == 0 ||
                c.rfind("Fußzeile.TasteBild 6,", 0) == 0 || c == "Fußzeile.TasteFreigabe 5,False" ||
                c == "Fußzeile.TasteFreigabe 6,False")
                out.push_back(c);
        return out;
    };
    fx.control().SeiteWechseln();
    EXPECT_EQ(pageKeyCalls(),
              (std::vector<std::string>{"Fußzeile.TasteBild 5,standard\\empty_1280.gif",
                                        "Fußzeile.TasteFreigabe 5,False",
                                        "Fußzeile.TasteBild 6,standard\\F_PageDown_1280.gif"}));
    fx.rec.calls.clear();
    fx.control().SeiteWechseln();
    EXPECT_TRUE(pageKeyCalls().empty());
    // Only the key whose word changes is set.
    a.AktuelleSeite() = 2;
    fx.rec.calls.clear();
    fx.control().SeiteWechseln();
    EXPECT_EQ(pageKeyCalls(),
              (std::vector<std::string>{"Fußzeile.TasteBild 5,standard\\F_PageUp_1280.gif"}));
    // The state words are compared case-sensitively.
    a.Tasten()(5).Bild = "Up";
    fx.rec.calls.clear();
    fx.control().SeiteWechseln();
    EXPECT_EQ(fx.callsStartingWith("Fußzeile.TasteBild 5,").size(), 1u);
}

TEST(SeiteWechseln, MarksTheSwitchOfNoCancelBrandChange) {
    // N counts lines from 1 across the pages; a multiple of 16 is the last
    // line of the page before (16 is line 16 of page 1).
    struct Case {
        std::int16_t n;
        int page, line;  // page 0: nothing marked anywhere
    } cases[] = {{0, 0, 0},   {5, 1, 5},   {21, 2, 5}, {16, 1, 16}, {17, 2, 1},
                 {32, 2, 16}, {64, 4, 16}, {-1, 0, 0}, {80, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        PageFixture pf;
        auto& fx = pf.fx;
        auto& a = pf.a;
        a.SeitenAnzahl() = 4;
        a.NoCancelBrandChange() = c.n;
        for (int page = 1; page <= 4; ++page) {
            a.AktuelleSeite() = static_cast<std::uint8_t>(page);
            fx.control().SeiteWechseln();
            for (int i = 1; i <= 16; ++i)
                EXPECT_EQ(fx.controls.switches[static_cast<std::size_t>(i - 1)]->markiert(),
                          page == c.page && i == c.line)
                    << "page " << page << " switch " << i;
        }
        EXPECT_EQ(fx.callsStartingWith("Schalter(1).Markiert").size(), 4u);
    }
}

TEST(SeiteWechseln, LoadsTheDefinitionsAndValuesOfThePageInOrder) {
    PageFixture pf;
    auto& fx = pf.fx;
    auto& a = pf.a;
    a.AktuelleSeite() = 2;
    for (int p = 1; p <= 4; ++p)
        fx.vars->values["Ch1.M1_T_vorein<.mM1_vorein_" + std::to_string(p) + ">"] =
            Variant(std::int32_t{p == 2 ? 0x8001 : 0});
    fx.rec.calls.clear();
    fx.control().SeiteWechseln();
    const int title = callIndex(fx, "Überschrift.TextSchluessel @Mirovandel.M1.20");
    const int db = callIndex(fx, "FileNameService.ResolvePath Mirovandel\\Mirovandel.mdb");
    const int values = callIndex(fx, "VariableServer.GetValue Ch1.M1_T_vorein<.mM1_vorein_2>");
    const int keys = callIndex(fx, "Fußzeile.TasteBild 5,standard\\F_PageUp_1280.gif");
    const int on = callIndex(fx, "TimerZyklus.Enabled True");
    const int mark = callIndex(fx, "Schalter(1).Markiert False");
    EXPECT_EQ(callIndex(fx, "TimerZyklus.Enabled False"), 0);
    EXPECT_LT(0, title);
    EXPECT_LT(title, db);
    EXPECT_LT(db, values);
    EXPECT_LT(values, keys);
    EXPECT_LT(keys, on);
    EXPECT_LT(on, mark);
    // Page 2's word is shown: lines 1 and 16.
    EXPECT_EQ(MirovandelTestAccess{a.m}.Eintraege()(1).var_name, pageWord(2));
    EXPECT_EQ(MirovandelTestAccess{a.m}.Eintraege()(16).offset_or_bitno, 15);
    EXPECT_NE(fx.controls.switches[0]->zustand().toLong(), 0);
    EXPECT_NE(fx.controls.switches[15]->zustand().toLong(), 0);
    EXPECT_EQ(fx.controls.switches[1]->zustand().toLong(), 0);
}

// A reading that breaks off part-way may have missed the rows that lock
// lines: the page change locks every line, and the next one that reads the
// whole table opens each to its level again. A Null level locks its line.
TEST(SeiteWechseln, AReadingThatBreaksOffLocksEveryLineUntilAPageChangeReadsThem) {
    PageFixture pf;
    auto& fx = pf.fx;
    MemoryTable& t = fx.databases.begin()->second;
    t.rows[1]["Pass"] = Variant::null();  // line 2 of page 1
    const auto locked = [&] {
        std::vector<int> out;
        for (int i = 1; i <= 16; ++i)
            if (!fx.controls.switches[static_cast<std::size_t>(i - 1)]->Freigabe())
                out.push_back(i);
        return out;
    };
    fx.rec.failOn.insert("Recordset.MoveNext");
    fx.control().SeiteWechseln();
    std::vector<int> all(16);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(locked(), all);
    EXPECT_EQ(fx.reporterLog.reports.back().number, kLinesLocked);

    fx.rec.failOn.clear();
    fx.control().SeiteWechseln();
    EXPECT_EQ(locked(), std::vector<int>{2});
}

}  // namespace
}  // namespace mirovandel::testing
