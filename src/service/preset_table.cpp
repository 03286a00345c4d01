#include "service/preset_table.hpp"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "global/error_reporting.hpp"
#include "global/files_pictures.hpp"
#include "host/contract.hpp"
#include "host/text.hpp"

namespace mirovandel::MService {
namespace {

using contract::kPresetQuery;
// Strings already: the reading asks for them on every row.
const std::string kMachineType = contract::kMachineType;
const std::string kVarName = contract::kVarName;

// The exact text comparison of a column with a name; Null equals nothing.
// Texts are compared as they stand, other values in their text form.
bool textEquals(const Variant& column, const Variant& text) {
    if (column.type() == Variant::Type::String) return column == text;
    return !column.isNull() && column.toString() == text.toString();
}

// Runs one statement under the guard and tells whether it went through.
template <class F>
bool succeeded(Procedure& proc, F&& statement) {
    bool ok = true;
    proc([&] {
        try {
            statement();
        } catch (...) {
            ok = false;
            throw;
        }
    });
    return ok;
}

// The writable columns in the order a reading fills and a save writes them.
// The bit number places a definition on its line: without it the
// definition cannot take part in the page.
struct Spalte {
    std::string name;  // a string already: the reading asks for it on every row
    double PresetDef::*zahl;
    std::int16_t PresetDef::*ganz;

    bool kennung() const { return ganz == &PresetDef::offset_or_bitno; }
    void lesen(PresetDef& d, const Variant& v) const {
        if (zahl)
            d.*zahl = v.toDouble();
        else
            d.*ganz = v.toInteger();
    }
    Variant wert(const PresetDef& d) const { return zahl ? Variant(d.*zahl) : Variant(d.*ganz); }
    // NaN read from the file is the same NaN when written back.
    bool gleich(const PresetDef& a, const PresetDef& b) const {
        if (!zahl) return a.*ganz == b.*ganz;
        return a.*zahl == b.*zahl || (std::isnan(a.*zahl) && std::isnan(b.*zahl));
    }
    void kopieren(const PresetDef& von, PresetDef& nach) const {
        if (zahl)
            nach.*zahl = von.*zahl;
        else
            nach.*ganz = von.*ganz;
    }
};

const Spalte kSpalten[] = {
    {contract::kAbsMax, &PresetDef::abs_max, nullptr},
    {contract::kAbsMin, &PresetDef::abs_min, nullptr},
    {contract::kOffsetOrBitNo, nullptr, &PresetDef::offset_or_bitno},
    {contract::kMax, &PresetDef::Max, nullptr},
    {contract::kMin, &PresetDef::Min, nullptr},
    {contract::kPass, nullptr, &PresetDef::Pass},
};
constexpr std::size_t kSpaltenAnzahl = std::extent_v<decltype(kSpalten)>;
static_assert(kSpaltenAnzahl <= 8, "one bit per column in PresetDefGelesen::Spalten");

constexpr std::uint8_t bit(std::size_t k) {
    return static_cast<std::uint8_t>(1u << k);
}

// The columns in which d differs from what the reading left.
std::uint8_t geaenderteSpalten(const PresetDef& d, const PresetDefGelesen& g) {
    std::uint8_t out = 0;
    for (std::size_t k = 0; k < kSpaltenAnzahl; ++k)
        if (!kSpalten[k].gleich(d, g.Wert)) out |= bit(k);
    return out;
}

// Whether the row's value jetzt differs from what the reading took: a column
// that could be read then and not now, or the other way round, or another value.
bool anderswoGeaendert(std::size_t k, const Variant& jetzt, const PresetDefGelesen& g) {
    PresetDef nun;
    bool lesbar = true;
    try {
        kSpalten[k].lesen(nun, jetzt);
    } catch (const VbError&) {
        lesbar = false;
    }
    if (lesbar != ((g.Spalten & bit(k)) != 0)) return true;
    return lesbar && !kSpalten[k].gleich(nun, g.Wert);
}

bool gleichWie(std::size_t k, const Variant& jetzt, const PresetDef& d) {
    PresetDef nun;
    try {
        kSpalten[k].lesen(nun, jetzt);
    } catch (const VbError&) {
        return false;
    }
    return kSpalten[k].gleich(nun, d);
}

std::string anzeige(const Variant& v) {
    return v.isNull() ? std::string("Null") : v.toString();
}

void closeAll(Procedure& proc, std::unique_ptr<Recordset>& rs, std::unique_ptr<Database>& db) {
    if (rs) proc([&] { rs->Close(); });
    rs.reset();
    if (db) proc([&] { db->Close(); });
    db.reset();
}

// Opens the database and the record set of the preset table; false, after
// the reports, when either cannot be opened (nothing is then stepped through).
// With onlyType the engine may leave out the rows of other machines.
bool openTable(Runtime& rt, Procedure& proc, const std::string& DateiName, std::string& path,
               std::unique_ptr<Database>& db, std::unique_ptr<Recordset>& rs,
               const std::string* onlyType = nullptr) {
    proc([&] { path = MGlobal::HoleDateiNamen(rt, DateiName); });
    proc([&] { db = rt.databaseEngine().OpenDatabase(path); });
    if (db)
        proc([&] {
            rs = onlyType != nullptr ? db->OpenRecordsetWhere(kPresetQuery, kMachineType, *onlyType)
                                     : db->OpenRecordset(kPresetQuery);
        });
    if (rs) return true;
    closeAll(proc, rs, db);
    return false;
}

// A save that did not go through leaves each slot it would have written
// with what the reading found: the operator sees what the row holds, and no
// later save (of another line) writes the refused values after all.
void zuruecknehmen(Runtime& rt, const std::vector<std::size_t>& offen) {
    for (const std::size_t pos : offen)
        for (const Spalte& sp : kSpalten)
            sp.kopieren(rt.presets().PresetDefWieGelesen[pos].Wert,
                        rt.presets().PresetDefTable[pos]);
}

}  // namespace

std::int16_t INI_Datenbank_Einlesen(Runtime& rt, const std::string& DateiName,
                                    const std::string& MaschinenTyp, const std::string& VarName) {
    Procedure proc(rt, "INI_Datenbank_Einlesen");
    std::string path;
    std::unique_ptr<Database> db;
    std::unique_ptr<Recordset> rs;
    rt.presets().readComplete = false;
    if (!openTable(rt, proc, DateiName, path, db, rs, &MaschinenTyp)) {
        // Nothing was read: the table counts no definitions.
        rt.presets().PresetDefAnzahl = 0;
        return 0;
    }
    bool complete = false;

    const bool alle = VarName == "alle";
    const Variant wantedType(MaschinenTyp);
    const Variant wantedName(VarName);
    // The name of the row, read into the same storage on every row.
    Variant name;
    // What a slot held before a row was read into it: a row that takes no
    // part in the page must not leave its fields for the next row's gaps.
    PresetDef vorher;
    std::int16_t i = 0;
    long dropped = 0;
    for (;;) {
        bool eof = true;
        // A record set that cannot tell its end cannot be stepped through.
        if (!succeeded(proc, [&] { eof = rs->IsEOF(); })) break;
        if (eof) {
            complete = true;
            break;
        }

        if (proc.test([&] {
                if (!textEquals(rs->Field(kMachineType), wantedType)) return false;
                if (alle) return true;
                rs->FieldInto(kVarName, name);
                return textEquals(name, wantedName);
            })) {
            if (i < PresetState::kMaxPresetDefs) {
                const auto pos = static_cast<std::size_t>(i + 1);
                PresetDef& slot = rt.presets().PresetDefTable[pos];
                vorher = slot;
                // A row without its bookmark or its bit number would be written
                // into another row or shown on another line: it is left out.
                const auto ohneKennung = [&](const VbError& e, const char* was) {
                    return VbError(e.number(),
                                   e.description() + " (" + was + " of a row for machine '" +
                                       MaschinenTyp + "' in " + rt.databaseEngine().describe(path) +
                                       "; the row takes no part in the page)",
                                   e.source());
                };
                bool erkannt = succeeded(proc, [&] {
                    try {
                        rs->GetBookmarkInto(slot.Bookmark);
                    } catch (const VbError& e) {
                        throw ohneKennung(e, "the bookmark");
                    }
                });
                std::uint8_t gelesen = 0;
                for (std::size_t k = 0; k < kSpaltenAnzahl; ++k) {
                    const Spalte& sp = kSpalten[k];
                    if (succeeded(proc, [&] {
                            try {
                                sp.lesen(slot, rs->Field(sp.name));
                            } catch (const VbError& e) {
                                if (!sp.kennung()) throw;
                                throw ohneKennung(e, contract::kOffsetOrBitNo);
                            }
                        }))
                        gelesen |= bit(k);
                    else if (sp.kennung())
                        erkannt = false;
                }
                proc([&] {
                    rs->FieldInto(kVarName, name);
                    name.toString(slot.var_name);
                });
                if (erkannt) {
                    ++i;
                    PresetDefGelesen& g = rt.presets().PresetDefWieGelesen[pos];
                    for (const Spalte& sp : kSpalten) sp.kopieren(slot, g.Wert);
                    g.Spalten = gelesen;
                } else {
                    std::swap(slot, vorher);
                }
            } else {
                ++dropped;
            }
        }
        // A step that fails would only fail again on the same row.
        if (!succeeded(proc, [&] { rs->MoveNext(); })) break;
    }
    if (dropped > 0)
        proc.report(VbError(kSubscriptOutOfRange,
                            "The definition table holds " +
                                std::to_string(PresetState::kMaxPresetDefs) + " definitions; " +
                                std::to_string(dropped) + " further rows of " +
                                rt.databaseEngine().describe(path) + " for machine '" +
                                MaschinenTyp + "' were dropped"));
    rt.presets().PresetDefAnzahl = i;
    rt.presets().readComplete = complete;
    closeAll(proc, rs, db);
    return i;
}

bool passWasRead(const Runtime& rt, std::int16_t position) {
    const PresetState& presets = rt.presets();
    if (position < 1 || position > presets.PresetDefAnzahl) return false;
    std::size_t k = 0;
    while (kSpalten[k].ganz != &PresetDef::Pass) ++k;
    return (presets.PresetDefWieGelesen[static_cast<std::size_t>(position)].Spalten & bit(k)) != 0;
}

std::int16_t INI_Daten_Lesen(Runtime& rt, const std::string& VarName, std::int16_t Index) {
    Procedure proc(rt, "INI_Daten_Lesen");
    // Called for each line of a page, over every definition: the look-ups
    // of the table stay out of the loop.
    const PresetState& presets = rt.presets();
    const std::vector<PresetDef>& table = presets.PresetDefTable;
    std::int16_t result = -1;
    for (std::int16_t p = 1; p <= presets.PresetDefAnzahl; ++p) {
        proc([&] {
            const PresetDef& d = table.at(static_cast<std::size_t>(p));
            if (d.offset_or_bitno == Index && equalsNoCase(d.var_name, VarName)) result = p;
        });
    }
    return result;
}

// All definitions of one call go into the file together or not at all: a
// half-written page of limits would be lost data. Only a row that has gone
// from the file is skipped without undoing the others. Only the fields that
// differ from the last reading are written.
void INI_Datenbank_Schreiben(Runtime& rt, const std::string& DateiName,
                             const std::string& VarName) {
    Procedure proc(rt, "INI_Datenbank_Schreiben");
    const bool alle = VarName == "alle";
    struct Geschrieben {
        std::size_t pos;
        std::uint8_t spalten;
    };
    // What this host did not change stays as the row holds it.
    std::vector<Geschrieben> offen;
    std::vector<std::size_t> offenePositionen;
    for (std::int16_t p = 1; p <= rt.presets().PresetDefAnzahl; ++p) {
        const auto pos = static_cast<std::size_t>(p);
        const PresetDef& d = rt.presets().PresetDefTable[pos];
        if (!(alle || equalsNoCase(d.var_name, VarName))) continue;
        const std::uint8_t geaendert = geaenderteSpalten(d, rt.presets().PresetDefWieGelesen[pos]);
        if (geaendert == 0) continue;
        offen.push_back({pos, geaendert});
        offenePositionen.push_back(pos);
    }

    std::string path;
    std::unique_ptr<Database> db;
    std::unique_ptr<Recordset> rs;
    if (!openTable(rt, proc, DateiName, path, db, rs)) {
        zuruecknehmen(rt, offenePositionen);
        return;
    }
    // No stepping to the end first: a bookmark finds its row without the
    // whole record set having been read, and reading it only costs time.

    bool begun = false;
    int failures = 0;
    std::vector<Geschrieben> geschrieben;
    std::vector<std::string> konflikte;
    for (const auto& [pos, geaendert] : offen) {
        const PresetDef& d = rt.presets().PresetDefTable[pos];
        const PresetDefGelesen& g = rt.presets().PresetDefWieGelesen[pos];
        if (!begun) {
            // Without the transaction nothing may be written at all.
            if (!succeeded(proc, [&] { db->BeginTrans(); })) {
                closeAll(proc, rs, db);
                zuruecknehmen(rt, offenePositionen);
                return;
            }
            begun = true;
        }
        bool gone = false;
        if (!succeeded(proc, [&] {
                try {
                    rs->MoveTo(d.Bookmark);
                } catch (const VbError& e) {
                    gone = e.number() == kRowGone;
                    throw;
                }
            })) {
            if (!gone) ++failures;
            continue;
        }
        // The operator's value wins over another program's change since the
        // reading, but not silently.
        for (std::size_t k = 0; k < kSpaltenAnzahl; ++k) {
            if ((geaendert & bit(k)) == 0) continue;
            proc([&] {
                const Variant jetzt = rs->Field(kSpalten[k].name);
                if (anderswoGeaendert(k, jetzt, g) && !gleichWie(k, jetzt, d))
                    konflikte.push_back(
                        kSpalten[k].name + " of the definition of bit " +
                        std::to_string(d.offset_or_bitno) + " of '" + d.var_name + "' in " +
                        rt.databaseEngine().describe(path) +
                        " was changed by another program since it was read (" +
                        (g.Spalten & bit(k) ? anzeige(kSpalten[k].wert(g.Wert)) : "unreadable") +
                        " then, " + anzeige(jetzt) + " now); the operator's " +
                        anzeige(kSpalten[k].wert(d)) + " was written");
            });
        }
        // A row that cannot be edited takes no values: they would only fail again.
        if (!succeeded(proc, [&] { rs->Edit(); })) {
            ++failures;
            continue;
        }
        bool ok = true;
        for (std::size_t k = 0; k < kSpaltenAnzahl; ++k) {
            if ((geaendert & bit(k)) == 0) continue;
            ok =
                succeeded(proc, [&] { rs->SetField(kSpalten[k].name, kSpalten[k].wert(d)); }) && ok;
        }
        ok = succeeded(proc, [&] { rs->Update(); }) && ok;
        if (ok)
            geschrieben.push_back({pos, geaendert});
        else
            ++failures;
    }

    if (begun) {
        std::int32_t commitFailure = 0;
        if (failures == 0 && succeeded(proc, [&] {
                try {
                    db->CommitTrans();
                } catch (const VbError& e) {
                    commitFailure = e.number();
                    throw;
                }
            })) {
            // The rows now hold these values: the next save compares with them.
            for (const auto& w : geschrieben) {
                PresetDefGelesen& g = rt.presets().PresetDefWieGelesen[w.pos];
                for (std::size_t k = 0; k < kSpaltenAnzahl; ++k)
                    if ((w.spalten & bit(k)) != 0)
                        kSpalten[k].kopieren(rt.presets().PresetDefTable[w.pos], g.Wert);
                g.Spalten |= w.spalten;
            }
            for (const auto& k : konflikte) proc.report(VbError(kChangedElsewhere, k));
            closeAll(proc, rs, db);
            return;
        }
        proc([&] { db->Rollback(); });
        zuruecknehmen(rt, offenePositionen);
        const std::string where = rt.databaseEngine().describe(path);
        // A commit whose answer was lost may have been written: "nothing was
        // written" would be as untrue as "saved".
        if (commitFailure == kPgCommitUnknown)
            proc.report(VbError(kPgCommitUnknown,
                                "Whether the " + std::to_string(geschrieben.size()) +
                                    " definition(s) saved to " + where +
                                    " were written is not known: the answer to the commit was "
                                    "lost; read them again once the database answers"));
        else
            proc.report(
                VbError(kDatabaseError,
                        "Nothing was written to " + where + ": " +
                            (failures > 0 ? std::to_string(failures) + " definition(s) failed"
                                          : std::string("the commit failed")) +
                            ", so every row keeps its previous values"));
    }
    closeAll(proc, rs, db);
}

}  // namespace mirovandel::MService
