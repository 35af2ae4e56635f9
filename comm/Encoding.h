// Data-field encodings of HART commands: big-endian integers and floats, packed ASCII, dates,
// bit fields, and the command 0 identity. Readers are bounded by their input span and accept
// replies longer than the layout they know.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "comm/Frame.h"
#include "comm/Result.h"

namespace kvx::comm {

// ---- integers, 1-4 bytes, big-endian ----
// Writes `width` bytes of `value` at `offset`; false if they do not fit or value needs more bytes.
bool putUnsigned(std::span<uint8_t> out, size_t offset, size_t width, uint32_t value);
std::optional<uint32_t> readUnsigned(std::span<const uint8_t> in, size_t offset, size_t width);

// ---- IEEE 754 single, big-endian ----
inline constexpr uint32_t kHartNaNBits = 0x7FA00000;
float hartNaN();
bool putFloat(std::span<uint8_t> out, size_t offset, float value);
std::optional<float> readFloat(std::span<const uint8_t> in, size_t offset);

// ---- packed ASCII: 4 characters in 3 bytes, 6 bits each ----
#define KVX_PACK_ERRORS(X)                                                    \
    X(TooLong, "text longer than the field holds (4 characters per 3 bytes)") \
    X(NotRepresentable, "character outside 0x20-0x5F after upper-casing")     \
    X(FieldNotMultipleOf3, "packed field size is not a multiple of 3 bytes")

enum class PackError : uint8_t {
#define KVX_PACK_ERROR_ENUM(name, text) name,
    KVX_PACK_ERRORS(KVX_PACK_ERROR_ENUM)
#undef KVX_PACK_ERROR_ENUM
};
std::string_view describe(PackError error);

struct PackFailure {
    PackError error;
    size_t position = 0;  // index of the refused character
};

// Packs `text` into the whole of `out` (upper-cased, padded with spaces).
Result<size_t, PackFailure> packAscii(std::string_view text, std::span<uint8_t> out);
// Unpacks all of `in` (a multiple of 3 bytes) into 4/3 as many characters.
Result<std::string, PackFailure> unpackAscii(std::span<const uint8_t> in);
// The same into a caller's buffer (no allocation); returns the characters written.
Result<size_t, PackFailure> unpackAscii(std::span<const uint8_t> in, std::span<char> out);

// ---- dates: day, month, year - 1900 ----
struct Date {
    uint8_t day = 1;
    uint8_t month = 1;
    uint16_t year = 1900;  // 1900-2155
    bool operator==(const Date&) const = default;
};
enum class DateError : uint8_t { Truncated, BadDay, BadMonth, BadYear };
std::string_view describe(DateError error);
Result<size_t, DateError> putDate(std::span<uint8_t> out, size_t offset, const Date& date);
Result<Date, DateError> readDate(std::span<const uint8_t> in, size_t offset);

// ---- bit fields: several values under masks sharing one byte ----
// The value under `mask`, shifted down to bit 0.
uint8_t readBits(uint8_t byte, uint8_t mask);
// `byte` with the bits under `mask` replaced by `value`; nullopt if value does not fit the mask.
std::optional<uint8_t> putBits(uint8_t byte, uint8_t mask, uint8_t value);

// ---- command 0: read unique identifier ----
inline constexpr size_t kIdentityHart5 = 12;
inline constexpr size_t kIdentityHart6 = 17;
inline constexpr size_t kIdentityHart7 = 22;

struct Identity {
    uint8_t expansion = 254;
    uint16_t expandedDeviceType = 0;  // bytes 1-2; HART 5: manufacturer id << 8 | device type
    uint8_t requestPreambles = 5;
    uint8_t universalRevision = 5;
    uint8_t deviceRevision = 0;
    uint8_t softwareRevision = 0;
    uint8_t hardwareRevision = 0;   // 5 bits
    uint8_t physicalSignaling = 0;  // 3 bits
    uint8_t flags = 0;
    uint32_t deviceId = 0;  // 24 bits
    // HART 6 and 7 (present when the reply held at least 17 bytes)
    std::optional<uint8_t> responsePreambles;
    std::optional<uint8_t> maxDeviceVariables;
    std::optional<uint16_t> configChangeCounter;
    std::optional<uint8_t> extendedStatus;
    // HART 7 (present when the reply held at least 22 bytes)
    std::optional<uint16_t> manufacturerCode;
    std::optional<uint16_t> privateLabel;
    std::optional<uint8_t> deviceProfile;

    // HART 5: byte 1; HART 7: the 16-bit code of bytes 17-18.
    uint16_t manufacturer() const { return manufacturerCode.value_or(uint16_t(expandedDeviceType >> 8)); }
    uint8_t deviceType() const { return uint8_t(expandedDeviceType); }  // HART 5 meaning of byte 2
    Address uniqueAddress(bool primaryMaster = true) const {
        return Address::unique(expandedDeviceType, deviceId, primaryMaster);
    }
    size_t layoutSize() const {
        return manufacturerCode ? kIdentityHart7 : responsePreambles ? kIdentityHart6 : kIdentityHart5;
    }
};

enum class IdentityError : uint8_t { TooShort };
std::string_view describe(IdentityError error);
// Reads the first 12, 17 or 22 bytes of a command 0 (or 11, 21) reply; more bytes are ignored.
Result<Identity, IdentityError> decodeIdentity(std::span<const uint8_t> data);
// Writes the layout the identity's optional fields call for; returns the bytes written (0 if out is short).
size_t encodeIdentity(const Identity& identity, std::span<uint8_t> out);

}  // namespace kvx::comm
