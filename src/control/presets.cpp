// Loading and saving the definitions of the page on screen.
#include "control/mirovandel.hpp"
#include "service/preset_table.hpp"

namespace mirovandel {

void Mirovandel::IniLesen() {
    Procedure proc(rt_, "IniLesen");
    std::string Variable;
    std::string Datei;
    std::int16_t n = 0;
    proc([&] { Variable = pageWordVariable(AktuelleSeite); });
    proc([&] { Datei = databaseName(); });
    proc([&] { n = MService::INI_Datenbank_Einlesen(rt_, Datei, MaschinenBez, Variable); });
    // A line without a definition on this page gets a fresh record: the
    // previous page's lock and limits must not follow the operator here.
    const bool gelesen = proc.test([&] { return n > 0; });
    // A reading that failed may have missed definitions that lock lines, so
    // every line is locked until a page change reads them.
    const bool vollstaendig = rt_.presets().readComplete;
    for (int i = 1; i <= 16; ++i) {
        std::int16_t p = -1;
        if (gelesen)
            proc([&] {
                p = MService::INI_Daten_Lesen(rt_, Variable, static_cast<std::int16_t>(i - 1));
            });
        proc([&] {
            if (p > 0)
                Eintraege(i) = rt_.presets().PresetDefTable.at(static_cast<std::size_t>(p));
            else
                Eintraege(i) = PresetDef{};
        });
        passUnknown_(i) = !vollstaendig || (p > 0 && !MService::passWasRead(rt_, p));
    }
    if (!vollstaendig)
        proc.report(VbError(MService::kLinesLocked,
                            "The definitions of page " + std::to_string(AktuelleSeite) +
                                " of machine '" + MaschinenBez + "' could not be read from '" +
                                Datei +
                                "': every line of the page is locked until a page "
                                "change reads them"));
}

void Mirovandel::IniSchreiben() {
    Procedure proc(rt_, "IniSchreiben");
    std::string Variable;
    std::string Datei;
    proc([&] { Variable = pageWordVariable(AktuelleSeite); });
    std::int16_t p[17] = {};
    for (int i = 1; i <= 16; ++i) {
        p[i] = -1;
        proc([&] {
            p[i] = MService::INI_Daten_Lesen(rt_, Variable, static_cast<std::int16_t>(i - 1));
        });
        if (p[i] > 0)
            proc([&] {
                rt_.presets().PresetDefTable.at(static_cast<std::size_t>(p[i])) = Eintraege(i);
            });
    }
    proc([&] { Datei = databaseName(); });
    proc([&] { MService::INI_Datenbank_Schreiben(rt_, Datei, "alle"); });
    // A refused save took the table back to what the database holds; the
    // lines, their lock and the input field follow it. A level entered but
    // refused is unknown again where the reading could not take it.
    for (int i = 1; i <= 16; ++i)
        if (p[i] > 0)
            proc([&] {
                const PresetDef& gespeichert =
                    rt_.presets().PresetDefTable.at(static_cast<std::size_t>(p[i]));
                if (Eintraege(i) == gespeichert) return;
                Eintraege(i) = gespeichert;
                if (!MService::passWasRead(rt_, p[i])) passUnknown_(i) = true;
            });
}

}  // namespace mirovandel
