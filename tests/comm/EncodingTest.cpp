// Data-field encodings: packed ASCII, floats, integers, dates, bit fields, command 0 identity.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "comm/Encoding.h"

namespace kvx::comm {
namespace {

using Bytes = std::vector<uint8_t>;

// Packed ASCII puts four 6-bit characters into three bytes, each character being the low six bits
// of its code. For "TAG1": 0x14<<18 | 0x01<<12 | 0x07<<6 | 0x31 = 0x5011F1. An empty text fills
// the field with spaces: four times 0x20 gives 0x820820.
TEST(PackedAscii, ExamplesPackAndUnpack) {
    struct Case {
        std::string_view text;
        Bytes packed;
        std::string_view unpacked;
    };
    const Case cases[] = {
        {"TAG1", {0x50, 0x11, 0xF1}, "TAG1"},
        {"ABCD", {0x04, 0x20, 0xC4}, "ABCD"},
        {"FT-101  ", {0x19, 0x4B, 0x71, 0xC3, 0x18, 0x20}, "FT-101  "},
        {"ft-101", {0x19, 0x4B, 0x71, 0xC3, 0x18, 0x20}, "FT-101  "},  // upper-cased, padded
        {"", {0x82, 0x08, 0x20}, "    "},
        {"@_ ?", {0x01, 0xF8, 0x3F}, "@_ ?"},  // the edges of both 6-bit halves
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The output size sets the field length: 6 bytes hold 8 characters, so a shorter text is
        // padded with spaces.
        Bytes out(c.packed.size());
        auto r = packAscii(c.text, out);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(out, c.packed);
        auto text = unpackAscii(c.packed);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(*text, c.unpacked);
    }
}

// 0x20 to 0x5F is exactly the 64 codes that fit in six bits, and 64 characters take 48 bytes.
// Lower-case letters come back in upper case (c − 32).
TEST(PackedAscii, EveryRepresentableCharacterRoundTrips) {
    std::string all;
    for (int c = 0x20; c <= 0x5F; ++c) all += char(c);  // 64 characters: 48 bytes
    Bytes packed(48);
    ASSERT_TRUE(packAscii(all, packed).ok());
    EXPECT_EQ(*unpackAscii(packed), all);
    for (int c = 'a'; c <= 'z'; ++c) {
        Bytes one(3);
        ASSERT_TRUE(packAscii(std::string(1, char(c)), one).ok());
        EXPECT_EQ(unpackAscii(one)->front(), char(c - 32));
    }
}

// The position is the index of the first character that is refused. For "too long" it is 4, the
// first character beyond the four that fit in 3 bytes. A field whose length is not a multiple of 3
// is refused before any character is looked at, so its position is 0.
TEST(PackedAscii, RefusesWithAReason) {
    struct Case {
        const char* name;
        std::string text;
        size_t field;
        PackError error;
        size_t position;
    };
    const Case cases[] = {
        {"control character", "AB\tC", 3, PackError::NotRepresentable, 2},
        {"backquote", "`", 3, PackError::NotRepresentable, 0},
        {"brace (above 0x5F after upper-casing)", "A{", 3, PackError::NotRepresentable, 1},
        {"tilde", "~", 3, PackError::NotRepresentable, 0},
        {"DEL", "\x7f", 3, PackError::NotRepresentable, 0},
        {"Latin-1", "\xe9", 3, PackError::NotRepresentable, 0},
        {"too long", "ABCDE", 3, PackError::TooLong, 4},
        {"field not a multiple of 3", "AB", 4, PackError::FieldNotMultipleOf3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.field);
        auto r = packAscii(c.text, out);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().error, c.error);
        EXPECT_EQ(r.error().position, c.position);
        EXPECT_FALSE(describe(r.error().error).empty());
    }
    EXPECT_EQ(unpackAscii(Bytes{1, 2}).error().error, PackError::FieldNotMultipleOf3);
}

// Bit patterns are compared instead of values, so that −0.0 is told apart from 0.0 and a NaN's
// payload can be checked. Floats are stored big-endian: 1.0f becomes 3F 80 00 00.
TEST(Floats, BigEndianRoundTripOverEveryClass) {
    const float values[] = {0.0f,
                            -0.0f,
                            1.0f,
                            -2.5f,
                            3.14159f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            1e-40f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (float v : values) {
        Bytes b(4);
        ASSERT_TRUE(putFloat(b, 0, v));
        auto back = readFloat(b, 0);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(std::bit_cast<uint32_t>(*back), std::bit_cast<uint32_t>(v)) << v;
    }
    Bytes b(4);
    putFloat(b, 0, 1.0f);
    EXPECT_EQ(b, (Bytes{0x3F, 0x80, 0x00, 0x00}));
    putFloat(b, 0, hartNaN());
    EXPECT_EQ(b, (Bytes{0x7F, 0xA0, 0x00, 0x00}));
    EXPECT_TRUE(std::isnan(*readFloat(b, 0)));
    EXPECT_EQ(std::bit_cast<uint32_t>(*readFloat(b, 0)), kHartNaNBits);  // the payload survives
    // Offset 1 leaves only 3 of the 4 bytes a float needs, so both the read and the write fail.
    EXPECT_FALSE(readFloat(b, 1).has_value());
    EXPECT_FALSE(putFloat(b, 1, 1.0f));
}

// The buffer has one spare byte in front, filled with 0xEE. Checking that this byte is untouched
// shows the write stays within its width, and reading from offset 2 shows a read one byte short is
// refused.
TEST(Unsigned, EveryWidthAtItsEdges) {
    struct Case {
        size_t width;
        uint32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {1, 0, {0x00}},
        {1, 0xFF, {0xFF}},
        {2, 0x0102, {0x01, 0x02}},
        {2, 0xFFFF, {0xFF, 0xFF}},
        {3, 0x000102, {0x00, 0x01, 0x02}},
        {3, 0xFFFFFF, {0xFF, 0xFF, 0xFF}},
        {4, 0x80000000, {0x80, 0x00, 0x00, 0x00}},
        {4, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        Bytes b(c.width + 1, 0xEE);
        ASSERT_TRUE(putUnsigned(b, 1, c.width, c.value));
        EXPECT_EQ(Bytes(b.begin() + 1, b.end()), c.bytes);
        EXPECT_EQ(b[0], 0xEE);
        EXPECT_EQ(readUnsigned(b, 1, c.width), c.value);
        EXPECT_FALSE(readUnsigned(b, 2, c.width).has_value());  // one byte short
        // 1 << (8 × width) is one past the largest value that fits, for example 256 for width 1.
        // Width 4 is skipped because shifting a uint32_t by 32 is undefined.
        if (c.width < 4) {
            EXPECT_FALSE(putUnsigned(b, 1, c.width, uint32_t(1) << (8 * c.width)));
        }
    }
    Bytes b(4);
    // Only widths 1 to 4 are accepted. An offset of SIZE_MAX checks that offset plus width cannot
    // wrap around to pass the bounds check.
    EXPECT_FALSE(putUnsigned(b, 0, 0, 0));
    EXPECT_FALSE(putUnsigned(b, 0, 5, 0));
    EXPECT_FALSE(readUnsigned(b, 5, 1).has_value());
    EXPECT_FALSE(readUnsigned(b, SIZE_MAX, 1).has_value());
}

// The year is stored as year − 1900 in one byte, so 2024 becomes 124 and the range is 1900 to
// 2155. The day and month are checked both when writing and when reading.
TEST(Dates, RoundTripAndRefusals) {
    const Date ok[] = {{1, 1, 1900}, {15, 6, 2024}, {31, 12, 2155}};
    for (const auto& d : ok) {
        Bytes b(3);
        ASSERT_TRUE(putDate(b, 0, d).ok());
        EXPECT_EQ(*readDate(b, 0), d);
    }
    Bytes b(3);
    ASSERT_TRUE(putDate(b, 0, {15, 6, 2024}).ok());
    EXPECT_EQ(b, (Bytes{15, 6, 124}));
    struct Bad {
        Date date;
        DateError error;
    };
    const Bad bad[] = {{{0, 1, 2000}, DateError::BadDay},   {{32, 1, 2000}, DateError::BadDay},
                       {{1, 0, 2000}, DateError::BadMonth}, {{1, 13, 2000}, DateError::BadMonth},
                       {{1, 1, 1899}, DateError::BadYear},  {{1, 1, 2156}, DateError::BadYear}};
    for (const auto& c : bad) EXPECT_EQ(putDate(b, 0, c.date).error(), c.error);
    EXPECT_EQ(readDate(Bytes{0, 1, 0}, 0).error(), DateError::BadDay);
    EXPECT_EQ(readDate(Bytes{1, 13, 0}, 0).error(), DateError::BadMonth);
    EXPECT_EQ(readDate(Bytes{1, 1}, 0).error(), DateError::Truncated);
    Bytes two(2);
    EXPECT_EQ(putDate(two, 0, {1, 1, 2000}).error(), DateError::Truncated);
}

// putBits shifts the value into the mask's position: 1 under 0xF8 is 0x08, and 6 under 0x07 is
// 0x06, together 0x0E. A value wider than its mask is refused: 32 under five bits, 8 under three,
// 2 under one.
TEST(BitFields, ValuesUnderMasksShareAByte) {
    // Hardware revision (5 bits) and physical signalling (3 bits) share command 0's byte 7.
    uint8_t byte = 0;
    byte = *putBits(byte, 0xF8, 1);
    byte = *putBits(byte, 0x07, 6);
    EXPECT_EQ(byte, 0x0E);
    EXPECT_EQ(readBits(byte, 0xF8), 1);
    EXPECT_EQ(readBits(byte, 0x07), 6);
    byte = *putBits(byte, 0xF8, 31);
    EXPECT_EQ(readBits(byte, 0x07), 6);  // the neighbour is untouched
    EXPECT_EQ(readBits(byte, 0xF8), 31);
    EXPECT_FALSE(putBits(byte, 0xF8, 32).has_value());
    EXPECT_FALSE(putBits(byte, 0x07, 8).has_value());
    EXPECT_FALSE(putBits(byte, 0x01, 2).has_value());
    EXPECT_EQ(putBits(0xFF, 0x80, 0), 0x7F);
    EXPECT_EQ(readBits(0xAA, 0), 0);
}

// The 24-byte reply is decoded at each layout length and at its full length; bytes past the HART 7
// layout are ignored. Byte 7, 0x0A, splits into hardware revision 1 (0x0A >> 3) and physical
// signalling 2 (0x0A & 7).
TEST(Identity, Command0AtHart5And6And7Lengths) {
    Bytes hart7{0xFE, 0xE1, 0x50, 5,    7,    3, 2, 0x0A, 0x02, 0x00, 0x01, 0x02,  // HART 5 part
                8,    4,    0x01, 0x23, 0x01,                                      // HART 6
                0x60, 0x11, 0x00, 0x2A, 0x01,                                      // HART 7
                0xAA, 0xBB};                                                       // beyond the layout
    for (size_t length : {kIdentityHart5, kIdentityHart6, kIdentityHart7, hart7.size()}) {
        SCOPED_TRACE(length);
        auto id = decodeIdentity(std::span(hart7).first(length));
        ASSERT_TRUE(id.ok());
        EXPECT_EQ(id->expansion, 0xFE);
        EXPECT_EQ(id->expandedDeviceType, 0xE150);
        EXPECT_EQ(id->requestPreambles, 5);
        EXPECT_EQ(id->universalRevision, 7);
        EXPECT_EQ(id->deviceRevision, 3);
        EXPECT_EQ(id->softwareRevision, 2);
        EXPECT_EQ(id->hardwareRevision, 1);
        EXPECT_EQ(id->physicalSignaling, 2);
        EXPECT_EQ(id->flags, 0x02);
        EXPECT_EQ(id->deviceId, 0x000102u);
        EXPECT_EQ(id->responsePreambles.has_value(), length >= kIdentityHart6);
        EXPECT_EQ(id->manufacturerCode.has_value(), length >= kIdentityHart7);
        if (length >= kIdentityHart6) {
            EXPECT_EQ(*id->responsePreambles, 8);
            EXPECT_EQ(*id->maxDeviceVariables, 4);
            EXPECT_EQ(*id->configChangeCounter, 0x0123);
            EXPECT_EQ(*id->extendedStatus, 0x01);
        }
        // HART 7: the manufacturer is the 16-bit code; before, byte 1.
        EXPECT_EQ(id->manufacturer(), length >= kIdentityHart7 ? 0x6011 : 0xE1);
        if (length >= kIdentityHart7) {
            EXPECT_EQ(*id->privateLabel, 0x002A);
            EXPECT_EQ(*id->deviceProfile, 0x01);
        }
        // In the unique address, the first byte keeps the low six bits of 0xE1 (0x21) with 0x80
        // set, giving 0xA1. The device id's three bytes follow.
        const Address unique = id->uniqueAddress();
        const auto a = unique.bytes();
        EXPECT_EQ(Bytes(a.begin(), a.end()), (Bytes{0xA1, 0x50, 0x00, 0x01, 0x02}));
        // Encoding writes only as many bytes as the decoded layout had, at most the HART 7 size,
        // and those bytes match the input exactly.
        Bytes back(kIdentityHart7);
        ASSERT_EQ(encodeIdentity(*id, back), std::min(length, kIdentityHart7));
        EXPECT_EQ(Bytes(back.begin(), back.begin() + std::min(length, kIdentityHart7)),
                  Bytes(hart7.begin(), hart7.begin() + std::min(length, kIdentityHart7)));
    }
    // 11 bytes is one short of the HART 5 layout. The same length as an output buffer makes
    // encodeIdentity write nothing and return 0.
    EXPECT_EQ(decodeIdentity(std::span(hart7).first(11)).error(), IdentityError::TooShort);
    Bytes shortOut(11);
    EXPECT_EQ(encodeIdentity(*decodeIdentity(hart7), shortOut), 0u);
}

// In the HART 5 layout, the manufacturer is byte 1 and the device type byte 2. Byte 7, 0x08, gives
// hardware revision 1 and physical signalling 0.
TEST(Identity, Hart5DeviceTypeAndManufacturer) {
    const Bytes hart5{0xFE, 0x11, 0x50, 5, 5, 3, 2, 0x08, 0x00, 0x00, 0x01, 0x02};
    auto id = decodeIdentity(hart5);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->manufacturer(), 0x11);
    EXPECT_EQ(id->deviceType(), 0x50);
    EXPECT_EQ(id->hardwareRevision, 1);
    EXPECT_EQ(id->physicalSignaling, 0);
    EXPECT_EQ(id->layoutSize(), kIdentityHart5);
}

}  // namespace
}  // namespace kvx::comm
