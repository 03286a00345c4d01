#include "host/preset_names.hpp"

namespace mirovandel {

int presetVariableKind(const std::string& name) {
    // "Ch1." MB "_T_vorein<.m" MB ( "_vorein_" p | "_voraender" ) ">"
    static const std::string head = "Ch1.", mid = "_T_vorein<.m";
    if (name.size() < 20 || name.compare(0, head.size(), head) != 0 || name.back() != '>')
        return -1;
    const std::size_t m = name.find(mid, head.size());
    if (m == std::string::npos) return -1;
    const std::string bez = name.substr(head.size(), m - head.size());
    const std::size_t rest = m + mid.size();
    if (name.compare(rest, bez.size(), bez) != 0) return -1;
    const std::string tail = name.substr(rest + bez.size());
    if (tail == "_voraender>") return 0;
    if (tail.size() == 10 && tail.compare(0, 8, "_vorein_") == 0 && tail[8] >= '1' &&
        tail[8] <= '4')
        return tail[8] - '0';
    return -1;
}

}  // namespace mirovandel
