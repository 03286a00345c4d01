// LoadIniInteger and the private-profile parser on arbitrary file bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "service/ini_text.hpp"
#include "service/private_profile.hpp"
#include "service/profile_reader.hpp"

using namespace mirovandel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static fuzz::FuzzRuntime f;
    fuzz::BytesSource files;
    files.bytes = bytes;
    // A Unicode file is read as its Windows-1252 text.
    std::string text(bytes);
    MService::unicodeFileToWindows1252(text);
    fuzz::forSomeNames(text, [&](const std::string& section, const std::string& key) {
        const std::uint32_t raw = MService::privateProfileInt(text, section, key, 0xFFFFFFFFu);
        const std::int16_t v =
            MService::LoadIniInteger(f.rt, section, key, "fuzz.ini", false, true, files);
        fuzz::check(v == static_cast<std::int16_t>(static_cast<std::uint16_t>(raw & 0xFFFF)),
                    "low 16 bits of the profile integer");
        const auto value = MService::privateProfileValue(text, section, key);
        fuzz::check(value.has_value() || raw == 0xFFFFFFFFu, "missing key gives the default");
    });
    fuzz::check(f.rt.errors().FehlerZaehler == 0, "nothing reported");
    return 0;
}
