// Secure HART-IP (version 2) channels with pre-shared keys, through OpenSSL: TLS 1.2 over TCP,
// DTLS 1.2 over UDP. The client side runs on a connected socket; the server side on memory
// buffers, fed and drained by the server's own sockets, with a stateless DTLS cookie exchange in
// front. A key never leaves these types in text: no message, log line or exception names it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comm/Result.h"
#include "comm/Transport.h"

namespace kvx::comm::tls {

inline constexpr size_t kMinKeyBytes = 16;
inline constexpr size_t kMaxKeyBytes = 64;
// Offered and accepted in this order.
inline constexpr const char* kCipherSuites = "PSK-AES128-GCM-SHA256:PSK-AES128-CCM:PSK-AES128-CBC-SHA256";

// A pre-shared key and the identity it belongs to (the client identifier). The key's bytes are
// wiped when it goes.
struct Psk {
    std::string identity;
    std::vector<uint8_t> key;

    Psk() = default;
    Psk(std::string identity, std::vector<uint8_t> key);
    Psk(const Psk&);
    Psk& operator=(const Psk&);
    Psk(Psk&&) noexcept;
    Psk& operator=(Psk&&) noexcept;
    ~Psk();
};

// Reads a key file of two lines, `identity=ID` and `key=HEX` (16 to 64 bytes). A file that its
// group or others may read is refused, as is anything else in it; the reason never quotes the key.
Result<Psk, std::string> readPskFile(const std::string& path);

// Bytes on the wire as the secure layer sends (outgoing) and receives them: the records a capture
// records.
using WireTap = std::function<void(bool outgoing, std::span<const uint8_t> bytes)>;

// The client's end on a connected TCP or UDP socket it does not own. Reads and writes block up to
// the socket's receive timeout.
class ClientChannel {
public:
    struct Options {
        std::chrono::milliseconds handshakeTimeout{3000};
        // NSS key log file (the session's secrets, for decrypting one's own capture); empty: none.
        std::string keylogFile;
        WireTap tap;
    };
    static Result<std::unique_ptr<ClientChannel>, std::string> handshake(int fd, Protocol protocol, const Psk& psk,
                                                                         const Options& options);
    ~ClientChannel();

    // One message: one TLS record, or one DTLS datagram. Empty on success, else the reason.
    std::string write(std::span<const uint8_t> bytes);

    enum class Read : uint8_t { Data, WouldBlock, Closed, Failed };
    struct ReadResult {
        Read status;
        size_t size = 0;
        std::string error;
    };
    ReadResult read(std::span<uint8_t> into);
    bool pending() const;  // decrypted bytes wait, no socket wait needed
    std::string cipher() const;
    std::string version() const;
    // Ends the session with a close notification (best effort).
    void shutdown();

    struct Impl;

private:
    explicit ClientChannel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What every server channel shares: the contexts, the key, the cookie secret.
class ServerContext {
public:
    static Result<std::shared_ptr<ServerContext>, std::string> make(const Psk& psk);
    ~ServerContext();
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    ServerContext();
    std::unique_ptr<Impl> impl_;
};

// The server's end of one client's secure channel, on memory buffers: received wire bytes go in
// (one datagram at a time over UDP), decrypted messages come out through `onPlain`, replies go in
// plain and come out as wire bytes through `onWire`.
class ServerChannel {
public:
    using Sink = std::function<void(std::span<const uint8_t>)>;
    ServerChannel(ServerContext& context, Protocol protocol);
    ~ServerChannel();
    ServerChannel(const ServerChannel&) = delete;
    ServerChannel& operator=(const ServerChannel&) = delete;

    enum class State : uint8_t { Handshaking, Open, Failed, Closed };
    // Takes received bytes; hands every whole decrypted message (UDP) or stream chunk (TCP) to
    // `onPlain` and the wire bytes to send to `onWire`. Returns the state after them.
    State receive(std::span<const uint8_t> wire, const Sink& onPlain, const Sink& onWire);
    // Encrypts a reply; false if the channel cannot send.
    bool send(std::span<const uint8_t> plain, const Sink& onWire);
    void close(const Sink& onWire);  // a close notification
    State state() const { return state_; }
    // The reason of a failed handshake or channel (OpenSSL's words; never key material).
    const std::string& failure() const { return failure_; }

    struct Impl;

private:
    friend class DtlsListener;
    ServerChannel(ServerContext& context, Protocol protocol, void* adopted, std::span<const uint8_t> peer);
    void drain(const Sink& onWire);
    std::unique_ptr<Impl> impl_;
    State state_ = State::Handshaking;
    std::string failure_;
};

// The DTLS cookie exchange in front of every UDP client without a channel: a hello without a
// valid cookie is answered with a hello-verify request and forgotten; a hello with one becomes a
// channel. Nothing of a client is kept before its cookie came back.
class DtlsListener {
public:
    explicit DtlsListener(ServerContext& context);
    ~DtlsListener();
    // `peer` identifies the client (address and port bytes) for its cookie. Returns the new
    // channel once the cookie was verified (the hello is handed on to it), else nullptr; the
    // answer to send, if any, goes to `onWire`.
    std::unique_ptr<ServerChannel> listen(std::span<const uint8_t> datagram, std::span<const uint8_t> peer,
                                          const ServerChannel::Sink& onWire);

private:
    ServerContext& context_;
};

// Whether a datagram or stream start is a TLS/DTLS handshake record (content type 22).
inline bool isHandshakeRecord(std::span<const uint8_t> bytes) { return !bytes.empty() && bytes[0] == 22; }

}  // namespace kvx::comm::tls
