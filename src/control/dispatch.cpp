// The dispatch interface: the eight public methods by name or identifier,
// Variant arguments by reference and converted back after the call. The
// table below is the one list of them; Methods() and both Invoke read it.
#include <array>

#include "control/mirovandel.hpp"

namespace mirovandel {
namespace {

struct MethodEntry {
    MethodInfo info;
    // Converts the arguments (VbError on a wrong type), calls, writes back.
    void (*call)(Mirovandel& m, std::vector<Variant>& args);
};

constexpr std::array<MethodEntry, 8> kMethods{{
    {{"FußzeileFreigabe", 0x60030000, 1},
     [](Mirovandel& m, std::vector<Variant>& a) {
         VbBool freigabe = vbBool(a[0].toBoolean());
         m.FußzeileFreigabe(freigabe);
         a[0] = Variant(freigabe != 0);
     }},
    {{"Rahmen", 0x60030001, 4},
     [](Mirovandel& m, std::vector<Variant>& a) {
         std::int16_t y2 = a[3].toInteger();
         m.Rahmen(a[0], a[1], a[2], y2);
         a[3] = Variant(y2);
     }},
    {{"IniLesen", 0x60030002, 0}, [](Mirovandel& m, std::vector<Variant>&) { m.IniLesen(); }},
    {{"IniSchreiben", 0x60030003, 0},
     [](Mirovandel& m, std::vector<Variant>&) { m.IniSchreiben(); }},
    {{"EingabeDarstellen", 0x60030004, 0},
     [](Mirovandel& m, std::vector<Variant>&) { m.EingabeDarstellen(); }},
    {{"WerteLesen", 0x60030005, 1},
     [](Mirovandel& m, std::vector<Variant>& a) {
         VbBool nurLesen = vbBool(a[0].toBoolean());
         m.WerteLesen(nurLesen);
         a[0] = Variant(nurLesen != 0);
     }},
    {{"WerteSchreiben", 0x60030006, 0},
     [](Mirovandel& m, std::vector<Variant>&) { m.WerteSchreiben(); }},
    {{"SeiteWechseln", 0x60030011, 0},
     [](Mirovandel& m, std::vector<Variant>&) { m.SeiteWechseln(); }},
}};

DispatchResult invoke(Mirovandel& m, const MethodEntry& e, std::vector<Variant>& args) {
    if (static_cast<int>(args.size()) != e.info.argumentCount)
        return {false, std::string(e.info.name) + " takes " + std::to_string(e.info.argumentCount) +
                           " argument(s), got " + std::to_string(args.size())};
    // Conversions of the arguments are the caller's failure, as a late-bound
    // call with a wrong argument type would be; they never reach the reporter.
    try {
        e.call(m, args);
    } catch (const VbError& err) {
        return {false, std::string(e.info.name) + ": argument: " + err.description()};
    }
    return {};
}

}  // namespace

std::vector<MethodInfo> Mirovandel::Methods() const {
    std::vector<MethodInfo> out;
    out.reserve(kMethods.size());
    for (const auto& e : kMethods) out.push_back(e.info);
    return out;
}

DispatchResult Mirovandel::Invoke(const std::string& method, std::vector<Variant>& args) {
    for (const auto& e : kMethods)
        if (method == e.info.name) return invoke(*this, e, args);
    return {false, "Unknown method '" + method + "'"};
}

DispatchResult Mirovandel::Invoke(std::int32_t dispid, std::vector<Variant>& args) {
    for (const auto& e : kMethods)
        if (e.info.dispid == dispid) return invoke(*this, e, args);
    return {false, "Unknown dispatch identifier " + std::to_string(dispid)};
}

}  // namespace mirovandel
