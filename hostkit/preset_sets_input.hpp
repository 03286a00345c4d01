#pragma once
// What a preset set takes as input, from the operator, a script or a CSV
// file (docs/preset-sets.md, docs/preset-csv.md): texts of well-formed
// UTF-8 without control characters, names of 1 to 64 characters (not
// bytes), and one stored form of a time, so that text order is time order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirovandel {

inline constexpr std::size_t kMaxSetNameCharacters = 64;

// Why text cannot stand in a set (empty when it can): UTF-8 that is not well
// formed, or a control character (C0 U+0000 to U+001F, DEL, C1 U+0080 to
// U+009F), named with its position in characters from 1.
std::string setTextProblem(std::string_view text);

// Why name cannot be a set's name (empty when it can): setTextProblem, or
// "it has 65 characters" when it is not 1 to kMaxSetNameCharacters long.
std::string setNameProblem(std::string_view name);

// The stored form of a UTC time, 2026-12-25T04:10:00.000Z: text in that form
// with 0 to 9 digits of a second's fraction (no fraction, or a shorter one,
// is filled with zeros; digits past the milliseconds are cut, so the order
// of times stays), a real date (no 30 February) and time of day; nullopt
// otherwise.
std::optional<std::string> storedSetTime(std::string_view text);

// What a store writes as a set's time: now for an empty one, the stored
// form of a valid one. Throws VbError kSetError naming the set otherwise.
std::string setTimeToStore(const std::string& time, const std::string& setName);

}  // namespace mirovandel
