#include "host/variant.hpp"

#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "host/error.hpp"
#include "host/text.hpp"

namespace mirovandel {
namespace {

bool equalsNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

// Halves to even regardless of the current floating-point rounding mode.
double roundHalfEven(double v) {
    double r = std::round(v);  // halves away from zero
    if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
    return r;
}

}  // namespace

bool parseNumber(const std::string& text, double& out) {
    const std::string s(trimBlanks(text));
    if (s.empty()) return false;
    if (s.size() > 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
        const int base = (s[1] == 'H' || s[1] == 'h') ? 16 : 8;
        char* end = nullptr;
        unsigned long long v = std::strtoull(s.c_str() + 2, &end, base);
        if (*end != '\0' || v > 0xFFFFFFFFull) return false;
        // &H literals are 16-bit when they fit, else 32-bit, both signed.
        if (v <= 0xFFFF)
            out = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
        else
            out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return true;
    }
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != s.size()) return false;
    out = std::strtod(s.c_str(), nullptr);
    return std::isfinite(out);
}

std::string formatNumber(double v) {
    if (v == 0) return "0";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    return buf;
}

std::int16_t roundToInteger(double v) {
    if (std::isnan(v)) throw VbError::overflow();
    const double r = roundHalfEven(v);
    if (r < -32768.0 || r > 32767.0) throw VbError::overflow();
    return static_cast<std::int16_t>(r);
}

std::int32_t roundToLong(double v) {
    if (std::isnan(v)) throw VbError::overflow();
    const double r = roundHalfEven(v);
    if (r < -2147483648.0 || r > 2147483647.0) throw VbError::overflow();
    return static_cast<std::int32_t>(r);
}

bool Variant::isNumeric() const {
    switch (type()) {
        case Type::Integer:
        case Type::Long:
        case Type::Single:
        case Type::Double:
        case Type::Boolean:
            return true;
        default:
            return false;
    }
}

double Variant::numeric() const {
    switch (type()) {
        case Type::Empty:
            return 0;
        case Type::Null:
            throw VbError::invalidUseOfNull();
        case Type::Integer:
            return std::get<std::int16_t>(value_);
        case Type::Long:
            return std::get<std::int32_t>(value_);
        case Type::Single:
            return std::get<float>(value_);
        case Type::Double:
            return std::get<double>(value_);
        case Type::Boolean:
            return std::get<bool>(value_) ? -1 : 0;
        case Type::String: {
            double d = 0;
            if (!parseNumber(std::get<std::string>(value_), d)) throw VbError::typeMismatch();
            return d;
        }
    }
    throw VbError::typeMismatch();
}

std::int16_t Variant::toInteger() const {
    // Whole numbers need no rounding; a definition reading converts two a row.
    if (type() == Type::Integer) return std::get<std::int16_t>(value_);
    if (type() == Type::Long) {
        const std::int32_t v = std::get<std::int32_t>(value_);
        if (v < -32768 || v > 32767) throw VbError::overflow();
        return static_cast<std::int16_t>(v);
    }
    return roundToInteger(numeric());
}
std::int32_t Variant::toLong() const {
    // Whole numbers need no rounding; the timer converts four words a tick.
    if (type() == Type::Long) return std::get<std::int32_t>(value_);
    if (type() == Type::Integer) return std::get<std::int16_t>(value_);
    return roundToLong(numeric());
}

std::uint8_t Variant::toByte() const {
    const std::int32_t v = roundToLong(numeric());
    if (v < 0 || v > 255) throw VbError::overflow();
    return static_cast<std::uint8_t>(v);
}

float Variant::toSingle() const {
    const double d = numeric();
    if (std::fabs(d) > std::numeric_limits<float>::max()) throw VbError::overflow();
    return static_cast<float>(d);
}

double Variant::toDouble() const {
    return numeric();
}

bool Variant::toBoolean() const {
    if (type() == Type::String) {
        const std::string s(trimBlanks(std::get<std::string>(value_)));
        if (equalsNoCase(s, "True")) return true;
        if (equalsNoCase(s, "False")) return false;
    }
    return numeric() != 0;
}

std::string Variant::toString() && {
    if (type() == Type::String) return std::move(std::get<std::string>(value_));
    return std::as_const(*this).toString();
}

void Variant::toString(std::string& into) const {
    if (const auto* s = std::get_if<std::string>(&value_))
        into = *s;
    else
        into = toString();
}

void Variant::assignText(std::string_view text) {
    if (auto* s = std::get_if<std::string>(&value_))
        s->assign(text);
    else
        value_ = std::string(text);
}

std::string Variant::toString() const& {
    switch (type()) {
        case Type::Empty:
            return {};
        case Type::Null:
            throw VbError::invalidUseOfNull();
        case Type::Integer:
            return std::to_string(std::get<std::int16_t>(value_));
        case Type::Long:
            return std::to_string(std::get<std::int32_t>(value_));
        case Type::Single: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(std::get<float>(value_)));
            return std::get<float>(value_) == 0 ? "0" : buf;
        }
        case Type::Double:
            return formatNumber(std::get<double>(value_));
        case Type::Boolean:
            return std::get<bool>(value_) ? "True" : "False";
        case Type::String:
            return std::get<std::string>(value_);
    }
    return {};
}

Variant operator+(const Variant& a, const Variant& b) {
    if (a.isNull() || b.isNull()) return Variant::null();
    return Variant(a.numeric() + b.numeric());
}

Variant operator-(const Variant& a, const Variant& b) {
    if (a.isNull() || b.isNull()) return Variant::null();
    return Variant(a.numeric() - b.numeric());
}

}  // namespace mirovandel
