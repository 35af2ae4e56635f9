// pcap writer: one record per message, IPv4 header checksummed, flushed at once.
#include "comm/Capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "comm/HartIp.h"

namespace kvx::comm {

namespace {

constexpr uint32_t kLinkTypeRaw = 101;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;
const Capture::Endpoint kSerialMaster{{127, 0, 0, 1}, 49152};
const Capture::Endpoint kSerialDevice{{127, 0, 0, 2}, hartip::kDefaultPort};

// Stores a value big-endian (network order); put32 writes the high half and then the low half, so
// 0x01020304 becomes the bytes 01 02 03 04.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}

// Ones'-complement sum of the header's big-endian 16-bit words, with carries folded back in and
// the result inverted; the checksum field must be zero when this runs. Example: a sum of 0x1A0F3
// folds to 0xA0F4, and the checksum is 0x5F0B.
uint16_t ipChecksum(std::span<const uint8_t> header) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < header.size(); i += 2) sum += uint32_t(header[i] << 8 | header[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

}  // namespace

Capture::Endpoint Capture::endpoint(const asio::ip::address& address, uint16_t port) {
    Endpoint e;
    e.port = port;
    if (address.is_v4()) {
        e.ip = address.to_v4().to_bytes();
    } else if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        e.ip = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_bytes();
    } else if (address.is_v6() && address.to_v6().is_loopback()) {
        e.ip = {127, 0, 0, 1};
    }
    return e;
}

namespace {

// What a file that is not a regular file is, in words.
std::string Kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

}  // namespace

// An empty result lets open proceed: stat failed, for instance because the file does not exist
// yet, or the path is a regular file.
std::string Capture::refusal(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return path + " is " + Kind(st.st_mode) + ", not a regular file";
    return {};
}

Result<std::shared_ptr<Capture>, std::string> Capture::open(const std::string& path) {
    // Checked before opening (a named pipe would block the open), and again on what was opened:
    // never blocking, never truncating anything but a regular file.
    if (std::string why = refusal(path); !why.empty()) return why;
    struct stat st {};
    // There is no O_TRUNC here, because truncation waits until fstat has shown that the opened
    // file is a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return path + " is " + Kind(st.st_mode) + ", not a regular file";
    }
    // Setting the status flags to 0 drops O_NONBLOCK, so later writes to the file block normally.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return "cannot write " + path + ": " + std::strerror(error);
    }
    // From here the stream owns fd, so the failure paths below release it with fclose and not with
    // close.
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return "cannot create " + path;
    }
    // Native byte order; readers recognise it by the magic number.
    struct {
        // These are pcap version 2.4, no timezone offset, no timestamp accuracy, and a snap length
        // as large as any 16-bit IPv4 total length.
        uint32_t magic = 0xa1b2c3d4;
        uint16_t major = 2, minor = 4;
        int32_t zone = 0;
        uint32_t sigfigs = 0, snaplen = 65535, network = kLinkTypeRaw;
    } header;
    if (std::fwrite(&header, sizeof header, 1, f) != 1 || std::fflush(f) != 0) {
        const int error = errno;
        std::fclose(f);
        return "cannot write " + path + ": " + std::strerror(error);
    }
    return std::shared_ptr<Capture>(new Capture(f));
}

Capture::~Capture() { std::fclose(file_); }

std::string Capture::failure() const {
    std::lock_guard lock(mutex_);
    return error_ == 0 ? std::string() : std::strerror(error_);
}

void Capture::onFailure(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(mutex_);
    onFailure_ = std::move(callback);
}

size_t Capture::packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

// Callers hold mutex_, because error_, ipId_ and packets_ are changed and onFailure_ is called
// here without locking. Once a write fails, every later record is dropped.
void Capture::write(uint8_t protocol, const Endpoint& from, const Endpoint& to, std::span<const uint8_t> transport,
                    std::span<const uint8_t> payload) {
    if (error_ != 0) return;
    std::array<uint8_t, 20> ip{};
    // For example, a UDP datagram with a 30-byte payload gives 20 + 8 + 30 = 58, which is stored
    // in 16 bits at bytes 2 and 3.
    const size_t total = ip.size() + transport.size() + payload.size();
    ip[0] = 0x45;
    put16(&ip[2], uint16_t(total));
    put16(&ip[4], ipId_++);
    ip[6] = 0x40;  // don't fragment
    ip[8] = 64;
    ip[9] = protocol;
    std::copy(from.ip.begin(), from.ip.end(), ip.begin() + 12);
    std::copy(to.ip.begin(), to.ip.end(), ip.begin() + 16);
    put16(&ip[10], ipChecksum(ip));

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // This is the pcap record header: seconds, microseconds, captured length and original length.
    // Both lengths are total because nothing is cut.
    const uint32_t record[4] = {uint32_t(us / 1000000), uint32_t(us % 1000000), uint32_t(total), uint32_t(total)};
    const bool written =
        std::fwrite(record, sizeof record, 1, file_) == 1 && std::fwrite(ip.data(), 1, ip.size(), file_) == ip.size() &&
        std::fwrite(transport.data(), 1, transport.size(), file_) == transport.size() &&
        std::fwrite(payload.data(), 1, payload.size(), file_) == payload.size() && std::fflush(file_) == 0;
    if (!written) {
        // A short fwrite may leave errno at 0; EIO then keeps error_ nonzero, so the capture stays
        // stopped.
        error_ = errno != 0 ? errno : EIO;
        if (onFailure_) onFailure_(std::strerror(error_));
        return;
    }
    ++packets_;
}

void Capture::udp(const Endpoint& from, const Endpoint& to, std::span<const uint8_t> payload) {
    std::array<uint8_t, 8> h{};
    put16(&h[0], from.port);
    put16(&h[2], to.port);
    put16(&h[4], uint16_t(h.size() + payload.size()));  // checksum 0: none (allowed over IPv4)
    std::lock_guard lock(mutex_);
    write(kProtoUdp, from, to, h, payload);
}

void Capture::tcp(const Endpoint& from, const Endpoint& to, std::span<const uint8_t> payload) {
    std::array<uint8_t, 20> h{};
    std::lock_guard lock(mutex_);
    // Each direction (from, to) has its own next sequence number, starting at 1. The ack is the
    // number the opposite direction will use next. Example: after 10 bytes from A to B, B's reply
    // carries seq 1 and ack 11.
    uint32_t& seq = nextSeq_.try_emplace({from, to}, 1u).first->second;
    const uint32_t ack = nextSeq_.try_emplace({to, from}, 1u).first->second;
    put16(&h[0], from.port);
    put16(&h[2], to.port);
    put32(&h[4], seq);
    put32(&h[8], ack);
    h[12] = 5 << 4;  // header length 20
    h[13] = 0x18;    // PSH, ACK
    put16(&h[14], 65535);
    write(kProtoTcp, from, to, h, payload);
    // The counter moves on by the payload length, so the next segment in this direction continues
    // the byte stream.
    seq += uint32_t(payload.size());
}

void Capture::serial(bool fromMaster, std::span<const uint8_t> frame) {
    std::array<uint8_t, hartip::kMaxMessageSize> message{};
    // A frame longer than the message space left after the HART-IP header is cut to fit.
    const size_t n = std::min(frame.size(), message.size() - hartip::kHeaderSize);
    hartip::Header header;
    header.id = hartip::MessageId::TokenPassingPdu;
    {
        std::lock_guard lock(mutex_);
        // Only master frames advance the sequence, so a device frame carries the same number as
        // the master frame before it.
        if (fromMaster) ++serialSequence_;
        header.sequence = serialSequence_;
    }
    // A device frame whose first byte has 1 in its low three bits is recorded as a Publish; other
    // device frames are recorded as Responses.
    const bool burst = !frame.empty() && (frame[0] & 0x07) == 1;
    header.type = fromMaster ? hartip::MessageType::Request
                             : (burst ? hartip::MessageType::Publish : hartip::MessageType::Response);
    const size_t size = hartip::encodeMessage(header, frame.first(n), message);
    if (fromMaster)
        udp(kSerialMaster, kSerialDevice, std::span<const uint8_t>(message.data(), size));
    else
        udp(kSerialDevice, kSerialMaster, std::span<const uint8_t>(message.data(), size));
}

}  // namespace kvx::comm
