// Conditions on current values: reads, combination and the guarded form.
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "catalogue/Rules.h"

namespace kvx {
namespace {

// One row: a label for failure messages, the rule, the values set before it runs, the result
// expected from holds(), and the variable names the host must record as read, in order.
struct RuleCase {
    const char* what;
    Rule rule;
    std::vector<std::pair<std::string, Variant>> values;
    bool expected;
    std::vector<std::string> reads;
};

// The reads show that and and or evaluate both sides. In "and binds tighter than or", 96 == 96
// already decides, yet HWBLOCKTABLEENTRY2 is read again and HWBLOCKTABLEENTRY3 too; only a false
// guard before ", then" skips the rest. For the computed bounds, 1050 lies between 0.9 * 1000 =
// 900 and 1.1 * 1000 = 1100, while 1101 does not.
TEST(Rule, EvaluatesAndReadsEachMentionAfresh) {
    const Variant empty;
    const std::vector<RuleCase> cases = {
        {"or, 3",
         "HMISTATELOCKING == 2 or HMISTATELOCKING == 3",
         {{"HMISTATELOCKING", Variant::i2(3)}},
         true,
         {"HMISTATELOCKING", "HMISTATELOCKING"}},
        {"or, 1",
         "HMISTATELOCKING == 2 or HMISTATELOCKING == 3",
         {{"HMISTATELOCKING", Variant::i2(1)}},
         false,
         {"HMISTATELOCKING", "HMISTATELOCKING"}},
        {"or, empty",
         "HMISTATELOCKING == 2 or HMISTATELOCKING == 3",
         {{"HMISTATELOCKING", empty}},
         false,
         {"HMISTATELOCKING", "HMISTATELOCKING"}},
        {"empty compares as 0", "CURROUTPASSIGN != 0", {{"CURROUTPASSIGN", empty}}, false, {"CURROUTPASSIGN"}},
        {"guard false: B not read",
         "HWBLOCKTABLEENTRY4 == 76, then STATEINPASSIGN != 0",
         {{"HWBLOCKTABLEENTRY4", Variant::i2(75)}, {"STATEINPASSIGN", Variant::i2(1)}},
         false,
         {"HWBLOCKTABLEENTRY4"}},
        {"guard true: B decides",
         "HWBLOCKTABLEENTRY4 == 76, then STATEINPASSIGN != 0",
         {{"HWBLOCKTABLEENTRY4", Variant::i2(76)}, {"STATEINPASSIGN", Variant::i2(0)}},
         false,
         {"HWBLOCKTABLEENTRY4", "STATEINPASSIGN"}},
        {"range low edge",
         "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17",
         {{"STATERELOUTPASSIGN", Variant::i2(6)}},
         true,
         {"STATERELOUTPASSIGN", "STATERELOUTPASSIGN"}},
        {"range high edge",
         "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17",
         {{"STATERELOUTPASSIGN", Variant::i2(17)}},
         true,
         {"STATERELOUTPASSIGN", "STATERELOUTPASSIGN"}},
        {"below range",
         "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17",
         {{"STATERELOUTPASSIGN", Variant::i2(5)}},
         false,
         {"STATERELOUTPASSIGN", "STATERELOUTPASSIGN"}},
        {"above range",
         "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17",
         {{"STATERELOUTPASSIGN", Variant::i2(18)}},
         false,
         {"STATERELOUTPASSIGN", "STATERELOUTPASSIGN"}},
        {"and reads both sides",
         "CURROUTPASSIGN != 0 and CURROUTPSIMMODE == 1",
         {{"CURROUTPASSIGN", Variant::i2(0)}, {"CURROUTPSIMMODE", Variant::i2(1)}},
         false,
         {"CURROUTPASSIGN", "CURROUTPSIMMODE"}},
        {"and binds tighter than or",
         "HWBLOCKTABLEENTRY2 == 96 or HWBLOCKTABLEENTRY2 == 68 and HWBLOCKTABLEENTRY3 == 1",
         {{"HWBLOCKTABLEENTRY2", Variant::i2(96)}, {"HWBLOCKTABLEENTRY3", Variant::i2(0)}},
         true,
         {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3"}},
        {"parentheses group",
         "(HWBLOCKTABLEENTRY2 == 96 or HWBLOCKTABLEENTRY2 == 68) and HWBLOCKTABLEENTRY3 == 1",
         {{"HWBLOCKTABLEENTRY2", Variant::i2(96)}, {"HWBLOCKTABLEENTRY3", Variant::i2(0)}},
         false,
         {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3"}},
        {"reals compare numerically",
         "MEASVARDENSITY >= 1",
         {{"MEASVARDENSITY", Variant::r8(1.0)}},
         true,
         {"MEASVARDENSITY"}},
        {"computed right side, inside",
         "PROCPARADENSITYSETVAL <= 1.1 * MEASVARDENSITY and PROCPARADENSITYSETVAL >= 0.9 * MEASVARDENSITY",
         {{"PROCPARADENSITYSETVAL", Variant::r8(1050)}, {"MEASVARDENSITY", Variant::r8(1000)}},
         true,
         {"PROCPARADENSITYSETVAL", "MEASVARDENSITY", "PROCPARADENSITYSETVAL", "MEASVARDENSITY"}},
        {"computed right side, outside",
         "PROCPARADENSITYSETVAL <= 1.1 * MEASVARDENSITY and PROCPARADENSITYSETVAL >= 0.9 * MEASVARDENSITY",
         {{"PROCPARADENSITYSETVAL", Variant::r8(1101)}, {"MEASVARDENSITY", Variant::r8(1000)}},
         false,
         {"PROCPARADENSITYSETVAL", "MEASVARDENSITY", "PROCPARADENSITYSETVAL", "MEASVARDENSITY"}},
        {"TRUE reads nothing", "TRUE", {}, true, {}},
    };
    for (const auto& c : cases) {
        // A fresh model per case, so no value from an earlier case remains.
        test::Model m;
        for (const auto& [name, v] : c.values) m.set(name, v);
        // Cleared after the values are set, so only the reads of holds() are compared.
        m.host.recorder().clear();
        EXPECT_EQ(c.rule.holds(*m.host.kernel()), c.expected) << c.what;
        EXPECT_EQ(m.reads(), c.reads) << c.what;
    }
}

// One Rule object answers each call from the current values; nothing is kept between calls.
TEST(Rule, FollowsTheValuesFromOneCallToTheNext) {
    test::Model m;
    // The rule is built from the literal at compile time, as constexpr requires.
    constexpr Rule rule = "CURROUTPASSIGN != 0";
    m.set("CURROUTPASSIGN", 0);
    EXPECT_FALSE(rule.holds(*m.host.kernel()));
    m.set("CURROUTPASSIGN", 2);
    EXPECT_TRUE(rule.holds(*m.host.kernel()));
    m.set("CURROUTPASSIGN", 0);
    EXPECT_FALSE(rule.holds(*m.host.kernel()));
}

TEST(Rule, AnUnknownVariableEndsTheCallWithTheHostError) {
    test::Model m;
    constexpr Rule rule = "NO_SUCH_VARIABLE == 1";
    // The rule is built although the name is unknown; it fails only when holds() reads the host.
    EXPECT_THROW(rule.holds(*m.host.kernel()), HostError);
}

TEST(Rule, Shapes) {
    constexpr Rule none = "";
    constexpr Rule always = "TRUE";
    constexpr Rule expr = "A == 1 or B == 2";
    constexpr Rule guarded = "A == 1, then B == 2";
    // Checked when compiling: the shape follows from the text alone. The counts asserted are size
    // 3 for the or-expression, and size 2 with guardEnd 1 for the guarded form.
    static_assert(none.shape() == Rule::Shape::None);
    static_assert(always.shape() == Rule::Shape::True);
    static_assert(expr.shape() == Rule::Shape::Expression && expr.size() == 3);
    static_assert(guarded.shape() == Rule::Shape::Guarded && guarded.guardEnd() == 1 && guarded.size() == 2);
    // Once it compiles, the test passes at run time.
    SUCCEED();
}

// What a rule compares when the host holds something other than an integer code: an empty
// value, NaN and a text that is not a number as 0; numeric texts and booleans by their number
// (true is -1); infinities by their order. Each value is tried on both sides of a comparison.
TEST(Rule, ValuesThatAreNotNumbersCompareAsZero) {
    // The expected results of the four plain comparisons for this value; the two computed bounds
    // below derive theirs from isNegative, is96 and isHuge.
    struct Case {
        const char* what;
        Variant value;
        bool isZero, is96, isHuge, isNegative;
    };
    // For example, true counts as -1 and so is negative, and "96.0" as text reads as 96. " 96",
    // "0x60" and "96 m" are not numbers and read as 0, while 1e300 and infinity exceed 32767.
    const std::vector<Case> cases = {
        {"empty", Variant(), true, false, false, false},
        {"NaN", Variant::r8(std::nan("")), true, false, false, false},
        {"single NaN", Variant::r4(std::nanf("")), true, false, false, false},
        {"empty text", Variant::str(""), true, false, false, false},
        {"text", Variant::str("abc"), true, false, false, false},
        {"text nan", Variant::str("nan"), true, false, false, false},
        {"number and words", Variant::str("96 m"), true, false, false, false},
        {"hexadecimal text", Variant::str("0x60"), true, false, false, false},
        {"text with blanks", Variant::str(" 96"), true, false, false, false},
        {"numeric text", Variant::str("96"), false, true, false, false},
        {"numeric text with fraction", Variant::str("96.0"), false, true, false, false},
        {"true", Variant::boolean(true), false, false, false, true},
        {"false", Variant::boolean(false), true, false, false, false},
        {"infinity", Variant::r8(INFINITY), false, false, true, false},
        {"minus infinity", Variant::r8(-INFINITY), false, false, false, true},
        {"huge", Variant::r8(1e300), false, false, true, false},
        {"32-bit limit", Variant::i4(INT32_MIN), false, false, false, true},
        {"byte", Variant::ui1(96), false, true, false, false},
    };
    constexpr Rule isZero = "HWBLOCKTABLEENTRY2 == 0";
    constexpr Rule is96 = "HWBLOCKTABLEENTRY2 == 96";
    constexpr Rule isHuge = "HWBLOCKTABLEENTRY2 > 32767";
    constexpr Rule isNegative = "HWBLOCKTABLEENTRY2 < 0";
    // The other side: the value as the factor of a computed bound (0 <= 1 * value, 0 >= 1 * value).
    constexpr Rule atMost = "HWBLOCKTABLEENTRY3 <= 1 * HWBLOCKTABLEENTRY2";
    // With HWBLOCKTABLEENTRY3 at 0, atMost fails only for a negative value and atLeast only for a
    // positive one, here 96 or huge. So true (-1) gives atMost false and atLeast true.
    constexpr Rule atLeast = "HWBLOCKTABLEENTRY3 >= 1 * HWBLOCKTABLEENTRY2";
    test::Model m;
    // The left side of both bounds stays 0 for every case.
    m.set("HWBLOCKTABLEENTRY3", 0);
    Kernel& k = *m.host.kernel();
    for (const auto& c : cases) {
        // One model serves all cases, and each case overwrites the value.
        m.set("HWBLOCKTABLEENTRY2", c.value);
        EXPECT_EQ(isZero.holds(k), c.isZero) << c.what;
        EXPECT_EQ(is96.holds(k), c.is96) << c.what;
        EXPECT_EQ(isHuge.holds(k), c.isHuge) << c.what;
        EXPECT_EQ(isNegative.holds(k), c.isNegative) << c.what;
        EXPECT_EQ(atMost.holds(k), !c.isNegative) << c.what;
        EXPECT_EQ(atLeast.holds(k), !c.is96 && !c.isHuge) << c.what;
    }
}

}  // namespace
}  // namespace kvx
