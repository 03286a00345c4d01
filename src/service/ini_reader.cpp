#include "service/ini_reader.hpp"

namespace mirovandel::MService {

bool OpenIni(Runtime&, const std::string&, bool, bool) {
    return false;
}
void CloseIni(Runtime&) {}
std::string FindeIniEintrag(Runtime&, const std::string&, const std::string&, bool) {
    return {};
}
std::string InputIniString(Runtime&, const std::string&, const std::string&, bool) {
    return {};
}
bool InputIniBoolean(Runtime&, const std::string&, const std::string&, bool) {
    return false;
}

}  // namespace mirovandel::MService
