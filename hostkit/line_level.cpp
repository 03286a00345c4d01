#include "hostkit/line_level.hpp"

#include <strings.h>

#include "host/contract.hpp"

namespace mirovandel {

LineLevel lineLevel(const HostAdapters& adapters, const ControlSnapshot& s, int line) {
    if (line < 1 || line > 16 || s.aktuelleSeite < 1 || s.aktuelleSeite > 4) return {};
    const std::string word = "Ch1." + s.maschinenBez + "_T_vorein<.m" + s.maschinenBez +
                             "_vorein_" + std::to_string(s.aktuelleSeite) + ">";
    try {
        const std::string path =
            adapters.createFileNameService()->ResolvePath(s.ocxName + "\\" + s.ocxName + ".mdb");
        auto db = adapters.createDatabaseEngine()->OpenDatabase(path);
        auto rs =
            db->OpenRecordsetWhere(contract::kPresetQuery, contract::kMachineType, s.maschinenBez);
        LineLevel level;
        // The engine may deliver rows of other machines: each row is checked.
        for (; !rs->IsEOF(); rs->MoveNext()) {
            const Variant type = rs->Field(contract::kMachineType);
            const Variant name = rs->Field(contract::kVarName);
            const Variant bit = rs->Field(contract::kOffsetOrBitNo);
            if (type.isNull() || name.isNull() || bit.isNull()) continue;
            if (strcasecmp(type.toString().c_str(), s.maschinenBez.c_str()) != 0 ||
                strcasecmp(name.toString().c_str(), word.c_str()) != 0 || bit.toLong() != line - 1)
                continue;
            const Variant pass = rs->Field(contract::kPass);
            try {
                if (!pass.isNull()) level = {LineLevel::State::Known, pass.toInteger()};
            } catch (const VbError&) {
                // A Pass that is no level: the line's lock has no level to name.
            }
            break;
        }
        rs->Close();
        db->Close();
        return level;
    } catch (...) {
        return {LineLevel::State::Unreadable, 0};
    }
}

std::string lockedLineHint(const HostAdapters& adapters, const ControlSnapshot& s, int line) {
    const LineLevel level = lineLevel(adapters, s, line);
    const std::string n = std::to_string(line);
    const std::string now = std::to_string(s.passwortStufe);
    switch (level.state) {
        case LineLevel::State::Known:
            return adapters.notices->say("Notice.NeedsLevel",
                                         n + "|" + std::to_string(level.level) + "|" + now);
        case LineLevel::State::Unreadable:
            return adapters.notices->say("Notice.LockedUnreadable", n);
        case LineLevel::State::NotGiven:
            break;
    }
    return adapters.notices->say("Notice.Locked", n + "|" + now);
}

}  // namespace mirovandel
