#include "service/preset_table.hpp"

namespace mirovandel::MService {

std::int16_t INI_Datenbank_Einlesen(Runtime&, const std::string&, const std::string&,
                                    const std::string&) {
    return 0;
}
std::int16_t INI_Daten_Lesen(Runtime&, const std::string&, std::int16_t) {
    return -1;
}
void INI_Datenbank_Schreiben(Runtime&, const std::string&, const std::string&) {}

}  // namespace mirovandel::MService
