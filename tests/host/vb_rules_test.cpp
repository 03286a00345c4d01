#include "host/vb_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "support/variant_printer.hpp"

namespace mirovandel {
namespace {

// The error number a call raises, or 0 when it returns.
int errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

TEST(VbRulesTest, CheckedAssignmentOverflowsJustBeyondTheTargetsRange) {
    EXPECT_EQ(checked<std::int16_t>(32767), 32767);
    EXPECT_EQ(checked<std::int16_t>(-32768), -32768);
    EXPECT_EQ(errorOf([] { checked<std::int16_t>(32768); }), kOverflow);
    EXPECT_EQ(errorOf([] { checked<std::int16_t>(-32769); }), kOverflow);
    EXPECT_EQ(checked<std::uint8_t>(255), 255);
    EXPECT_EQ(checked<std::uint8_t>(0), 0);
    EXPECT_EQ(errorOf([] { checked<std::uint8_t>(256); }), kOverflow);
    EXPECT_EQ(errorOf([] { checked<std::uint8_t>(-1); }), kOverflow);
}

TEST(VbRulesTest, ANullConditionIsFalseAndOtherValuesConvertAsTheyWould) {
    EXPECT_FALSE(isTrue(Variant::null()));
    EXPECT_FALSE(isTrue(Variant()));
    EXPECT_TRUE(isTrue(Variant("True")));
    EXPECT_TRUE(isTrue(Variant(std::int16_t{3})));
    EXPECT_EQ(errorOf([] { isTrue(Variant("vielleicht")); }), kTypeMismatch);

    EXPECT_FALSE(isAbove(Variant::null(), 1));
    EXPECT_FALSE(isAbove(Variant(std::int16_t{1}), 1));
    EXPECT_TRUE(isAbove(Variant("2"), 1));
    EXPECT_EQ(errorOf([] { isAbove(Variant("zwei"), 1); }), kTypeMismatch);
}

}  // namespace
}  // namespace mirovandel
