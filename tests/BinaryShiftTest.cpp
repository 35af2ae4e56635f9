// Shift operators and the not-a-number test.
#include <gtest/gtest.h>

#include <limits>

#include "catalogue/BinaryShift.h"
#include "catalogue/Dispatch.h"
#include "host/HostError.h"

namespace kvx {
namespace {

using catalogue::LShift;
using catalogue::RShift;

// right selects RShift and otherwise LShift; expected carries the type the result must have.
struct ShiftCase {
    bool right;
    Variant value;
    int32_t count;
    Variant expected;
};

TEST(BinaryShift, ShiftsBitPatterns) {
    // Right shifts are logical within the value's width, so i2 -1 >> 1 gives 32767 and i4 -8 >> 1
    // gives 0x7FFFFFFC. Left shifts drop bits past the width, so i2 0x4001 << 1 gives 0x8002,
    // which is negative, and i2 3 << 15 keeps only the top bit, giving -32768.
    const std::vector<ShiftCase> cases = {
        {true, Variant::ui1(200), 3, Variant::ui1(25)},
        {false, Variant::ui1(200), 1, Variant::ui1(144)},
        {true, Variant::i2(7), 1, Variant::i2(3)},
        {true, Variant::i2(-1), 1, Variant::i2(32767)},
        {true, Variant::i2(-32768), 15, Variant::i2(1)},
        {false, Variant::i2(1), 15, Variant::i2(-32768)},
        {false, Variant::i2(0x4001), 1, Variant::i2(static_cast<int16_t>(0x8002))},
        {false, Variant::i2(3), 15, Variant::i2(-32768)},
        {true, Variant::i4(-1), 31, Variant::i4(1)},
        {false, Variant::i4(1), 31, Variant::i4(INT32_MIN)},
        {true, Variant::i4(-8), 1, Variant::i4(0x7FFFFFFC)},
        // Counts beyond the width give a zero of the value's type.
        {true, Variant::ui1(255), 8, Variant::ui1(0)},
        {false, Variant::ui1(255), 9, Variant::ui1(0)},
        {true, Variant::i2(-1), 16, Variant::i2(0)},
        {false, Variant::i2(1), 40, Variant::i2(0)},
        {true, Variant::i4(-1), 32, Variant::i4(0)},
        {false, Variant::i4(-1), 32, Variant::i4(0)},
        // A count of 0 returns any value unchanged, without a type check.
        {true, Variant::r8(2.5), 0, Variant::r8(2.5)},
        {false, Variant::str("x"), 0, Variant::str("x")},
        // Negative counts shift the other way.
        {true, Variant::i2(3), -2, Variant::i2(12)},
        {false, Variant::i2(12), -2, Variant::i2(3)},
    };
    for (const auto& c : cases) {
        Variant got = c.right ? RShift(c.value, c.count) : LShift(c.value, c.count);
        // The failure message prints the value's number() together with the routine and the count.
        EXPECT_EQ(got, c.expected) << (c.right ? "RShift " : "LShift ") << c.value.number() << " by " << c.count;
    }
    // For i2 values and every count from -17 to 17, RShift by -n must equal LShift by n; the range
    // reaches past the width of 16 in both directions.
    for (int32_t v : {-32768, -12345, -1, 0, 1, 0x4001, 32767})
        for (int32_t n = -17; n <= 17; ++n)
            EXPECT_EQ(RShift(Variant::i2(static_cast<int16_t>(v)), -n),
                      LShift(Variant::i2(static_cast<int16_t>(v)), n));
}

TEST(BinaryShift, WrongTypeNamesTheRoutine) {
    struct Case {
        bool right;
        Variant value;
        int32_t count;
        const char* source;
    };
    // A real, a string or an empty Variant with a non-zero count is rejected. The r4 case with
    // count -1 is reported by LShift because a negative count goes to the other routine.
    for (const Case& c :
         {Case{true, Variant::r8(1.0), 1, "BinaryShift.RShift"}, Case{false, Variant::r8(1.0), 1, "BinaryShift.LShift"},
          Case{true, Variant::str("1"), 2, "BinaryShift.RShift"}, Case{false, Variant(), 1, "BinaryShift.LShift"},
          // A negative count is tested by the other routine.
          Case{true, Variant::r4(1.0f), -1, "BinaryShift.LShift"}}) {
        try {
            c.right ? RShift(c.value, c.count) : LShift(c.value, c.count);
            ADD_FAILURE() << "no error";
        } catch (const HostError& e) {
            // Each case must carry this code, the routine's name as source and the message "wrong
            // data type".
            EXPECT_EQ(e.code(), static_cast<int32_t>(0x80070057));
            EXPECT_EQ(e.source(), c.source);
            EXPECT_STREQ(e.what(), "wrong data type");
        }
    }
    // A count of INT32_MIN throws HostError even for an integral value.
    EXPECT_THROW(RShift(Variant::i2(1), INT32_MIN), HostError);
}

// IsNaN returns kTrue for both infinities as well as quiet and signaling NaNs, all of which have
// every exponent bit set; finite values down to -1e300 and up to max give kFalse.
TEST(BinaryShift, IsNaNTestsTheExponentBits) {
    EXPECT_EQ(catalogue::IsNaN(std::numeric_limits<double>::infinity()), kTrue);
    EXPECT_EQ(catalogue::IsNaN(-std::numeric_limits<double>::infinity()), kTrue);
    EXPECT_EQ(catalogue::IsNaN(std::numeric_limits<double>::quiet_NaN()), kTrue);
    EXPECT_EQ(catalogue::IsNaN(std::numeric_limits<double>::signaling_NaN()), kTrue);
    EXPECT_EQ(catalogue::IsNaN(std::numeric_limits<double>::max()), kFalse);
    EXPECT_EQ(catalogue::IsNaN(0.0), kFalse);
    EXPECT_EQ(catalogue::IsNaN(-1e300), kFalse);
}

}  // namespace
}  // namespace kvx
