// Every public routine and event handler of the control, run once for each
// host call it makes with exactly that call failing (call 1, 2, ... until the
// routine makes no more calls). Whatever fails, nothing leaves the control,
// the failure is reported once, and the page keeps its promises.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>

#include "global/module_name.hpp"
#include "support/control_access.hpp"

namespace mirovandel::testing {
namespace {

// The visualisation directory: the program and page INI files and the
// database's file (its table is in memory). No routine changes it.
struct Visualisation {
    TempDir dir;
    std::string ocx;
    Visualisation() {
        Fixture fx(dir.path());
        ocx = MGlobal::HoleOCXNamen(*fx.runtime);
        writeLines(dir, "Parameter/Program.ini",
                   {"[Project]", "Mirovandel=1", "[Machine1]", "Mirovandel_NoCancelBrandChange=3"});
        writeLines(dir, ocx + "/" + ocx + ".ini",
                   {"[Machine1]", "F1=TRUE", "F4=TRUE", "F10=TRUE", "[Footer]",
                    "F1=Standard\\F1.gif", "F4=Standard\\F_Pass_", "F10=Standard\\OK.gif"});
        dir.write(ocx + "/" + ocx + ".mdb", "");
    }
};

// A started and shown control at password level 5 on machine M1 with four
// pages, its page INI file, and definitions for pages 1 and 2.
struct Scene {
    Fixture fx;
    std::string database;

    Scene(const Visualisation& vis, bool start) : fx(vis.dir.path()) {
        // Creating a service is a host call too.
        HostServices h = fx.runtime->host();
        const auto counted = [this](auto create, const char* what) {
            return [this, create, what] {
                fx.rec.call("Host", what);
                return create();
            };
        };
        h.createVariableServer = counted(h.createVariableServer, "CreateVariableServer");
        h.createFileNameService = counted(h.createFileNameService, "CreateFileNameService");
        h.createDatabaseEngine = counted(h.createDatabaseEngine, "CreateDatabaseEngine");
        fx.runtime = std::make_unique<Runtime>(std::move(h));
        fx.initialValues["Ch-1.intern<.passwort>"] = Variant(std::int16_t{5});
        for (int p = 1; p <= 4; ++p)
            fx.initialValues[pageWord(p)] = Variant(std::int32_t{0x00010005 * p});
        database = vis.dir.path() + "/" + vis.ocx + "/" + vis.ocx + ".mdb";
        MemoryTable& t = fx.databases[database];
        for (int p = 1; p <= 2; ++p)
            for (int bit = 0; bit < 16; ++bit)
                t.rows.push_back({{"machine_type", Variant("M1")},
                                  {"var_name", Variant(pageWord(p))},
                                  {"offset_or_bitno", Variant(static_cast<std::int16_t>(bit))},
                                  {"abs_min", Variant(0.0)},
                                  {"abs_max", Variant(100.0)},
                                  {"Min", Variant(1.0 + bit)},
                                  {"Max", Variant(50.0 + bit)},
                                  {"Pass", Variant(static_cast<std::int16_t>(bit % 7))}});
        if (!start) return;
        control().UserControl_Initialize();
        control().UserControl_Show();
    }
    Mirovandel& control() { return fx.control(); }
    MirovandelTestAccess a() { return {fx.control()}; }
    MemoryTable& table() { return fx.databases[database]; }
    void inputMode() {
        fx.control().Fußzeile_TasteClick(4);
        EXPECT_EQ(a().EingabeModus(), kVbTrue);
    }
    void openField(std::int16_t line) {
        inputMode();
        control().Schalter_MouseDown(line);
        ASSERT_TRUE(fx.controls.input.state().aktiv);
    }
};

struct Routine {
    const char* name;
    std::function<void(Scene&)> prepare;
    std::function<void(Scene&)> run;
    bool pageChange = false;  // the timer must run again afterwards
    bool start = true;        // false: the scene is not started first
};

void nothing(Scene&) {}

const Routine kRoutines[] = {
    {"UserControl_Initialize", nothing, [](Scene& s) { s.control().UserControl_Initialize(); },
     false, false},
    {"UserControl_Resize", nothing, [](Scene& s) { s.control().UserControl_Resize(); }},
    {"UserControl_Show", nothing, [](Scene& s) { s.control().UserControl_Show(); }, true},
    {"UserControl_Show with the service picture",
     [](Scene& s) { s.fx.vars->values["Ch-1.param_client<.hintergrundgrafik>"] = Variant(true); },
     [](Scene& s) { s.control().UserControl_Show(); }, true},
    {"UserControl_Terminate", nothing, [](Scene& s) { s.control().UserControl_Terminate(); }},
    {"FußzeileFreigabe True", nothing,
     [](Scene& s) {
         VbBool f = kVbTrue;
         s.control().FußzeileFreigabe(f);
     }},
    {"FußzeileFreigabe False", nothing,
     [](Scene& s) {
         VbBool f = kVbFalse;
         s.control().FußzeileFreigabe(f);
     }},
    {"Rahmen", nothing,
     [](Scene& s) {
         Variant x1(std::int16_t{100}), y1(std::int16_t{200}), x2(std::int16_t{9000});
         std::int16_t y2 = 7000;
         s.control().Rahmen(x1, y1, x2, y2);
     }},
    {"IniLesen", nothing, [](Scene& s) { s.control().IniLesen(); }},
    {"IniSchreiben", [](Scene& s) { s.a().Eintraege()(3).Max = 77; },
     [](Scene& s) { s.control().IniSchreiben(); }},
    {"EingabeDarstellen", nothing, [](Scene& s) { s.control().EingabeDarstellen(); }},
    {"WerteLesen True", [](Scene& s) { s.control().Schalter_SchalterGedrückt(2); },
     [](Scene& s) {
         VbBool n = kVbTrue;
         s.control().WerteLesen(n);
     }},
    {"WerteLesen False", [](Scene& s) { s.control().Schalter_SchalterGedrückt(2); },
     [](Scene& s) {
         VbBool n = kVbFalse;
         s.control().WerteLesen(n);
     }},
    {"WerteSchreiben", [](Scene& s) { s.control().Schalter_SchalterGedrückt(2); },
     [](Scene& s) { s.control().WerteSchreiben(); }},
    {"SeiteWechseln", [](Scene& s) { s.a().AktuelleSeite() = 2; },
     [](Scene& s) { s.control().SeiteWechseln(); }, true},
    {"TimerZyklus_Timer", nothing, [](Scene& s) { s.control().TimerZyklus_Timer(); }},
    {"Fußzeile_TasteClick 4", nothing, [](Scene& s) { s.control().Fußzeile_TasteClick(4); }},
    {"Fußzeile_TasteClick 5", [](Scene& s) { s.control().Fußzeile_TasteClick(6); },
     [](Scene& s) { s.control().Fußzeile_TasteClick(5); }, true},
    {"Fußzeile_TasteClick 6", nothing, [](Scene& s) { s.control().Fußzeile_TasteClick(6); }, true},
    {"Fußzeile_TasteClick 10", [](Scene& s) { s.control().Schalter_SchalterGedrückt(2); },
     [](Scene& s) { s.control().Fußzeile_TasteClick(10); }},
    {"Fußzeile_TasteClick 11", [](Scene& s) { s.control().Schalter_SchalterGedrückt(2); },
     [](Scene& s) { s.control().Fußzeile_TasteClick(11); }},
    {"IniEingabe_EingabeFertig",
     [](Scene& s) {
         s.openField(3);
         EXPECT_EQ(s.fx.controls.input.enter(2.5, 60, 6), "");
     },
     [](Scene& s) { s.control().IniEingabe_EingabeFertig(); }},
    {"IniEingabe_LostFocus", [](Scene& s) { s.openField(3); },
     [](Scene& s) { s.control().IniEingabe_LostFocus(); }},
    {"Schalter_SchalterGedrückt", nothing,
     [](Scene& s) { s.control().Schalter_SchalterGedrückt(2); }},
    {"Schalter_MouseDown", [](Scene& s) { s.inputMode(); },
     [](Scene& s) { s.control().Schalter_MouseDown(3); }},
    {"Beschriftung_MouseDown", [](Scene& s) { s.inputMode(); },
     [](Scene& s) { s.control().Beschriftung_MouseDown(3); }},
    {"Invoke WerteSchreiben", [](Scene& s) { s.control().Schalter_SchalterGedrückt(2); },
     [](Scene& s) {
         std::vector<Variant> args;
         s.control().Invoke("WerteSchreiben", args);
     }},
};

constexpr const char* kInjected = "failed on purpose";
const std::string kFlag = "Ch1.M1_T_vorein<.mM1_voraender>";

// Loading the background picture reports nothing: the operator sees a
// message box instead.
bool byPictureLoading(const std::string& call) {
    return call.rfind("FileNameService.ResolvePath Standard\\service_", 0) == 0 ||
           call.rfind("PictureLoader.Load", 0) == 0 || call.rfind("MsgBox.Show Picture", 0) == 0;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Once: only call n fails. From then on: call n and every later one fail,
// as when a service goes away for good.
void runLoop(bool fromThenOn) {
    const Visualisation vis;
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            Scene s(vis, r.start);
            r.prepare(s);
            Recorder& rec = s.fx.rec;
            const std::size_t firstCall = rec.calls.size();
            const std::size_t firstReport = s.fx.reporterLog.reports.size();
            const auto rowsBefore = s.table().rows;
            // What the controller holds before; the fake server exists once started.
            std::map<std::string, Variant> heldBefore;
            if (s.fx.vars != nullptr) heldBefore = s.fx.vars->values;
            rec.counted = 0;
            rec.failAt = n;
            rec.failAfter = fromThenOn;
            try {
                r.run(s);
            } catch (...) {
                ADD_FAILURE() << "an exception left the control";
            }
            rec.failAt = 0;
            if (rec.counted < n) break;  // the routine made fewer calls: none failed

            const std::vector<std::string> calls(rec.calls.begin() + static_cast<long>(firstCall),
                                                 rec.calls.end());
            const auto failedAt = [&](std::size_t k) {
                const auto nr = static_cast<long>(k) + 1;
                return nr == n || (fromThenOn && nr > n);
            };
            const std::string failed = calls.at(static_cast<std::size_t>(n - 1));
            SCOPED_TRACE(failed);

            // Each failed call is reported, and only once.
            std::map<std::string, int> reported;
            for (std::size_t k = firstReport; k < s.fx.reporterLog.reports.size(); ++k) {
                const std::string& d = s.fx.reporterLog.reports[k].description;
                const auto at = d.find("Call ");
                if (d.find(kInjected) != std::string::npos && at != std::string::npos)
                    ++reported[d.substr(at, d.find(' ', at + 5) - at)];
            }
            for (long k = n; k <= (fromThenOn ? rec.counted : n); ++k) {
                const std::string& call = calls.at(static_cast<std::size_t>(k - 1));
                EXPECT_EQ(reported["Call " + std::to_string(k)], byPictureLoading(call) ? 0 : 1)
                    << "reports of failed call " << k << ": " << call;
            }

            // A word whose read failed is not written back as if it had been read.
            for (int p = 1; p <= 4; ++p) {
                bool readFailed = false;
                for (std::size_t k = 0; k < calls.size(); ++k) {
                    if (calls[k] == "VariableServer.GetValue " + pageWord(p))
                        readFailed = failedAt(k);
                    if (readFailed) {
                        EXPECT_FALSE(startsWith(calls[k], "VariableServer.SetValue " + pageWord(p)))
                            << calls[k];
                    }
                }
            }

            // The change flag only after all four words of the OK were read and
            // written: else the controller takes a page set it never got whole.
            {
                std::array<bool, 4> read{}, written{};
                for (std::size_t k = 0; k < calls.size(); ++k) {
                    for (int p = 1; p <= 4; ++p) {
                        const auto i = static_cast<std::size_t>(p - 1);
                        if (calls[k] == "VariableServer.GetValue " + pageWord(p)) {
                            read[i] = !failedAt(k);
                            written[i] = false;
                        }
                        if (startsWith(calls[k], "VariableServer.SetValue " + pageWord(p) + "="))
                            written[i] = read[i] && !failedAt(k);
                    }
                    if (startsWith(calls[k], "VariableServer.SetValue " + kFlag + "=")) {
                        for (std::size_t i = 0; i < 4; ++i)
                            EXPECT_TRUE(written[i])
                                << "the flag after page " << i + 1 << " was not written";
                    }
                }
            }

            // The controller holds all words and the flag of the OK, or the
            // words it held before: never a part of an OK.
            if (s.fx.vars != nullptr && !heldBefore.empty()) {
                std::size_t lastFlag = calls.size();
                for (std::size_t k = 0; k < calls.size(); ++k)
                    if (startsWith(calls[k], "VariableServer.SetValue " + kFlag + "=") &&
                        !failedAt(k))
                        lastFlag = k;
                bool wordsAsBefore = true;
                for (int p = 1; p <= 4; ++p)
                    wordsAsBefore =
                        wordsAsBefore && s.fx.vars->values[pageWord(p)] == heldBefore[pageWord(p)];
                if (lastFlag == calls.size()) {
                    // Unless writing them back failed too, and the operator is told where.
                    bool toldUnconfirmed = false;
                    for (std::size_t k = firstReport; k < s.fx.reporterLog.reports.size(); ++k)
                        toldUnconfirmed =
                            toldUnconfirmed ||
                            s.fx.reporterLog.reports[k].description.find(
                                "may hold words nobody confirmed") != std::string::npos;
                    EXPECT_TRUE(wordsAsBefore || toldUnconfirmed)
                        << "words changed without the flag";
                } else {
                    for (int p = 1; p <= 4; ++p) {
                        std::string lastWrite;
                        for (std::size_t k = 0; k < lastFlag; ++k)
                            if (startsWith(calls[k],
                                           "VariableServer.SetValue " + pageWord(p) + "=") &&
                                !failedAt(k))
                                lastWrite = calls[k];
                        EXPECT_EQ(lastWrite, "VariableServer.SetValue " + pageWord(p) + "=" +
                                                 headless::describe(s.fx.vars->values[pageWord(p)]))
                            << "page " << p << " with the flag";
                    }
                }
            }

            if (s.table().rows != rowsBefore) {
                bool committed = false;
                for (std::size_t k = 0; k < calls.size(); ++k)
                    committed = committed || (calls[k] == "Database.CommitTrans" && !failedAt(k));
                EXPECT_TRUE(committed) << "a definition row changed without a commit";
            }

            bool enablingFailed = false;
            for (std::size_t k = 0; k < calls.size(); ++k)
                enablingFailed =
                    enablingFailed || (calls[k] == "TimerZyklus.Enabled True" && failedAt(k));
            if (r.pageChange && !enablingFailed) {
                EXPECT_TRUE(s.fx.controls.timer.Enabled()) << "the timer stays off";
            }
        }
        EXPECT_GT(n, 1) << "the routine makes host calls";
    }
}

TEST(FaultLoop, EveryHostCallOfEveryRoutineMayFailOnce) {
    runLoop(false);
}

TEST(FaultLoop, EveryHostCallOfEveryRoutineMayFailFromThenOn) {
    runLoop(true);
}

}  // namespace
}  // namespace mirovandel::testing
