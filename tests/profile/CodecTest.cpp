// The field layout codec: every encoding the profile names with the bytes it travels as, values
// that do not fit, fields sharing bytes under masks, and an 8-byte double written to ddsim and
// read back through its profile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "comm/Frame.h"
#include "comm/HartIpClient.h"
#include "profile/Codec.h"
#include "tests/sim/SimSupport.h"

namespace kvx::profile {
namespace {

using Bytes = std::vector<uint8_t>;

// One row of the round-trip table: the encoding and declared size go to FieldSize, and the bytes
// are both what EncodeValue must write and what DecodeValue must turn back into the same Value.
struct Case {
    const char* what;
    Encoding encoding;
    int size;
    // The table gives the number for numeric encodings with an empty text, and the text with
    // number 0 for the text and date encodings.
    Value value;
    Bytes bytes;
};

// clang-format off
const Case kCases[] = {
    {"float",                 Encoding::Float,    4, {1.5, ""},        {0x3F, 0xC0, 0x00, 0x00}},
    {"double",                Encoding::Double,   8, {0.1, ""},        {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
    {"double, negative",      Encoding::Double,   8, {-2.5, ""},       {0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"int, negative",         Encoding::Int,      2, {-2, ""},         {0xFF, 0xFE}},
    {"int, positive",         Encoding::Int,      1, {127, ""},        {0x7F}},
    {"unsigned, 3 bytes",     Encoding::Unsigned, 3, {66051, ""},      {0x01, 0x02, 0x03}},
    {"unsigned, 4 bytes",     Encoding::Unsigned, 4, {4294967295, ""}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"enum",                  Encoding::Enum,     1, {6, ""},          {0x06}},
    {"bits",                  Encoding::Bits,     1, {0x81, ""},       {0x81}},
    {"index",                 Encoding::Index,    2, {1638, ""},       {0x06, 0x66}},
    {"ascii, padded",         Encoding::Ascii,    4, {0, "AB"},        {0x41, 0x42, 0x20, 0x20}},
    {"packed ascii",          Encoding::Packed,   8, {0, "ABCDEFGH"},  {0x04, 0x20, 0xC4, 0x14, 0x61, 0xC8}},
    {"packed ascii, padded",  Encoding::Packed,   4, {0, "AB"},        {0x04, 0x28, 0x20}},
    {"date",                  Encoding::Date,     3, {0, "2024-05-17"}, {0x11, 0x05, 0x7C}},
};
// clang-format on

TEST(ProfileCodec, EveryEncodingToItsBytesAndBack) {
    for (const Case& c : kCases) {
        // The buffer is sized by FieldSize, not by the expected bytes, so the next assertion
        // catches a size rule that disagrees with the table; packed text is declared in
        // characters, so in this table a size of 8 is expected as 6 bytes and a size of 4 as 3.
        Bytes out(FieldSize(c.encoding, c.size));
        ASSERT_EQ(out.size(), c.bytes.size()) << c.what;
        // Encoding must also report success, so an encoder that writes the right bytes but returns
        // false still fails.
        EXPECT_TRUE(EncodeValue(c.encoding, c.value, out)) << c.what;
        EXPECT_EQ(out, c.bytes) << c.what;
        // Decoding starts from the table's bytes rather than from out, so a wrong encoding cannot
        // hide a wrong decoding or the reverse.
        const auto back = DecodeValue(c.encoding, c.bytes);
        ASSERT_TRUE(back) << c.what;
        // The decoded value must equal the table's value exactly, so text decodings must drop the
        // padding that encoding added ("AB" comes back from 4 padded bytes as "AB").
        EXPECT_EQ(*back, c.value) << c.what;
    }
}

// Each misfit is refused under Fit::Exact and made to fit under Fit::Wrap, then decoding is shown
// to refuse byte strings that hold no value of their encoding.
TEST(ProfileCodec, ValuesThatDoNotFitAreRefusedOrMadeToFit) {
    struct Misfit {
        const char* what;
        Encoding encoding;
        int size;
        Value value;
        Bytes wrapped;  // under Fit::Wrap; refused under Fit::Exact
    };
    // clang-format off
    const Misfit cases[] = {
        {"int above its range",      Encoding::Int,      1, {128, ""},       {0x80}},
        {"unsigned below 0",         Encoding::Unsigned, 1, {-1, ""},        {0xFF}},
        {"unsigned above its range", Encoding::Unsigned, 1, {257, ""},       {0x01}},
        {"ascii too long",           Encoding::Ascii,    2, {0, "ABC"},      {0x41, 0x42}},
        {"packed ascii too long",    Encoding::Packed,   4, {0, "ABCDE"},    {0x04, 0x20, 0xC4}},
        {"date not whole",           Encoding::Date,     3, {0, "2024-05"},  {0x01, 0x05, 0x7C}},
    };
    // clang-format on
    for (const Misfit& c : cases) {
        // A fresh buffer for each case, shared by the Exact and the Wrap call: whatever the
        // refused call may leave in it, the Wrap call must write every byte for the comparison to
        // hold.
        Bytes out(FieldSize(c.encoding, c.size));
        EXPECT_FALSE(EncodeValue(c.encoding, c.value, out, Fit::Exact)) << c.what;
        // Under Wrap the integer cases keep the low byte: 257 becomes 257 mod 256 = 1, -1 becomes
        // 0xFF and 128 as a one-byte int becomes 0x80; texts are cut, so "ABCDE" in 4 packed
        // characters gives the first three bytes of the eight-character packed row, that is
        // "ABCD".
        EXPECT_TRUE(EncodeValue(c.encoding, c.value, out, Fit::Wrap)) << c.what;
        EXPECT_EQ(out, c.wrapped) << c.what;
    }
    // Bytes that are no value: an integer wider than 4 bytes, a date with month 13.
    EXPECT_FALSE(DecodeValue(Encoding::Unsigned, Bytes(5, 0)));
    // A month of 13 is out of range, so decoding must refuse these bytes rather than wrap them
    // into some date.
    EXPECT_FALSE(DecodeValue(Encoding::Date, Bytes{0x01, 0x0D, 0x7C}));
    // A double needs 8 bytes; 4 bytes must be refused rather than read as a float.
    EXPECT_FALSE(DecodeValue(Encoding::Double, Bytes(4, 0)));
}

// Placement gives each field its byte offset in order; masked fields may pack into one byte, and
// End reports the total length.
TEST(ProfileCodec, MaskedFieldsShareAByteUntilTheirMasksOverlap) {
    struct Placed {
        uint8_t mask;
        size_t size;
        size_t at;
    };
    // clang-format off
    const Placed fields[] = {
        {0x00, 1, 0},   // a constant
        {0xF0, 1, 1},   // a masked field starts a byte ...
        {0x0F, 1, 1},   // ... the next shares it
        {0x01, 1, 2},   // overlapping: a byte of its own
        {0x00, 4, 3},   // a float
        {0x02, 1, 7},   // after an unmasked field, a new byte
    };
    // clang-format on
    Placement placement;
    // In this table a mask of 0 always starts a new run of `size` bytes; a non-zero mask joins the
    // previous masked byte when the masks share no bit (0xF0 & 0x0F == 0, so both sit at 1) and
    // moves on when they do (0x0F & 0x01 != 0, so 0x01 goes to 2); after the unmasked float at 3
    // to 6, mask 0x02 starts byte 7.
    for (const Placed& f : fields) EXPECT_EQ(placement.Next(f.mask, f.size), f.at) << int(f.mask);
    // End is one past the last byte handed out: the byte at 7 makes the length 8.
    EXPECT_EQ(placement.End(), 8u);
}

// EncodeBits writes a number into the bits of one shared byte under a mask and leaves the other
// bits alone; DecodeBits reads it back.
TEST(ProfileCodec, MaskedFieldsToTheirBitsAndBack) {
    struct Masked {
        const char* what;
        uint8_t mask;
        uint8_t before;  // the byte the field shares
        double number;
        std::optional<uint8_t> after;  // nullopt: refused, the byte left as it was
    };
    // clang-format off
    const Masked cases[] = {
        {"high bits",                 0xF8, 0x07, 5,    0x2F},
        {"low bits beside others",    0x07, 0x28, 3,    0x2B},
        {"one bit, cleared",          0x40, 0xFF, 0,    0xBF},
        {"whole part of a fraction",  0x0F, 0x00, 9.75, 0x09},
        {"too large for the mask",    0x07, 0x28, 8,    std::nullopt},
        {"below 0",                   0xF0, 0x01, -1,   std::nullopt},
        {"beyond a byte",             0xFF, 0x00, 256,  std::nullopt},
    };
    // clang-format on
    for (const Masked& c : cases) {
        uint8_t byte = c.before;
        // EncodeBits returns whether the number fit; a refused number must leave the shared byte
        // untouched, which the next check shows by expecting c.before.
        EXPECT_EQ(EncodeBits(c.number, c.mask, byte), c.after.has_value()) << c.what;
        // The expected bytes place the number at the mask's lowest bit: 5 under 0xF8 is 5 << 3 =
        // 0x28, and with 0x07 outside the mask kept it gives 0x2F; 3 under 0x07 with 0x28 kept
        // gives 0x2B; 0 under 0x40 clears only that bit of 0xFF, giving 0xBF. Refused: 8 needs
        // four bits but 0x07 holds at most 7, -1 is below 0, 256 exceeds a byte.
        EXPECT_EQ(byte, c.after.value_or(c.before)) << c.what;
        if (c.after) {
            // Only the whole part is stored, so 9.75 comes back as 9, which is what uint8_t(9.75)
            // gives.
            EXPECT_EQ(DecodeBits(byte, c.mask), uint8_t(c.number)) << c.what;
        }
    }
}

// A device with one 8-byte double: command 130 writes it, 131 reads it.
constexpr const char* kDoubleProfile = R"({
  "format": "kvx-device-profile", "version": 1, "device": {"device_name": "double test"},
  "variables": {
    "manufacturer_id": {"encoding": "unsigned", "size": 1, "value": 17},
    "device_type": {"encoding": "unsigned", "size": 1, "value": 80},
    "device_id": {"encoding": "unsigned", "size": 3, "value": 258},
    "tag": {"encoding": "packed", "size": 8, "value": "DOUBLE"},
    "polling_address": {"encoding": "unsigned", "size": 1, "value": 0},
    "total": {"encoding": "double", "size": 8, "value": 1.25}
  },
  "arrays": {},
  "commands": [
    {"number": 0, "transactions": [{"number": 0, "request": [], "reply": [{"variable": "manufacturer_id"},
      {"variable": "device_type"}, {"variable": "device_id"}]}], "response_codes": []},
    {"number": 130, "transactions": [{"number": 0, "request": [{"variable": "total"}],
      "reply": [{"variable": "total"}]}], "response_codes": []},
    {"number": 131, "transactions": [{"number": 0, "request": [], "reply": [{"variable": "total"}]}],
      "response_codes": []}
  ]
})";

// The profile's identity gives the unique address used below: manufacturer 17 = 0x11 and device
// type 80 = 0x50 make 0x1150, and device id 258; command 130 writes total and replies with it,
// command 131 reads it.
TEST(ProfileCodec, ADoubleRoundTripsThroughDdsim) {
    // A folder per process id, so parallel runs of the test do not write each other's profile.
    const auto dir = std::filesystem::temp_directory_path() / ("kvx-profile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "double-profile.json";
    std::ofstream(path) << kDoubleProfile;
    // The same profile is loaded here, so the test encodes and decodes total with the layout ddsim
    // serves it by.
    const Profile profile = LoadProfile(path.string());
    const Parameter* total = profile.find("total");
    ASSERT_NE(total, nullptr);

    // ddsim is started on the written profile instead of its default one.
    sim::test::Ddsim sim({"--profile", path.string()});
    ASSERT_TRUE(sim.started()) << sim.errors();
    comm::hartip::ClientOptions o;
    o.port = sim.port;
    // A 2 s reply timeout so a slow start of ddsim does not fail the first request.
    o.replyTimeout = std::chrono::milliseconds(2000);
    auto client = comm::hartip::HartIpClient::open(o);
    ASSERT_TRUE(client.ok());
    const comm::Address device = comm::Address::unique(0x1150, 258);

    // One request to the device; a failed transaction or any non-zero response code gives nullopt,
    // otherwise the reply's payload decoded with total's encoding.
    auto ask = [&](uint8_t command, const Bytes& data) -> std::optional<Value> {
        auto reply = client.value()->transactOnce(comm::Frame::request(device, command, data));
        if (!reply.ok() || reply->responseCode != 0) return std::nullopt;
        return DecodeValue(total->encoding, reply->payload());
    };
    const auto start = ask(131, {});
    ASSERT_TRUE(start);
    // 1.25 is the profile's start value and exactly representable, so exact equality holds.
    EXPECT_EQ(start->number, 1.25);
    // A value a float cannot hold: all 8 bytes travel both ways.
    const double written = 1234567.891234567;
    // FieldSize of the parameter: 8 bytes for this double.
    Bytes request(FieldSize(total));
    ASSERT_TRUE(EncodeValue(total->encoding, {written, ""}, request));
    const auto echoed = ask(130, request);
    ASSERT_TRUE(echoed);
    // Compared exactly: narrowing to a float on either way would lose digits of 1234567.891234567
    // and fail this check.
    EXPECT_EQ(echoed->number, written);
    const auto read = ask(131, {});
    ASSERT_TRUE(read);
    // The later read shows the device kept the written value, not only echoed it.
    EXPECT_EQ(read->number, written);
    // The folder is removed only when every assertion passed; a failed ASSERT returns early and
    // leaves it for inspection.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvx::profile
