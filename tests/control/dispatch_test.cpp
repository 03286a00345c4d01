// The dispatch table: every public method by name and by identifier, the
// argument count and type checks, and what a caller gets back by reference.
#include <gtest/gtest.h>

#include <functional>

#include "support/fakes.hpp"

namespace mirovandel {
namespace {

using testing::Fixture;

// The identifiers run on from 0x60030000 to 0x60030006 and then jump to 0x60030011, so an
// identifier cannot be worked out from a position in the table. Order, name and number are
// compared entry by entry.
TEST(DispatchTest, MethodsStandInTheirOrderAndAreCallableByNameAndIdentifier) {
    Fixture fx;
    auto& c = fx.control();
    const auto methods = c.Methods();
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"FußzeileFreigabe", 0x60030000},  {"Rahmen", 0x60030001},
        {"IniLesen", 0x60030002},          {"IniSchreiben", 0x60030003},
        {"EingabeDarstellen", 0x60030004}, {"WerteLesen", 0x60030005},
        {"WerteSchreiben", 0x60030006},    {"SeiteWechseln", 0x60030011}};
    // This has to stop the test on a mismatch, because the loop below indexes methods with the
    // length of expected and would run past the end of a shorter table.
    ASSERT_EQ(methods.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(methods[i].name, expected[i].first);
        EXPECT_EQ(methods[i].dispid, expected[i].second);
    }

    std::vector<Variant> none;
    EXPECT_TRUE(c.Invoke("IniLesen", none).ok);
    EXPECT_TRUE(c.Invoke(0x60030004, none).ok);
    // The text "true" converts to a Boolean for the one parameter of WerteLesen. The converted
    // value replaces the caller's own element, so the type of text[0] changes as well as its
    // value.
    std::vector<Variant> text{Variant("true")};
    EXPECT_TRUE(c.Invoke("WerteLesen", text).ok);
    EXPECT_EQ(text[0], Variant(true));  // by reference, back as a Boolean

    // The refusals that follow have different causes: a text that is no Boolean, a call with too
    // few arguments, an unknown name and an unknown identifier.
    std::vector<Variant> bad{Variant("vielleicht")};
    EXPECT_FALSE(c.Invoke("FußzeileFreigabe", bad).ok);
    EXPECT_FALSE(c.Invoke("WerteLesen", none).ok);
    EXPECT_FALSE(c.Invoke("Explode", none).ok);
    EXPECT_FALSE(c.Invoke(0x12345678, none).ok);
    // Rahmen takes its first three arguments as Variants, so a text, a Double and a Long may stand
    // side by side. Only the fourth has a fixed 16-bit type.
    std::vector<Variant> frame{Variant("0"), Variant(2235.0), Variant(std::int32_t{19200}),
                               Variant(std::int16_t{13695})};
    EXPECT_TRUE(c.Invoke(0x60030001, frame).ok);
    EXPECT_EQ(frame[3], Variant(std::int16_t{13695}));
}

// Arguments of the right count and type for each method, and the direct
// call that Invoke must amount to.
struct MethodCase {
    const char* name;
    std::int32_t dispid;
    // Invoke can write into the vector it is given, so the tests hand it a copy and keep this one
    // for the next call.
    std::vector<Variant> args;
    std::function<void(Mirovandel&)> direct;
};

std::vector<MethodCase> methodCases() {
    return {
        {"FußzeileFreigabe",
         0x60030000,
         {Variant(true)},
         [](Mirovandel& m) {
             VbBool f = kVbTrue;
             m.FußzeileFreigabe(f);
         }},
        {"Rahmen",
         0x60030001,
         {Variant(std::int16_t{0}), Variant(2235.0), Variant(19200.0),
          Variant(std::int16_t{13695})},
         [](Mirovandel& m) {
             Variant x1(std::int16_t{0}), y1(2235.0), x2(19200.0);
             // Y2 is a plain 16-bit integer, unlike the three Variants before it. That is why
             // 40000 in this place fails with an overflow in the last test.
             std::int16_t y2 = 13695;
             m.Rahmen(x1, y1, x2, y2);
         }},
        {"IniLesen", 0x60030002, {}, [](Mirovandel& m) { m.IniLesen(); }},
        {"IniSchreiben", 0x60030003, {}, [](Mirovandel& m) { m.IniSchreiben(); }},
        {"EingabeDarstellen", 0x60030004, {}, [](Mirovandel& m) { m.EingabeDarstellen(); }},
        {"WerteLesen",
         0x60030005,
         {Variant(false)},
         [](Mirovandel& m) {
             VbBool n = kVbFalse;
             m.WerteLesen(n);
         }},
        {"WerteSchreiben", 0x60030006, {}, [](Mirovandel& m) { m.WerteSchreiben(); }},
        {"SeiteWechseln", 0x60030011, {}, [](Mirovandel& m) { m.SeiteWechseln(); }},
    };
}

// What one run left behind: the host calls, the reports, the writes.
struct Trace {
    std::vector<std::string> calls;
    std::vector<std::string> reports;
    std::vector<std::string> writes;
    // Memberwise comparison also lets a test compare with Trace{}, meaning that nothing at all was
    // called, reported or written.
    bool operator==(const Trace&) const = default;
};

template <class F>
Trace traceOf(F&& run) {
    // Each run gets its own fixture and a freshly initialised control, so two traces differ only
    // through what run does.
    Fixture fx;
    auto& c = fx.control();
    c.UserControl_Initialize();
    // Start-up makes calls and writes of its own. They are dropped here, after
    // UserControl_Initialize and before run, or they would hide a call that did nothing.
    fx.rec.calls.clear();
    fx.reporterLog.reports.clear();
    fx.vars->writes.clear();
    run(c);
    // Only the calls are copied whole. Reports are cut down to procedure and number and writes to
    // name=value, so the wording of a report does not count in a comparison.
    Trace t{fx.rec.calls, {}, {}};
    for (const auto& r : fx.reporterLog.reports)
        t.reports.push_back(r.procedure + ":" + std::to_string(static_cast<int>(r.number)));
    for (const auto& [name, value] : fx.vars->writes)
        t.writes.push_back(name + "=" + value.toString());
    return t;
}

TEST(DispatchTest, EachEntryCallsItsOwnMethodByNameAndByIdentifier) {
    for (const auto& m : methodCases()) {
        SCOPED_TRACE(m.name);
        const Trace direct = traceOf(m.direct);
        // A method that left no trace would make the comparisons below pass even if Invoke called
        // nothing.
        ASSERT_FALSE(direct.calls.empty() && direct.reports.empty() && direct.writes.empty());
        const Trace byName = traceOf([&](Mirovandel& c) {
            auto args = m.args;
            EXPECT_TRUE(c.Invoke(m.name, args).ok);
        });
        const Trace byId = traceOf([&](Mirovandel& c) {
            auto args = m.args;
            EXPECT_TRUE(c.Invoke(m.dispid, args).ok);
        });
        EXPECT_EQ(byName, direct);
        EXPECT_EQ(byId, direct);
    }
}

TEST(DispatchTest, AWrongArgumentCountCallsNothingAndNamesTheMethod) {
    for (const auto& m : methodCases()) {
        SCOPED_TRACE(m.name);
        // One argument too many, and one too few where there is one.
        std::vector<std::vector<Variant>> wrong(1, m.args);
        // For Rahmen, with four arguments, this gives a list of five and the next line one of
        // three. A method without arguments gets only the longer list.
        wrong[0].emplace_back(std::int16_t{1});
        if (!m.args.empty()) wrong.emplace_back(m.args.begin(), m.args.end() - 1);
        for (auto args : wrong) {
            const Trace t = traceOf([&](Mirovandel& c) {
                auto byName = args;
                const DispatchResult r = c.Invoke(m.name, byName);
                EXPECT_FALSE(r.ok);
                // With five arguments for Rahmen the text reads "Rahmen takes 4 argument(s), got
                // 5". The count is checked before any conversion can matter.
                EXPECT_EQ(r.error, std::string(m.name) + " takes " + std::to_string(m.args.size()) +
                                       " argument(s), got " + std::to_string(args.size()));
                EXPECT_FALSE(c.Invoke(m.dispid, args).ok);
            });
            EXPECT_EQ(t, Trace{});
        }
    }
}

TEST(DispatchTest, UnknownNamesAndIdentifiersAndBadArgumentsAreTheCallersFailure) {
    const Trace t = traceOf([](Mirovandel& c) {
        std::vector<Variant> none;
        EXPECT_EQ(c.Invoke("Explode", none).error, "Unknown method 'Explode'");
        EXPECT_EQ(c.Invoke("", none).error, "Unknown method ''");
        // 0x60030007 is 1610809351 in decimal. It lies in the gap between WerteSchreiben at
        // 0x60030006 and SeiteWechseln at 0x60030011, so a lookup by range would wrongly accept
        // it.
        EXPECT_EQ(c.Invoke(0x60030007, none).error, "Unknown dispatch identifier 1610809351");
        EXPECT_FALSE(c.Invoke(0, none).ok);
        // A Y2 beyond 16 bits and a text that is no Boolean fail before the call.
        std::vector<Variant> frame{Variant(std::int16_t{0}), Variant(0.0), Variant(10.0),
                                   Variant(std::int32_t{40000})};
        // 40000 is above 32767, the largest 16-bit value. The failure comes back in the result,
        // prefixed with the method name, and does not go to the reporter.
        const DispatchResult r = c.Invoke("Rahmen", frame);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Rahmen: argument: Overflow");
        std::vector<Variant> maybe{Variant("vielleicht")};
        EXPECT_EQ(c.Invoke(0x60030005, maybe).error, "WerteLesen: argument: Type mismatch");
        EXPECT_EQ(maybe[0], Variant("vielleicht"));  // nothing written back
    });
    EXPECT_EQ(t, Trace{});  // no host call, no report
}

}  // namespace
}  // namespace mirovandel
