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
#include "hostkit/reachability.hpp"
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
        ASSERT_EQ(de.texts.count(key), 1u);
        ASSERT_EQ(en.texts.count(key), 1u);
        EXPECT_NE(de.texts.at(key), en.texts.at(key));
    }
}

TEST(HostNotices, TextsComeFromTheOperatorsLanguageLeadFirstAndTheCauseSecond) {
    HostNotices n;
    FakeClock clock;
    n.setClock(clock.fn());
    std::map<std::string, std::string> de = {{"Notice.OkFailed", "OK fehlgeschlagen."},
                                             {"Notice.NotTaken", "Nach %1 s nicht übernommen."},
                                             {"Notice.Cause", "Ursache: %1"},
                                             {"Notice.Lines", "Zeilen: %1."},
                                             {"@Mirovandel.A1.2", "Heizzone 2"},
                                             {"@Mirovandel.A1.24", "Kühlzone 4"}};
    int changes = 0;
    n.onChange([&] { ++changes; });
    n.post("Notice.OkFailed", "Platte voll");
    n.post("Notice.NotTaken", "10", "confirm", {"@Mirovandel.A1.2", "@Mirovandel.A1.24"});
    n.post("A text as the history layer once gave it", "its detail");
    // Without language texts, the built-in English; the cause is told apart.
    EXPECT_EQ(n.lead(n.shown()[0]),
              "OK failed: the changes are still pending. Check the page before you send again.");
    EXPECT_EQ(n.cause(n.shown()[0]), "Platte voll");
    EXPECT_EQ(n.message(n.shown()[0]), n.lead(n.shown()[0]) + " Cause: Platte voll");
    n.setLookup([&](const std::string& k) { return de.count(k) ? de[k] : std::string(); });
    // The language applies to the notices shown already; a detail the text
    // takes is part of the lead, and the lines are named by their labels.
    EXPECT_EQ(n.message(n.shown()[0]), "OK fehlgeschlagen. Ursache: Platte voll");
    EXPECT_EQ(n.lead(n.shown()[1]), "Nach 10 s nicht übernommen. Zeilen: Heizzone 2, Kühlzone 4.");
    EXPECT_EQ(n.cause(n.shown()[1]), "");
    EXPECT_EQ(n.message(n.shown()[2]), "A text as the history layer once gave it: its detail");
    // A text with a place for the labels takes them there.
    de["Notice.NotTaken"] = "%L: nach %1 s nicht übernommen.";
    EXPECT_EQ(n.lead(n.shown()[1]), "Heizzone 2, Kühlzone 4: nach 10 s nicht übernommen.");
    EXPECT_EQ(n.line(n.shown()[0]).substr(0, 11), "2026-12-25 ");
    EXPECT_EQ(changes, 4);
}

TEST(HostNotices, EachKeyHasItsKindAndInformationGoesByItselfOnTheClock) {
    const std::pair<const char*, NoticeKind> kinds[] = {
        {"Notice.OkFailed", NoticeKind::Failure},
        {"Notice.SaveOutcomeUnknown", NoticeKind::Failure},
        {"Notice.ChangedMeanwhile", NoticeKind::Failure},
        {"Notice.LinkLost", NoticeKind::Warning},
        {"Notice.NotTaken", NoticeKind::Warning},
        {"Notice.DatabaseSlow", NoticeKind::Warning},
        {"Notice.LinkBack", NoticeKind::Info},
        {"Notice.LevelChanged", NoticeKind::Info},
        // A key nobody gave a kind may need the operator.
        {"a text as given", NoticeKind::Failure},
    };
    HostNotices n;
    FakeClock clock;
    n.setClock(clock.fn());
    std::vector<std::string> told;
    n.onPost([&](const Notice& p, const std::string&) { told.push_back(noticeKindName(p.kind)); });
    for (const auto& [key, kind] : kinds) {
        n.post(key, "x");
        EXPECT_EQ(n.shown().back().kind, kind) << key;
    }
    EXPECT_EQ(told[0], "failure");
    EXPECT_EQ(told[3], "warning");
    EXPECT_EQ(told[6], "information");
    clock.t += HostNotices::kInfoShown - 1s;
    EXPECT_FALSE(n.expire());
    EXPECT_EQ(n.shown().size(), std::size(kinds));
    clock.t += 1s;
    EXPECT_TRUE(n.expire());
    for (const Notice& s : n.shown()) EXPECT_NE(s.kind, NoticeKind::Info) << s.key;
    EXPECT_EQ(n.shown().size(), std::size(kinds) - 2);
}

TEST(HostNotices, RepeatedNoticesAreOneWithACountAndTheLatestTime) {
    HostNotices n;
    FakeClock clock;
    n.setClock(clock.fn());
    const auto start = clock.t;
    const auto a = n.post("Notice.PageChangeFailed", "no database");
    n.post("Notice.OkFailed", "disk full");
    clock.t += 5s;
    EXPECT_EQ(n.post("Notice.PageChangeFailed", "no database"), a);
    EXPECT_EQ(n.post("Notice.PageChangeFailed", "no database"), a);
    // Another cause is another notice: nothing the operator must read is folded away.
    n.post("Notice.PageChangeFailed", "no such table");
    ASSERT_EQ(keys(n), (std::vector<std::string>{"Notice.OkFailed", "Notice.PageChangeFailed",
                                                 "Notice.PageChangeFailed"}));
    const Notice& merged = n.shown()[1];
    EXPECT_EQ(merged.id, a);
    EXPECT_EQ(merged.count, 3);
    EXPECT_EQ(merged.first, start);
    EXPECT_EQ(merged.at, start + 5s);
    EXPECT_NE(n.line(merged).find("(3 times since "), std::string::npos) << n.line(merged);
    EXPECT_EQ(n.shown()[2].count, 1);
    EXPECT_EQ(n.repeats(n.shown()[2]), "");
    // A condition's notice is replaced, not counted.
    n.post("Notice.LinkLost", "gone", "link");
    n.post("Notice.LinkLost", "gone", "link");
    EXPECT_EQ(n.shown().back().count, 1);
    EXPECT_EQ(n.shown().size(), 4u);
    // Acknowledged, the next one is new.
    n.acknowledge(a);
    EXPECT_NE(n.post("Notice.PageChangeFailed", "no database"), a);
    EXPECT_EQ(n.shown().back().count, 1);
}

// The board is bounded, but what needs the operator stays on it: the
// information goes first, then the warnings.
TEST(HostNotices, TheCapNeverPushesOutAFailure) {
    HostNotices n;
    for (int i = 0; i < 30; ++i) n.post("Notice.SaveOutcomeUnknown", "line " + std::to_string(i));
    for (int i = 0; i < 200; ++i) {
        n.post("Notice.LinkBack", std::to_string(i));
        n.post("Notice.DatabaseLost", std::to_string(i));
        n.post("Notice.PageChangeFailed", "no database");
    }
    EXPECT_LE(n.shown().size(), HostNotices::kKept);
    int unknown = 0, info = 0;
    for (const Notice& s : n.shown()) {
        unknown += s.key == "Notice.SaveOutcomeUnknown";
        info += s.kind == NoticeKind::Info;
    }
    EXPECT_EQ(unknown, 30);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(std::count_if(n.shown().begin(), n.shown().end(),
                            [](const Notice& s) { return s.key == "Notice.PageChangeFailed"; }),
              1);
    // Failures alone past the cap: a new one joins the latest of its key.
    for (int i = 0; i < 150; ++i) n.post("Notice.OkFailed", "cause " + std::to_string(i));
    EXPECT_LE(n.shown().size(), HostNotices::kKept + 1);
    int okPosts = 0;
    for (const Notice& s : n.shown()) {
        EXPECT_NE(s.kind, NoticeKind::Warning);
        if (s.key == "Notice.OkFailed") okPosts += s.count;
    }
    EXPECT_EQ(okPosts, 150);
    EXPECT_EQ(std::count_if(n.shown().begin(), n.shown().end(),
                            [](const Notice& s) { return s.key == "Notice.SaveOutcomeUnknown"; }),
              30);
    EXPECT_EQ(n.shown().back().detail, "cause 149");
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

// Lines locked for definitions that could not be read are told at once,
// also at start-up (no action), with the reading's failure; a page change
// that locks them tells that alone, and one that reads them clears it.
TEST(HostNotices, LockedLinesAreToldOnceWithTheReadingsFailureUntilAPageChangeReadsThem) {
    HostNotices n;
    n.report("cannot open the file");
    n.report("the lines are locked", kLinesLocked);
    ASSERT_EQ(keys(n), (std::vector<std::string>{"Notice.LinesLocked"}));
    EXPECT_EQ(n.shown()[0].detail, "cannot open the file");

    n.begin(OperatorAction::PageChange);
    n.report("a label failed");
    n.report("the server is down");
    n.report("the lines are locked", kLinesLocked);
    EXPECT_TRUE(n.end());
    ASSERT_EQ(keys(n), (std::vector<std::string>{"Notice.LinesLocked"}));
    EXPECT_EQ(n.shown()[0].detail, "the server is down");

    // Another action leaves it; a page change without it clears it.
    n.begin(OperatorAction::Discard);
    EXPECT_FALSE(n.end());
    EXPECT_EQ(keys(n), (std::vector<std::string>{"Notice.LinesLocked"}));
    n.begin(OperatorAction::PageChange);
    n.report("a label failed");
    EXPECT_TRUE(n.end());
    EXPECT_EQ(keys(n), (std::vector<std::string>{"Notice.PageChangeFailed"}));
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

TEST(HostNotices, AServerTheHostRefusesToWriteToIsToldOnceNamingIt) {
    const struct {
        std::int32_t number;
        const char* key;
    } cases[] = {{kPgStaleServer, "Notice.StaleServer"}, {kPgOtherCluster, "Notice.OtherCluster"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        HostNotices n;
        // Also outside an action: a page read at start-up meets it as well.
        n.report("server host 'db1' port 5432 on timeline 1", c.number);
        n.begin(OperatorAction::LimitSave);
        n.report("server host 'db1' port 5432 on timeline 1", c.number);
        EXPECT_TRUE(n.end());
        EXPECT_EQ(keys(n), (std::vector<std::string>{c.key, "Notice.LimitSaveFailed"}));
        EXPECT_NE(n.message(n.shown()[0]).find("server host 'db1' port 5432"), std::string::npos);
        EXPECT_EQ(n.shown()[0].kind, NoticeKind::Failure);
    }
}

// A server that answers too late (one waiting for its standby does) is not
// told as out of reach; either is told once and clears when it is back.
TEST(HostNotices, ADatabaseTooSlowIsNotToldAsUnreachableAndEitherClearsWhenBack) {
    const std::pair<ErrorNumber, const char*> cases[] = {
        {kPgTimeout, "Notice.DatabaseSlow"},
        {kPgCommitUnknown, "Notice.DatabaseSlow"},
        {kPgNoServer, "Notice.DatabaseLost"},
        {kPgLost, "Notice.DatabaseLost"},
    };
    for (const auto& [number, key] : cases) {
        auto notices = std::make_shared<HostNotices>();
        Reachability r(std::make_shared<HistoryRecorder>(nullptr, nullptr, notices));
        for (int i = 0; i < 2; ++i)
            EXPECT_THROW(r.watch([n = number] { throw VbError(n, "server said", "Pg"); }), VbError);
        EXPECT_EQ(keys(*notices), std::vector<std::string>{key});
        EXPECT_EQ(notices->shown()[0].kind, NoticeKind::Warning);
        EXPECT_EQ(notices->cause(notices->shown()[0]), "server said");
        r.watch([] {});
        EXPECT_EQ(keys(*notices), std::vector<std::string>{"Notice.DatabaseBack"});
    }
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
