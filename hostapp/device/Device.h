// A HART device on a wire, as the host application's live operations reach it: the device's URL
// (HART-IP over UDP or TCP, a serial modem), the device picked by polling or unique address,
// its command 0 identity, and one request and its reply at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "comm/Capture.h"
#include "comm/Encoding.h"
#include "comm/Frame.h"
#include "comm/HartIp.h"
#include "comm/Transport.h"
#include "hostapp/Errors.h"
#include "hostapp/Requests.h"

namespace kvx::hostapp {

class Device {
public:
    // Opens the transport and asks the device for its identity (command 0); DeviceUnreachable
    // when there is no answer, an InputError for a malformed URL or address.
    static std::unique_ptr<Device> Open(const DeviceTarget& target);
    // The wire `target` names, opened, without asking any device (for a scan): for a sub-device
    // path (/CARD/CHANNEL), the I/O system's command 77 around every request. The same errors as
    // Open; `capture` is the recording, if asked for.
    static std::shared_ptr<comm::Transport> OpenWire(const DeviceTarget& target,
                                                     std::shared_ptr<comm::Capture>& capture);
    // A device found on `wire` by its answer to command 0 (`reply`), reached at its unique address.
    static std::unique_ptr<Device> Found(const DeviceTarget& target, std::shared_ptr<comm::Transport> wire,
                                         std::shared_ptr<comm::Capture> capture, const comm::Frame& reply);
    ~Device();

    const comm::Identity& identity() const { return identity_; }
    // The command 0 reply's data, as the device sent them.
    std::span<const uint8_t> identityData() const { return {identityData_.data(), identityData_.size()}; }
    // The device status byte of the command 0 reply.
    uint8_t identityStatus() const { return identityStatus_; }
    // The device status byte of the latest reply (command 0's until another comes).
    uint8_t lastStatus() const { return lastStatus_.load(std::memory_order_relaxed); }
    // One request to the device at its unique address; DeviceUnreachable when it is lost, a
    // std::runtime_error when --capture's file can no longer be written. Threads
    // that share the device take turns: one request and its reply at a time. A lost request is
    // sent again by the transport (comm::Transport::transact), `moreRetries` times more than usual.
    comm::Frame Send(uint8_t command, std::span<const uint8_t> data = {}, unsigned moreRetries = 0);
    // The same, but an unanswered request is returned as the transport's error.
    comm::Transaction TrySend(uint8_t command, std::span<const uint8_t> data = {}, unsigned moreRetries = 0);
    // The HART-IP session's device audit log, newest first; InputError over a serial line,
    // DeviceUnreachable when it cannot be read.
    std::vector<comm::hartip::SessionRecord> ReadAuditLog();
    // "hartip://127.0.0.1:5094, device 9150000102"
    std::string Describe() const;
    // "URL, device ADDRESS" in the language asked for (English, German, French, Italian).
    std::string Describe(const std::string& lang) const;
    const std::string& url() const { return target_.url; }

private:
    Device() = default;
    // A capture that could not be written ends the command: std::runtime_error with the reason.
    void CheckCapture() const;
    DeviceTarget target_;
    std::shared_ptr<comm::Transport> transport_;
    std::shared_ptr<comm::Capture> capture_;
    comm::Address address_;
    comm::Identity identity_;
    std::vector<uint8_t> identityData_;
    uint8_t identityStatus_ = 0;
    std::atomic<uint8_t> lastStatus_{0};
    std::mutex turn_;  // held for one request and its reply
};

// A device that another owner opens, loses and opens again (the explorer's monitor) as a user of
// it sees it at one moment: the device (nullptr while there is none) and the number of its
// opening, which changes each time it is opened anew.
struct SharedDevice {
    std::shared_ptr<Device> device;
    uint64_t opening = 0;
};

// The line a device's URL reaches, the same text for every device on it: the transport with its
// host and port (the default port filled in), or the serial device. HART allows one transaction
// at a time on a line. An InputError for a malformed URL.
std::string LineOf(const std::string& url);
// The URL of the I/O system that a sub-device's URL names (the URL without /CARD/CHANNEL, or a
// serial line without its card and channel); nullopt for a URL that names no sub-device. An
// InputError for a malformed URL.
std::optional<std::string> IoSystemUrl(const std::string& url);
// Ten lower-case hex digits of a unique address, master and burst bits clear.
std::string LongAddressText(const comm::Address& address);
// What a response code commonly means (command-specific meanings come from the description).
std::string_view ResponseCodeMeaning(uint8_t code);

}  // namespace kvx::hostapp
