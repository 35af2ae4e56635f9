// HART over a serial line (a HART modem or a simulated line): the master side as a Transport
// (a request whose answer is missing or broken is sent again), and the device side answering
// frames addressed to it through a Handler.
// Line: 1200 bit/s, 8 data bits, odd parity, 1 stop bit: 11 bits, 9.167 ms per character.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "comm/Capture.h"
#include "comm/Frame.h"
#include "comm/Result.h"
#include "comm/Transport.h"

namespace kvx::comm::serial {

inline constexpr std::chrono::microseconds kCharacterTime{9167};
// Slave time-out: a reply must start within 28 character times (256.7 ms).
inline constexpr auto kSlaveTimeOut = kCharacterTime * 28;

struct MasterOptions {
    std::string device;  // e.g. /dev/ttyUSB0
    unsigned baudRate = 1200;
    bool configureLine = true;  // set 1200 8O1 (false for lines set up elsewhere)
    size_t preambles = 5;
    unsigned retries = 3;  // further attempts after a missing or broken reply
    // The slave time-out plus a margin for the modem and the operating system's buffering.
    std::chrono::milliseconds replyTimeout{300};
    // A longer silence inside a reply breaks it. Generous against USB adapters' latency.
    std::chrono::milliseconds characterGap{50};
    bool rtsControl = false;  // modems that switch direction by RTS: set while sending
    FollowUpPolicy followUps;
    DecodeOptions decode{false};
    std::shared_ptr<Capture> capture;
};

class SerialTransport final : public Transport {
public:
    struct Stats {
        unsigned attempts = 0;
        unsigned brokenReplies = 0;  // bad check byte, character gap
        unsigned otherFrames = 0;    // frames on the line that did not answer the request
    };

    static Result<std::unique_ptr<SerialTransport>, TransportError> open(MasterOptions options);
    ~SerialTransport() override;

    using Transport::transact;
    Transaction transact(const Frame& request, unsigned moreRetries) override;
    Transaction transactOnce(const Frame& request, unsigned moreRetries = 0);
    std::string describe() const override;
    // Why RTS could not be switched (e.g. the line is a pseudo-terminal); sending goes on without.
    std::optional<std::string> rtsProblem() const;
    Stats stats() const;

    struct Impl;

private:
    explicit SerialTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct DeviceOptions {
    unsigned baudRate = 1200;
    bool configureLine = true;
    size_t preambles = 5;
    // Write at the line's real rate, one character per 9.167 ms, so a host sees real latency.
    bool fskPacing = false;
    std::chrono::milliseconds characterGap{50};
    AddressFilter ownsAddress;  // set: answer frames with a bad check byte with comm error 0x88
    DecodeOptions decode;
    std::shared_ptr<Capture> capture;
};

// Answers STX frames on the line on the caller's io_context. Stop it (or destroy it) on the
// io_context's thread or while the io_context is not running.
class SerialDevice {
public:
    static Result<std::unique_ptr<SerialDevice>, std::string> open(asio::io_context& io, const std::string& path,
                                                                   DeviceOptions options, Handler handler);
    // Takes over an open descriptor (e.g. the master side of a pseudo-terminal).
    static Result<std::unique_ptr<SerialDevice>, std::string> adopt(asio::io_context& io, int fd, DeviceOptions options,
                                                                    Handler handler);
    ~SerialDevice();
    void stop();
    unsigned framesAnswered() const;

    struct Impl;

private:
    explicit SerialDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kvx::comm::serial
