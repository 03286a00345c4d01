/*
 * Packs and unpacks the byte stream between the reader program and its caller, and formats Jet
 * date numbers as text. Strings travel as a 32-bit length followed by their bytes, and lists as a
 * count followed by their items. Reader moves a position through the payload and throws on a short
 * or impossible answer before anything is read or allocated for it.
 */
#include "adapters/jet_protocol.hpp"

#include <cmath>
#include <cstdio>

namespace mirovandel {
namespace jetwire {

// The order of the fields must match the one in which decodeTable reads them.
void Writer::column(const JetColumn& c) {
    str(c.name);
    u32(static_cast<std::uint32_t>(c.type));
    u32(static_cast<std::uint32_t>(c.size));
    u32(static_cast<std::uint32_t>(c.precision));
    u32(static_cast<std::uint32_t>(c.scale));
}

std::uint8_t Reader::u8() {
    need(1);
    return static_cast<std::uint8_t>(in_[pos_++]);
}

std::string Reader::str() {
    std::uint32_t n = u32();
    need(n);
    std::string s = in_.substr(pos_, n);
    pos_ += n;
    return s;
}

// Bounds a count by the bytes left, so a damaged one cannot cause a huge allocation. With 12 bytes
// left and 4 per item, at most 3 pass. Items of size 0, rows without columns, allow only the count
// 0, which also avoids dividing by zero.
std::uint32_t Reader::count(std::size_t each) {
    const std::uint32_t n = u32();
    if (each == 0 ? n != 0 : n > (in_.size() - pos_) / each)
        throw jetError("unexpected answer from the Jet reader");
    return n;
}

void Reader::need(std::size_t n) const {
    // Compares by subtraction because pos_ + n could overflow; pos_ never exceeds the size.
    if (in_.size() - pos_ < n) throw jetError("short answer from the Jet reader");
}

std::string encodeTableNames(const std::vector<std::string>& names) {
    Writer w;
    w.u32(static_cast<std::uint32_t>(names.size()));
    for (const auto& n : names) w.str(n);
    return w.out;
}

std::vector<std::string> decodeTableNames(const std::string& payload) {
    Reader r(payload);
    std::vector<std::string> names(r.count(4));
    for (auto& n : names) n = r.str();
    return names;
}

JetTable decodeTable(const std::string& payload) {
    Reader r(payload);
    JetTable t;
    t.name = r.str();
    // A column takes 20 bytes at least, a row one byte a cell.
    std::uint32_t n = r.count(20);
    for (std::uint32_t i = 0; i < n; ++i) {
        JetColumn c;
        c.name = r.str();
        c.type = static_cast<JetType>(r.u32());
        c.size = static_cast<int>(r.u32());
        c.precision = static_cast<int>(r.u32());
        c.scale = static_cast<int>(r.u32());
        t.columns.push_back(std::move(c));
    }
    std::uint32_t count = r.count(n);
    t.rows.reserve(count);
    for (std::uint32_t row = 0; row < count; ++row) {
        std::vector<JetCell> cells(n);
        for (auto& cell : cells) {
            cell.kind = static_cast<JetCell::Kind>(r.u8());
            switch (cell.kind) {
                case JetCell::Kind::Null:
                    break;
                case JetCell::Kind::Boolean:
                case JetCell::Kind::Integer:
                    cell.integer = r.i64();
                    break;
                case JetCell::Kind::Real:
                    cell.real = r.f64();
                    break;
                case JetCell::Kind::DateTime:
                    cell.real = r.f64();
                    cell.text = r.str();
                    break;
                case JetCell::Kind::Decimal:
                case JetCell::Kind::Text:
                case JetCell::Kind::Binary:
                    cell.text = r.str();
                    break;
                default:
                    throw jetError("unexpected answer from the Jet reader");
            }
        }
        t.rows.push_back(std::move(cells));
    }
    return t;
}

}  // namespace jetwire

std::string jetDateToIso(double days) {
    // Jet's range: 100-01-01 to 9999-12-31.
    if (!std::isfinite(days) || days < -657434.0 || days >= 2958466.0) return {};
    double whole = std::trunc(days);
    // The fraction counts forward in time also for negative days: -1.25 is day -1 at 06:00.
    auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(days - whole) * 86400.0));
    auto day = static_cast<std::int64_t>(whole);
    // Rounding can reach a full day: 0.999999 gives 86400 seconds, which becomes midnight of the
    // next day.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    std::int64_t z = day - 25569 + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t mo = mp < 10 ? mp + 3 : mp - 9;
    if (mo <= 2) ++y;
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(y),
                  static_cast<int>(mo), static_cast<int>(d), static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return out;
}

}  // namespace mirovandel
