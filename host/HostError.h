// Errors raised by host calls. The component never catches them: they end the host's call.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kvx {

inline constexpr int32_t kErrInvalidArg = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kErrNoInterface = static_cast<int32_t>(0x80004002);
inline constexpr int32_t kErrNotFound = static_cast<int32_t>(0x80070490);
inline constexpr int32_t kErrPointer = static_cast<int32_t>(0x80004003);
inline constexpr int32_t kErrFail = static_cast<int32_t>(0x80004005);

class HostError : public std::runtime_error {
public:
    HostError(int32_t code, std::string source, const std::string& description)
        : std::runtime_error(description), code_(code), source_(std::move(source)) {}
    int32_t code() const { return code_; }
    const std::string& source() const { return source_; }

private:
    int32_t code_;
    std::string source_;
};

}  // namespace kvx
