// Reaching a device: the URL forms, the transports behind them, the device picked by polling or
// unique address and asked for its identity.
#include "hostapp/device/Device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include "comm/HartIpClient.h"
#include "comm/Serial.h"
#include "comm/SubDevice.h"
#include "comm/Tls.h"
#include "hostapp/session/Session.h"
#include "refhost/model/Texts.h"

namespace kvx::hostapp {

namespace {

// clang-format off
// The common meanings of response codes (command-specific ones come from the description).
constexpr std::pair<uint8_t, std::string_view> kResponseCodes[] = {
    {0,  "success"},
    {1,  "undefined"},
    {2,  "invalid selection"},
    {3,  "passed parameter too large"},
    {4,  "passed parameter too small"},
    {5,  "too few data bytes received"},
    {6,  "device-specific command error"},
    {7,  "in write-protect mode"},
    {8,  "warning: set to nearest possible value"},
    {16, "access restricted"},
    {17, "invalid device variable index"},
    {18, "invalid units code"},
    {30, "response truncated"},
    {32, "busy"},
    {33, "delayed response initiated"},
    {34, "delayed response running"},
    {35, "delayed response dead"},
    {36, "delayed response conflict"},
    {64, "command not implemented"},
};
// clang-format on

struct ParsedUrl {
    // LineOf indexes its scheme names by this value. Udp, Tcp, Tls and Dtls must therefore stay in
    // that order, with Serial last.
    enum class Kind : uint8_t { Udp, Tcp, Tls, Dtls, Serial } kind;
    std::string host;
    // Kept when the URL gives no :PORT.
    uint16_t port = comm::hartip::kDefaultPort;
    std::string path;
    // Set only by ?rts=1 on a serial URL.
    bool rts = false;
    std::optional<comm::SubDevicePath> subDevice;  // a device behind an I/O system: its card and channel
    std::string ioSystem;                          // with `subDevice`: the URL of the I/O system itself
};

// A card or channel number, 0 to 255; nullopt for anything else.
std::optional<uint8_t> SmallNumber(const std::string& text) {
    // At most three digits, so stoul cannot throw or overflow. "256" passes the digit check but
    // fails the 255 test, and "0007" is refused for its length.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long n = std::stoul(text);
    return n <= 255 ? std::optional<uint8_t>(uint8_t(n)) : std::nullopt;
}

ParsedUrl ParseUrl(const std::string& url) {
    const auto bad = [&](const std::string& why) {
        return InputError("--device " + url + ": " + why +
                          " (expected hartip://HOST[:PORT][/CARD/CHANNEL], hartip+tcp://, hartip+tls:// or "
                          "hartip+dtls:// the same, or serial:PATH[?rts=1][&card=N&channel=N])");
    };
    ParsedUrl p{ParsedUrl::Kind::Udp, {}, comm::hartip::kDefaultPort, {}, false, std::nullopt, {}};
    std::string rest;
    if (url.starts_with("hartip://")) {
        rest = url.substr(9);
    } else if (url.starts_with("hartip+tcp://")) {
        p.kind = ParsedUrl::Kind::Tcp;
        rest = url.substr(13);
    } else if (url.starts_with("hartip+tls://")) {
        p.kind = ParsedUrl::Kind::Tls;
        rest = url.substr(13);
    } else if (url.starts_with("hartip+dtls://")) {
        p.kind = ParsedUrl::Kind::Dtls;
        rest = url.substr(14);
    } else if (url.starts_with("serial:")) {
        p.kind = ParsedUrl::Kind::Serial;
        p.path = url.substr(7);
        std::optional<uint8_t> card, channel;
        if (const size_t q = p.path.find('?'); q != std::string::npos) {
            const std::string query = p.path.substr(q + 1);
            p.path.resize(q);
            // The loop runs while at <= size, so an empty query or a trailing '&' yields an empty
            // option, which is refused as unknown.
            for (size_t at = 0; at <= query.size();) {
                const size_t end = std::min(query.find('&', at), query.size());
                const std::string option = query.substr(at, end - at);
                at = end + 1;
                if (option == "rts=1") {
                    p.rts = true;
                } else if (option == "rts=0") {
                } else if (option.starts_with("card=")) {
                    if (!(card = SmallNumber(option.substr(5)))) throw bad("the card is not a number 0-255");
                } else if (option.starts_with("channel=")) {
                    if (!(channel = SmallNumber(option.substr(8)))) throw bad("the channel is not a number 0-255");
                } else {
                    throw bad("unknown option " + option);
                }
            }
        }
        if (card.has_value() != channel.has_value()) throw bad("card and channel go together");
        if (card) p.subDevice = comm::SubDevicePath{*card, *channel};
        if (p.path.empty()) throw bad("no device path");
        // Rebuilt from the path and rts alone, so it names the serial line without the card and
        // channel.
        if (card) p.ioSystem = "serial:" + p.path + (p.rts ? "?rts=1" : "");
        return p;
    } else {
        throw bad("unknown scheme");
    }
    // The scheme is the prefix cut off above, taken back from the URL.
    const std::string scheme = url.substr(0, url.size() - rest.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // The host ends at the first slash after it (an IPv6 address sits in brackets); CARD/CHANNEL follow.
    if (const size_t slash = rest.find('/', rest.starts_with("[") ? rest.find(']') : 0); slash != std::string::npos) {
        const std::string path = rest.substr(slash + 1);
        rest.resize(slash);
        const size_t second = path.find('/');
        // A third segment such as "/2/7/9" makes the channel text "7/9", which SmallNumber
        // refuses.
        const auto card = SmallNumber(path.substr(0, second));
        const auto channel = second == std::string::npos ? std::nullopt : SmallNumber(path.substr(second + 1));
        if (!card || !channel) throw bad("the path is not /CARD/CHANNEL (each 0-255)");
        p.subDevice = comm::SubDevicePath{*card, *channel};
        // The I/O system's URL is this one without /CARD/CHANNEL, keeping any port.
        p.ioSystem = scheme + rest;
    }
    size_t portAt = std::string::npos;
    if (rest.starts_with("[")) {
        const size_t close = rest.find(']');
        if (close == std::string::npos) throw bad("unclosed [");
        // The brackets are stripped from the host; anything after ']' must be ':' and a port.
        p.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') throw bad("text after the address");
            portAt = close + 2;
        }
    } else {
        // Without brackets the first colon starts the port. So "fe80::1" gives host "fe80" and
        // port ":1", which fails as not a number.
        const size_t colon = rest.find(':');
        p.host = rest.substr(0, colon);
        if (colon != std::string::npos) portAt = colon + 1;
    }
    if (p.host.empty()) throw bad("no host");
    if (portAt != std::string::npos) {
        const std::string port = rest.substr(portAt);
        unsigned long n = 0;
        try {
            size_t used = 0;
            n = std::stoul(port, &used);
            // The used check refuses trailing text such as "80x". Empty or non-numeric text makes
            // stoul throw, which ends in the same message.
            if (used != port.size()) throw std::invalid_argument(port);
        } catch (const std::exception&) {
            throw bad("the port is not a number");
        }
        // 0 and values over 65535 are refused before the narrowing cast.
        if (n == 0 || n > 65535) throw bad("the port is outside 1-65535");
        p.port = static_cast<uint16_t>(n);
    }
    return p;
}

// Two hex digits make each of the five bytes, so "1a2b3c4d5e" gives 1a 2b 3c 4d 5e. The
// whole-string digit check refuses a sign or 'x', which %2x alone could take.
comm::Address ParseAddress(const std::string& text) {
    std::array<uint8_t, 5> bytes{};
    if (text.size() != 10) throw InputError("--address " + text + ": expected 10 hex digits");
    for (size_t i = 0; i < 5; ++i) {
        unsigned v = 0;
        if (std::sscanf(text.substr(2 * i, 2).c_str(), "%2x", &v) != 1 ||
            text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw InputError("--address " + text + ": expected 10 hex digits");
        bytes[i] = static_cast<uint8_t>(v);
    }
    return comm::Address::fromBytes(bytes).withMaster(true).withBurst(false);
}

std::string PickedBy(const DeviceTarget& t) {
    return t.address ? "unique address " + *t.address : "polling address " + std::to_string(t.poll);
}

}  // namespace

// A linear scan of the table; a code not listed gets "command-specific", since its meaning depends
// on the command.
std::string_view ResponseCodeMeaning(uint8_t code) {
    for (const auto& [c, text] : kResponseCodes)
        if (c == code) return text;
    return "command-specific";
}

// A bad URL throws InputError from ParseUrl. A URL without card and channel gives nullopt.
std::optional<std::string> IoSystemUrl(const std::string& url) {
    ParsedUrl p = ParseUrl(url);
    return p.subDevice ? std::optional(std::move(p.ioSystem)) : std::nullopt;
}

// URLs naming the same line map to one text. The host is lowercased and always bracketed, and the
// port is always written out. Card and channel are dropped, so devices behind one I/O system share
// a line. A serial line is just its path, without rts or card.
std::string LineOf(const std::string& url) {
    const ParsedUrl p = ParseUrl(url);
    if (p.kind == ParsedUrl::Kind::Serial) return "serial:" + p.path;
    static const char* const kSchemes[] = {"hartip", "hartip+tcp", "hartip+tls", "hartip+dtls"};
    std::string host = p.host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::string(kSchemes[static_cast<int>(p.kind)]) + "://[" + host + "]:" + std::to_string(p.port);
}

// The master and burst flags are cleared, so a device prints the same text however it was
// addressed.
std::string LongAddressText(const comm::Address& address) {
    const auto a = address.withMaster(false).withBurst(false);
    std::string text;
    char hex[3];
    for (uint8_t b : a.bytes()) {
        std::snprintf(hex, sizeof hex, "%02x", unsigned(b));
        text += hex;
    }
    return text;
}

Device::~Device() = default;

// The transport is opened and command 0 is sent to the polling or unique address the target names.
// Found then builds the returned Device from that reply; this first Device only carries the
// transport and capture across. The capture is checked before the reply, so a failing capture file
// is reported ahead of any reachability error.
std::unique_ptr<Device> Device::Open(const DeviceTarget& target) {
    std::unique_ptr<Device> d(new Device);
    d->target_ = target;
    d->transport_ = OpenWire(target, d->capture_);
    const auto unreachable = [&](const std::string& what) {
        return DeviceUnreachable("cannot reach the device at " + target.url + " (" + PickedBy(target) + "): " + what);
    };
    d->address_ = target.address ? ParseAddress(*target.address) : comm::Address::polling(target.poll);
    auto reply = d->transport_->transact(comm::Frame::request(d->address_, 0));
    d->CheckCapture();
    if (!reply.ok())
        throw unreachable("tried command 0 over " + d->transport_->describe() + ": " + reply.error().text());
    const comm::Frame& f = reply.value();
    // 8 is a warning that the value was set to the nearest possible one, so it counts as an
    // answer.
    if (f.responseCode != 0 && f.responseCode != 8)
        throw unreachable("command 0 answered with response code " + std::to_string(f.responseCode) + " (" +
                          std::string(ResponseCodeMeaning(f.responseCode)) + ")");
    // Checked here so the message can give the reply's byte count. Found repeats the check through
    // decodeIdentity for callers that bring their own frame.
    if (f.dataLength < comm::kIdentityHart5)
        throw unreachable("the command 0 reply holds " + std::to_string(f.dataLength) + " bytes, fewer than 12");
    return Found(target, d->transport_, d->capture_, f);
}

// Takes a command 0 reply already in hand. From then on requests go to the unique address in the
// identity, even when the device was found by polling address.
std::unique_ptr<Device> Device::Found(const DeviceTarget& target, std::shared_ptr<comm::Transport> wire,
                                      std::shared_ptr<comm::Capture> capture, const comm::Frame& f) {
    std::unique_ptr<Device> d(new Device);
    d->target_ = target;
    d->transport_ = std::move(wire);
    d->capture_ = std::move(capture);
    auto identity = comm::decodeIdentity(f.payload());
    if (!identity.ok())
        throw DeviceUnreachable("the device at " + target.url + " answered command 0 with " +
                                std::to_string(f.dataLength) + " bytes, fewer than 12");
    d->identity_ = identity.value();
    // The raw identity bytes are kept alongside the decoded identity.
    d->identityData_.assign(f.payload().begin(), f.payload().end());
    d->identityStatus_ = f.deviceStatus;
    // lastStatus_ starts from command 0's status and is updated by each successful TrySend.
    d->lastStatus_ = f.deviceStatus;
    d->address_ = d->identity_.uniqueAddress(true);
    return d;
}

// The URL and the key options are checked before any file or socket is opened. The capture is
// opened before the transport, so its first frames are recorded. capture is an out parameter and
// stays set even when opening the transport throws later.
std::shared_ptr<comm::Transport> Device::OpenWire(const DeviceTarget& target, std::shared_ptr<comm::Capture>& capture) {
    const ParsedUrl url = ParseUrl(target.url);
    const bool secure = url.kind == ParsedUrl::Kind::Tls || url.kind == ParsedUrl::Kind::Dtls;
    // A PSK belongs to secure schemes only, and a keylog has meaning only there.
    if (secure && !target.psk) throw InputError("--device " + target.url + ": a secure session needs --psk FILE");
    if (!secure && target.psk)
        throw InputError("--psk is for hartip+tls:// and hartip+dtls:// devices, not " + target.url);
    if (!secure && target.keylog)
        throw InputError("--keylog is for hartip+tls:// and hartip+dtls:// devices, not " + target.url);
    std::optional<comm::tls::Psk> psk;
    if (secure) {
        // The reason never quotes the key.
        auto read = comm::tls::readPskFile(*target.psk);
        if (!read.ok()) throw InputError("--psk: " + read.error());
        psk = std::move(read.value());
    }
    std::shared_ptr<comm::Transport> transport;
    const auto checkCapture = [&] {
        if (capture)
            if (const std::string why = capture->failure(); !why.empty())
                throw std::runtime_error("cannot write the capture " + target.capture.value_or("") + ": " + why);
    };
    if (target.capture) {
        // Refused as --out refuses: anything but a regular file (a named pipe would block the open).
        if (const std::string why = comm::Capture::refusal(*target.capture); !why.empty())
            throw InputError("--capture " + why);
        auto opened = comm::Capture::open(*target.capture);
        if (!opened.ok()) throw InputError("--capture " + *target.capture + ": " + opened.error());
        capture = opened.value();
    }
    const auto unreachable = [&](const std::string& what) {
        return DeviceUnreachable("cannot reach the device at " + target.url + " (" + PickedBy(target) + "): " + what);
    };
    // Busy and delayed answers are awaited as the transports' policy says; the wait is told.
    comm::FollowUpPolicy policy;
    if (target.onWait)
        policy.onWait = [notice = target.onWait, url = target.url](uint8_t rc, unsigned count) {
            notice("waiting for the device at " + url + ": " + std::string(ResponseCodeMeaning(rc)) + " (" +
                   std::to_string(rc) + "), " + std::to_string(count) + (count == 1 ? " answer" : " answers") +
                   " so far");
        };
    if (url.kind == ParsedUrl::Kind::Serial) {
        comm::serial::MasterOptions m;
        m.device = url.path;
        m.rtsControl = url.rts;
        m.capture = capture;
        if (target.timeoutMs) m.replyTimeout = std::chrono::milliseconds(*target.timeoutMs);
        m.followUps = policy;
        auto opened = comm::serial::SerialTransport::open(m);
        if (!opened.ok()) throw unreachable("tried to open the serial line: " + opened.error().text());
        transport = std::move(opened.value());
    } else {
        comm::hartip::ClientOptions c;
        c.host = url.host;
        c.port = url.port;
        // TLS runs over TCP and DTLS over UDP.
        c.protocol = url.kind == ParsedUrl::Kind::Tcp || url.kind == ParsedUrl::Kind::Tls ? comm::Protocol::Tcp
                                                                                          : comm::Protocol::Udp;
        c.capture = capture;
        if (target.retries) c.retries = *target.retries;
        c.psk = std::move(psk);
        if (target.keylog) c.keylogFile = *target.keylog;
        if (target.timeoutMs) c.replyTimeout = std::chrono::milliseconds(*target.timeoutMs);
        c.followUps = policy;
        auto opened = comm::hartip::HartIpClient::open(c);
        // Over UDP nothing tells a wrong port from a silent device but the port unreachable
        // report, or no answer at all.
        if (!opened.ok()) {
            const comm::TransportError& e = opened.error();
            if (e.code == comm::TransportErrorCode::HandshakeFailed)
                throw unreachable(
                    "the secure handshake failed (a wrong key or identity, or the device does not "
                    "take this key): " +
                    e.detail);
            // A plain session refused with either of these statuses is taken to mean the device
            // requires a secure session.
            if (e.code == comm::TransportErrorCode::SessionRefused && !secure &&
                (e.status == uint8_t(comm::hartip::SessionStatus::VersionNotSupported) ||
                 e.status == uint8_t(comm::hartip::SessionStatus::SecurityNotInitialised)))
                throw unreachable(
                    "the device wants a secure session (hartip+tls:// or hartip+dtls:// with --psk "
                    "FILE): " +
                    e.text());
            // The reverse case: a secure session refused because security is not initialised means
            // the device takes plain sessions only.
            if (e.code == comm::TransportErrorCode::SessionRefused && secure &&
                e.status == uint8_t(comm::hartip::SessionStatus::SecurityNotInitialised))
                throw unreachable("the device serves plain sessions only (hartip:// or hartip+tcp://): " + e.text());
        }
        // Over UDP, a timeout or a connect failure other than name resolution is reported as no
        // server at that port. A resolution failure falls to the general message below with the
        // transport's own text.
        if (!opened.ok() && c.protocol == comm::Protocol::Udp &&
            (opened.error().code == comm::TransportErrorCode::Timeout ||
             (opened.error().code == comm::TransportErrorCode::ConnectFailed &&
              !opened.error().detail.starts_with("cannot resolve"))))
            throw unreachable("no HART-IP server answered at " + url.host + ":" + std::to_string(url.port) +
                              " (is the port right?)");
        if (!opened.ok())
            throw unreachable("tried to open a HART-IP session over " + std::string(comm::describe(c.protocol)) +
                              " with " + url.host + ":" + std::to_string(url.port) + ": " + opened.error().text());
        // A warning from an opened session is printed but does not stop the connection.
        if (const std::string warning = opened.value()->warning(); !warning.empty()) Warn("warning: " + warning);
        transport = std::move(opened.value());
    }
    if (url.subDevice) {
        // The I/O system answers at polling address 0 with the protocol-bridge flag; every request
        // to the device behind it goes inside command 77.
        auto bridge = transport->transact(comm::Frame::request(comm::Address::polling(0), 0));
        // The capture is checked after the bridge's command 0, as Open does after its own.
        checkCapture();
        if (!bridge.ok())
            throw unreachable("tried command 0 to the I/O system at polling address 0 over " + transport->describe() +
                              ": " + bridge.error().text());
        auto id = comm::decodeIdentity(bridge->payload());
        // Any of a failed response code, an unreadable identity or a missing bridge flag means
        // address 0 is not an I/O system.
        if (bridge->responseCode != 0 || !id.ok() || (id->flags & comm::kFlagProtocolBridge) == 0)
            throw unreachable(
                "the device at polling address 0 is not an I/O system (its command 0 reply has no "
                "protocol-bridge flag)");
        // The I/O system's transport is moved into the wrapper, so the returned transport reaches
        // the device behind it by card and channel, with the same follow-up policy.
        transport = std::make_shared<comm::SubDeviceTransport>(std::move(transport), id->uniqueAddress(),
                                                               *url.subDevice, policy);
    }
    return transport;
}

// A capture failure is thrown as runtime_error rather than DeviceUnreachable, so it is not
// mistaken for a lost device.
void Device::CheckCapture() const {
    if (!capture_) return;
    if (const std::string why = capture_->failure(); !why.empty())
        throw std::runtime_error("cannot write the capture " + target_.capture.value_or("") + ": " + why);
}

// turn_ serialises transactions, so one request and its reply are never interleaved with
// another's. lastStatus_ is atomic, so it can be read without taking turn_, and only successful
// replies update it.
comm::Transaction Device::TrySend(uint8_t command, std::span<const uint8_t> data, unsigned moreRetries) {
    std::lock_guard turn(turn_);
    auto reply = transport_->transact(comm::Frame::request(address_, command, data), moreRetries);
    CheckCapture();
    if (reply.ok()) lastStatus_.store(reply.value().deviceStatus, std::memory_order_relaxed);
    return reply;
}

// Turns a failed transaction into DeviceUnreachable naming the device by its unique address.
comm::Frame Device::Send(uint8_t command, std::span<const uint8_t> data, unsigned moreRetries) {
    auto reply = TrySend(command, data, moreRetries);
    if (!reply.ok())
        throw DeviceUnreachable("lost the device at " + target_.url + " (" + LongAddressText(address_) + "): command " +
                                std::to_string(command) + ": " + reply.error().text());
    return reply.value();
}

// Only a direct HART-IP client passes the cast; a serial line or a sub-device wrapper is refused.
// turn_ is held so the read does not overlap a transaction.
std::vector<comm::hartip::SessionRecord> Device::ReadAuditLog() {
    auto* client = dynamic_cast<comm::hartip::HartIpClient*>(transport_.get());
    if (client == nullptr) throw InputError("--device " + target_.url + ": the audit log is kept by HART-IP devices");
    std::lock_guard turn(turn_);
    auto log = client->readAuditLog();
    CheckCapture();
    if (!log.ok())
        throw DeviceUnreachable("cannot read the audit log of the device at " + target_.url + ": " +
                                log.error().text());
    return std::move(log.value());
}

// English is the default language.
std::string Device::Describe() const { return Describe("en"); }

// The URL, the localized connecting text, then the unique address as hex.
std::string Device::Describe(const std::string& lang) const {
    return target_.url + std::string(ref::Say(ref::HostText::DeviceAddress, lang)) + LongAddressText(address_);
}

}  // namespace kvx::hostapp
