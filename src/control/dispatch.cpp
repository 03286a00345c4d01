// The dispatch interface: the eight public methods by name or identifier,
// Variant arguments by reference and converted back after the call.
#include <array>

#include "control/mirovandel.hpp"

namespace mirovandel {
namespace {

constexpr std::array<MethodInfo, 8> kMethods{{
    {"FußzeileFreigabe", 0x60030000, 1},
    {"Rahmen", 0x60030001, 4},
    {"IniLesen", 0x60030002, 0},
    {"IniSchreiben", 0x60030003, 0},
    {"EingabeDarstellen", 0x60030004, 0},
    {"WerteLesen", 0x60030005, 1},
    {"WerteSchreiben", 0x60030006, 0},
    {"SeiteWechseln", 0x60030011, 0},
}};

}  // namespace

std::vector<MethodInfo> Mirovandel::Methods() const {
    return {kMethods.begin(), kMethods.end()};
}

DispatchResult Mirovandel::Invoke(const std::string& method, std::vector<Variant>& args) {
    for (const auto& m : kMethods)
        if (method == m.name) return Invoke(m.dispid, args);
    return {false, "Unknown method '" + method + "'"};
}

DispatchResult Mirovandel::Invoke(std::int32_t dispid, std::vector<Variant>& args) {
    const MethodInfo* info = nullptr;
    for (const auto& m : kMethods)
        if (m.dispid == dispid) info = &m;
    if (info == nullptr) return {false, "Unknown dispatch identifier " + std::to_string(dispid)};
    if (static_cast<int>(args.size()) != info->argumentCount)
        return {false, std::string(info->name) + " takes " + std::to_string(info->argumentCount) +
                           " argument(s), got " + std::to_string(args.size())};
    // Conversions of the arguments are the caller's failure, as a late-bound
    // call with a wrong argument type would be; they never reach the reporter.
    try {
        switch (dispid) {
            case 0x60030000: {
                VbBool freigabe = vbBool(args[0].toBoolean());
                FußzeileFreigabe(freigabe);
                args[0] = Variant(freigabe != 0);
                break;
            }
            case 0x60030001: {
                std::int16_t y2 = args[3].toInteger();
                Rahmen(args[0], args[1], args[2], y2);
                args[3] = Variant(y2);
                break;
            }
            case 0x60030002:
                IniLesen();
                break;
            case 0x60030003:
                IniSchreiben();
                break;
            case 0x60030004:
                EingabeDarstellen();
                break;
            case 0x60030005: {
                VbBool nurLesen = vbBool(args[0].toBoolean());
                WerteLesen(nurLesen);
                args[0] = Variant(nurLesen != 0);
                break;
            }
            case 0x60030006:
                WerteSchreiben();
                break;
            case 0x60030011:
                SeiteWechseln();
                break;
        }
    } catch (const VbError& e) {
        return {false, std::string(info->name) + ": argument: " + e.description()};
    }
    return {};
}

}  // namespace mirovandel
