#pragma once
// What the control and its hosts agree on by name: the controller variables
// the control reads and writes, the names of a machine's page words and its
// change flag, and the preset table with its columns. The control builds the
// names from here and the history layer, the controller simulator and the
// tools parse or look for them from here, so a rename here reaches all of
// them at once.
#include <charconv>
#include <string>
#include <string_view>

namespace mirovandel::contract {

// The host's variables, read at start-up and page set-up.
inline constexpr char kControlName[] = "Ch-1.intern<.ocxname>";  // written with the control's name
inline constexpr char kCurrentMachine[] = "Ch-1.intern<.aktuelle_maschine>";
inline constexpr char kPasswordLevel[] = "Ch-1.intern<.passwort>";
inline constexpr char kResolution[] = "parameter<.aufloesung>";
inline constexpr char kMachineCount[] = "parameter<.maschinenanzahl>";
inline constexpr char kRightToLeft[] = "Ch-1.param_client<.arabisch>";
inline constexpr char kBackgroundPicture[] = "Ch-1.param_client<.hintergrundgrafik>";

// The designation of machine n (1, 2, ...): "parameter<.maschinenbez_<n>>".
inline std::string machineDesignation(int machine) {
    return "parameter<.maschinenbez_" + std::to_string(machine) + ">";
}

// A machine's controller variables, by its designation MB: page words
// "Ch1.<MB>_T_vorein<.m<MB>_vorein_<p>>" for p = 1..kPages, each holding the
// page's sixteen bits, and the change flag "Ch1.<MB>_T_vorein<.m<MB>_voraender>",
// which the control sets when it has written the words of an OK.
inline constexpr int kPages = 4;
namespace detail {
inline constexpr std::string_view kHead = "Ch1.", kMid = "_T_vorein<.m", kWord = "_vorein_",
                                  kFlag = "_voraender", kEnd = ">";
}  // namespace detail

inline std::string pageWord(std::string_view designation, int page) {
    using namespace detail;
    std::string name;
    name.reserve(2 * designation.size() + 32);
    name.append(kHead).append(designation).append(kMid).append(designation).append(kWord);
    name.append(std::to_string(page)).append(kEnd);
    return name;
}

inline std::string changeFlag(std::string_view designation) {
    using namespace detail;
    std::string name;
    name.reserve(2 * designation.size() + 32);
    name.append(kHead).append(designation).append(kMid).append(designation).append(kFlag);
    name.append(kEnd);
    return name;
}

// What a controller variable's name says about it. designation views into
// the name parsed.
struct MachineVariable {
    enum Kind { Other, PageWord, ChangeFlag } kind = Other;
    int page = 0;  // 1..kPages for a page word
    std::string_view designation;
};

// The inverse of pageWord and changeFlag: Other for any name they cannot
// have built (the designation must repeat, the page lie in 1..kPages). A
// designation that itself holds "_T_vorein<.m" does not come back whole.
inline MachineVariable parseMachineVariable(std::string_view name) {
    using namespace detail;
    if (name.substr(0, kHead.size()) != kHead || name.size() <= kHead.size() + kEnd.size() ||
        name.substr(name.size() - kEnd.size()) != kEnd)
        return {};
    const std::size_t mid = name.find(kMid, kHead.size());
    if (mid == std::string_view::npos) return {};
    const std::string_view bez = name.substr(kHead.size(), mid - kHead.size());
    std::string_view rest = name.substr(mid + kMid.size());
    rest.remove_suffix(kEnd.size());
    if (rest.substr(0, bez.size()) != bez) return {};
    rest.remove_prefix(bez.size());
    if (rest == kFlag) return {MachineVariable::ChangeFlag, 0, bez};
    if (rest.substr(0, kWord.size()) != kWord) return {};
    rest.remove_prefix(kWord.size());
    int page = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), page);
    // Only the form pageWord writes: no sign, no leading zero.
    if (ec != std::errc{} || end != rest.data() + rest.size() || rest.front() == '0' ||
        rest.front() == '+' || page < 1 || page > kPages)
        return {};
    return {MachineVariable::PageWord, page, bez};
}

// The preset table: the one query the control opens it with, and its columns.
inline constexpr char kPresetTable[] = "PRESET_DEFS";
inline constexpr char kPresetQuery[] = "SELECT PRESET_DEFS.* FROM PRESET_DEFS";
inline constexpr char kMachineType[] = "machine_type";
inline constexpr char kVarName[] = "var_name";
inline constexpr char kOffsetOrBitNo[] = "offset_or_bitno";
inline constexpr char kAbsMin[] = "abs_min";
inline constexpr char kAbsMax[] = "abs_max";
inline constexpr char kMin[] = "Min";
inline constexpr char kMax[] = "Max";
inline constexpr char kPass[] = "Pass";

}  // namespace mirovandel::contract
