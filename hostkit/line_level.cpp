#include "hostkit/line_level.hpp"

#include <strings.h>

#include "host/contract.hpp"

namespace mirovandel {

LineLevel readLineLevel(const HostAdapters& adapters, const ControlSnapshot& s, int line) {
    if (line < 1 || line > 16 || s.aktuelleSeite < 1 || s.aktuelleSeite > 4)
        return {LineLevel::NoDefinition, 0};
    const std::string word = "Ch1." + s.maschinenBez + "_T_vorein<.m" + s.maschinenBez +
                             "_vorein_" + std::to_string(s.aktuelleSeite) + ">";
    try {
        const std::string path =
            adapters.createFileNameService()->ResolvePath(s.ocxName + "\\" + s.ocxName + ".mdb");
        auto db = adapters.createDatabaseEngine()->OpenDatabase(path);
        auto rs =
            db->OpenRecordsetWhere(contract::kPresetQuery, contract::kMachineType, s.maschinenBez);
        LineLevel level{LineLevel::NoDefinition, 0};
        // The engine may deliver rows of other machines: each row is checked.
        for (; !rs->IsEOF(); rs->MoveNext()) {
            const Variant type = rs->Field(contract::kMachineType);
            const Variant name = rs->Field(contract::kVarName);
            const Variant bit = rs->Field(contract::kOffsetOrBitNo);
            if (type.isNull() || name.isNull() || bit.isNull()) continue;
            if (strcasecmp(type.toString().c_str(), s.maschinenBez.c_str()) != 0 ||
                strcasecmp(name.toString().c_str(), word.c_str()) != 0 || bit.toLong() != line - 1)
                continue;
            // As the control converts it; one it cannot convert locks the line.
            try {
                level = {LineLevel::Known, rs->Field(contract::kPass).toInteger()};
            } catch (const VbError&) {
                level = {LineLevel::NoLevel, 0};
            }
            break;
        }
        rs->Close();
        db->Close();
        return level;
    } catch (...) {
        return {LineLevel::Unread, 0};  // only a hint for the operator
    }
}

std::optional<int> lineLevel(const HostAdapters& adapters, const ControlSnapshot& s, int line) {
    const LineLevel l = readLineLevel(adapters, s, line);
    if (l.state != LineLevel::Known) return std::nullopt;
    return l.level;
}

std::string lockedLineHint(const HostAdapters& adapters, const ControlSnapshot& s, int line) {
    const LineLevel l = readLineLevel(adapters, s, line);
    const HostNotices& n = *adapters.notices;
    const std::string at = std::to_string(line);
    const std::string now = std::to_string(s.passwortStufe);
    switch (l.state) {
        case LineLevel::Known:
            // Locked at a level that would open it: the page's reading failed.
            if (l.level <= s.passwortStufe) return n.say("Notice.LockedUnread", at);
            return n.say("Notice.NeedsLevel", at + "|" + std::to_string(l.level) + "|" + now);
        case LineLevel::NoLevel:
            return n.say("Notice.LockedNoLevel", at);
        case LineLevel::Unread:
            return n.say("Notice.LockedUnread", at);
        case LineLevel::NoDefinition:
            break;
    }
    return n.say("Notice.Locked", at + "|" + now);
}

}  // namespace mirovandel
