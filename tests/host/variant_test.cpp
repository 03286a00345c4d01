#include "host/variant.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/variant_printer.hpp"

namespace mirovandel {
namespace {

using I = std::int16_t;
using L = std::int32_t;

// The three ways to the text form: a copy, moved out, into a kept string.
enum class To { Integer, Long, Double, Boolean, String, StringMoved, StringInto };

struct Case {
    const char* what;
    Variant in;
    To to;
    Variant expected;                // when the conversion succeeds
    std::optional<int> errorNumber;  // when it fails
};

Variant convert(const Variant& v, To to) {
    switch (to) {
        case To::Integer:
            return Variant(v.toInteger());
        case To::Long:
            return Variant(v.toLong());
        case To::Double:
            return Variant(v.toDouble());
        case To::Boolean:
            return Variant(v.toBoolean());
        case To::String:
            return Variant(v.toString());
        case To::StringMoved:
            return Variant(Variant(v).toString());
        case To::StringInto: {
            std::string kept = "a text longer than any short-string buffer holds";
            v.toString(kept);
            return Variant(kept);
        }
    }
    return {};
}

const Case kCases[] = {
    {"half rounds to even (down)", Variant(2.5), To::Integer, Variant(I{2}), {}},
    {"half rounds to even (up)", Variant(3.5), To::Integer, Variant(I{4}), {}},
    {"negative half to even", Variant(-2.5), To::Integer, Variant(I{-2}), {}},
    {"just above half rounds up", Variant(2.5000001), To::Integer, Variant(I{3}), {}},
    {"Integer top", Variant(32767.4), To::Integer, Variant(I{32767}), {}},
    {"Integer overflow", Variant(32767.5), To::Integer, {}, kOverflow},
    {"Integer bottom half to even", Variant(-32768.5), To::Integer, Variant(I{-32768}), {}},
    {"Integer from Long overflow", Variant(L{40000}), To::Integer, {}, kOverflow},
    {"Integer from Long bottom", Variant(L{-32768}), To::Integer, Variant(I{-32768}), {}},
    {"Integer from Long just below", Variant(L{-32769}), To::Integer, {}, kOverflow},
    {"Integer from Integer", Variant(I{-7}), To::Integer, Variant(I{-7}), {}},
    {"Long half to even", Variant(-0.5), To::Long, Variant(L{0}), {}},
    {"Long overflow", Variant(2147483648.0), To::Long, {}, kOverflow},
    {"Long bottom", Variant(-2147483648.0), To::Long, Variant(L{-2147483647 - 1}), {}},
    {"numeric text", Variant("3"), To::Integer, Variant(I{3}), {}},
    {"numeric text with blanks", Variant("  -12 "), To::Long, Variant(L{-12}), {}},
    {"fractional text rounds", Variant("1.5"), To::Integer, Variant(I{2}), {}},
    {"hex text", Variant("&HFF"), To::Integer, Variant(I{255}), {}},
    {"text no number", Variant("abc"), To::Integer, {}, kTypeMismatch},
    {"empty text no number", Variant(""), To::Long, {}, kTypeMismatch},
    {"Null to Integer", Variant::null(), To::Integer, {}, kInvalidUseOfNull},
    {"Null to Long", Variant::null(), To::Long, {}, kInvalidUseOfNull},
    {"Null to Double", Variant::null(), To::Double, {}, kInvalidUseOfNull},
    {"Null to Boolean", Variant::null(), To::Boolean, {}, kInvalidUseOfNull},
    {"Null to String", Variant::null(), To::String, {}, kInvalidUseOfNull},
    {"Empty to Integer", Variant(), To::Integer, Variant(I{0}), {}},
    {"Empty to String", Variant(), To::String, Variant(""), {}},
    {"Empty to Boolean", Variant(), To::Boolean, Variant(false), {}},
    {"True is -1", Variant(true), To::Integer, Variant(I{-1}), {}},
    {"Double text", Variant(" 2.25 "), To::Double, Variant(2.25), {}},
    {"non-zero is True", Variant(L{-7}), To::Boolean, Variant(true), {}},
    {"zero is False", Variant(0.0), To::Boolean, Variant(false), {}},
    {"text true any case", Variant("tRUe"), To::Boolean, Variant(true), {}},
    {"text False", Variant("FALSE"), To::Boolean, Variant(false), {}},
    {"numeric text to Boolean", Variant("0"), To::Boolean, Variant(false), {}},
    {"numeric text 2 to Boolean", Variant("2"), To::Boolean, Variant(true), {}},
    {"yes is no Boolean", Variant("yes"), To::Boolean, {}, kTypeMismatch},
    {"Integer text", Variant(I{3}), To::String, Variant("3"), {}},
    {"negative Long text", Variant(L{-5}), To::String, Variant("-5"), {}},
    {"Double text form", Variant(1.5), To::String, Variant("1.5"), {}},
    {"whole Double text form", Variant(2.0), To::String, Variant("2"), {}},
    {"Boolean text form", Variant(true), To::String, Variant("True"), {}},
    {"False text form", Variant(false), To::String, Variant("False"), {}},
};

TEST(VariantTest, ConversionsBehaveAsTheRuntime) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<To> ways{c.to};
        if (c.to == To::String) ways = {To::String, To::StringMoved, To::StringInto};
        for (const To to : ways) {
            SCOPED_TRACE(static_cast<int>(to));
            if (c.errorNumber) {
                try {
                    convert(c.in, to);
                    ADD_FAILURE() << "no error";
                } catch (const VbError& e) {
                    EXPECT_EQ(e.number(), *c.errorNumber);
                }
            } else {
                EXPECT_EQ(convert(c.in, to), c.expected);
            }
        }
    }
}

// A kept value becomes the text whatever it held, and a text it held is
// replaced, not appended to.
TEST(VariantTest, AssigningATextReplacesWhateverWasHeld) {
    const std::string longText = "a text longer than any short-string buffer holds";
    for (Variant kept : {Variant(), Variant::null(), Variant(L{5}), Variant(longText)}) {
        kept.assignText("short");
        EXPECT_EQ(kept, Variant("short"));
        kept.assignText(longText);
        EXPECT_EQ(kept, Variant(longText));
        kept.assignText("");
        EXPECT_EQ(kept, Variant(""));
    }
}

TEST(VariantTest, ArithmeticConvertsNumericTexts) {
    EXPECT_EQ((Variant("100") + Variant(I{15})).toSingle(), 115.f);
    EXPECT_EQ((Variant(L{19200}) - Variant(I{30})).toDouble(), 19170.0);
    EXPECT_TRUE((Variant::null() + Variant(I{1})).isNull());
    EXPECT_THROW(Variant("x") + Variant(I{1}), VbError);
}

}  // namespace
}  // namespace mirovandel
