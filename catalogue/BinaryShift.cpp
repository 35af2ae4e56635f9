// Bit shifts.
#include "catalogue/BinaryShift.h"

#include "host/HostError.h"

namespace kvx::catalogue {

namespace {

constexpr int32_t kErrOverflow = static_cast<int32_t>(0x800A0006);

// A negative count is turned around to shift the other way. INT32_MIN has no positive int32
// counterpart, so it raises an overflow error instead of wrapping.
int32_t Negated(int32_t count, const char* source) {
    if (count == INT32_MIN) throw HostError(kErrOverflow, source, "Overflow");
    return -count;
}

[[noreturn]] void WrongType(const char* source) { throw HostError(kErrInvalidArg, source, "wrong data type"); }

}  // namespace

Variant RShift(const Variant& value, int32_t count) {
    constexpr const char* kSource = "BinaryShift.RShift";
    if (count < 0) return LShift(value, Negated(count, kSource));
    if (count == 0) return value;
    switch (value.kind()) {
    case VarKind::UI1:
        // Counts of 8 or more shift every bit out and give 0.
        return Variant::ui1(count < 8 ? static_cast<uint8_t>((value.intValue() >> count) & 0xFF) : 0);
    case VarKind::I2: {
        if (count >= 16) return Variant::i2(0);
        int32_t v = value.intValue();
        if (v >= 0) return Variant::i2(static_cast<int16_t>(v >> count));
        // The former sign bit lands at bit 15 - count.
        return Variant::i2(static_cast<int16_t>(((v & 0x7FFF) >> count) | (1 << (15 - count))));
    }
    case VarKind::I4: {
        if (count >= 32) return Variant::i4(0);
        int64_t v = value.intValue();
        if (v >= 0) return Variant::i4(static_cast<int32_t>(v >> count));
        // Like the 16-bit case at 32 bits. For v = -2 (0xFFFFFFFE) and count 1: 0x7FFFFFFE >> 1 =
        // 0x3FFFFFFF, and setting bit 30 gives 0x7FFFFFFF, the logical shift.
        return Variant::i4(static_cast<int32_t>(((v & 0x7FFFFFFF) >> count) | (int64_t{1} << (31 - count))));
    }
    // WrongType never returns, so no value is needed after the switch.
    default: WrongType(kSource);
    }
}

Variant LShift(const Variant& value, int32_t count) {
    constexpr const char* kSource = "BinaryShift.LShift";
    if (count < 0) return RShift(value, Negated(count, kSource));
    if (count == 0) return value;
    switch (value.kind()) {
    case VarKind::UI1:
        return Variant::ui1(count < 8 ? static_cast<uint8_t>((value.intValue() << count) & 0xFF) : 0);
    case VarKind::I2: {
        if (count >= 16) return Variant::i2(0);
        int k = 15 - count;
        int32_t v = value.intValue();
        // Keeps only the bits below k, shifts them up and drops the bits above k. For v = 0x4000
        // and count 1: k = 14, the kept bits are 0, and bit 14 is set, so the result is -32768.
        int32_t product = (v & ((1 << k) - 1)) << count;
        // Bit k of the value becomes the sign bit.
        if (v & (1 << k)) product |= -32768;
        return Variant::i2(static_cast<int16_t>(product));
    }
    case VarKind::I4: {
        if (count >= 32) return Variant::i4(0);
        int k = 31 - count;
        int64_t v = value.intValue();
        int64_t product = (v & ((int64_t{1} << k) - 1)) << count;
        // The 32-bit form of the same rule: bit 31 - count of the value becomes the sign.
        if (v & (int64_t{1} << k)) product |= INT32_MIN;
        return Variant::i4(static_cast<int32_t>(product));
    }
    default: WrongType(kSource);
    }
}

}  // namespace kvx::catalogue
