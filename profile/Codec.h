// The field layout codec: a value of a profile encoding to its bytes on the wire and back (floats,
// 8-byte doubles, integers of 1 to 4 bytes, packed ASCII, ASCII, dates, fields under masks), and
// where each field of a layout lies, fields under masks sharing a byte. The host and ddsim both encode with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "profile/Profile.h"

namespace kvx::profile {

// The bytes a field of this encoding takes; `size` is the profile's size (characters for packed
// ASCII), 1 where it gives none.
size_t FieldSize(Encoding encoding, int size);
inline size_t FieldSize(const Parameter* p) { return p == nullptr ? 1 : FieldSize(p->encoding, p->size); }

// How a value that does not fit its field is treated.
enum class Fit : uint8_t {
    Exact,  // refused: a number outside the field's range, a text too long, a malformed date
    // Made to fit: a number modulo the field's range, a text cut (spaces where packed ASCII cannot
    // hold its characters), the parts of a date not given from 2000-01-01.
    Wrap,
};

// `value` into `out` (FieldSize bytes); false when it cannot travel so. Numbers go as `number`,
// texts and dates (YYYY-MM-DD) as `text`; texts are padded with spaces.
bool EncodeValue(Encoding encoding, const Value& value, std::span<uint8_t> out, Fit fit = Fit::Exact);
// The value `in` holds: a number, or a text without trailing spaces and NULs, a date as YYYY-MM-DD;
// nothing when the bytes are no value of the encoding.
std::optional<Value> DecodeValue(Encoding encoding, std::span<const uint8_t> in);

// A field under a mask (several fields sharing one byte): the value its bits in `byte` hold.
uint8_t DecodeBits(uint8_t byte, uint8_t mask);
// `byte` with the bits under `mask` holding `number` (its whole part); false, and `byte` as it
// was, when the number is below 0 or does not fit the mask.
bool EncodeBits(double number, uint8_t mask, uint8_t& byte);

inline bool IsText(Encoding e) { return e == Encoding::Ascii || e == Encoding::Packed || e == Encoding::Date; }

// Where the fields of a layout lie, in wire order: each field takes its own bytes, except that a
// field under a mask shares the byte of the masked field before it until the masks overlap.
class Placement {
public:
    // The offset of the next field: one byte under a nonzero `mask`, `size` bytes otherwise.
    size_t Next(uint8_t mask, size_t size) {
        const bool shares = mask != 0 && previous_ != 0 && (mask & previous_) == 0 && end_ > 0;
        const size_t start = shares ? end_ - 1 : end_;
        end_ = start + (mask != 0 ? 1 : size);
        previous_ = shares ? uint8_t(previous_ | mask) : mask;
        return start;
    }
    // The bytes the fields placed so far take.
    size_t End() const { return end_; }

private:
    size_t end_ = 0;
    uint8_t previous_ = 0;
};

}  // namespace kvx::profile
