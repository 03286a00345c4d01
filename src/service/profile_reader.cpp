#include "service/profile_reader.hpp"

namespace mirovandel::MService {

std::int16_t LoadIniInteger(Runtime&, const std::string&, const std::string&, const std::string&,
                            bool, bool) {
    return -1;
}

}  // namespace mirovandel::MService
