#include "service/preset_table.hpp"

#include "global/error_reporting.hpp"
#include "global/files_pictures.hpp"

namespace mirovandel::MService {
namespace {

constexpr const char* kQuery = "SELECT PRESET_DEFS.* FROM PRESET_DEFS";

// Upper case of ASCII and of the Latin-1 letters (UTF-8 C3 xx), which is
// what designations and variable names are written in.
std::string upperCase(const std::string& s) {
    std::string out = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            auto d = static_cast<unsigned char>(out[i + 1]);
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7) out[i + 1] = static_cast<char>(d - 32);
            ++i;
        }
    }
    return out;
}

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

void closeAll(Procedure& proc, std::unique_ptr<Recordset>& rs, std::unique_ptr<Database>& db) {
    if (rs) proc([&] { rs->Close(); });
    rs.reset();
    if (db) proc([&] { db->Close(); });
    db.reset();
}

// Opens the database and the record set of the preset table; false, after
// the reports, when either cannot be opened (nothing is then stepped through).
bool openTable(Runtime& rt, Procedure& proc, const std::string& DateiName, std::string& path,
               std::unique_ptr<Database>& db, std::unique_ptr<Recordset>& rs) {
    proc([&] { path = MGlobal::HoleDateiNamen(rt, DateiName); });
    proc([&] { db = rt.databaseEngine().OpenDatabase(path); });
    if (db) proc([&] { rs = db->OpenRecordset(kQuery); });
    if (rs) return true;
    closeAll(proc, rs, db);
    return false;
}

}  // namespace

std::int16_t INI_Datenbank_Einlesen(Runtime& rt, const std::string& DateiName,
                                    const std::string& MaschinenTyp, const std::string& VarName) {
    Procedure proc(rt, "INI_Datenbank_Einlesen");
    std::string path;
    std::unique_ptr<Database> db;
    std::unique_ptr<Recordset> rs;
    if (!openTable(rt, proc, DateiName, path, db, rs)) {
        // Nothing was read: the table counts no definitions.
        rt.presets().PresetDefAnzahl = 0;
        return 0;
    }

    const bool alle = VarName == "alle";
    const Variant wantedType(MaschinenTyp);
    const Variant wantedName(VarName);
    std::int16_t i = 0;
    long dropped = 0;
    for (;;) {
        bool eof = true;
        // A record set that cannot tell its end cannot be stepped through.
        if (!succeeded(proc, [&] { eof = rs->IsEOF(); }) || eof) break;

        if (proc.test([&] {
                return textEquals(rs->Field("machine_type"), wantedType) &&
                       (alle || textEquals(rs->Field("var_name"), wantedName));
            })) {
            if (i < PresetState::kMaxPresetDefs) {
                ++i;
                PresetDef& slot = rt.presets().PresetDefTable[static_cast<std::size_t>(i)];
                proc([&] { slot.Bookmark = rs->GetBookmark(); });
                proc([&] { slot.abs_max = rs->Field("abs_max").toDouble(); });
                proc([&] { slot.abs_min = rs->Field("abs_min").toDouble(); });
                proc([&] { slot.offset_or_bitno = rs->Field("offset_or_bitno").toInteger(); });
                proc([&] { slot.Max = rs->Field("Max").toDouble(); });
                proc([&] { slot.Min = rs->Field("Min").toDouble(); });
                proc([&] { slot.Pass = rs->Field("Pass").toInteger(); });
                proc([&] { slot.var_name = rs->Field("var_name").toString(); });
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
                                std::to_string(dropped) + " further rows of '" + path +
                                "' for machine '" + MaschinenTyp + "' were dropped"));
    rt.presets().PresetDefAnzahl = i;
    closeAll(proc, rs, db);
    return i;
}

std::int16_t INI_Daten_Lesen(Runtime& rt, const std::string& VarName, std::int16_t Index) {
    Procedure proc(rt, "INI_Daten_Lesen");
    std::int16_t result = -1;
    const std::string wanted = upperCase(VarName);
    for (std::int16_t p = 1; p <= rt.presets().PresetDefAnzahl; ++p) {
        proc([&] {
            const PresetDef& d = rt.presets().PresetDefTable.at(static_cast<std::size_t>(p));
            if (d.offset_or_bitno == Index && upperCase(d.var_name) == wanted) result = p;
        });
    }
    return result;
}

// All definitions of one call go into the file together or not at all: a
// half-written page of limits would be lost data. Only a row that has gone
// from the file is skipped without undoing the others.
void INI_Datenbank_Schreiben(Runtime& rt, const std::string& DateiName,
                             const std::string& VarName) {
    Procedure proc(rt, "INI_Datenbank_Schreiben");
    std::string path;
    std::unique_ptr<Database> db;
    std::unique_ptr<Recordset> rs;
    if (!openTable(rt, proc, DateiName, path, db, rs)) return;
    // No stepping to the end first: a bookmark finds its row without the
    // whole record set having been read, and reading it only costs time.

    const bool alle = VarName == "alle";
    const std::string wanted = upperCase(VarName);
    bool begun = false;
    int failures = 0;
    for (std::int16_t p = 1; p <= rt.presets().PresetDefAnzahl; ++p) {
        const PresetDef& d = rt.presets().PresetDefTable[static_cast<std::size_t>(p)];
        if (!(alle || upperCase(d.var_name) == wanted)) continue;
        if (!begun) {
            // Without the transaction nothing may be written at all.
            if (!succeeded(proc, [&] { db->BeginTrans(); })) {
                closeAll(proc, rs, db);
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
        bool ok = succeeded(proc, [&] { rs->Edit(); });
        ok = succeeded(proc, [&] { rs->SetField("abs_max", Variant(d.abs_max)); }) && ok;
        ok = succeeded(proc, [&] { rs->SetField("abs_min", Variant(d.abs_min)); }) && ok;
        ok =
            succeeded(proc, [&] { rs->SetField("offset_or_bitno", Variant(d.offset_or_bitno)); }) &&
            ok;
        ok = succeeded(proc, [&] { rs->SetField("Max", Variant(d.Max)); }) && ok;
        ok = succeeded(proc, [&] { rs->SetField("Min", Variant(d.Min)); }) && ok;
        ok = succeeded(proc, [&] { rs->SetField("Pass", Variant(d.Pass)); }) && ok;
        ok = succeeded(proc, [&] { rs->Update(); }) && ok;
        if (!ok) ++failures;
    }

    if (begun) {
        if (failures == 0 && succeeded(proc, [&] { db->CommitTrans(); })) {
            closeAll(proc, rs, db);
            return;
        }
        proc([&] { db->Rollback(); });
        proc.report(VbError(kDatabaseError,
                            "Nothing was written to '" + path + "': " +
                                (failures > 0 ? std::to_string(failures) + " definition(s) failed"
                                              : std::string("the commit failed")) +
                                ", so every row keeps its previous values",
                            "INI_Datenbank_Schreiben"));
    }
    closeAll(proc, rs, db);
}

}  // namespace mirovandel::MService
