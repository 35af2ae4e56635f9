// Data-field encodings: bounded reads, refusals with a reason.
#include "comm/Encoding.h"

#include <bit>
#include <cctype>

namespace kvx::comm {

namespace {

// Built from the same KVX_PACK_ERRORS list as the PackError enum, so the text at index n belongs
// to the nth enumerator; describe relies on that by indexing with the enumerator's value.
constexpr std::string_view kPackErrorTexts[] = {
#define KVX_PACK_ERROR_TEXT(name, text) text,
    KVX_PACK_ERRORS(KVX_PACK_ERROR_TEXT)
#undef KVX_PACK_ERROR_TEXT
};

// Tests offset <= size first, so that size - offset cannot wrap and offset + width is never
// computed. For example, size 10, offset 8, width 4 gives 4 <= 2, which is false.
bool fits(size_t size, size_t offset, size_t width) { return offset <= size && width <= size - offset; }

}  // namespace

// Big-endian, most significant byte first: width 2 and value 0x1234 give 0x12 then 0x34. A value
// of 0x10000 at width 2 is refused because value >> 16 is nonzero.
bool putUnsigned(std::span<uint8_t> out, size_t offset, size_t width, uint32_t value) {
    if (width < 1 || width > 4 || !fits(out.size(), offset, width)) return false;
    // Width 4 skips this test because every uint32_t fits, and shifting by 32 would be undefined.
    if (width < 4 && value >> (8 * width) != 0) return false;
    for (size_t i = 0; i < width; ++i) out[offset + i] = uint8_t(value >> (8 * (width - 1 - i)));
    return true;
}

std::optional<uint32_t> readUnsigned(std::span<const uint8_t> in, size_t offset, size_t width) {
    if (width < 1 || width > 4 || !fits(in.size(), offset, width)) return std::nullopt;
    uint32_t v = 0;
    // Bytes 0x01 0x02 0x03 read at width 3 accumulate to 0x010203.
    for (size_t i = 0; i < width; ++i) v = v << 8 | in[offset + i];
    return v;
}

float hartNaN() { return std::bit_cast<float>(kHartNaNBits); }

bool putFloat(std::span<uint8_t> out, size_t offset, float value) {
    // The float's bits go out in the same big-endian order as a 4-byte integer; this fails only
    // when the 4 bytes do not fit.
    return putUnsigned(out, offset, 4, std::bit_cast<uint32_t>(value));
}

std::optional<float> readFloat(std::span<const uint8_t> in, size_t offset) {
    auto bits = readUnsigned(in, offset, 4);
    if (!bits) return std::nullopt;
    return std::bit_cast<float>(*bits);
}

// Looks up the text by the enumerator's value in the table built from the same list.
std::string_view describe(PackError error) { return kPackErrorTexts[size_t(error)]; }

// Each character is upper-cased and keeps its low 6 bits, and four of these make 24 bits stored as
// 3 bytes. A 6-byte field holds 8 characters, and positions past the text become spaces. For
// example, "AB" in 3 bytes gives 0x01, 0x02, 0x20, 0x20, which pack to 0x04 0x28 0x20. On
// NotRepresentable, the groups before the bad character are already written. Empty text fills the
// field with spaces, and an empty field returns 0.
Result<size_t, PackFailure> packAscii(std::string_view text, std::span<uint8_t> out) {
    if (out.size() % 3 != 0) return PackFailure{PackError::FieldNotMultipleOf3, 0};
    const size_t chars = out.size() / 3 * 4;
    // For TooLong, the reported position is the field's capacity in characters, not the index of a
    // character.
    if (text.size() > chars) return PackFailure{PackError::TooLong, chars};
    for (size_t group = 0; group < out.size() / 3; ++group) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const size_t i = group * 4 + k;
            uint8_t c = i < text.size() ? uint8_t(std::toupper(uint8_t(text[i]))) : uint8_t(' ');
            // Upper-casing runs first, so lower-case letters pass, while a character such as '`'
            // (0x60) is refused with its index.
            if (c < 0x20 || c > 0x5F) return PackFailure{PackError::NotRepresentable, i};
            v = v << 6 | (c & 0x3F);
        }
        out[group * 3] = uint8_t(v >> 16);
        out[group * 3 + 1] = uint8_t(v >> 8);
        out[group * 3 + 2] = uint8_t(v);
    }
    return out.size();
}

// The inverse of packAscii: each 6-bit value is extended to a character by setting bit 6 when bit
// 5 is clear. Only in.size()/3*4 characters are written, and a larger out is fine. A short out
// yields TooLong, with out.size() as the position.
Result<size_t, PackFailure> unpackAscii(std::span<const uint8_t> in, std::span<char> out) {
    if (in.size() % 3 != 0) return PackFailure{PackError::FieldNotMultipleOf3, 0};
    if (out.size() < in.size() / 3 * 4) return PackFailure{PackError::TooLong, out.size()};
    size_t at = 0;
    for (size_t group = 0; group < in.size() / 3; ++group) {
        const uint32_t v = uint32_t(in[group * 3]) << 16 | uint32_t(in[group * 3 + 1]) << 8 | in[group * 3 + 2];
        for (int shift = 18; shift >= 0; shift -= 6) {
            const uint8_t s = uint8_t((v >> shift) & 0x3F);
            // For s = 0x01, bit 5 is clear, so 0x40 is added and the result is 'A' (0x41). For s =
            // 0x20, the value stays 0x20, a space.
            out[at++] = char(s | ((~s & 0x20) << 1));
        }
    }
    return at;
}

Result<std::string, PackFailure> unpackAscii(std::span<const uint8_t> in) {
    // The string is sized to exactly the unpacked length, and padding spaces are kept, not
    // trimmed.
    std::string text(in.size() / 3 * 4, ' ');
    auto r = unpackAscii(in, std::span<char>(text.data(), text.size()));
    if (!r) return r.error();
    return text;
}

std::string_view describe(DateError error) {
    switch (error) {
    case DateError::Truncated: return "fewer than 3 bytes for a date";
    case DateError::BadDay: return "day outside 1-31";
    case DateError::BadMonth: return "month outside 1-12";
    case DateError::BadYear: return "year outside 1900-2155";
    }
    // This text is reached only for a value outside the four enumerators.
    return "?";
}

// Fields are checked before room, so an invalid date reports its field error even when out is too
// short. The day is checked only against 1-31, without regard to the month. A year of 2024 is
// stored as 124.
Result<size_t, DateError> putDate(std::span<uint8_t> out, size_t offset, const Date& d) {
    if (d.day < 1 || d.day > 31) return DateError::BadDay;
    if (d.month < 1 || d.month > 12) return DateError::BadMonth;
    if (d.year < 1900 || d.year > 1900 + 255) return DateError::BadYear;
    if (!fits(out.size(), offset, 3)) return DateError::Truncated;
    out[offset] = d.day;
    out[offset + 1] = d.month;
    out[offset + 2] = uint8_t(d.year - 1900);
    return size_t(3);
}

Result<Date, DateError> readDate(std::span<const uint8_t> in, size_t offset) {
    // The year byte adds at most 255 to 1900, so reading can never yield BadYear; only day and
    // month are checked.
    if (!fits(in.size(), offset, 3)) return DateError::Truncated;
    Date d{in[offset], in[offset + 1], uint16_t(1900 + in[offset + 2])};
    if (d.day < 1 || d.day > 31) return DateError::BadDay;
    if (d.month < 1 || d.month > 12) return DateError::BadMonth;
    return d;
}

// For mask 0x30 and byte 0xB7, 0xB7 & 0x30 is 0x30, and shifting down by 4 gives 3. Mask 0 is
// answered with 0 before countr_zero is used.
uint8_t readBits(uint8_t byte, uint8_t mask) {
    if (mask == 0) return 0;
    return uint8_t((byte & mask) >> std::countr_zero(mask));
}

// The value is moved to the mask's lowest set bit. For mask 0x30, value 2 becomes 0x20 and is
// accepted, while value 4 becomes 0x40, outside the mask, and is refused. Mask 0 accepts only
// value 0 and returns the byte unchanged.
std::optional<uint8_t> putBits(uint8_t byte, uint8_t mask, uint8_t value) {
    if (mask == 0) return value == 0 ? std::optional<uint8_t>(byte) : std::nullopt;
    const int shift = std::countr_zero(mask);
    const uint8_t shifted = uint8_t(value << shift);
    // The first test catches bits that the uint8_t cast would drop. With mask 0x80 and value 2,
    // shifted is 0, which passes the mask test, but 2 >> 1 is nonzero.
    if ((value >> (8 - shift)) != 0 || (shifted & ~mask) != 0) return std::nullopt;
    return uint8_t((byte & ~mask) | shifted);
}

std::string_view describe(IdentityError) { return "command 0 reply shorter than 12 bytes"; }

Result<Identity, IdentityError> decodeIdentity(std::span<const uint8_t> d) {
    // The length is checked here, so readUnsigned at offset 9 below cannot return nullopt.
    if (d.size() < kIdentityHart5) return IdentityError::TooShort;
    Identity id;
    id.expansion = d[0];
    id.expandedDeviceType = uint16_t(d[1] << 8 | d[2]);
    id.requestPreambles = d[3];
    id.universalRevision = d[4];
    id.deviceRevision = d[5];
    id.softwareRevision = d[6];
    id.hardwareRevision = d[7] >> 3;
    id.physicalSignaling = d[7] & 0x07;
    id.flags = d[8];
    id.deviceId = *readUnsigned(d, 9, 3);
    // Each optional group is filled only when the reply holds it whole. A 20-byte reply fills only
    // the HART 6 group.
    if (d.size() >= kIdentityHart6) {
        id.responsePreambles = d[12];
        id.maxDeviceVariables = d[13];
        id.configChangeCounter = uint16_t(d[14] << 8 | d[15]);
        id.extendedStatus = d[16];
    }
    if (d.size() >= kIdentityHart7) {
        id.manufacturerCode = uint16_t(d[17] << 8 | d[18]);
        id.privateLabel = uint16_t(d[19] << 8 | d[20]);
        id.deviceProfile = d[21];
    }
    return id;
}

// layoutSize picks 22 bytes whenever manufacturerCode is set, even if the HART 6 fields are empty.
// In that case their defaults are written: 5 response preambles and zeros elsewhere. A short out
// returns 0 and writes nothing. The hardware revision and device id are masked to their bit widths
// first, so putUnsigned cannot refuse them.
size_t encodeIdentity(const Identity& id, std::span<uint8_t> out) {
    const size_t size = id.layoutSize();
    if (out.size() < size) return 0;
    out[0] = id.expansion;
    out[1] = uint8_t(id.expandedDeviceType >> 8);
    out[2] = uint8_t(id.expandedDeviceType);
    out[3] = id.requestPreambles;
    out[4] = id.universalRevision;
    out[5] = id.deviceRevision;
    out[6] = id.softwareRevision;
    out[7] = uint8_t((id.hardwareRevision & 0x1F) << 3 | (id.physicalSignaling & 0x07));
    out[8] = id.flags;
    putUnsigned(out, 9, 3, id.deviceId & 0xFFFFFF);
    if (size >= kIdentityHart6) {
        out[12] = id.responsePreambles.value_or(5);
        out[13] = id.maxDeviceVariables.value_or(0);
        putUnsigned(out, 14, 2, id.configChangeCounter.value_or(0));
        out[16] = id.extendedStatus.value_or(0);
    }
    if (size >= kIdentityHart7) {
        putUnsigned(out, 17, 2, id.manufacturerCode.value_or(0));
        putUnsigned(out, 19, 2, id.privateLabel.value_or(0));
        out[21] = id.deviceProfile.value_or(0);
    }
    return size;
}

}  // namespace kvx::comm
