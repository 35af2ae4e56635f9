// The wire fuzzer: arbitrary bytes through the frame decoder, the serial receiver, the server's
// session rules (as UDP datagrams and as a TCP stream, no sockets) and the client's reply
// matching, and a secured server's input before a handshake (plain messages, DTLS hellos for the
// cookie exchange, TLS records). Invariants: a frame that decodes encodes back to the bytes it was
// decoded from; the server's every answer is a well-formed HART-IP message; a secured server keeps
// no session and no DTLS client for any of it; nothing reads outside its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "comm/Encoding.h"
#include "comm/Frame.h"
#include "comm/HartIp.h"
#include "comm/HartIpServer.h"
#include "comm/Tls.h"
#include "comm/Transport.h"

using namespace kvx::comm;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void frameRoundTrip(std::span<const uint8_t> in) {
    for (bool strict : {true, false}) {
        auto d = decodeFrame(in, DecodeOptions{strict});
        if (!d) continue;
        check(d->consumed <= in.size());
        auto e = encodeFrame(d->frame);
        check(e.ok());
        check(e->size == d->consumed);
        check(std::equal(e->span().begin(), e->span().end(), in.begin()));
    }
}

void serialStream(std::span<const uint8_t> in) {
    SerialReceiver r(DecodeOptions{false});
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == 0x5A && i % 7 == 0) r.reset();  // a character gap now and then
        auto e = r.push(in[i]);
        if (!e || e->kind != SerialReceiver::Event::Kind::Frame) continue;
        auto bytes = encodeFrame(e->frame);
        check(bytes.ok());
        auto again = decodeFrame(bytes->span(), DecodeOptions{false});
        check(again.ok() && again->frame == e->frame);
    }
}

Answer device(const Frame& request, const PeerInfo&) {
    if (!request.address.isLong() && request.address.pollingAddress() != 0) return std::nullopt;
    if (request.command == 0) {
        Identity id;
        id.expandedDeviceType = 0x1150;
        id.deviceId = 0x000102;
        std::array<uint8_t, kIdentityHart5> data{};
        encodeIdentity(id, data);
        return Frame::reply(request, 0, 0, data);
    }
    return Frame::reply(request, 64, 0, request.commandData());
}

void checkAnswer(const hartip::ServerCore::Outcome& o) {
    using Action = hartip::ServerCore::Outcome::Action;
    if (o.action != Action::Reply && o.action != Action::ReplyAndClose) return;
    // An answer in the request's version: 2 to a version-2 initiate, else 1.
    auto h = hartip::decodeHeader(
        o.reply.span(), o.reply.bytes[0] == hartip::kSecureVersion ? hartip::kSecureVersion : hartip::kVersion);
    check(h.ok() && h->byteCount == o.reply.size && h->type == hartip::MessageType::Response);
    if (h->id == hartip::MessageId::TokenPassingPdu) check(decodeFrame(o.reply.span().subspan(8)).ok());
}

hartip::ServerOptions serverOptions() {
    hartip::ServerOptions o;
    o.maxSessions = 2;
    o.ownsAddress = [](const Address& a) { return a.isLong() || a.pollingAddress() == 0; };
    return o;
}

const uint8_t kInitiate[] = {1, 0, 0, 0, 0, 1, 0, 13, 1, 0, 0, 0x75, 0x30};

// The input as datagrams: each prefixed by its length byte; once without a session, then with one.
void serverUdp(std::span<const uint8_t> in) {
    hartip::ServerCore core(serverOptions(), device);
    PeerInfo peer;
    peer.protocol = Protocol::Udp;
    auto now = hartip::Clock::time_point{};
    for (int round = 0; round < 2; ++round) {
        if (round == 1) checkAnswer(core.onMessage(peer, kInitiate, now));
        size_t at = 0;
        while (at < in.size()) {
            const size_t n = std::min<size_t>(in[at], in.size() - at - 1);
            auto datagram = in.subspan(at + 1, n);
            checkAnswer(core.onMessage(peer, datagram, now));
            now += std::chrono::milliseconds(datagram.empty() ? 0 : datagram[0] * 100);
            core.expire(peer, now);
            at += 1 + n;
        }
        checkAnswer(core.onMessage(peer, in, now));  // the whole input as one datagram
    }
}

// The input as a TCP stream cut into chunks, after a session initiate on the connection.
void serverTcp(std::span<const uint8_t> in) {
    if (in.empty()) return;
    hartip::ServerCore core(serverOptions(), device);
    PeerInfo peer;
    peer.protocol = Protocol::Tcp;
    peer.connection = 1;
    hartip::StreamFramer framer;
    framer.feed(kInitiate);
    const size_t chunk = in[0] % 17 + 1;
    for (size_t at = 0; at < in.size(); at += chunk) {
        auto part = in.subspan(at, std::min(chunk, in.size() - at));
        while (!part.empty()) {
            const size_t n = framer.feed(part);
            part = part.subspan(n);
            for (;;) {
                auto next = framer.next();
                if (next.status == hartip::StreamFramer::Status::NeedMore) break;
                if (next.status == hartip::StreamFramer::Status::Fatal) return;
                auto o = core.onMessage(peer, next.message, {});
                checkAnswer(o);
                if (o.action == hartip::ServerCore::Outcome::Action::Close ||
                    o.action == hartip::ServerCore::Outcome::Action::ReplyAndClose)
                    return;
            }
            if (n == 0) return;
        }
    }
}

// A secured server before any handshake: the input as plain datagrams (no session may open: plain
// sessions are refused and a version-2 initiate over UDP keeps nothing), as datagrams to the DTLS
// cookie exchange (no client may get through without the cookie it was sent), and as TLS records
// to a server channel.
void securedServer(std::span<const uint8_t> in) {
    static const auto context = [] {
        auto c = tls::ServerContext::make(tls::Psk("fuzz-client", std::vector<uint8_t>(16, 0x5A)));
        check(c.ok());
        return c.value();
    }();
    hartip::ServerOptions o = serverOptions();
    o.psk = tls::Psk("fuzz-client", std::vector<uint8_t>(16, 0x5A));
    hartip::ServerCore core(o, device);
    PeerInfo peer;
    peer.protocol = Protocol::Udp;
    tls::DtlsListener listener(*context);
    const std::array<uint8_t, 18> who{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1, 0x13, 0xE6};
    size_t at = 0;
    while (at < in.size()) {
        const size_t n = std::min<size_t>(in[at], in.size() - at - 1);
        auto datagram = in.subspan(at + 1, n);
        checkAnswer(core.onMessage(peer, datagram, {}));
        check(core.sessionCount() == 0);
        check(listener.listen(datagram, who, [](std::span<const uint8_t>) {}) == nullptr);
        at += 1 + n;
    }
    tls::ServerChannel channel(*context, Protocol::Tcp);
    const auto state = channel.receive(
        in, [](std::span<const uint8_t>) { check(false); }, [](std::span<const uint8_t>) {});
    check(state != tls::ServerChannel::State::Open);
}

// What the client does with a datagram: header, frame, then whether it answers a request.
void clientMatching(std::span<const uint8_t> in) {
    auto h = hartip::decodeHeader(in);
    if (!h || h->id != hartip::MessageId::TokenPassingPdu) return;
    auto frame = decodeFrame(in.subspan(8), DecodeOptions{false});
    if (!frame) return;
    const Frame requests[] = {
        Frame::request(Address::polling(0), 0), Frame::request(Address::unique(0x1150, 0x000102), 13),
        Frame::expandedRequest(Address::unique(0x1150, 0x000102), 0x0400), Frame::request(Address::broadcast(), 11)};
    for (const Frame& request : requests) {
        if (!isAnswerTo(frame->frame, request)) continue;
        check(frame->frame.command == request.command);
    }
    (void)decodeIdentity(frame->frame.payload());
}

void encodings(std::span<const uint8_t> in) {
    const size_t n3 = in.size() / 3 * 3;
    auto text = unpackAscii(in.first(n3));
    check(text.ok());
    std::array<uint8_t, 255> packed{};
    auto out = std::span(packed).first(n3);
    check(packAscii(*text, out).ok());
    check(std::equal(out.begin(), out.end(), in.begin()));  // unpacking then packing is exact
    for (size_t i = 0; i + 3 <= in.size() && i < 12; ++i) (void)readDate(in, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    frameRoundTrip(in);
    serialStream(in);
    serverUdp(in);
    serverTcp(in);
    securedServer(in);
    clientMatching(in);
    if (size <= 255) encodings(in);
    return 0;
}
