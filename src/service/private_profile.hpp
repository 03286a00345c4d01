#pragma once
// A private-profile reader with the rules of the Windows service that the
// original called for integer settings (GetPrivateProfileInt):
// - names (section, key) compare without regard to letter case; blanks and
//   tabs around them, inside the brackets and around values are ignored;
// - "[name" without "]" is a header too, text after the first "]" is ignored;
// - a line whose first non-blank is ";" is a comment; no inline comments,
//   "#" is ordinary text;
// - only the first section of a name is searched, the first key of a name
//   wins, a key before any section cannot be read, a line without "=" is no
//   entry;
// - one pair of matching outer quotes (" or ') around a value is removed;
// - CR LF, CR and LF end lines; the file is Windows-1252.
#include <cstdint>
#include <optional>
#include <string_view>

namespace mirovandel::MService {

// The value of key in section, as it stands in the file's bytes, trimmed and
// with outer quotes removed; nullopt when the section or key is missing.
// The names are UTF-8 and are trimmed like the file's.
std::optional<std::string_view> privateProfileValue(std::string_view file, std::string_view section,
                                                    std::string_view key);

// The integer of a value: leading blanks skipped, one optional sign, "0x"
// for hexadecimal, digits up to the first other character (none gives 0),
// the result modulo 2^32.
std::uint32_t privateProfileNumber(std::string_view value) noexcept;

// What GetPrivateProfileInt gives for the file's bytes: the number, or
// defaultValue when the section or key is missing or the value is empty.
std::uint32_t privateProfileInt(std::string_view file, std::string_view section,
                                std::string_view key, std::uint32_t defaultValue);

}  // namespace mirovandel::MService
