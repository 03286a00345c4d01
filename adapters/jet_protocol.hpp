#pragma once
// What the Jet reader program hands back to the engine: a table's columns
// and cells, or the names of the user tables, in a small length-prefixed
// binary stream (native byte order: both ends are built together).
//
// The program writes one answer to its descriptor 3 (standard output when 3
// is not open): 'K' and the payload, or 'E' and an error text. Its standard
// output and error carry libmdb's dumps and warnings, apart from the answer.
// Both sides live here so that they cannot drift apart.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/error.hpp"

namespace mirovandel {

enum class JetType : int {
    Boolean,
    Byte,
    Integer,
    Long,
    Currency,
    Single,
    Double,
    DateTime,
    Binary,
    Text,
    OleObject,
    Memo,
    ReplicationId,
    Numeric,
    Complex,
    Unknown,
};

struct JetColumn {
    std::string name;
    JetType type = JetType::Unknown;
    int size = 0;       // bytes for Binary; characters for Text
    int precision = 0;  // Numeric only
    int scale = 0;      // Numeric only
};

struct JetCell {
    enum class Kind : std::uint8_t {
        Null,
        Boolean,
        Integer,
        Real,
        Decimal,
        DateTime,
        Text,
        Binary
    };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;  // Boolean (0/1), Integer
    double real = 0;           // Real, DateTime (days since 1899-12-30)
    std::string text;          // Decimal (exact digits), DateTime (ISO 8601), Text (UTF-8), Binary
};

struct JetTable {
    std::string name;
    std::vector<JetColumn> columns;
    std::vector<std::vector<JetCell>> rows;  // file order, one cell per column
};

// "YYYY-MM-DDTHH:MM:SS" of a Jet date (days since 1899-12-30, the fraction
// the time of day, also for dates before 1899-12-30); seconds rounded; empty
// outside Jet's range.
std::string jetDateToIso(double days);

// Every Jet failure: kDatabaseError, source "Jet".
inline VbError jetError(const std::string& text) {
    return {kDatabaseError, text, "Jet"};
}
inline std::string jetQuoted(const std::string& path) {
    return "'" + path + "'";
}

namespace jetwire {

// The answer's first byte.
inline constexpr char kOk = 'K';
inline constexpr char kFailed = 'E';

class Writer {
  public:
    void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v) { raw(&v, sizeof v); }
    void i64(std::int64_t v) { raw(&v, sizeof v); }
    void f64(double v) { raw(&v, sizeof v); }
    void str(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        out.append(s);
    }
    void column(const JetColumn& c);
    std::string out;

  private:
    void raw(const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
};

// Throws VbError on an answer that ends early or does not add up.
class Reader {
  public:
    explicit Reader(const std::string& in) : in_(in) {}
    std::uint8_t u8();
    std::uint32_t u32() { return raw<std::uint32_t>(); }
    std::int64_t i64() { return raw<std::int64_t>(); }
    double f64() { return raw<double>(); }
    std::string str();
    // A count of items of at least `each` bytes that the rest can hold;
    // throws VbError for one it cannot (no allocation on a wild count).
    std::uint32_t count(std::size_t each);

  private:
    template <class T>
    T raw() {
        need(sizeof(T));
        T v;
        std::memcpy(&v, in_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return v;
    }
    void need(std::size_t n) const;
    const std::string& in_;
    std::size_t pos_ = 0;
};

// Table names: count, then each name.
std::string encodeTableNames(const std::vector<std::string>& names);
std::vector<std::string> decodeTableNames(const std::string& payload);
// A table: name, column count, each column, row count, then each row's cells
// (kind, then the value the kind has). The reader streams it cell by cell.
JetTable decodeTable(const std::string& payload);

}  // namespace jetwire
}  // namespace mirovandel
