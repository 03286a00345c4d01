#include "hostkit/line_level.hpp"

#include <strings.h>

#include "host/contract.hpp"

namespace mirovandel {

std::optional<int> lineLevel(const HostAdapters& adapters, const ControlSnapshot& s, int line) {
    if (line < 1 || line > 16 || s.aktuelleSeite < 1 || s.aktuelleSeite > 4) return std::nullopt;
    const std::string word = "Ch1." + s.maschinenBez + "_T_vorein<.m" + s.maschinenBez +
                             "_vorein_" + std::to_string(s.aktuelleSeite) + ">";
    try {
        const std::string path =
            adapters.createFileNameService()->ResolvePath(s.ocxName + "\\" + s.ocxName + ".mdb");
        auto db = adapters.createDatabaseEngine()->OpenDatabase(path);
        auto rs =
            db->OpenRecordsetWhere(contract::kPresetQuery, contract::kMachineType, s.maschinenBez);
        std::optional<int> level;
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
            if (!pass.isNull()) level = pass.toInteger();
            break;
        }
        rs->Close();
        db->Close();
        return level;
    } catch (...) {
        return std::nullopt;  // only a hint for the operator: without it the plain notice
    }
}

void noticeLockedLine(const HostAdapters& adapters, const ControlSnapshot& s, int line) {
    const std::optional<int> level = lineLevel(adapters, s, line);
    const std::string now = std::to_string(s.passwortStufe);
    if (level)
        adapters.notices->post("Notice.NeedsLevel",
                               std::to_string(line) + "|" + std::to_string(*level) + "|" + now,
                               "locked");
    else
        adapters.notices->post("Notice.Locked", std::to_string(line) + "|" + now, "locked");
}

}  // namespace mirovandel
