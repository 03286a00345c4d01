#include <gtest/gtest.h>

#include <functional>

#include "editing/editing_fixture.hpp"

namespace mirovandel::testing {
namespace {

struct WriteValues : EditingFixture {
    // The values written, in order, as "name=value".
    std::vector<std::string> geschrieben() {
        std::vector<std::string> out;
        for (const auto& [name, v] : fx.vars->writes)
            out.push_back(name + "=" + headless::describe(v));
        return out;
    }
    static std::string w(int p, std::int64_t v) { return pageWord(p) + "=" + std::to_string(v); }
};

TEST_F(WriteValues, OkWritesFourWordsThenTheFlagWithTheValuesJustRead) {
    setWort(1, Variant(std::int32_t{0x0001}));
    setWort(2, Variant(std::int32_t{20}));
    lesen(false);
    c.Schalter_SchalterGedrückt(2);
    setWort(2, Variant(std::int32_t{21}));  // the controller moves on before OK
    setWort(3, Variant(std::int32_t{-3}));
    fx.rec.calls.clear();

    c.WerteSchreiben();
    EXPECT_EQ(geschrieben(),
              (std::vector<std::string>{w(1, 3), w(2, 21), w(3, -3), w(4, 0), kChangeFlag + "=1"}));
    EXPECT_EQ(fx.vars->writes.back().second.type(), Variant::Type::Integer);
    EXPECT_EQ(fx.vars->writes.front().second.type(), Variant::Type::Long);

    // Keys reset first, then the refresh, the writes, the lock and the footer.
    EXPECT_EQ(fx.rec.calls.front(), "Fußzeile.TasteFarbe 10,12632256");
    const long gelesen = callIndex(fx, "VariableServer.GetValue " + pageWord(1));
    const long schreiben = callIndex(fx, "VariableServer.SetValue " + w(1, 3));
    const long flag = callIndex(fx, "VariableServer.SetValue " + kChangeFlag + "=1");
    const long sperre = callIndex(fx, "Schalter(1).Freigabe True");
    EXPECT_TRUE(callIndex(fx, "Fußzeile.TasteTextNr 11,1111") < gelesen && gelesen < schreiben &&
                schreiben < flag && flag < sperre &&
                sperre < callIndex(fx, "Fußzeile.TasteFreigabe 11,True"));
    const auto s = c.Snapshot();
    EXPECT_FALSE(s.werteGeaendert);
    for (bool g : s.geaendert) EXPECT_FALSE(g);
    EXPECT_TRUE(fx.reporterLog.reports.empty());

    // Afterwards the refresh shows whatever the controller then holds.
    setWort(1, Variant(std::int32_t{0x0001}));
    lesen(true);
    EXPECT_EQ(zustand(2), Variant(std::int32_t{0}));
}

TEST_F(WriteValues, WithoutAChangeEverythingIsStillWritten) {
    setWort(4, Variant(std::int32_t{4}));
    c.WerteSchreiben();
    EXPECT_EQ(geschrieben(),
              (std::vector<std::string>{w(1, 0), w(2, 0), w(3, 0), w(4, 4), kChangeFlag + "=1"}));
}

TEST_F(WriteValues, ALineToggledTwiceIsWrittenWithItsOldBit) {
    setWort(1, Variant(std::int32_t{0x0001}));
    lesen(false);
    c.Schalter_SchalterGedrückt(1);
    c.Schalter_SchalterGedrückt(1);
    setWort(1, Variant(std::int32_t{0x0000}));
    c.WerteSchreiben();
    EXPECT_EQ(geschrieben().front(), w(1, 1));
    EXPECT_EQ(geschrieben().back(), kChangeFlag + "=1");
}

TEST_F(WriteValues, UpperBitsAreWrittenAsTheControllerHoldsThem) {
    setWort(1, Variant(std::int32_t{0x00010000}));
    setWort(2, Variant(static_cast<std::int32_t>(0x80000001u)));
    lesen(false);
    c.Schalter_SchalterGedrückt(16);
    setWort(1, Variant(std::int32_t{0x00030000}));
    c.WerteSchreiben();
    EXPECT_EQ(geschrieben()[0], w(1, 0x00038000));
    EXPECT_EQ(geschrieben()[1], w(2, static_cast<std::int32_t>(0x80000001u)));
}

// A control with lines 3 and 5 of page 1 toggled, every word 0x100 at first.
struct PendingOk {
    explicit PendingOk(int seiten = 4) {
        for (int p = 1; p <= 4; ++p) f.initialValues[pageWord(p)] = Variant(std::int32_t{0x100});
        ctl.UserControl_Initialize();
        MirovandelTestAccess{ctl}.SeitenAnzahl() = static_cast<std::int16_t>(seiten);
        VbBool voll = kVbFalse;
        ctl.WerteLesen(voll);
        ctl.Schalter_SchalterGedrückt(3);
        ctl.Schalter_SchalterGedrückt(5);
        f.vars->writes.clear();
        f.reporterLog.reports.clear();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& wr : f.vars->writes) out.push_back(wr.first);
        return out;
    }
    // The operator presses footer key k, if he can.
    bool press(int k) {
        if (!f.controls.footer.press(k)) return false;
        ctl.Fußzeile_TasteClick(static_cast<std::int16_t>(k));
        return true;
    }
    std::int32_t held(int p) { return f.vars->values[pageWord(p)].toLong(); }
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        for (const auto& r : f.reporterLog.reports)
            if (r.procedure == "WerteSchreiben") out.push_back(r.description);
        return out;
    }
    bool told(const std::string& what) const {
        for (const auto& r : reports())
            if (r.find(what) != std::string::npos) return true;
        return false;
    }
    // His two toggles are still pending and can be sent or discarded.
    void expectStillPending() {
        const auto s = ctl.Snapshot();
        EXPECT_TRUE(s.werteGeaendert);
        EXPECT_TRUE(s.bestaetigungOffen);
        EXPECT_TRUE(s.geaendert[2] && s.geaendert[4]);
        EXPECT_EQ(s.werte[0] & (4 | 16), 4 | 16);
        EXPECT_EQ(f.controls.switches[2]->zustand(), Variant(std::int32_t{4}));
        EXPECT_TRUE(f.controls.footer.key(10).enabled);
        EXPECT_TRUE(f.controls.footer.key(11).enabled);
        EXPECT_EQ(f.controls.footer.key(10).picture, "Standard\\OK.wmf");
    }
    Fixture f;
    Mirovandel& ctl = f.control();
};

// Before anything is written every word of the control's pages has read a
// number; a page beyond them is told but holds nothing back.
TEST(WriteValuesAllOrNothing, AWordWithoutANumberStopsTheOkBeforeAnyWrite) {
    struct Case {
        int seite;
        Variant wert;  // Empty: the read fails
    };
    const Case cases[] = {{2, Variant()},    {2, Variant::null()}, {2, Variant("abc")},
                          {1, Variant()},    {1, Variant::null()}, {1, Variant("abc")},
                          {4, Variant(3e10)}};
    for (const auto& tc : cases) {
        const std::string fall =
            "page " + std::to_string(tc.seite) + " " + headless::describe(tc.wert);
        SCOPED_TRACE(fall);
        PendingOk ok;
        if (tc.wert.isEmpty())
            ok.f.vars->failing.insert(pageWord(tc.seite));
        else
            ok.f.vars->values[pageWord(tc.seite)] = tc.wert;
        ok.ctl.WerteSchreiben();
        EXPECT_TRUE(ok.names().empty());
        const auto eigene = ok.reports();
        ASSERT_FALSE(eigene.empty());
        EXPECT_NE(eigene.front().find("Nothing of this OK was written"), std::string::npos)
            << eigene.front();
        EXPECT_NE(eigene.front().find("Lines still pending on page 1: 3, 5"), std::string::npos)
            << eigene.front();
        EXPECT_TRUE(ok.told(pageWord(tc.seite)));
        ok.expectStillPending();
        // OK again once the word reads: all of it goes out.
        ok.f.vars->failing.clear();
        ok.f.vars->values[pageWord(tc.seite)] = Variant(std::int32_t{0x100});
        EXPECT_TRUE(ok.press(10));
        EXPECT_EQ(ok.names(), (std::vector<std::string>{pageWord(1), pageWord(2), pageWord(3),
                                                        pageWord(4), kChangeFlag}));
        EXPECT_EQ(ok.held(1), 0x100 | 4 | 16);
        EXPECT_FALSE(ok.ctl.Snapshot().werteGeaendert);
    }
}

TEST(WriteValuesAllOrNothing, AThreePageControlIsNotHeldBackByPageFour) {
    for (const bool lesbar : {false, true}) {
        SCOPED_TRACE(lesbar);
        PendingOk ok(3);
        if (lesbar)
            ok.f.vars->refusedWrites.insert(pageWord(4));
        else
            ok.f.vars->failing.insert(pageWord(4));
        ok.ctl.WerteSchreiben();
        EXPECT_EQ(ok.names(),
                  (std::vector<std::string>{pageWord(1), pageWord(2), pageWord(3), kChangeFlag}));
        const auto eigene = ok.reports();
        ASSERT_EQ(eigene.size(), 1u);
        EXPECT_NE(eigene.back().find(pageWord(4)), std::string::npos) << eigene.back();
        EXPECT_FALSE(ok.ctl.Snapshot().werteGeaendert);
    }
}

// A word refused part-way: the words before it are written back, the flag
// never goes out, and his changes stay pending.
TEST(WriteValuesAllOrNothing, ARefusedWordRollsBackTheWordsWrittenBefore) {
    for (const int failing : {1, 2, 4}) {
        SCOPED_TRACE(failing);
        PendingOk ok;
        ok.f.vars->refusedWrites.insert(pageWord(failing));
        ok.ctl.WerteSchreiben();
        std::vector<std::string> erwartet;
        for (int p = 1; p < failing; ++p) erwartet.push_back(pageWord(p));
        for (int p = 1; p < failing; ++p) erwartet.push_back(pageWord(p));
        EXPECT_EQ(ok.names(), erwartet);
        for (int p = 1; p <= 4; ++p) EXPECT_EQ(ok.held(p), 0x100) << "page " << p;
        const auto eigene = ok.reports();
        ASSERT_FALSE(eigene.empty());
        EXPECT_NE(eigene[0].find("Nothing of this OK was written"), std::string::npos);
        EXPECT_TRUE(ok.told(pageWord(failing)));
        ok.expectStillPending();
    }
    // Discard drops them: the page shows the controller's bits again.
    PendingOk ok;
    ok.f.vars->refusedWrites.insert(pageWord(2));
    ok.ctl.WerteSchreiben();
    EXPECT_TRUE(ok.press(11));
    EXPECT_FALSE(ok.ctl.Snapshot().werteGeaendert);
    EXPECT_EQ(ok.f.controls.switches[2]->zustand(), Variant(std::int32_t{0}));
}

TEST(WriteValuesAllOrNothing, ARollBackThatFailsNamesThePagesLeftUnconfirmed) {
    PendingOk ok;
    ok.f.vars->writesLeft = 2;  // pages 1 and 2 go out, then nothing more
    ok.ctl.WerteSchreiben();
    EXPECT_EQ(ok.names(), (std::vector<std::string>{pageWord(1), pageWord(2)}));
    const auto eigene = ok.reports();
    ASSERT_FALSE(eigene.empty());
    EXPECT_TRUE(ok.told("could not be written back"));
    EXPECT_NE(eigene[0].find("not known whether the controller holds this OK"), std::string::npos)
        << eigene[0];
    EXPECT_NE(eigene[0].find("Page 1, 2 may hold words nobody confirmed"), std::string::npos)
        << eigene[0];
    ok.expectStillPending();
}

// A request that went out and whose answer was lost is read back; what the
// read-back shows decides, never "not sent" on a guess.
TEST(WriteValuesAllOrNothing, AnAnswerLostIsSettledByReadingBack) {
    struct Case {
        const char* name;
        std::function<void(MemoryVariableServer&)> setUp;
        bool sent;                // the OK ends as sent
        std::vector<int> writes;  // pages written, 0 the flag
        const char* told;         // in the report
    };
    const Case cases[] = {
        {"word taken",
         [](auto& v) { v.lostAnswers.insert(pageWord(1)); },
         true,
         {1, 2, 3, 4, 0},
         "read back as 0x00000114: taken"},
        {"word not taken",
         [](auto& v) { v.lostRequests.insert(pageWord(1)); },
         false,
         {},
         "not taken"},
        {"flag taken",
         [](auto& v) { v.lostAnswers.insert(kChangeFlag); },
         true,
         {1, 2, 3, 4, 0},
         "read back as 1: taken"},
        {"flag not known",
         [](auto& v) { v.lostRequests.insert(kChangeFlag); },
         false,
         {1, 2, 3, 4},
         "not known whether it was taken"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        PendingOk ok;
        ok.f.vars->values[kChangeFlag] = Variant(std::int16_t{0});
        tc.setUp(*ok.f.vars);
        ok.ctl.WerteSchreiben();
        std::vector<std::string> erwartet;
        for (int p : tc.writes) erwartet.push_back(p == 0 ? kChangeFlag : pageWord(p));
        EXPECT_EQ(ok.names(), erwartet);
        EXPECT_TRUE(ok.told(tc.told));
        if (tc.sent) {
            EXPECT_FALSE(ok.ctl.Snapshot().werteGeaendert);
            EXPECT_EQ(ok.held(1), 0x100 | 4 | 16);
        } else {
            ok.expectStillPending();
        }
    }
}

TEST_F(WriteValues, EveryWriteFailingSendsOneRequestAndKeepsTheChanges) {
    lesen(false);
    c.Schalter_SchalterGedrückt(1);
    fx.rec.failOn.insert("VariableServer.SetValue");
    fx.reporterLog.reports.clear();
    c.WerteSchreiben();
    // What it means, the refusal itself and the flag withheld.
    EXPECT_EQ(fx.procedures(), std::vector<std::string>(3, "WerteSchreiben"));
    EXPECT_EQ(fx.callsStartingWith("VariableServer.SetValue").size(), 1u);
    EXPECT_TRUE(c.Snapshot().werteGeaendert);
    EXPECT_EQ(fx.rec.calls.back(), "Fußzeile.TasteFreigabe 11,True");
    EXPECT_GE(callIndex(fx, "Beschriftung(16).Schriftfarbe 0"), 0);
}

}  // namespace
}  // namespace mirovandel::testing
