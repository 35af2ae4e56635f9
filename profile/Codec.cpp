// Values to bytes and back. Numbers are big-endian, integers two's complement; packed ASCII is
// six bits a character; a date is day, month, year - 1900.
#include "profile/Codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

#include "comm/Encoding.h"

namespace kvx::profile {

namespace {

// Only the end is trimmed, so leading and inner spaces stay; a text of nothing but spaces and NULs
// becomes empty.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// At most 4 bytes, because the result goes through a 32-bit putUnsigned. The range is 2^(8·bytes)
// and the number is rounded to the nearest whole. For 2 bytes the range is 65536: Int takes
// -32768..32767 and the other encodings take 0..65535.
bool EncodeInteger(Encoding encoding, double number, std::span<uint8_t> out, Fit fit) {
    if (out.size() > 4) return false;
    const double range = std::ldexp(1.0, int(8 * out.size()));
    double n = std::nearbyint(number);
    if (fit == Fit::Exact && (encoding == Encoding::Int ? (n < -range / 2 || n >= range / 2) : (n < 0 || n >= range)))
        return false;
    // For example, -1 in 2 bytes becomes 65535 and -32768 becomes 32768.
    if (n < 0) n += range;  // two's complement
    // Wrap takes the number modulo the range. 70000 in 2 bytes becomes 4464, and -70000 (still
    // -4464 after adding the range) is clamped to 0.
    if (fit == Fit::Wrap) n = std::fmod(std::max(n, 0.0), range);
    return comm::putUnsigned(out, 0, out.size(), static_cast<uint32_t>(n));
}

}  // namespace

size_t FieldSize(Encoding encoding, int size) {
    switch (encoding) {
    case Encoding::Float: return 4;
    case Encoding::Double: return 8;
    case Encoding::Date: return 3;
    // Four six-bit characters fill three bytes, so 8 characters take 6 bytes; integer division
    // drops a remainder, so 10 characters take 7.
    case Encoding::Packed: return static_cast<size_t>(size) * 3 / 4;  // the size counts characters
    // A size of 0 or below still gives one byte.
    default: return size > 0 ? static_cast<size_t>(size) : 1;
    }
}

bool EncodeValue(Encoding encoding, const Value& value, std::span<uint8_t> out, Fit fit) {
    switch (encoding) {
    case Encoding::Float: return comm::putFloat(out, 0, static_cast<float>(value.number));
    case Encoding::Double: {
        if (out.size() < 8) return false;
        // The bit pattern goes out most significant byte first.
        const uint64_t bits = std::bit_cast<uint64_t>(value.number);
        for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(bits >> (56 - 8 * i));
        return true;
    }
    case Encoding::Packed: {
        if (fit == Fit::Exact) return comm::packAscii(value.text, out).ok();
        std::string text = value.text;
        // Wrap cuts the text to what the bytes hold (6 bytes: 8 characters). When packing still
        // fails, the field is packed from an empty text instead.
        if (text.size() > out.size() * 4 / 3) text.resize(out.size() * 4 / 3);
        return comm::packAscii(text, out).ok() || comm::packAscii("", out).ok();
    }
    case Encoding::Ascii:
        if (fit == Fit::Exact && value.text.size() > out.size()) return false;
        // The text is cut to the field in Wrap, and the rest is padded with spaces.
        for (size_t i = 0; i < out.size(); ++i) out[i] = i < value.text.size() ? uint8_t(value.text[i]) : uint8_t(' ');
        return true;
    case Encoding::Date: {
        // sscanf stops at the first part that does not match. Under Wrap, "2024-05" keeps day 1
        // and an unreadable text keeps 2000-01-01.
        unsigned y = 2000, m = 1, d = 1;
        const int read = std::sscanf(value.text.c_str(), "%u-%u-%u", &y, &m, &d);
        if (fit == Fit::Exact && read != 3) return false;
        return comm::putDate(out, 0, comm::Date{uint8_t(d), uint8_t(m), uint16_t(y)}).ok();
    }
    default: return EncodeInteger(encoding, value.number, out, fit);
    }
}

std::optional<Value> DecodeValue(Encoding encoding, std::span<const uint8_t> in) {
    Value v;
    switch (encoding) {
    case Encoding::Float: {
        auto f = comm::readFloat(in, 0);
        if (!f) return std::nullopt;
        v.number = *f;
        return v;
    }
    case Encoding::Double: {
        if (in.size() < 8) return std::nullopt;
        uint64_t bits = 0;
        // The bytes are rebuilt most significant first, mirroring EncodeValue.
        for (size_t i = 0; i < 8; ++i) bits = bits << 8 | in[i];
        v.number = std::bit_cast<double>(bits);
        return v;
    }
    case Encoding::Packed: {
        auto text = comm::unpackAscii(in);
        if (!text.ok()) return std::nullopt;
        v.text = Trimmed(text.value());
        return v;
    }
    // Any bytes are an ASCII value, so this case never fails.
    case Encoding::Ascii: v.text = Trimmed(std::string(in.begin(), in.end())); return v;
    case Encoding::Date: {
        auto d = comm::readDate(in, 0);
        if (!d.ok()) return std::nullopt;
        char text[16];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(d.value().year), unsigned(d.value().month),
                      unsigned(d.value().day));
        v.text = text;
        return v;
    }
    default: {
        // Wider integers are refused, matching EncodeInteger's 4-byte limit.
        if (in.size() > 4) return std::nullopt;
        auto u = comm::readUnsigned(in, 0, in.size());
        if (!u) return std::nullopt;
        v.number = double(*u);
        // For Int, a set top bit means a negative number: one byte 0xFF reads as 255, which is at
        // least 128, so 255 - 256 = -1.
        if (encoding == Encoding::Int && !in.empty() && *u >= (1ull << (8 * in.size() - 1)))
            v.number -= std::ldexp(1.0, int(8 * in.size()));
        return v;
    }
    }
}

uint8_t DecodeBits(uint8_t byte, uint8_t mask) { return comm::readBits(byte, mask); }

bool EncodeBits(double number, uint8_t mask, uint8_t& byte) {
    // The comparison also refuses NaN. The cast drops any fraction, so 3.7 places 3.
    if (!(number >= 0 && number < 256)) return false;
    const auto placed = comm::putBits(byte, mask, static_cast<uint8_t>(number));
    // `byte` is assigned only after putBits succeeds, so a refusal leaves it unchanged.
    if (!placed) return false;
    byte = *placed;
    return true;
}

}  // namespace kvx::profile
