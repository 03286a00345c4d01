// The operator's notices and the host's watch over the page, against a
// variable server in memory and a clock the test moves.
#include "hostkit/notices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "host/error_numbers.hpp"
#include "hostkit/language_texts.hpp"
#include "hostkit/operator_action.hpp"
#include "hostkit/page_watch.hpp"
#include "support/fakes.hpp"

namespace mirovandel {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::system_clock::time_point t{
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 25}};
    HostNotices::Clock fn() {
        return [this] { return t; };
    }
};

std::vector<std::string> keys(const HostNotices& n) {
    std::vector<std::string> out;
    for (const auto& s : n.shown()) out.push_back(s.key);
    return out;
}

TEST(HostNotices, ShownUntilAcknowledgedOrTheirConditionClears) {
    HostNotices n;
    const auto a = n.post("Notice.OkFailed", "disk full");
    n.post("Notice.LinkLost", "gone", "link");
    n.post("Notice.LinkLost", "still gone", "link");  // one notice a condition
    n.post("Notice.NotTaken", "10", "confirm");
    EXPECT_EQ(keys(n),
              (std::vector<std::string>{"Notice.OkFailed", "Notice.LinkLost", "Notice.NotTaken"}));
    EXPECT_EQ(n.shown()[1].detail, "still gone");
    EXPECT_TRUE(n.clear("link"));
    EXPECT_FALSE(n.clear("link"));
    EXPECT_FALSE(n.clear(""));  // a notice without a condition never clears by itself
    EXPECT_TRUE(n.acknowledge(a));
    EXPECT_FALSE(n.acknowledge(a));
    EXPECT_EQ(keys(n), (std::vector<std::string>{"Notice.NotTaken"}));
    n.acknowledgeAll();
    EXPECT_TRUE(n.shown().empty());
}

// A key missing from a language shows the English fallback in a German
// session; a German text left in English reads the same.
TEST(HostNotices, TheExampleLineSaysEveryNoticeInGermanAndEnglish) {
    const std::string line = MIROVANDEL_SOURCE_DIR "/examples/line";
    const LanguageTexts de = loadLanguageTexts(line, "de");
    const LanguageTexts en = loadLanguageTexts(line, "en");
    const std::vector<std::string> keys = builtInNoticeKeys();
    ASSERT_NE(std::find(keys.begin(), keys.end(), "Notice.ChangedMeanwhile"), keys.end());
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_NE(de.lookup(key), key);
        EXPECT_NE(en.lookup(key), key);
        EXPECT_NE(de.lookup(key), en.lookup(key));
    }
}

TEST(HostNotices, TextsComeFromTheOperatorsLanguageWithTheirDetailAndTime) {
    HostNotices n;
    FakeClock clock;
    n.setClock(clock.fn());
    std::map<std::string, std::string> de = {{"Notice.OkFailed", "OK fehlgeschlagen: %1"},
                                             {"Notice.LinkBack", "Wieder da"}};
    int changes = 0;
    n.onChange([&] { ++changes; });
    n.post("Notice.OkFailed", "Platte voll");
    n.post("Notice.LinkBack");
    n.post("A text as the history layer once gave it");
    // Without language texts, the built-in English.
    EXPECT_EQ(n.message(n.shown()[0]), "OK failed: Platte voll");
    n.setLookup([&](const std::string& k) { return de.count(k) ? de[k] : std::string(); });
    // The language applies to the notices shown already.
    EXPECT_EQ(n.message(n.shown()[0]), "OK fehlgeschlagen: Platte voll");
    EXPECT_EQ(n.message(n.shown()[1]), "Wieder da");
    EXPECT_EQ(n.message(n.shown()[2]), "A text as the history layer once gave it");
    EXPECT_EQ(n.line(n.shown()[1]).substr(0, 11), "2026-12-25 ");
    EXPECT_EQ(changes, 4);
}

TEST(HostNotices, AnActionThatReportsFailuresPostsOneNoticeNamingTheFirst) {
    struct Case {
        OperatorAction action;
        std::vector<std::string> reports;
        const char* key;  // nullptr: no notice
        const char* detail;
    };
    const Case cases[] = {
        {OperatorAction::Ok, {"a", "b", "a", "c"}, "Notice.OkFailed", "a (and 2 more)"},
        {OperatorAction::Discard, {"x"}, "Notice.DiscardFailed", "x"},
        {OperatorAction::PageChange, {"x"}, "Notice.PageChangeFailed", "x"},
        {OperatorAction::LimitSave, {"x"}, "Notice.LimitSaveFailed", "x"},
        {OperatorAction::InputField, {"x"}, "Notice.InputFieldFailed", "x"},
        {OperatorAction::Ok, {}, nullptr, ""},
    };
    for (const Case& c : cases) {
        HostNotices n;
        n.report("before any action");  // a timer tick's failure: no notice
        n.begin(c.action);
        for (const auto& r : c.reports) n.report(r);
        EXPECT_EQ(n.end(), c.key != nullptr);
        n.report("after it");
        if (c.key == nullptr) {
            EXPECT_TRUE(n.shown().empty());
            continue;
        }
        ASSERT_EQ(n.shown().size(), 1u) << c.key;
        EXPECT_EQ(n.shown()[0].key, c.key);
        EXPECT_EQ(n.shown()[0].detail, c.detail);
    }
}

// A commit whose answer was lost may have stored the change: the notice
// says so instead of "not saved", for that action only.
TEST(HostNotices, AFailureThatMayHaveStoredTheChangeIsNotShownAsNotSaved) {
    HostNotices n;
    n.begin(OperatorAction::LimitSave);
    n.report("lost at the commit", kPgCommitUnknown);
    n.report("another", kPgLost);
    EXPECT_TRUE(n.end());
    n.begin(OperatorAction::LimitSave);
    n.report("lost before the commit", kPgLost);
    EXPECT_TRUE(n.end());
    ASSERT_EQ(n.shown().size(), 2u);
    EXPECT_EQ(n.shown()[0].key, "Notice.SaveOutcomeUnknown");
    EXPECT_EQ(n.message(n.shown()[0]).rfind("It is not known whether", 0), 0u);
    EXPECT_EQ(n.shown()[1].key, "Notice.LimitSaveFailed");
}

struct WatchFixture {
    FakeClock clock;
    std::shared_ptr<HostNotices> notices = std::make_shared<HostNotices>();
    std::shared_ptr<testing::MemoryVariableServer> host =
        std::make_shared<testing::MemoryVariableServer>(nullptr);
    PageWatch watch{host, notices, WatchOptions{5s}};
    std::shared_ptr<VariableServer> control = watch.wrap(host);
    ControlSnapshot s;
    const std::string page1 = "Ch1.A1_T_vorein<.mA1_vorein_1>";
    const std::string flag = "Ch1.A1_T_vorein<.mA1_voraender>";

    WatchFixture() {
        notices->setClock(clock.fn());
        host->values[kLevelVariable] = Variant(std::int16_t{5});
        host->values[kMachineVariable] = Variant(std::int16_t{1});
        host->values[page1] = Variant(std::int32_t{0b101});
        host->values[flag] = Variant(std::int16_t{0});
        s.aktuelleSeite = 1;
        s.passwortStufe = 5;
        s.aktuelleMaschine = 1;
        s.maschinenBez = "A1";
    }
    // The control's refresh: the four page words in one read.
    void controlReads() {
        std::vector<std::string> names;
        for (int p = 1; p <= 4; ++p)
            names.push_back("Ch1.A1_T_vorein<.mA1_vorein_" + std::to_string(p) + ">");
        std::vector<ReadResult> out(4);
        control->GetValues(names, out);
        watch.update(s);
    }
};

TEST(PageWatch, ValuesAreNotCurrentFromTheFirstFailedReadToTheFirstGoodOne) {
    WatchFixture f;
    f.controlReads();
    EXPECT_TRUE(f.watch.current());
    f.host->failing.insert(f.page1);
    f.controlReads();
    const auto since = f.clock.t;
    f.clock.t += 3s;
    f.controlReads();  // still failing: the time stays the first failure's
    ASSERT_FALSE(f.watch.current());
    EXPECT_EQ(*f.watch.notCurrentSince(), since);
    EXPECT_EQ(keys(*f.notices), (std::vector<std::string>{"Notice.LinkLost"}));
    // A word that is no number is not current either.
    f.host->failing.clear();
    f.host->values[f.page1] = Variant(std::string("garbage"));
    f.controlReads();
    EXPECT_FALSE(f.watch.current());
    f.host->values[f.page1] = Variant(std::int32_t{1});
    const auto before = f.watch.version();
    f.controlReads();
    EXPECT_TRUE(f.watch.current());
    EXPECT_NE(f.watch.version(), before);
    EXPECT_EQ(keys(*f.notices), (std::vector<std::string>{"Notice.LinkBack"}));
    // Nothing changes: nothing to redraw.
    const auto settled = f.watch.version();
    f.controlReads();
    EXPECT_EQ(f.watch.version(), settled);
}

TEST(PageWatch, APendingLineTheControllerChangesMeanwhileIsToldApart) {
    WatchFixture f;
    f.controlReads();
    f.s.geaendert[1] = f.s.geaendert[2] = true;  // lines 2 and 3 pressed
    f.watch.update(f.s);
    EXPECT_EQ(f.watch.pendingCount(), 2);
    EXPECT_EQ(f.watch.mark(2), LineMark::Pending);
    f.host->values[f.page1] = Variant(std::int32_t{0b001});  // the controller clears line 3
    f.controlReads();
    EXPECT_EQ(f.watch.mark(2), LineMark::Pending);
    EXPECT_EQ(f.watch.mark(3), LineMark::ControllerChanged);
    EXPECT_EQ(f.watch.mark(1), LineMark::None);
    f.s.geaendert = {};
    f.watch.update(f.s);
    EXPECT_EQ(f.watch.pendingCount(), 0);
    EXPECT_EQ(f.watch.mark(3), LineMark::None);
}

// The watch follows each OK from its own description, as it ended.
TEST(PageWatch, AnOkIsSentThenTakenOrNotTakenAfterTheSetTime) {
    WatchFixture f;
    const auto ended = [&](OkOutcome o) {
        OkTransaction ok;
        ok.flagVariable = f.flag;
        ok.outcome = o;
        if (o == OkOutcome::Sent) f.host->values[f.flag] = Variant(std::int16_t{1});
        f.control->BeginOk(ok);
        f.control->EndOk(ok);
        f.watch.update(f.s);
    };
    ended(OkOutcome::Sent);
    EXPECT_EQ(f.watch.confirm(), ConfirmState::Sent);
    f.clock.t += 4s;
    EXPECT_EQ(f.watch.tick(f.s), Restart::No);
    EXPECT_EQ(f.watch.confirm(), ConfirmState::Sent);
    f.clock.t += 1s;
    f.watch.tick(f.s);
    EXPECT_EQ(f.watch.confirm(), ConfirmState::NotTaken);
    EXPECT_EQ(keys(*f.notices), (std::vector<std::string>{"Notice.NotTaken"}));
    f.host->values[f.flag] = Variant(std::int16_t{0});
    f.watch.tick(f.s);
    EXPECT_EQ(f.watch.confirm(), ConfirmState::Taken);
    EXPECT_TRUE(f.notices->shown().empty());
    // An OK not sent is told as such, never as the earlier one's "taken".
    ended(OkOutcome::NotSent);
    EXPECT_EQ(f.watch.confirm(), ConfirmState::SendFailed);
    // One whose outcome is not known leaves the page not current until read.
    f.controlReads();
    ASSERT_TRUE(f.watch.current());
    ended(OkOutcome::Unknown);
    EXPECT_EQ(f.watch.confirm(), ConfirmState::Unknown);
    EXPECT_FALSE(f.watch.current());
    f.controlReads();
    EXPECT_TRUE(f.watch.current());
    EXPECT_EQ(f.watch.confirm(), ConfirmState::Unknown);
}

TEST(PageWatch, ANewLevelOrMachineRestartsOnceAndEachTickIsOneBatchRead) {
    WatchFixture f;
    const int before = f.host->batchReads;
    EXPECT_EQ(f.watch.tick(f.s), Restart::No);
    f.host->values[kLevelVariable] = Variant(std::int16_t{1});
    EXPECT_EQ(f.watch.tick(f.s), Restart::Level);
    // The control did not take it (its snapshot still says 5): no second restart.
    EXPECT_EQ(f.watch.tick(f.s), Restart::No);
    f.s.passwortStufe = 1;
    EXPECT_EQ(f.watch.tick(f.s), Restart::No);
    f.host->values[kMachineVariable] = Variant(std::int16_t{2});
    EXPECT_EQ(f.watch.tick(f.s), Restart::Machine);
    // A level that cannot be read restarts nothing.
    f.host->failing.insert(kLevelVariable);
    f.s.aktuelleMaschine = 2;
    EXPECT_EQ(f.watch.tick(f.s), Restart::No);
    EXPECT_EQ(f.host->batchReads - before, 6);
    EXPECT_EQ(f.watch.batchReads(), 6);
    // The host tells the operator once the new control shows what it took.
    EXPECT_TRUE(f.notices->shown().empty());
}

// Levels and machines as the control takes them at start-up: any type it
// converts, rounded to even, and 0 for one it cannot convert; so a value
// the control would take as the level it runs at restarts nothing.
TEST(PageWatch, LevelAndMachineAreTakenAsTheControlTakesThemAtStartUp) {
    const struct {
        const char* what;
        Variant value;
        std::int16_t started;
        bool restarts;
    } cases[] = {
        {"Integer", Variant(std::int16_t{3}), 5, true},
        {"Long", Variant(std::int32_t{5}), 5, false},
        {"Double rounded to even", Variant(4.5), 4, false},
        {"Double rounded to even, up", Variant(5.5), 5, true},
        {"text", Variant("5"), 2, true},
        {"text, the same", Variant(" 5 "), 5, false},
        {"text that is no number", Variant("five"), 0, false},
        {"Null", Variant::null(), 0, false},
        {"Null while at 5", Variant::null(), 5, true},
        {"Empty", Variant(), 0, false},
        {"beyond 16 bits", Variant(std::int32_t{70000}), 0, false},
        {"beyond 16 bits while at 5", Variant(std::int32_t{70000}), 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            WatchFixture f;
            f.host->values[kLevelVariable] = c.value;
            f.s.passwortStufe = c.started;
            EXPECT_EQ(f.watch.tick(f.s), c.restarts ? Restart::Level : Restart::No);
        }
        {
            WatchFixture f;
            f.host->values[kMachineVariable] = c.value;
            f.s.aktuelleMaschine = c.started;
            EXPECT_EQ(f.watch.tick(f.s), c.restarts ? Restart::Machine : Restart::No);
        }
    }
}

TEST(OperatorAction, EventsStandForWhatTheOperatorDoes) {
    ControlSnapshot idle, changed, input;
    changed.werteGeaendert = true;
    input.eingabeModus = true;
    struct Case {
        HostEvent event;
        int key;
        const ControlSnapshot* before;
        OperatorAction action;
    };
    const Case cases[] = {
        {HostEvent::FooterKey, 10, &changed, OperatorAction::Ok},
        {HostEvent::FooterKey, 11, &changed, OperatorAction::Discard},
        {HostEvent::FooterKey, 10, &idle, OperatorAction::Other},
        {HostEvent::FooterKey, 5, &idle, OperatorAction::PageChange},
        {HostEvent::FooterKey, 6, &idle, OperatorAction::PageChange},
        {HostEvent::FooterKey, 4, &idle, OperatorAction::InputField},
        {HostEvent::Switch, 3, &idle, OperatorAction::Switch},
        {HostEvent::SwitchDown, 3, &input, OperatorAction::InputField},
        {HostEvent::InputDone, 0, &input, OperatorAction::LimitSave},
        {HostEvent::InputBlur, 0, &input, OperatorAction::InputField},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyAction(c.event, c.key, *c.before), c.action)
            << static_cast<int>(c.event) << " " << c.key;
    // The keys' captions after a change come from their pictures.
    EXPECT_EQ(footerCaptionKey(10000, std::string("Standard\\OK.wmf")), "Panel.KeyConfirm");
    EXPECT_EQ(footerCaptionKey(10000, std::string("standard\\esc.WMF")), "Panel.KeyDiscard");
    EXPECT_EQ(footerCaptionKey(1110, std::string("Standard\\F_Recipe.gif")), "1110");
    EXPECT_EQ(footerCaptionKey(std::nullopt, std::nullopt), "");
}

}  // namespace
}  // namespace mirovandel
