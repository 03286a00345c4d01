#include "preset_sets_csv.hpp"

#include <charconv>
#include <limits>
#include <map>

#include "hostkit/preset_sets_input.hpp"

namespace mirovandel::tools {
namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr int kFixed = 11;  // the columns before the lines
constexpr int kLineColumns = kSetPages * kLinesPerPage;

std::vector<std::string> header() {
    std::vector<std::string> h = {"machine_type",   "name",     "word_1",     "word_2",
                                  "word_3",         "word_4",   "saved_host", "os_user",
                                  "password_level", "saved_at", "comment"};
    for (int p = 1; p <= kSetPages; ++p)
        for (int i = 1; i <= kLinesPerPage; ++i)
            h.push_back("page_" + std::to_string(p) + "_line_" + std::to_string(i));
    return h;
}

template <class T>
bool whole(const std::string& s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

}  // namespace

std::string exportSets(const std::vector<PresetSet>& sets) {
    std::string out = kBom;
    const auto h = header();
    // Appended piece by piece: GCC 12's false -Wrestrict (see
    // cmake/Mirovandel.cmake) fires on "," + a temporary string.
    const auto field = [&out](const std::string& text) {
        out += ',';
        out += text;
    };
    for (std::size_t k = 0; k < h.size(); ++k) {
        if (k) out += ',';
        out += csvQuoted(h[k]);
    }
    out += "\r\n";
    for (const PresetSet& s : sets) {
        out += csvQuoted(s.machineType);
        field(csvQuoted(s.name));
        for (std::int32_t w : s.words) field(std::to_string(w));
        field(csvQuoted(s.host));
        field(csvQuoted(s.osUser));
        field(s.passwordLevel ? std::to_string(*s.passwordLevel) : std::string());
        field(csvQuoted(s.time));
        field(csvQuoted(s.comment));
        for (int p = 1; p <= kSetPages; ++p)
            for (int i = 1; i <= kLinesPerPage; ++i) out += s.line(p, i) ? ",\"on\"" : ",\"off\"";
        out += "\r\n";
    }
    return out;
}

std::vector<PresetSet> parseSets(const std::string& csv) {
    const std::vector<CsvRecord> records = parseCsvRecords(csv);
    const auto h = header();
    if (records.empty()) throw CsvError(1, 0, "the file is empty (expected the header)");
    const CsvRecord& head = records.front();
    for (std::size_t k = 0; k < h.size(); ++k) {
        const int col = static_cast<int>(k) + 1;
        if (k >= head.fields.size())
            throw CsvError(head.line, col, "the header ends here; expected '" + h[k] + "'");
        if (head.fields[k].text != h[k])
            throw CsvError(head.line, col,
                           "expected the column '" + h[k] + "', not '" + head.fields[k].text + "'");
    }
    if (head.fields.size() > h.size())
        throw CsvError(head.line, static_cast<int>(h.size()) + 1,
                       "a column the table does not have: '" + head.fields[h.size()].text + "'");

    std::vector<PresetSet> out;
    std::map<std::pair<std::string, std::string>, int> seen;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
        const int line = rec.line;
        if (rec.fields.size() != h.size())
            throw CsvError(line, 0,
                           "the record has " + std::to_string(rec.fields.size()) +
                               " field(s); the header has " + std::to_string(h.size()));
        auto field = [&](int col) -> const CsvField& {
            return rec.fields[static_cast<std::size_t>(col - 1)];
        };
        PresetSet s;
        s.machineType = field(1).text;
        if (s.machineType.empty() || !setTextProblem(s.machineType).empty())
            throw CsvError(
                line, 1,
                "machine_type must be a designation without control characters" +
                    (s.machineType.empty() ? std::string() : "; " + setTextProblem(s.machineType)));
        s.name = field(2).text;
        if (const std::string problem = setNameProblem(s.name); !problem.empty())
            throw CsvError(line, 2,
                           "name must be 1 to " + std::to_string(kMaxSetNameCharacters) +
                               " characters without control characters; " + problem);
        std::array<bool, kSetPages> wordGiven{};
        for (int p = 0; p < kSetPages; ++p) {
            const CsvField& f = field(3 + p);
            if (f.text.empty() && !f.quoted) continue;
            std::int32_t w = 0;
            if (f.quoted || !whole(f.text, w))
                throw CsvError(line, 3 + p,
                               "word_" + std::to_string(p + 1) +
                                   " must be a whole number from -2147483648 to 2147483647, or "
                                   "empty to take it from its lines, not '" +
                                   f.text + "'");
            s.words[static_cast<std::size_t>(p)] = w;
            wordGiven[static_cast<std::size_t>(p)] = true;
        }
        s.host = field(7).text;
        s.osUser = field(8).text;
        if (const std::string problem = setTextProblem(s.host); !problem.empty())
            throw CsvError(line, 7, "saved_host: " + problem);
        if (const std::string problem = setTextProblem(s.osUser); !problem.empty())
            throw CsvError(line, 8, "os_user: " + problem);
        if (!field(9).text.empty()) {
            std::int16_t level = 0;
            if (field(9).quoted || !whole(field(9).text, level))
                throw CsvError(line, 9,
                               "password_level must be a whole number from -32768 to 32767, or "
                               "empty, not '" +
                                   field(9).text + "'");
            s.passwordLevel = level;
        }
        const std::optional<std::string> time = storedSetTime(field(10).text);
        if (!time)
            throw CsvError(line, 10,
                           "saved_at must be a UTC date and time like 2026-12-23T14:05:01.123Z, "
                           "not '" +
                               field(10).text + "'");
        s.time = *time;
        s.comment = field(11).text;
        for (int p = 1; p <= kSetPages; ++p) {
            std::uint32_t lines = 0;
            for (int i = 1; i <= kLinesPerPage; ++i) {
                const int col = kFixed + (p - 1) * kLinesPerPage + i;
                const std::string& v = field(col).text;
                if (v == "on" || v == "1")
                    lines |= 1u << (i - 1);
                else if (v != "off" && v != "0")
                    throw CsvError(line, col,
                                   h[static_cast<std::size_t>(col - 1)] +
                                       " must be on or off, not '" + v + "'");
            }
            auto& word = s.words[static_cast<std::size_t>(p - 1)];
            if (!wordGiven[static_cast<std::size_t>(p - 1)]) {
                word = static_cast<std::int32_t>(lines);
            } else if ((static_cast<std::uint32_t>(word) & 0xFFFFu) != lines) {
                // Name the first line that disagrees.
                int i = 1;
                while (((static_cast<std::uint32_t>(word) >> (i - 1)) & 1u) ==
                       ((lines >> (i - 1)) & 1u))
                    ++i;
                throw CsvError(line, kFixed + (p - 1) * kLinesPerPage + i,
                               "page " + std::to_string(p) + " line " + std::to_string(i) +
                                   " disagrees with word_" + std::to_string(p) + " (" +
                                   wordHex(word) +
                                   "); change both, or empty the word to take it from the lines");
            }
        }
        const auto key = std::make_pair(s.machineType, s.name);
        if (auto it = seen.find(key); it != seen.end())
            throw CsvError(line, 2,
                           "a second set '" + s.name + "' of machine " + s.machineType +
                               " (the first is on line " + std::to_string(it->second) + ")");
        seen.emplace(key, line);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace mirovandel::tools
