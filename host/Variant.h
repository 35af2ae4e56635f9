// Host values: the variant that every variable value, bound, constant and index travels in.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kvx {

enum class VarKind : uint8_t { Empty, I2, I4, UI1, R4, R8, Bool, Str };

// Booleans exchanged with the host are 16-bit: true is -1, false is 0.
using VBool = int16_t;
inline constexpr VBool kTrue = -1;
inline constexpr VBool kFalse = 0;
constexpr VBool toVBool(bool b) { return b ? kTrue : kFalse; }

class Variant {
public:
    Variant() = default;
    static Variant i2(int16_t v) { Variant x; x.kind_ = VarKind::I2; x.i_ = v; return x; }
    static Variant i4(int32_t v) { Variant x; x.kind_ = VarKind::I4; x.i_ = v; return x; }
    static Variant ui1(uint8_t v) { Variant x; x.kind_ = VarKind::UI1; x.i_ = v; return x; }
    static Variant r4(float v) { Variant x; x.kind_ = VarKind::R4; x.d_ = v; return x; }
    static Variant r8(double v) { Variant x; x.kind_ = VarKind::R8; x.d_ = v; return x; }
    static Variant boolean(bool v) { Variant x; x.kind_ = VarKind::Bool; x.i_ = v ? kTrue : kFalse; return x; }
    static Variant str(std::string v) { Variant x; x.kind_ = VarKind::Str; x.s_ = std::move(v); return x; }
    // An integer constant as the host expects it: 16-bit when it fits, 32-bit otherwise.
    static Variant integer(int64_t v) {
        return (v >= INT16_MIN && v <= INT16_MAX) ? i2(static_cast<int16_t>(v)) : i4(static_cast<int32_t>(v));
    }

    VarKind kind() const { return kind_; }
    bool isEmpty() const { return kind_ == VarKind::Empty; }
    bool isNumeric() const { return kind_ != VarKind::Empty && kind_ != VarKind::Str; }
    int32_t intValue() const { return static_cast<int32_t>(i_); }
    double realValue() const { return d_; }
    const std::string& text() const { return s_; }

    // Numeric view used by rules: empty compares as 0; a text that is not a number compares as 0.
    double number() const {
        switch (kind_) {
        case VarKind::I2: case VarKind::I4: case VarKind::UI1: case VarKind::Bool: return static_cast<double>(i_);
        case VarKind::R4: case VarKind::R8: return d_;
        case VarKind::Str: {
            // Only a plain decimal number counts ("12", "-0.5", "1e3"); anything else is 0.
            double v = 0;
            auto [end, ec] = std::from_chars(s_.data(), s_.data() + s_.size(), v);
            return (ec == std::errc() && end == s_.data() + s_.size() && !s_.empty()) ? v : 0.0;
        }
        case VarKind::Empty: break;
        }
        return 0.0;
    }

    friend bool operator==(const Variant& a, const Variant& b) {
        if (a.kind_ != b.kind_) return false;
        switch (a.kind_) {
        case VarKind::Empty: return true;
        case VarKind::R4: case VarKind::R8:
            return a.d_ == b.d_ || (std::isnan(a.d_) && std::isnan(b.d_));
        case VarKind::Str: return a.s_ == b.s_;
        default: return a.i_ == b.i_;
        }
    }

private:
    VarKind kind_ = VarKind::Empty;
    int64_t i_ = 0;
    double d_ = 0;
    std::string s_;
};

}  // namespace kvx
