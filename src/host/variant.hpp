#pragma once
// The tagged value in which values cross the variable server and the operator
// controls. Conversions behave as the original runtime's: integers round to
// nearest with halves to even, out of range is Overflow (6), Null is error 94,
// a text that is no number is Type mismatch (13), Empty is 0, "" and False.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace mirovandel {

class Variant {
  public:
    enum class Type { Empty, Null, Integer, Long, Single, Double, Boolean, String };

    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };

    Variant() = default;
    static Variant null() { return Variant(NullTag{}); }
    Variant(std::int16_t v) : value_(v) {}
    Variant(std::int32_t v) : value_(v) {}
    Variant(float v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(bool v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}

    Type type() const { return static_cast<Type>(value_.index()); }
    bool isEmpty() const { return type() == Type::Empty; }
    bool isNull() const { return type() == Type::Null; }
    bool isNumeric() const;  // a number or a Boolean; texts are not numeric here

    std::int16_t toInteger() const;
    std::int32_t toLong() const;
    std::uint8_t toByte() const;
    float toSingle() const;
    double toDouble() const;
    bool toBoolean() const;
    std::string toString() const&;
    std::string toString() &&;  // a text is moved out, not copied
    // toString into a string the caller keeps, reusing its storage.
    void toString(std::string& into) const;
    // Makes this the text, reusing the storage of a text held before.
    void assignText(std::string_view text);

    // Variant arithmetic as the runtime does it for + and - on numbers and
    // numeric texts; the result is a Double (or Null when an operand is Null).
    friend Variant operator+(const Variant& a, const Variant& b);
    friend Variant operator-(const Variant& a, const Variant& b);

    bool operator==(const Variant&) const = default;

  private:
    explicit Variant(NullTag t) : value_(t) {}
    double numeric() const;  // number, Boolean (-1/0), numeric text; Null throws 94

    std::variant<std::monostate, NullTag, std::int16_t, std::int32_t, float, double, bool,
                 std::string>
        value_;
};

// The runtime's text forms of numbers and Booleans: 3, -5, 1.5, True.
std::string formatNumber(double v);
// Parses a numeric text as the runtime does (blanks around it allowed, &H hex);
// false when the text is no number.
bool parseNumber(const std::string& text, double& out);
// Round to nearest, halves to even, and range-check; Overflow outside.
std::int16_t roundToInteger(double v);
std::int32_t roundToLong(double v);

}  // namespace mirovandel
