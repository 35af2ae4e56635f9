// Reaching a device: the URL forms, the transports behind them, the device picked by polling or
// unique address and asked for its identity.
#include "hostapp/device/Device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include "comm/HartIpClient.h"
#include "comm/Serial.h"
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
    enum class Kind : uint8_t { Udp, Tcp, Tls, Dtls, Serial } kind;
    std::string host;
    uint16_t port = comm::hartip::kDefaultPort;
    std::string path;
    bool rts = false;
};

ParsedUrl ParseUrl(const std::string& url) {
    const auto bad = [&](const std::string& why) {
        return InputError("--device " + url + ": " + why +
                          " (expected hartip://HOST[:PORT], hartip+tcp://HOST[:PORT], hartip+tls://HOST[:PORT], "
                          "hartip+dtls://HOST[:PORT] or serial:PATH[?rts=1])");
    };
    ParsedUrl p{ParsedUrl::Kind::Udp, {}, comm::hartip::kDefaultPort, {}, false};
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
        if (const size_t q = p.path.find('?'); q != std::string::npos) {
            const std::string query = p.path.substr(q + 1);
            p.path.resize(q);
            if (query == "rts=1")
                p.rts = true;
            else if (query != "rts=0")
                throw bad("unknown option " + query);
        }
        if (p.path.empty()) throw bad("no device path");
        return p;
    } else {
        throw bad("unknown scheme");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t portAt = std::string::npos;
    if (rest.starts_with("[")) {
        const size_t close = rest.find(']');
        if (close == std::string::npos) throw bad("unclosed [");
        p.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') throw bad("text after the address");
            portAt = close + 2;
        }
    } else {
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
            if (used != port.size()) throw std::invalid_argument(port);
        } catch (const std::exception&) {
            throw bad("the port is not a number");
        }
        if (n == 0 || n > 65535) throw bad("the port is outside 1-65535");
        p.port = static_cast<uint16_t>(n);
    }
    return p;
}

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

std::string_view ResponseCodeMeaning(uint8_t code) {
    for (const auto& [c, text] : kResponseCodes)
        if (c == code) return text;
    return "command-specific";
}

std::string LineOf(const std::string& url) {
    const ParsedUrl p = ParseUrl(url);
    if (p.kind == ParsedUrl::Kind::Serial) return "serial:" + p.path;
    static const char* const kSchemes[] = {"hartip", "hartip+tcp", "hartip+tls", "hartip+dtls"};
    std::string host = p.host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::string(kSchemes[static_cast<int>(p.kind)]) + "://[" + host + "]:" + std::to_string(p.port);
}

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

std::unique_ptr<Device> Device::Open(const DeviceTarget& target) {
    const ParsedUrl url = ParseUrl(target.url);
    const bool secure = url.kind == ParsedUrl::Kind::Tls || url.kind == ParsedUrl::Kind::Dtls;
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
    std::unique_ptr<Device> d(new Device);
    d->target_ = target;
    if (target.capture) {
        // Refused as --out refuses: anything but a regular file (a named pipe would block the open).
        if (const std::string why = comm::Capture::refusal(*target.capture); !why.empty())
            throw InputError("--capture " + why);
        auto opened = comm::Capture::open(*target.capture);
        if (!opened.ok()) throw InputError("--capture " + *target.capture + ": " + opened.error());
        d->capture_ = opened.value();
    }
    const auto unreachable = [&](const std::string& what) {
        return DeviceUnreachable("cannot reach the device at " + target.url + " (" + PickedBy(target) + "): " + what);
    };
    if (url.kind == ParsedUrl::Kind::Serial) {
        comm::serial::MasterOptions m;
        m.device = url.path;
        m.rtsControl = url.rts;
        m.capture = d->capture_;
        if (target.timeoutMs) m.replyTimeout = std::chrono::milliseconds(*target.timeoutMs);
        auto opened = comm::serial::SerialTransport::open(m);
        if (!opened.ok()) throw unreachable("tried to open the serial line: " + opened.error().text());
        d->transport_ = std::move(opened.value());
    } else {
        comm::hartip::ClientOptions c;
        c.host = url.host;
        c.port = url.port;
        c.protocol = url.kind == ParsedUrl::Kind::Tcp || url.kind == ParsedUrl::Kind::Tls ? comm::Protocol::Tcp
                                                                                          : comm::Protocol::Udp;
        c.capture = d->capture_;
        c.psk = std::move(psk);
        if (target.keylog) c.keylogFile = *target.keylog;
        if (target.timeoutMs) c.replyTimeout = std::chrono::milliseconds(*target.timeoutMs);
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
            if (e.code == comm::TransportErrorCode::SessionRefused && !secure &&
                (e.status == uint8_t(comm::hartip::SessionStatus::VersionNotSupported) ||
                 e.status == uint8_t(comm::hartip::SessionStatus::SecurityNotInitialised)))
                throw unreachable(
                    "the device wants a secure session (hartip+tls:// or hartip+dtls:// with --psk "
                    "FILE): " +
                    e.text());
            if (e.code == comm::TransportErrorCode::SessionRefused && secure &&
                e.status == uint8_t(comm::hartip::SessionStatus::SecurityNotInitialised))
                throw unreachable("the device serves plain sessions only (hartip:// or hartip+tcp://): " + e.text());
        }
        if (!opened.ok() && c.protocol == comm::Protocol::Udp &&
            (opened.error().code == comm::TransportErrorCode::Timeout ||
             (opened.error().code == comm::TransportErrorCode::ConnectFailed &&
              !opened.error().detail.starts_with("cannot resolve"))))
            throw unreachable("no HART-IP server answered at " + url.host + ":" + std::to_string(url.port) +
                              " (is the port right?)");
        if (!opened.ok())
            throw unreachable("tried to open a HART-IP session over " + std::string(comm::describe(c.protocol)) +
                              " with " + url.host + ":" + std::to_string(url.port) + ": " + opened.error().text());
        if (const std::string warning = opened.value()->warning(); !warning.empty()) Warn("warning: " + warning);
        d->transport_ = std::move(opened.value());
    }
    d->address_ = target.address ? ParseAddress(*target.address) : comm::Address::polling(target.poll);
    auto reply = d->transport_->transact(comm::Frame::request(d->address_, 0));
    d->CheckCapture();
    if (!reply.ok())
        throw unreachable("tried command 0 over " + d->transport_->describe() + ": " + reply.error().text());
    const comm::Frame& f = reply.value();
    if (f.responseCode != 0 && f.responseCode != 8)
        throw unreachable("command 0 answered with response code " + std::to_string(f.responseCode) + " (" +
                          std::string(ResponseCodeMeaning(f.responseCode)) + ")");
    auto identity = comm::decodeIdentity(f.payload());
    if (!identity.ok())
        throw unreachable("the command 0 reply holds " + std::to_string(f.dataLength) + " bytes, fewer than 12");
    d->identity_ = identity.value();
    d->identityData_.assign(f.payload().begin(), f.payload().end());
    d->identityStatus_ = f.deviceStatus;
    d->lastStatus_ = f.deviceStatus;
    d->address_ = d->identity_.uniqueAddress(true);
    return d;
}

void Device::CheckCapture() const {
    if (!capture_) return;
    if (const std::string why = capture_->failure(); !why.empty())
        throw std::runtime_error("cannot write the capture " + target_.capture.value_or("") + ": " + why);
}

comm::Transaction Device::TrySend(uint8_t command, std::span<const uint8_t> data, unsigned moreRetries) {
    std::lock_guard turn(turn_);
    auto reply = transport_->transact(comm::Frame::request(address_, command, data), moreRetries);
    CheckCapture();
    if (reply.ok()) lastStatus_.store(reply.value().deviceStatus, std::memory_order_relaxed);
    return reply;
}

comm::Frame Device::Send(uint8_t command, std::span<const uint8_t> data, unsigned moreRetries) {
    auto reply = TrySend(command, data, moreRetries);
    if (!reply.ok())
        throw DeviceUnreachable("lost the device at " + target_.url + " (" + LongAddressText(address_) + "): command " +
                                std::to_string(command) + ": " + reply.error().text());
    return reply.value();
}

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

std::string Device::Describe() const { return Describe("en"); }

std::string Device::Describe(const std::string& lang) const {
    return target_.url + std::string(ref::Say(ref::HostText::DeviceAddress, lang)) + LongAddressText(address_);
}

}  // namespace kvx::hostapp
