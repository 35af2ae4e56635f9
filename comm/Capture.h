// Writes what a transport sends and receives to a pcap file that Wireshark decodes as HART-IP:
// raw IPv4 packets (LINKTYPE_RAW) with synthesised UDP or TCP headers; serial frames wrapped as
// token-passing PDUs in UDP to port 5094. Appends are thread-safe and flushed per packet.
#pragma once

#include <array>
#include <asio/ip/address.hpp>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "comm/Result.h"

namespace kvx::comm {

class Capture {
public:
    struct Endpoint {
        std::array<uint8_t, 4> ip{};
        uint16_t port = 0;
        auto operator<=>(const Endpoint&) const = default;
    };
    static Endpoint endpoint(const asio::ip::address& address, uint16_t port);

    static Result<std::shared_ptr<Capture>, std::string> open(const std::string& path);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void udp(const Endpoint& from, const Endpoint& to, std::span<const uint8_t> payload);
    // Sequence and acknowledgement numbers advance per direction by the payload length.
    void tcp(const Endpoint& from, const Endpoint& to, std::span<const uint8_t> payload);
    // A serial frame without preambles: request (type 0) from the master, response (type 1) or
    // publish (type 2, burst frames) from the device, each in UDP between the line's two ends.
    void serial(bool fromMaster, std::span<const uint8_t> frame);
    size_t packets() const;

private:
    explicit Capture(std::FILE* file) : file_(file) {}
    void write(uint8_t protocol, const Endpoint& from, const Endpoint& to, std::span<const uint8_t> transport,
               std::span<const uint8_t> payload);

    mutable std::mutex mutex_;
    std::FILE* file_;
    size_t packets_ = 0;
    uint16_t ipId_ = 0;
    uint16_t serialSequence_ = 0;
    std::map<std::pair<Endpoint, Endpoint>, uint32_t> nextSeq_;
};

}  // namespace kvx::comm
