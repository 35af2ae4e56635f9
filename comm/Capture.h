// Writes what a transport sends and receives to a pcap file that Wireshark decodes as HART-IP:
// raw IPv4 packets (LINKTYPE_RAW) with synthesised UDP or TCP headers; serial frames wrapped as
// token-passing PDUs in UDP to port 5094. Appends are thread-safe and flushed per packet; the
// first append that cannot be written is kept as the capture's failure, and nothing more is
// written after it.
#pragma once

#include <array>
#include <asio/ip/address.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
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

    // A regular file, a link to one, or a new file; a folder, a device, a named pipe or a socket
    // is refused before it is opened (a pipe would block the open).
    static Result<std::shared_ptr<Capture>, std::string> open(const std::string& path);
    // Why `path` is refused (it names something other than a regular file, directly or through a
    // link); empty when it may be opened.
    static std::string refusal(const std::string& path);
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
    // Why the capture could not be written ("No space left on device"); empty while it can. Set
    // once: the capture is incomplete from then on.
    std::string failure() const;
    // Called once, from the thread whose append failed, with the failure's text.
    void onFailure(std::function<void(const std::string&)> callback);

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
    int error_ = 0;
    std::function<void(const std::string&)> onFailure_;
};

}  // namespace kvx::comm
