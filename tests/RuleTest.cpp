// Conditions on current values: reads, combination and the guarded form.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "host/Rules.h"

namespace kvx {
namespace {

struct RuleCase {
    const char* what;
    Rule rule;
    std::vector<std::pair<std::string, Variant>> values;
    bool expected;
    std::vector<std::string> reads;
};

TEST(Rule, EvaluatesAndReadsEachMentionAfresh) {
    const Variant empty;
    const std::vector<RuleCase> cases = {
        {"or, 3", "HMISTATELOCKING == 2 or HMISTATELOCKING == 3", {{"HMISTATELOCKING", Variant::i2(3)}}, true,
         {"HMISTATELOCKING", "HMISTATELOCKING"}},
        {"or, 1", "HMISTATELOCKING == 2 or HMISTATELOCKING == 3", {{"HMISTATELOCKING", Variant::i2(1)}}, false,
         {"HMISTATELOCKING", "HMISTATELOCKING"}},
        {"or, empty", "HMISTATELOCKING == 2 or HMISTATELOCKING == 3", {{"HMISTATELOCKING", empty}}, false,
         {"HMISTATELOCKING", "HMISTATELOCKING"}},
        {"empty compares as 0", "CURROUTPASSIGN != 0", {{"CURROUTPASSIGN", empty}}, false, {"CURROUTPASSIGN"}},
        {"guard false: B not read", "HWBLOCKTABLEENTRY4 == 76, then STATEINPASSIGN != 0",
         {{"HWBLOCKTABLEENTRY4", Variant::i2(75)}, {"STATEINPASSIGN", Variant::i2(1)}}, false, {"HWBLOCKTABLEENTRY4"}},
        {"guard true: B decides", "HWBLOCKTABLEENTRY4 == 76, then STATEINPASSIGN != 0",
         {{"HWBLOCKTABLEENTRY4", Variant::i2(76)}, {"STATEINPASSIGN", Variant::i2(0)}}, false,
         {"HWBLOCKTABLEENTRY4", "STATEINPASSIGN"}},
        {"range low edge", "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17", {{"STATERELOUTPASSIGN", Variant::i2(6)}},
         true, {"STATERELOUTPASSIGN", "STATERELOUTPASSIGN"}},
        {"range high edge", "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17",
         {{"STATERELOUTPASSIGN", Variant::i2(17)}}, true, {"STATERELOUTPASSIGN", "STATERELOUTPASSIGN"}},
        {"below range", "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17", {{"STATERELOUTPASSIGN", Variant::i2(5)}},
         false, {"STATERELOUTPASSIGN", "STATERELOUTPASSIGN"}},
        {"above range", "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17",
         {{"STATERELOUTPASSIGN", Variant::i2(18)}}, false, {"STATERELOUTPASSIGN", "STATERELOUTPASSIGN"}},
        {"and reads both sides", "CURROUTPASSIGN != 0 and CURROUTPSIMMODE == 1",
         {{"CURROUTPASSIGN", Variant::i2(0)}, {"CURROUTPSIMMODE", Variant::i2(1)}}, false,
         {"CURROUTPASSIGN", "CURROUTPSIMMODE"}},
        {"and binds tighter than or", "HWBLOCKTABLEENTRY2 == 96 or HWBLOCKTABLEENTRY2 == 68 and HWBLOCKTABLEENTRY3 == 1",
         {{"HWBLOCKTABLEENTRY2", Variant::i2(96)}, {"HWBLOCKTABLEENTRY3", Variant::i2(0)}}, true,
         {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3"}},
        {"parentheses group", "(HWBLOCKTABLEENTRY2 == 96 or HWBLOCKTABLEENTRY2 == 68) and HWBLOCKTABLEENTRY3 == 1",
         {{"HWBLOCKTABLEENTRY2", Variant::i2(96)}, {"HWBLOCKTABLEENTRY3", Variant::i2(0)}}, false,
         {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3"}},
        {"reals compare numerically", "MEASVARDENSITY >= 1", {{"MEASVARDENSITY", Variant::r8(1.0)}}, true,
         {"MEASVARDENSITY"}},
        {"computed right side, inside",
         "PROCPARADENSITYSETVAL <= 1.1 * MEASVARDENSITY and PROCPARADENSITYSETVAL >= 0.9 * MEASVARDENSITY",
         {{"PROCPARADENSITYSETVAL", Variant::r8(1050)}, {"MEASVARDENSITY", Variant::r8(1000)}}, true,
         {"PROCPARADENSITYSETVAL", "MEASVARDENSITY", "PROCPARADENSITYSETVAL", "MEASVARDENSITY"}},
        {"computed right side, outside",
         "PROCPARADENSITYSETVAL <= 1.1 * MEASVARDENSITY and PROCPARADENSITYSETVAL >= 0.9 * MEASVARDENSITY",
         {{"PROCPARADENSITYSETVAL", Variant::r8(1101)}, {"MEASVARDENSITY", Variant::r8(1000)}}, false,
         {"PROCPARADENSITYSETVAL", "MEASVARDENSITY", "PROCPARADENSITYSETVAL", "MEASVARDENSITY"}},
        {"TRUE reads nothing", "TRUE", {}, true, {}},
    };
    for (const auto& c : cases) {
        test::Model m;
        for (const auto& [name, v] : c.values) m.set(name, v);
        m.host.recorder().clear();
        EXPECT_EQ(c.rule.holds(*m.host.kernel()), c.expected) << c.what;
        EXPECT_EQ(m.reads(), c.reads) << c.what;
    }
}

TEST(Rule, FollowsTheValuesFromOneCallToTheNext) {
    test::Model m;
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
    EXPECT_THROW(rule.holds(*m.host.kernel()), HostError);
}

TEST(Rule, Shapes) {
    constexpr Rule none = "";
    constexpr Rule always = "TRUE";
    constexpr Rule expr = "A == 1 or B == 2";
    constexpr Rule guarded = "A == 1, then B == 2";
    static_assert(none.shape() == Rule::Shape::None);
    static_assert(always.shape() == Rule::Shape::True);
    static_assert(expr.shape() == Rule::Shape::Expression && expr.size() == 3);
    static_assert(guarded.shape() == Rule::Shape::Guarded && guarded.guardEnd() == 1 && guarded.size() == 2);
    SUCCEED();
}

}  // namespace
}  // namespace kvx
