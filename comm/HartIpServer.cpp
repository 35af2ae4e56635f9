// HART-IP server: the session rules (ServerCore); TCP, timers and delayed replies on an asio
// event loop, UDP on two receiver threads (HartIpServer); a server on a thread (ServerThread).
#include "comm/HartIpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>

namespace kvx::comm::hartip {

namespace {

// The only master type an initiate may name: the first byte of an initiate body must equal it, and
// every initiate answer echoes it back as its own first byte.
constexpr uint8_t kPrimaryMaster = 1;

std::array<uint8_t, 16> addressBytes(const asio::ip::address& a) {
    if (a.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes();
    if (a.is_v6()) return a.to_v6().to_bytes();
    return {};
}

}  // namespace

// A TCP session is keyed by its connection id alone, so two connections from one address and port
// stay distinct. A UDP session is keyed by address bytes and port, with the connection left at its
// default. The protocol is part of the key either way, and the secure flag is not, so a plain and
// a DTLS datagram from one endpoint find the same session.
SessionKey SessionKey::of(const PeerInfo& peer) {
    SessionKey k;
    k.protocol = peer.protocol;
    if (peer.protocol == Protocol::Tcp) {
        k.connection = peer.connection;
    } else {
        k.address = addressBytes(peer.address);
        k.port = peer.port;
    }
    return k;
}

// Folds every field in, the address byte by byte: each value is xor-ed into the running hash,
// which is then multiplied by a fixed odd constant. Fields a protocol leaves unused still hash at
// their defaults, so equal keys always hash equal.
size_t SessionKeyHash::operator()(const SessionKey& k) const {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(uint64_t(k.protocol));
    for (uint8_t b : k.address) mix(b);
    mix(k.port);
    mix(k.connection);
    return size_t(h);
}

// ---------------------------------------------------------------------------------------------
// ServerCore

ServerCore::ServerCore(ServerOptions options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {
    // Space for maxSessions entries is reserved up front, so opening sessions up to the limit
    // never rehashes the table.
    sessions_.reserve(options_.maxSessions);
    // Records handed in through the options seed the log of ended sessions. Only the newest
    // kAuditLogRecords, those at the back, survive the trim below.
    for (const auto& r : options_.auditLog) ended_.push_back(r);
    while (ended_.size() > kAuditLogRecords) ended_.pop_front();
}

// The response copies the request header (version, message id, sequence), so the client can match
// it by sequence number. Only the type and status change. The reason travels in the outcome only
// and is never encoded into the message.
ServerCore::Outcome ServerCore::reply(const Header& request, uint8_t status, std::span<const uint8_t> body,
                                      std::string_view reason) {
    Outcome o;
    o.action = Outcome::Action::Reply;
    Header h = request;  // a response in the request's version
    h.type = MessageType::Response;
    h.status = status;
    o.reply = makeMessage(h, body);
    o.reason = reason;
    return o;
}

// The public accessors take the session lock; the *Locked variants are for callers that already
// hold it, such as onMessage and expire.
bool ServerCore::hasSession(const PeerInfo& peer) const {
    std::lock_guard lock(mutex_);
    return sessions_.contains(SessionKey::of(peer));
}

size_t ServerCore::sessionCount() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::optional<Clock::time_point> ServerCore::deadline(const PeerInfo& peer) const {
    std::lock_guard lock(mutex_);
    return deadlineLocked(peer);
}

// The deadline is last activity plus the granted timer: last activity at t with a timer of 30000
// gives t + 30 s. There is no deadline when no session exists or its timer is 0, and callers then
// arm no timer.
std::optional<Clock::time_point> ServerCore::deadlineLocked(const PeerInfo& peer) const {
    auto it = sessions_.find(SessionKey::of(peer));
    if (it == sessions_.end() || it->second.inactivityMs == 0) return std::nullopt;
    return it->second.lastActivity + std::chrono::milliseconds(it->second.inactivityMs);
}

// Ends the session, marked aborted, only once its deadline has passed. False means no deadline, or
// one still ahead because activity moved it, and the caller re-arms. Callers check hasSession
// first to tell the no-session case apart.
bool ServerCore::expire(const PeerInfo& peer, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto d = deadlineLocked(peer);
    if (!d || *d > now) return false;
    endSession(sessions_.find(SessionKey::of(peer)), true);
    return true;
}

// The transport's connection or channel is gone: an open session ends marked aborted. With no
// session, for example after a session close already ended it, nothing happens.
void ServerCore::forget(const PeerInfo& peer) {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(SessionKey::of(peer)); it != sessions_.end()) endSession(it, true);
}

namespace {
// Wall-clock seconds since the epoch, cut to 32 bits, the form the audit records hold.
uint32_t secondsNow() {
    return uint32_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
}  // namespace

// operator[] creates the entry, or reuses one for the same key, and the record is reset either
// way. The caller sets the timer, the activity time and the master flag. A plain session starts
// with the insecure bit in its status, which secureInitiate clears once TCP turns secure.
ServerCore::Session& ServerCore::newSession(const PeerInfo& peer, bool secure) {
    Session& s = sessions_[SessionKey::of(peer)];
    s.secure = secure;
    s.record = SessionRecord{};
    s.record.clientAddress = addressBytes(peer.address);
    s.record.clientPort = peer.port;
    s.record.serverPort = serverPort_;
    s.record.connectTime = secondsNow();
    s.record.status = secure ? 0 : kSessionInsecure;
    s.record.configChangesAtStart = options_.configChangeCounter ? options_.configChangeCounter() : 0;
    return s;
}

// The session's record joins the log (the oldest beyond 128 goes) and the session goes.
void ServerCore::endSession(Sessions::iterator it, bool aborted) {
    // The record is copied before the erase, which destroys the entry the iterator points at.
    SessionRecord r = it->second.record;
    sessions_.erase(it);
    // Clamped to at least 1, so an ended record never carries a disconnect time of 0, even with a
    // clock at the epoch.
    r.disconnectTime = std::max<uint32_t>(secondsNow(), 1);
    if (aborted) r.status |= kSessionAborted;
    // Paired with configChangesAtStart, this shows how many configuration changes happened during
    // the session.
    r.configChangesAtEnd = options_.configChangeCounter ? options_.configChangeCounter() : 0;
    ended_.push_back(r);
    while (ended_.size() > kAuditLogRecords) ended_.pop_front();
    // The callback receives the whole log of ended sessions, oldest first, each time one ends. It
    // runs under the session lock, so it must not call back into the core.
    if (options_.onAuditLog) options_.onAuditLog(std::vector<SessionRecord>(ended_.begin(), ended_.end()));
}

std::vector<SessionRecord> ServerCore::auditLog() const {
    std::lock_guard lock(mutex_);
    return auditLogLocked();
}

// Open sessions come first, newest connect time first, each with configChangesAtEnd read now.
// Ended sessions follow, newest first, until kAuditLogRecords entries in all. With 3 open
// sessions, the result holds those 3 and then the newest kAuditLogRecords − 3 ended ones.
std::vector<SessionRecord> ServerCore::auditLogLocked() const {
    std::vector<SessionRecord> open;
    for (const auto& [key, s] : sessions_) {
        SessionRecord r = s.record;
        r.configChangesAtEnd = options_.configChangeCounter ? options_.configChangeCounter() : 0;
        open.push_back(r);
    }
    std::sort(open.begin(), open.end(),
              [](const SessionRecord& a, const SessionRecord& b) { return a.connectTime > b.connectTime; });
    for (auto it = ended_.rbegin(); it != ended_.rend() && open.size() < kAuditLogRecords; ++it) open.push_back(*it);
    // Only open sessions can push the list past the limit, since the loop above stops adding ended
    // ones at the limit.
    if (open.size() > kAuditLogRecords) open.resize(kAuditLogRecords);
    return open;
}

// Body: the index of the first record wanted (none: 0). The answer holds as many as fit.
ServerCore::Outcome ServerCore::readAuditLog(const Header& header, std::span<const uint8_t> body) {
    // An empty body or a single index byte is accepted; anything longer is dropped unanswered.
    if (body.size() > 1) return drop("audit log request longer than 1 byte");
    // The first index is one byte, so at most 255 records can be reached.
    const size_t first = body.empty() ? 0 : body[0];
    const auto log = auditLogLocked();
    std::array<uint8_t, kAuditLogHeaderSize + kRecordsPerMessage * kSessionRecordSize> out{};
    // A request whose first index is at or past the end gets 0 records but still a success answer.
    // With 10 records and first 8, count is min(kRecordsPerMessage, 2).
    const size_t count = first < log.size() ? std::min(kRecordsPerMessage, log.size() - first) : 0;
    // Three header bytes: the log's total size, the first index and the number of records that
    // follow. The total is cut to a byte.
    out[0] = uint8_t(log.size());
    out[1] = uint8_t(first);
    out[2] = uint8_t(count);
    for (size_t i = 0; i < count; ++i)
        encodeSessionRecord(log[first + i],
                            std::span<uint8_t, kSessionRecordSize>(
                                out.data() + kAuditLogHeaderSize + i * kSessionRecordSize, kSessionRecordSize));
    // Only the header and the records actually written are sent, not the whole fixed buffer.
    return reply(header, 0, std::span<const uint8_t>(out.data(), kAuditLogHeaderSize + count * kSessionRecordSize),
                 "audit log");
}

// Each message is decided whole under the session lock, so the UDP receivers and the event loop
// never interleave inside one session's state.
ServerCore::Outcome ServerCore::onMessage(const PeerInfo& peer, std::span<const uint8_t> message,
                                          Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const bool tcp = peer.protocol == Protocol::Tcp;
    // Bytes that came through TLS or DTLS must carry the secure version, plain ones the plain
    // version. Anything else surfaces as UnsupportedVersion below.
    auto decoded = decodeHeader(message, peer.secure ? kSecureVersion : kVersion);
    if (!decoded) {
        switch (decoded.error()) {
        case HeaderError::UnsupportedVersion: {
            // Only a session initiate learns why; everything else of another version is dropped.
            auto raw = peekHeader(message);
            if (raw->type == uint8_t(MessageType::Request) && raw->id == uint8_t(MessageId::SessionInitiate)) {
                // A version-2 initiate sent in plain is how a secure session starts. Any other
                // foreign version in an initiate is answered in the plain version with status
                // VersionNotSupported.
                if (!peer.secure && raw->version == kSecureVersion) return secureInitiate(peer, message, now);
                // A header rebuilt in the plain version with the request's sequence number, since
                // the decoded one failed. The answer has no body.
                Header h{kVersion, MessageType::Request, MessageId::SessionInitiate, 0, raw->sequence, kHeaderSize};
                return reply(h, uint8_t(SessionStatus::VersionNotSupported), {}, "version not supported");
            }
            return drop(describe(decoded.error()));
        }
        case HeaderError::ByteCountTooSmall:
        case HeaderError::ByteCountTooLarge:
            // Over TCP the stream cannot be resynchronised.
            if (tcp) return Outcome{Outcome::Action::Close, {}, {}, false, describe(decoded.error()), {}};
            return drop(describe(decoded.error()));
        default: return drop(describe(decoded.error()));
        }
    }
    const Header& header = *decoded;
    // A message must be exactly byteCount long; trailing bytes make the whole datagram or message
    // invalid, not just the tail.
    if (header.byteCount != message.size()) return drop("bytes after the message in the datagram");
    if (header.type != MessageType::Request) return drop("not a request");
    const std::span<const uint8_t> body = message.subspan(kHeaderSize);

    // An initiate is handled before the session lookup, since it is what creates the session.
    if (header.id == MessageId::SessionInitiate) return initiate(peer, header, body, now);

    auto it = sessions_.find(SessionKey::of(peer));
    if (it == sessions_.end()) return drop("no session for this client");
    Session& session = it->second;
    // The session key ignores the secure flag, so a plain datagram from the endpoint of a DTLS
    // session finds that session; it is refused here.
    if (session.secure != peer.secure) return drop("plain message for a secure session");

    switch (header.id) {
    case MessageId::KeepAlive:
        if (!body.empty()) return drop("keep-alive with a body");
        // A keep-alive only moves the inactivity deadline; the transport's timer sees the later
        // deadline when it fires and re-arms.
        session.lastActivity = now;
        return reply(header, 0, {}, "keep-alive");
    case MessageId::SessionClose: {
        if (!body.empty()) return drop("session close with a body");
        // A client's close ends the session unmarked, unlike expiry, forget or giving way, which
        // set the aborted bit.
        endSession(it, false);
        Outcome o = reply(header, 0, {}, "session closed");
        // The connection, or the DTLS channel, ends with the session.
        if (tcp || peer.secure) o.action = Outcome::Action::ReplyAndClose;
        return o;
    }
    // The activity rule below lets a PDU the device leaves unanswered still count as client
    // activity, while a malformed one does not.
    case MessageId::TokenPassingPdu: {
        Outcome o = pdu(peer, session, header, body);
        // A well-formed PDU keeps the session alive even when the device stays silent.
        if (o.action != Outcome::Action::Drop || o.reason == std::string_view("no reply from the device"))
            session.lastActivity = now;
        return o;
    }
    // An audit-log request also counts as activity, even when its body is refused.
    case MessageId::ReadAuditLog: {
        session.lastActivity = now;
        return readAuditLog(header, body);
    }
    default: return drop("message id not served");
    }
}

// Called when a UDP client's DTLS handshake completes. It returns true with created false if the
// endpoint already has a session, and false when every session is taken. Unlike initiate, no idle
// session gives way here. A new session gets the default timer.
bool ServerCore::openSecureSession(const PeerInfo& peer, Clock::time_point now, bool& created) {
    std::lock_guard lock(mutex_);
    const SessionKey key = SessionKey::of(peer);
    created = false;
    if (sessions_.contains(key)) return true;
    if (sessions_.size() >= options_.maxSessions) return false;
    created = true;
    Session& s = newSession(peer, true);
    s.inactivityMs = options_.defaultInactivityMs;
    s.lastActivity = now;
    return true;
}

// A version-2 initiate in plain: the start of a secure session. Over TCP the session opens on the
// connection now and TLS follows the answer; over UDP nothing is kept (the DTLS cookie exchange
// comes first) and the session opens with the handshake, with the default timer.
ServerCore::Outcome ServerCore::secureInitiate(const PeerInfo& peer, std::span<const uint8_t> message,
                                               Clock::time_point now) {
    // Decoded again, this time expecting the secure version, which the first decode rejected.
    auto decoded = decodeHeader(message, kSecureVersion);
    if (!decoded) return drop(describe(decoded.error()));
    const Header& header = *decoded;
    if (header.byteCount != message.size()) return drop("bytes after the message in the datagram");
    const std::span<const uint8_t> body = message.subspan(kHeaderSize);
    // A server without a key answers in version 2 with SecurityNotInitialised and keeps nothing.
    if (!options_.psk)
        return reply(header, uint8_t(SessionStatus::SecurityNotInitialised), {}, "security not initialised");
    // Over TCP the ordinary initiate rules apply, then the new session is marked secure and
    // startSecure tells the connection to switch to TLS after this plain answer. A refused or
    // repeated initiate opens nothing, so the stream stays plain.
    if (peer.protocol == Protocol::Tcp) {
        Outcome o = initiate(peer, header, body, now);
        if (o.sessionOpened) {
            Session& s = sessions_[SessionKey::of(peer)];
            s.secure = true;
            s.record.status &= uint16_t(~kSessionInsecure);
            o.startSecure = true;
        }
        return o;
    }
    // Over UDP only the answer is computed; the session itself is made by openSecureSession when
    // the DTLS handshake completes.
    if (body.size() > kInitiateBodySize) return drop("session initiate body longer than 5 bytes");
    if (sessions_.contains(SessionKey::of(peer)))
        return reply(header, uint8_t(SessionStatus::SessionExists), {}, "session exists");
    if (body.size() < kInitiateBodySize)
        return reply(header, uint8_t(SessionStatus::TooFewDataBytes), {}, "too few data bytes");
    if (body[0] != kPrimaryMaster)
        return reply(header, uint8_t(SessionStatus::InvalidMasterType), {}, "invalid master type");
    // The asked timer is four big-endian bytes: 00 00 75 30 gives 30000 ms.
    const uint32_t asked = uint32_t(body[1]) << 24 | uint32_t(body[2]) << 16 | uint32_t(body[3]) << 8 | body[4];
    const uint32_t timer = options_.defaultInactivityMs;
    const std::array<uint8_t, kInitiateBodySize> echo{kPrimaryMaster, uint8_t(timer >> 24), uint8_t(timer >> 16),
                                                      uint8_t(timer >> 8), uint8_t(timer)};
    // The grant is always the default timer. The status says Opened only when the client asked for
    // exactly that: with a default of 30000, asking 30000 gives Opened, and asking 60000 gives
    // TimerSetToDefault with 30000 echoed.
    const auto status = asked == timer ? SessionStatus::Opened : SessionStatus::TimerSetToDefault;
    return reply(header, uint8_t(status), echo, "secure session initiate answered");
}

ServerCore::Outcome ServerCore::initiate(const PeerInfo& peer, const Header& header, std::span<const uint8_t> body,
                                         Clock::time_point now) {
    // A body over five bytes is dropped, not answered. A short one is answered with
    // TooFewDataBytes further down, after the existing-session check.
    if (body.size() > kInitiateBodySize) return drop("session initiate body longer than 5 bytes");
    // A secured device opens plain sessions only while it allows them.
    if (options_.psk && !options_.allowPlain && !peer.secure && header.version == kVersion)
        return reply(header, uint8_t(SessionStatus::VersionNotSupported), {}, "plain session refused");
    const SessionKey key = SessionKey::of(peer);
    if (auto it = sessions_.find(key); it != sessions_.end()) {
        // The same initiate again (its response was lost): the same response again.
        if (it->second.initiateSequence == header.sequence) {
            Outcome o;
            o.action = Outcome::Action::Reply;
            o.reply = it->second.initiateReply;
            o.reason = "session initiate repeated";
            it->second.lastActivity = now;
            return o;
        }
        return reply(header, uint8_t(SessionStatus::SessionExists), {}, "session exists");
    }
    if (body.size() < kInitiateBodySize)
        return reply(header, uint8_t(SessionStatus::TooFewDataBytes), {}, "too few data bytes");
    if (body[0] != kPrimaryMaster)
        return reply(header, uint8_t(SessionStatus::InvalidMasterType), {}, "invalid master type");
    std::optional<SessionKey> replaced;
    // At the limit the session idle longest is ended, marked aborted, once it has been idle at
    // least idleBeforeGivingWay. Its key goes back in `replaced`, so the transport can close its
    // TCP connection or drop its UDP timer. A younger idlest session means the new client is
    // refused with AllSessionsInUse.
    if (sessions_.size() >= options_.maxSessions) {
        // Every session taken: the one idle longest gives way, once it has been idle long enough.
        auto idlest = sessions_.end();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (idlest == sessions_.end() || it->second.lastActivity < idlest->second.lastActivity) idlest = it;
        if (idlest == sessions_.end() || now - idlest->second.lastActivity < options_.idleBeforeGivingWay)
            return reply(header, uint8_t(SessionStatus::AllSessionsInUse), {}, "all sessions in use");
        replaced = idlest->first;
        endSession(idlest, true);
    }

    // The asked timer, four big-endian bytes in milliseconds.
    uint32_t timer = uint32_t(body[1]) << 24 | uint32_t(body[2]) << 16 | uint32_t(body[3]) << 8 | body[4];
    SessionStatus status = SessionStatus::Opened;
    // Over UDP a session nobody closes must end, so a small timer is replaced by the default. No
    // session is granted more than the longest time (over TCP, 0 would mean none: it is capped too).
    if (peer.protocol != Protocol::Tcp && timer < options_.minUdpInactivityMs) {
        timer = options_.defaultInactivityMs;
        status = SessionStatus::TimerSetToDefault;
    }
    if (timer == 0 || timer > options_.maxInactivityMs) {
        timer = options_.maxInactivityMs;
        status = SessionStatus::TimerSetToDefault;
    }
    const std::array<uint8_t, kInitiateBodySize> echo{kPrimaryMaster, uint8_t(timer >> 24), uint8_t(timer >> 16),
                                                      uint8_t(timer >> 8), uint8_t(timer)};
    // The reply is built before the session exists and stored in it below, so a repeated initiate
    // gets exactly these bytes again.
    Outcome o = reply(header, uint8_t(status), echo, "session opened");
    o.sessionOpened = true;
    o.replaced = replaced;
    // An initiate carried over TLS, as with secureAtOnce, opens a secure session straight away.
    Session& s = newSession(peer, peer.secure);
    s.primaryMaster = true;
    s.inactivityMs = timer;
    s.lastActivity = now;
    s.initiateSequence = header.sequence;
    s.initiateReply = o.reply;
    return o;
}

ServerCore::Outcome ServerCore::pdu(const PeerInfo& peer, Session& session, const Header& header,
                                    std::span<const uint8_t> body) {
    // Preambles inside the body are tolerated.
    size_t skip = 0;
    while (skip < body.size() && body[skip] == 0xFF) ++skip;
    const std::span<const uint8_t> frameBytes = body.subspan(skip);
    auto decoded = decodeFrame(frameBytes, options_.decode);
    if (!decoded) {
        // Only a bad check byte on a frame addressed to this device is answered, with a
        // communication-error reply. Every other decode error, and frames for other addresses, are
        // dropped.
        if (decoded.error() == FrameError::BadCheckByte && options_.ownsAddress) {
            auto address = peekAddress(frameBytes);
            if (address && options_.ownsAddress(*address)) {
                // The command byte is read two bytes before the end of the frame header, whose
                // size follows from the delimiter byte.
                const uint8_t command = frameBytes[headerSize(frameBytes[0]) - 2];
                Outcome o;
                o.action = Outcome::Action::Reply;
                Header h = header;
                h.type = MessageType::Response;
                h.status = 0;
                o.reply = *makePduMessage(h, commErrorReply(*address, command));
                o.reason = "check byte error answered";
                return o;
            }
        }
        return drop(describe(decoded.error()));
    }
    // The PDU must hold exactly one frame; bytes after it drop the whole message.
    if (decoded->consumed != frameBytes.size()) return drop(describe(FrameError::TrailingBytes));
    const Frame& request = decoded->frame;
    if (request.type != FrameType::Stx) return drop("token-passing PDU is not a request frame");

    PeerInfo info = peer;
    // The handler sees whether the session's client is a primary master and the request's sequence
    // number, besides the transport details.
    info.primaryMaster = session.primaryMaster;
    info.sequence = header.sequence;
    // stxCount counts every request handed to the device and ackCount every one it answered, so
    // the audit record shows how many went unanswered.
    ++session.record.stxCount;
    // Without a handler the answer is empty and the request ends as "no reply from the device".
    Answer answer = handler_ ? handler_(request, info) : Answer{};
    // The wrote bit is sticky: one writing command marks the whole session in the audit log.
    if (answer.wrote) session.record.status |= kSessionWrote;
    if (!answer.frame) return drop("no reply from the device");
    ++session.record.ackCount;
    Header h = header;
    h.type = MessageType::Response;
    h.status = 0;
    auto message = makePduMessage(h, *answer.frame);
    if (!message) return drop("the device's reply cannot be encoded");
    Outcome o;
    o.action = Outcome::Action::Reply;
    o.reply = *message;
    // A device that wants its answer late returns a delay; the transport sends the reply on a
    // timer instead of at once.
    o.delay = answer.delay;
    o.reason = "reply";
    return o;
}

// ---------------------------------------------------------------------------------------------
// HartIpServer

namespace {
using asio::ip::tcp;
using asio::ip::udp;
// operation_aborted is what asio reports when the acceptor or a timer is cancelled, as during
// stop.
bool aborted(const std::error_code& ec) { return ec == asio::error::operation_aborted; }
}  // namespace

// The transport side of the server: per-connection TCP state and the event-loop timers live here,
// and the session rules stay in ServerCore.
struct HartIpServer::Impl {
    // Each connection is held by the connections table and by every pending handler that captured
    // it. It lives until close() has removed it from the table and the last handler has returned.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(Impl& impl, tcp::socket socket, uint64_t id)
            : impl(impl), socket(std::move(socket)), timer(impl.io), id(id) {}

        // Endpoint errors are ignored: a connection already reset still gets a peer and is closed
        // by its first failed read.
        void start() {
            std::error_code ec;
            auto remoteEp = socket.remote_endpoint(ec);
            auto localEp = socket.local_endpoint(ec);
            peer.protocol = Protocol::Tcp;
            peer.address = remoteEp.address();
            peer.port = remoteEp.port();
            peer.connection = id;
            remote = Capture::endpoint(remoteEp.address(), remoteEp.port());
            local = Capture::endpoint(localEp.address(), localEp.port());
            // A connection that opens no session by this deadline is closed by waitTimer.
            initiateDeadline = Clock::now() + impl.core.options().initiateTimeout;
            // Replies are written at once where the socket takes them; never waiting on the loop.
            socket.non_blocking(true, ec);
            // With secureAtOnce the stream is TLS from its first byte, with no plain initiate
            // first.
            if (impl.tlsContext && impl.core.options().secureAtOnce) startSecure();
            waitTimer();
            read();
        }

        // The read buffer is the framer's free space for plain bytes, or the fixed record buffer
        // once secure. The handler captures `self`, which keeps the connection alive while a read
        // is pending.
        void read() {
            // Plain bytes go straight into the framer; TLS records through the secure channel.
            auto space = secure ? std::span<uint8_t>(*wire) : framer.writable();
            socket.async_read_some(asio::buffer(space.data(), space.size()),
                                   [self = shared_from_this(), space](std::error_code ec, size_t n) {
                                       if (self->closed) return;
                                       if (ec) return self->close();
                                       if (auto& c = self->impl.core.options().capture)
                                           c->tcp(self->remote, self->local, space.first(n));
                                       if (self->secure) {
                                           self->onRecords(space.first(n));
                                       } else {
                                           self->framer.commit(n);
                                           self->process();
                                       }
                                       // Reading continues until close; closing ends the read
                                       // loop, since a handler that finds `closed` returns without
                                       // re-arming.
                                       if (!self->closed) self->read();
                                   });
        }

        // Serves each complete message the framer holds, stopping on NeedMore, on a close, or
        // after the switch to TLS.
        void process() {
            for (;;) {
                auto next = framer.next();
                if (next.status == StreamFramer::Status::NeedMore) return;
                if (next.status == StreamFramer::Status::Fatal) return close();
                auto out = impl.core.onMessage(peer, next.message, Clock::now());
                // A session ended to make room may belong to another connection, which gaveWay
                // closes.
                if (out.replaced) impl.gaveWay(*out.replaced);
                // Once a session opens, the timer moves from the initiate deadline to the
                // session's inactivity deadline.
                if (out.sessionOpened) waitTimer();
                switch (out.action) {
                case ServerCore::Outcome::Action::Drop: break;
                case ServerCore::Outcome::Action::Reply: send(out.reply, out.delay); break;
                case ServerCore::Outcome::Action::ReplyAndClose:
                    // Later messages in the buffer are not served; the connection closes once the
                    // reply has been written out.
                    closing = true;
                    send(out.reply, {});
                    return;
                case ServerCore::Outcome::Action::Close: return close();
                }
                // The switch must happen right after the plain answer is sent: everything the
                // framer still holds is already TLS and is fed to the secure channel, not parsed
                // as HART-IP.
                if (out.startSecure) {
                    // The answer went in plain; from here on the stream is TLS. Bytes the client
                    // sent after its initiate are its first records.
                    startSecure();
                    auto rest = framer.takeRest();
                    if (!rest.empty()) {
                        std::vector<uint8_t> records(rest.begin(), rest.end());
                        onRecords(records);
                    }
                    return;
                }
            }
        }

        // The 4096-byte record buffer is only allocated for secure connections. Setting
        // peer.secure makes the core expect the secure version and check the session's secure
        // flag.
        void startSecure() {
            secure = std::make_unique<tls::ServerChannel>(*impl.tlsContext, Protocol::Tcp);
            wire = std::make_unique<std::array<uint8_t, 4096>>();
            peer.secure = true;
        }

        // Received TLS records: their messages are served as plain ones are.
        void onRecords(std::span<const uint8_t> records) {
            // Holds the connection alive for the whole call, since a close inside the callbacks
            // removes it from the table.
            auto self = shared_from_this();
            const auto state = secure->receive(
                records,
                [this](std::span<const uint8_t> plain) {
                    while (!plain.empty() && !closed) {
                        // The framer takes what fits; each batch of complete messages is served
                        // before more plaintext is fed.
                        const size_t n = framer.feed(plain);
                        plain = plain.subspan(n);
                        process();
                        // A framer that takes nothing even after process() has emptied it holds an
                        // incomplete message larger than its buffer, which can never complete, so
                        // the connection ends.
                        if (n == 0) return close();  // a message larger than any: the framer is full
                    }
                },
                [this](std::span<const uint8_t> bytes) { enqueueWire(bytes); });
            if (closed) return;
            // A failed or closed channel may have queued an alert. With nothing queued the
            // connection closes now; otherwise `closing` closes it once the queue drains.
            if (state == tls::ServerChannel::State::Failed || state == tls::ServerChannel::State::Closed) {
                if (writes.empty()) return close();
                closing = true;  // the alert goes out first
            }
        }

        // A delayed reply waits on its own timer, kept alive by its handler's capture. It is
        // skipped if the connection is closed or closing by then.
        void send(const Message& message, std::chrono::milliseconds delay) {
            if (delay.count() <= 0) return deliver(message);
            auto t = std::make_shared<asio::steady_timer>(impl.io, delay);
            t->async_wait([self = shared_from_this(), t, message](std::error_code ec) {
                if (!ec && !self->closed && !self->closing) self->deliver(message);
            });
        }

        // A plain reply goes out as is; a secure one is encrypted first, and an encryption failure
        // ends the connection.
        void deliver(const Message& message) {
            if (!secure) return enqueue(message);
            if (!secure->send(message.span(), [this](std::span<const uint8_t> bytes) { enqueueWire(bytes); })) close();
        }

        // Wire bytes of the secure channel, in pieces of a message's size.
        void enqueueWire(std::span<const uint8_t> bytes) {
            while (!bytes.empty() && !closed) {
                Message m;
                m.size = std::min(bytes.size(), m.bytes.size());
                std::copy_n(bytes.begin(), m.size, m.bytes.begin());
                bytes = bytes.subspan(m.size);
                enqueue(m);
            }
        }

        // A reply goes out at once if nothing is queued and the socket takes it whole (the usual
        // case: no copy, no allocation); otherwise what is left waits in the queue.
        void enqueue(const Message& message) {
            if (writes.empty()) {
                if (auto& c = impl.core.options().capture) c->tcp(local, remote, message.span());
                std::error_code ec;
                const size_t n = socket.write_some(asio::buffer(message.bytes.data(), message.size), ec);
                // would_block and try_again mean the socket buffer is full: the whole message is
                // queued. Any other error ends the connection.
                if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return close();
                if (!ec && n == message.size) {
                    if (closing) close();
                    return;
                }
                writes.push_back(message);
                // After a partial write only the rest of the front message is sent; after
                // would_block, all of it.
                writtenOfFront = ec ? 0 : n;
                return writeNext();
            }
            writes.push_back(message);
        }

        // Writes the unsent part of the front message, then the next queued one, until the queue
        // is empty. A message is captured when it reaches the front, so the capture follows the
        // wire order.
        void writeNext() {
            const Message& m = writes.front();
            asio::async_write(socket, asio::buffer(m.bytes.data() + writtenOfFront, m.size - writtenOfFront),
                              [self = shared_from_this()](std::error_code ec, size_t) {
                                  if (self->closed) return;
                                  if (ec) return self->close();
                                  self->writes.pop_front();
                                  self->writtenOfFront = 0;
                                  if (!self->writes.empty()) {
                                      if (auto& c = self->impl.core.options().capture)
                                          c->tcp(self->local, self->remote, self->writes.front().span());
                                      return self->writeNext();
                                  }
                                  // After the last queued byte has gone, a connection marked
                                  // closing closes.
                                  if (self->closing) self->close();
                              });
        }

        // The session's inactivity deadline, or before a session the deadline to open one.
        void waitTimer() {
            std::optional<Clock::time_point> when =
                impl.core.hasSession(peer) ? impl.core.deadline(peer) : std::optional(initiateDeadline);
            if (!when) {
                timer.cancel();
                return;
            }
            timer.expires_at(*when);
            timer.async_wait([self = shared_from_this()](std::error_code ec) {
                if (ec || self->closed) return;
                // When it fires, no session means the initiate deadline passed, and an expired
                // session means the client went quiet; either closes the connection. Otherwise
                // activity moved the deadline and the timer waits again.
                if (!self->impl.core.hasSession(self->peer) || self->impl.core.expire(self->peer, Clock::now()))
                    return self->close();
                self->waitTimer();
            });
        }

        // Idempotent. An open TLS channel gets its close alert written directly and synchronously,
        // with errors ignored. Any session still open ends marked aborted.
        void close() {
            if (closed) return;
            closed = true;
            if (secure && secure->state() == tls::ServerChannel::State::Open)
                secure->close([this](std::span<const uint8_t> bytes) {
                    std::error_code ignored;
                    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ignored);
                });
            impl.core.forget(peer);
            std::error_code ec;
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
            timer.cancel();
            // Dropping the table's reference frees the connection once pending handlers, which
            // return on `closed`, let go of theirs.
            impl.connections.erase(id);
        }

        Impl& impl;
        tcp::socket socket;
        asio::steady_timer timer;
        uint64_t id;
        PeerInfo peer;
        Capture::Endpoint local, remote;
        Clock::time_point initiateDeadline;
        StreamFramer framer;
        std::unique_ptr<tls::ServerChannel> secure;       // set once the stream is TLS
        std::unique_ptr<std::array<uint8_t, 4096>> wire;  // received records
        // writtenOfFront counts the bytes of the front message already written. `closing` means
        // close once the queue is empty, and `closed` makes every late handler a no-op.
        std::deque<Message> writes;                       // the replies the socket did not take at once
        size_t writtenOfFront = 0;
        bool closing = false;
        bool closed = false;
    };

    // The UDP socket and the acceptor start closed; bind() opens whichever the options enable.
    Impl(asio::io_context& io, ServerCore& core) : io(io), core(core), udpSocket(io), acceptor(io) {}

    // A fixed port that cannot be bound returns the reason at once. With port 0, UDP takes a free
    // port and TCP must bind the same number. If TCP cannot, both close and the next of 32
    // attempts begins. An empty string means success, with the bound port stored in `port`.
    std::string bind(const ServerOptions& o, uint16_t& port) {
        std::error_code ec;
        auto address = asio::ip::make_address(o.address, ec);
        if (ec) return "bad address " + o.address + ": " + ec.message();
        for (int attempt = 0; attempt < 32; ++attempt) {
            uint16_t p = o.port;
            if (o.udp) {
                udpSocket.open(address.is_v4() ? udp::v4() : udp::v6(), ec);
                if (!ec) udpSocket.bind(udp::endpoint(address, p), ec);
                if (ec) {
                    udpSocket.close();
                    if (o.port != 0)
                        return "cannot bind UDP " + o.address + ":" + std::to_string(p) + ": " + ec.message();
                    continue;
                }
                p = udpSocket.local_endpoint().port();
            }
            if (o.tcp) {
                acceptor.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
                // reuse_address lets a restarted server bind a port whose old connections are
                // still closing.
                if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
                if (!ec) acceptor.bind(tcp::endpoint(address, p), ec);
                if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
                if (ec) {
                    std::error_code ignored;
                    acceptor.close(ignored);
                    udpSocket.close(ignored);
                    if (o.port != 0)
                        return "cannot bind TCP " + o.address + ":" + std::to_string(p) + ": " + ec.message();
                    continue;
                }
                p = acceptor.local_endpoint().port();
            }
            port = p;
            // The UDP endpoint used in captures; it is set even for a TCP-only server.
            localUdp = Capture::endpoint(address, p);
            return {};
        }
        return "no free port for both UDP and TCP";
    }

    // Datagrams are received on a thread of their own that blocks in the receive and answers at
    // once, as a plain UDP server does: no readiness wait and no second receive per request, which
    // on loopback is a large part of a round trip. When datagrams queue up (several clients at
    // once: one receive finds more than one), a second receiver helps for a while, each taking one
    // datagram at a time, so that one client's receive and send need not wait for another's. With
    // a single client it rests: it would only take turns with the first. The requests are served one
    // at a time (under the session lock). Session timers and delayed replies stay on the event loop.
    static constexpr unsigned kBatch = 8;
    // Each time a receive finds datagrams queued, the helper's window is extended to this long
    // from that moment.
    static constexpr auto kHelpFor = std::chrono::milliseconds(100);
    // Taking the descriptor out of asio means datagrams never pass through the event loop. The 250
    // ms receive timeout bounds each receive, so the stop flag is checked at least that often.
    void startUdp() {
        // The socket leaves the event loop, which would otherwise wake up for every datagram.
        std::error_code ec;
        udpFd = udpSocket.release(ec);
        // A bounded wait, so that a receiver sees `stopped` even if shutdown() did not wake it.
        timeval tv{0, 250000};
        ::setsockopt(udpFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The first receiver always runs; the second starts and waits until a queue of datagrams
        // calls it in.
        udpThreads.emplace_back([this] { receiveUdp(false); });
        udpThreads.emplace_back([this] { receiveUdp(true); });
    }

    // helpUntil holds a steady-clock tick count; the relaxed read only decides who receives next,
    // so a late view costs one extra wait.
    bool helping() const { return Clock::now().time_since_epoch().count() < helpUntil.load(std::memory_order_relaxed); }

    // Each buffer is one byte over the largest message, so a datagram too large for any message
    // shows up as longer than kMaxMessageSize and onDatagram can drop it.
    void receiveUdp(bool helper) {
        const int fd = udpFd;
        std::array<std::array<uint8_t, kMaxMessageSize + 1>, kBatch> rx{};
        std::array<udp::endpoint, kBatch> from{};
        std::array<iovec, kBatch> io{};
        std::array<mmsghdr, kBatch> messages{};
        while (!stopped.load(std::memory_order_acquire)) {
            if (helper && !helping()) {
                std::unique_lock lock(helpMutex);
                // A resting helper wakes when the window is extended or the server stops.
                helpWanted.wait(lock, [this] { return helping() || stopped.load(); });
                if (stopped.load()) return;
            }
            // While two receive, each takes one datagram; alone, the first takes what is waiting.
            const unsigned batch = helper || helping() ? 1 : kBatch;
            for (unsigned i = 0; i < batch; ++i) {
                io[i] = iovec{rx[i].data(), rx[i].size()};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_name = from[i].data();
                // msg_namelen starts at the endpoint's capacity; the kernel writes the sender's
                // real length, applied to the endpoint further down.
                messages[i].msg_hdr.msg_namelen = socklen_t(from[i].capacity());
                messages[i].msg_hdr.msg_iov = &io[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // Blocks for the first datagram only.
            const int n = ::recvmmsg(fd, messages.data(), batch, MSG_WAITFORONE, nullptr);
            if (stopped.load(std::memory_order_acquire)) return;
            if (n <= 0) continue;  // the time-out, a signal, an error
            // More than one datagram at once means clients are queueing, so the helper is called
            // in for the next 100 ms.
            if (n > 1) {
                // Queued: the helper is wanted for a while.
                {
                    std::lock_guard lock(helpMutex);
                    helpUntil = (Clock::now() + kHelpFor).time_since_epoch().count();
                }
                helpWanted.notify_one();
            }
            for (int i = 0; i < n; ++i) {
                from[i].resize(messages[i].msg_hdr.msg_namelen);
                // The datagrams are served in arrival order on this thread, and each reply without
                // a delay is sent from here too.
                onDatagram(from[i], std::span<const uint8_t>(rx[i].data(), messages[i].msg_len));
            }
        }
    }

    // Runs `f` on the event loop unless the server has stopped by then.
    template <typename F>
    void onLoop(F f) {
        // The shared flag is copied into the posted work, so work that runs after stop() sees
        // false and touches nothing of the server.
        asio::post(io, [alive = alive, f = std::move(f)]() mutable {
            if (*alive) f();
        });
    }

    // Runs on a receiver thread. Work on UDP timers and delayed sends is posted to the event loop,
    // the only thread that touches udpTimers and delayed.
    void onDatagram(const udp::endpoint& remote, std::span<const uint8_t> datagram) {
        PeerInfo peer;
        peer.protocol = Protocol::Udp;
        peer.address = remote.address();
        peer.port = remote.port();
        const auto from = Capture::endpoint(peer.address, peer.port);
        if (auto& c = core.options().capture) c->udp(from, localUdp, datagram);
        // A secured server offers each datagram to DTLS first. False means it is not DTLS and is
        // served as a plain message.
        if (tlsContext && onSecureDatagram(remote, peer, datagram)) return;
        if (datagram.size() > kMaxMessageSize) return;  // cut by the receive buffer: larger than any message
        auto out = core.onMessage(peer, datagram, Clock::now());
        // Work on the event loop: a session that gave way loses its timer, and a new session gets
        // one.
        if (out.replaced) onLoop([this, key = *out.replaced] { gaveWay(key); });
        if (out.sessionOpened) onLoop([this, peer] { waitUdpSession(peer); });
        if (out.action == ServerCore::Outcome::Action::Reply ||
            out.action == ServerCore::Outcome::Action::ReplyAndClose) {
            if (out.delay.count() > 0)
                onLoop([this, remote, m = out.reply, d = out.delay] { sendUdp(remote, m, d); });
            else
                sendUdp(remote, out.reply, {});
        }
        // The session is gone, closed by the client or never opened, so any timer for its key is
        // removed on the loop.
        if (!core.hasSession(peer)) onLoop([this, key = SessionKey::of(peer)] { udpTimers.erase(key); });
    }

    // A DTLS datagram: for the client's channel, or a hello for the cookie exchange (false:
    // neither, a plain message).
    bool onSecureDatagram(const udp::endpoint& remote, const PeerInfo& plainPeer, std::span<const uint8_t> datagram) {
        PeerInfo peer = plainPeer;
        peer.secure = true;
        const SessionKey key = SessionKey::of(peer);
        const auto onWire = [this, &remote](std::span<const uint8_t> bytes) { sendWire(remote, bytes); };
        std::lock_guard lock(dtlsMutex);
        auto it = dtlsChannels.find(key);
        if (it == dtlsChannels.end()) {
            // From an endpoint without a channel, only a handshake record can start one; anything
            // else is treated as plain HART-IP.
            if (!tls::isHandshakeRecord(datagram)) return false;
            // The client's identity for the listener: the 16 address bytes, then the port in
            // big-endian order.
            std::array<uint8_t, 18> who{};
            std::copy(key.address.begin(), key.address.end(), who.begin());
            who[16] = uint8_t(key.port >> 8);
            who[17] = uint8_t(key.port);
            auto channel = dtlsListener->listen(datagram, who, onWire);
            // No channel yet, for example while the cookie exchange is still in progress: the
            // datagram is consumed without an answer.
            if (!channel) return true;
            // Channels are bounded: a handshake that never finished makes room for a new one.
            if (dtlsChannels.size() >= core.options().maxSessions + 8) {
                auto stale = std::find_if(dtlsChannels.begin(), dtlsChannels.end(), [](const auto& c) {
                    return c.second->state() != tls::ServerChannel::State::Open;
                });
                if (stale == dtlsChannels.end()) return true;
                dtlsChannels.erase(stale);
            }
            it = dtlsChannels.emplace(key, std::move(channel)).first;
            // The hello has already been taken by listen, so the receive below gets no bytes of it
            // again.
            datagram = {};
            // A handshake that does not complete in time (DTLS drops the records a wrong key
            // spoils, with no alert) leaves nothing behind.
            onLoop([this, key, limit = core.options().initiateTimeout] { forgetUnfinished(key, limit); });
        }
        tls::ServerChannel& channel = *it->second;
        // What the decrypted messages need, behind one pointer (no allocation per datagram).
        struct Context {
            Impl& self;
            const PeerInfo& peer;
            const SessionKey& key;
            const udp::endpoint& remote;
            tls::ServerChannel& channel;
            // The session opens once, when the handshake completes; a channel whose session has
            // ended (closed by the client, given way to another, or none free) closes with it.
            bool handshaking;
            bool closeAfter = false;
            // Opens the session the first time the channel is seen open, at most once per call.
            // Returns false, and marks the channel for closing, when no session is free.
            bool opened() {
                if (!handshaking) return true;
                handshaking = false;
                bool created = false;
                if (!self.core.openSecureSession(peer, Clock::now(), created)) {
                    closeAfter = true;
                    return false;
                }
                // A session created here gets its inactivity timer on the event loop.
                if (created) self.onLoop([s = &self, p = peer] { s->waitUdpSession(p); });
                return true;
            }
            void serve(std::span<const uint8_t> plain) {
                // Nothing more is served once the channel is marked for closing, and plaintext
                // longer than any message is ignored.
                if (closeAfter || !opened() || plain.size() > kMaxMessageSize) return;
                auto out = self.core.onMessage(peer, plain, Clock::now());
                if (out.action != ServerCore::Outcome::Action::Reply &&
                    out.action != ServerCore::Outcome::Action::ReplyAndClose) {
                    // A session that gave way to another client: its channel goes too.
                    if (!self.core.hasSession(peer)) closeAfter = true;
                    return;
                }
                // A delayed reply is encrypted later on the event loop. The channel is looked up
                // again by key then, so a channel that is gone by then sends nothing.
                if (out.delay.count() > 0) {
                    self.onLoop([s = &self, k = key, r = remote, m = out.reply, d = out.delay] {
                        s->sendSecureLater(k, r, m, d);
                    });
                } else {
                    channel.send(out.reply.span(),
                                 [s = &self, r = &remote](std::span<const uint8_t> bytes) { s->sendWire(*r, bytes); });
                }
                // A session close ends the DTLS channel too; its close alert goes out after the
                // reply.
                if (out.action == ServerCore::Outcome::Action::ReplyAndClose) closeAfter = true;
            }
        } context{*this, peer, key, remote, channel, channel.state() == tls::ServerChannel::State::Handshaking};
        auto state = channel.receive(
            datagram, [c = &context](std::span<const uint8_t> plain) { c->serve(plain); }, onWire);
        // A handshake can complete without carrying any application data; the session opens here
        // then. If serve() already opened it, this call does nothing.
        if (state == tls::ServerChannel::State::Open) context.opened();
        const bool closeAfter = context.closeAfter;
        if (closeAfter) channel.close(onWire);
        // A channel that ends takes its session with it, marked aborted unless already closed, and
        // its timer is removed on the loop.
        if (closeAfter || state == tls::ServerChannel::State::Failed || state == tls::ServerChannel::State::Closed) {
            dtlsChannels.erase(it);
            core.forget(peer);
            onLoop([this, key] { udpTimers.erase(key); });
        }
        return true;
    }

    // Runs on the event loop. The timer is kept in `delayed` so that stop() can cancel it.
    void sendSecureLater(const SessionKey& key, const udp::endpoint& to, const Message& m,
                         std::chrono::milliseconds delay) {
        const uint64_t id = nextDelayed++;
        auto t = std::make_shared<asio::steady_timer>(io, delay);
        delayed.emplace(id, t);
        t->async_wait([this, id, key, to, m](std::error_code ec) {
            if (ec) return;
            delayed.erase(id);
            std::lock_guard lock(dtlsMutex);
            auto it = dtlsChannels.find(key);
            if (it != dtlsChannels.end())
                it->second->send(m.span(), [this, &to](std::span<const uint8_t> bytes) { sendWire(to, bytes); });
        });
    }

    // Runs on the event loop. When the limit passes, a channel for the key that is still not open
    // is removed, so a stalled or wrong-key handshake frees its slot.
    void forgetUnfinished(const SessionKey& key, std::chrono::milliseconds limit) {
        auto t = std::make_shared<asio::steady_timer>(io, limit);
        const uint64_t id = nextDelayed++;
        delayed.emplace(id, t);
        t->async_wait([this, id, key](std::error_code ec) {
            if (ec) return;
            delayed.erase(id);
            std::lock_guard lock(dtlsMutex);
            auto it = dtlsChannels.find(key);
            if (it != dtlsChannels.end() && it->second->state() != tls::ServerChannel::State::Open)
                dtlsChannels.erase(it);
        });
    }

    // A DTLS session that ended by its timer loses its channel.
    void dropChannel(const SessionKey& key) {
        // Only a server with keys has DTLS channels.
        if (!tlsContext) return;
        std::lock_guard lock(dtlsMutex);
        dtlsChannels.erase(key);
    }

    // Sends directly on the released descriptor. Send errors are ignored, as a lost UDP datagram
    // would be.
    void sendWire(const udp::endpoint& to, std::span<const uint8_t> bytes) {
        if (auto& c = core.options().capture) c->udp(localUdp, Capture::endpoint(to.address(), to.port()), bytes);
        ::sendto(udpFd, bytes.data(), bytes.size(), 0, to.data(), socklen_t(to.size()));
    }

    // From the receiver's thread (no delay) or the event loop.
    void sendUdp(const udp::endpoint& to, const Message& m, std::chrono::milliseconds delay) {
        if (delay.count() > 0) {
            const uint64_t id = nextDelayed++;
            auto t = std::make_shared<asio::steady_timer>(io, delay);
            delayed.emplace(id, t);
            t->async_wait([this, id, to, m](std::error_code ec) {
                if (ec) return;
                delayed.erase(id);
                sendUdp(to, m, {});
            });
            return;
        }
        if (auto& c = core.options().capture) c->udp(localUdp, Capture::endpoint(to.address(), to.port()), m.span());
        ::sendto(udpFd, m.bytes.data(), m.size, 0, to.data(), socklen_t(to.size()));
    }

    // One timer per session key, reused. Re-arming it cancels the earlier wait, whose handler then
    // sees an error and returns.
    void waitUdpSession(const PeerInfo& peer) {
        const SessionKey key = SessionKey::of(peer);
        auto d = core.deadline(peer);
        if (!d) {
            udpTimers.erase(key);
            return;
        }
        auto& timer = udpTimers[key];
        if (!timer) timer = std::make_unique<asio::steady_timer>(io);
        timer->expires_at(*d);
        timer->async_wait([this, peer](std::error_code ec) {
            if (ec) return;
            // Expiry of a secure session also drops its DTLS channel, so the client must handshake
            // again.
            if (!core.hasSession(peer) || core.expire(peer, Clock::now())) {
                udpTimers.erase(SessionKey::of(peer));
                if (peer.secure) dropChannel(SessionKey::of(peer));
                return;
            }
            waitUdpSession(peer);
        });
    }

    // On the event loop: a session gave way to a new client; its TCP connection closes, its UDP
    // timer goes.
    void gaveWay(const SessionKey& key) {
        if (key.protocol == Protocol::Udp) {
            udpTimers.erase(key);
            return;
        }
        if (auto it = connections.find(key.connection); it != connections.end()) {
            const auto c = it->second;  // close() removes it from the table
            c->close();
        }
    }

    // Accepts one connection at a time and re-arms after each, until the acceptor is closed or the
    // server stops.
    void accept() {
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (aborted(ec) || stopped) return;
            // Connections without a session yet are bounded too: a few beyond the sessions. When
            // they are all taken, the oldest connection without a session makes room.
            const size_t limit = core.options().maxSessions + 8;
            if (!ec && connections.size() >= limit) {
                std::shared_ptr<Connection> oldest;
                for (auto& [id, c] : connections)
                    if (!core.hasSession(c->peer) && (!oldest || id < oldest->id)) oldest = c;
                if (oldest) oldest->close();
            }
            // If every connection has a session, none is closed, and the new socket is dropped
            // here without being served.
            if (!ec && connections.size() < limit) {
                std::error_code ignored;
                // With no_delay on, each reply is sent at once instead of waiting to be merged
                // with later data.
                socket.set_option(tcp::no_delay(true), ignored);  // one reply per request: send it now
                const uint64_t id = nextConnection++;
                auto c = std::make_shared<Connection>(*this, std::move(socket), id);
                connections.emplace(id, c);
                c->start();
            }
            accept();
        });
    }

    // The order matters. Posted work is disabled first, then the receivers are woken and joined,
    // and only then is the descriptor closed, so no thread still uses it. The flag makes stop run
    // once.
    void stop() {
        if (stopped.exchange(true)) return;
        *alive = false;
        if (!udpThreads.empty()) {
            {
                // Taking the lock once guarantees a helper between its check and its wait is
                // already waiting when the notify comes.
                std::lock_guard lock(helpMutex);  // a resting helper sees `stopped`
            }
            helpWanted.notify_all();
            ::shutdown(udpFd, SHUT_RD);  // wakes the receivers
            for (auto& t : udpThreads) t.join();
            udpThreads.clear();
        }
        if (udpFd >= 0) ::close(udpFd);
        udpFd = -1;
        std::error_code ec;
        udpSocket.close(ec);
        acceptor.close(ec);
        // A copy is taken because close() erases from the table being walked.
        std::vector<std::shared_ptr<Connection>> all;
        for (auto& [id, c] : connections) all.push_back(c);
        for (auto& c : all) c->close();
        udpTimers.clear();
        // The delayed-send and handshake timers are cancelled, so their handlers see an error and
        // return.
        for (auto& [id, t] : delayed) t->cancel();
        delayed.clear();
    }

    asio::io_context& io;
    ServerCore& core;
    // A secured server's keys and its UDP clients' DTLS channels (those past the cookie exchange).
    std::shared_ptr<tls::ServerContext> tlsContext;
    std::unique_ptr<tls::DtlsListener> dtlsListener;
    std::mutex dtlsMutex;
    std::unordered_map<SessionKey, std::unique_ptr<tls::ServerChannel>, SessionKeyHash> dtlsChannels;
    udp::socket udpSocket;  // until the receiver's thread takes its descriptor
    int udpFd = -1;
    std::vector<std::thread> udpThreads;
    std::mutex helpMutex;
    std::condition_variable helpWanted;
    // helpUntil holds the end of the helper's window as steady-clock ticks.
    std::atomic<Clock::rep> helpUntil{0};  // the second receiver helps until then (set under helpMutex)
    // Whether work posted to the event loop may still touch the server (read and written there).
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    Capture::Endpoint localUdp;
    tcp::acceptor acceptor;
    std::unordered_map<SessionKey, std::unique_ptr<asio::steady_timer>, SessionKeyHash> udpTimers;
    // The connections table and nextConnection are used only on the event loop; nextConnection is
    // also the order that accept() uses to pick the oldest connection.
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections;
    std::unordered_map<uint64_t, std::shared_ptr<asio::steady_timer>> delayed;
    uint64_t nextConnection = 1;
    uint64_t nextDelayed = 1;
    std::atomic<bool> stopped{false};
};

// The transport state gets a reference to the session core it serves.
HartIpServer::HartIpServer(asio::io_context& io, ServerOptions options, Handler handler)
    : core_(std::move(options), std::move(handler)), impl_(std::make_unique<Impl>(io, core_)) {}

// Stopping first joins the UDP receivers and closes the sockets before any member is destroyed.
HartIpServer::~HartIpServer() { stop(); }

// The order matters. TLS keys come before bind, bind comes before setServerPort so audit records
// carry the real port, and only then do the receivers start and accepting begin.
Result<std::unique_ptr<HartIpServer>, std::string> HartIpServer::start(asio::io_context& io, ServerOptions options,
                                                                       Handler handler) {
    std::unique_ptr<HartIpServer> s(new HartIpServer(io, std::move(options), std::move(handler)));
    // A server with neither protocol enabled is refused before anything is bound.
    if (!s->core_.options().udp && !s->core_.options().tcp) return std::string("neither UDP nor TCP enabled");
    if (const auto& psk = s->core_.options().psk) {
        auto context = tls::ServerContext::make(*psk);
        if (!context) return "secure sessions: " + context.error();
        s->impl_->tlsContext = *context;
        s->impl_->dtlsListener = std::make_unique<tls::DtlsListener>(*s->impl_->tlsContext);
    }
    std::string error = s->impl_->bind(s->core_.options(), s->port_);
    if (!error.empty()) return error;
    s->core_.setServerPort(s->port_);
    if (s->core_.options().udp) s->impl_->startUdp();
    if (s->core_.options().tcp) s->impl_->accept();
    return s;
}

// Safe to call more than once: the flag inside Impl::stop lets it run only once.
void HartIpServer::stop() {
    if (impl_) impl_->stop();
}

// The number of DTLS channels, including those still handshaking.
size_t HartIpServer::secureChannelCount() const {
    std::lock_guard lock(impl_->dtlsMutex);
    return impl_->dtlsChannels.size();
}

// The server is built and bound before the thread exists, so a failure returns with no thread to
// join.
Result<std::unique_ptr<ServerThread>, std::string> ServerThread::start(ServerOptions options, Handler handler) {
    std::unique_ptr<ServerThread> t(new ServerThread());
    auto server = HartIpServer::start(t->io_, std::move(options), std::move(handler));
    if (!server) return server.error();
    t->server_ = std::move(server).value();
    t->port_ = t->server_->port();
    // From here on, all TCP work, timers and delayed replies run on this thread.
    t->thread_ = std::thread([io = &t->io_] { io->run(); });
    return t;
}

ServerThread::~ServerThread() { stop(); }

// The server is stopped on its own event loop thread, where its connection state lives, and the
// loop is then stopped. The thread is joined before the server is freed.
void ServerThread::stop() {
    if (stopped_) return;
    stopped_ = true;
    asio::post(io_, [this] {
        server_->stop();
        io_.stop();
    });
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

// The count is read on the event loop thread. After stop, or if the loop does not answer within 5
// s, the result is 0.
size_t ServerThread::sessionCount() {
    if (stopped_) return 0;
    auto p = std::make_shared<std::promise<size_t>>();
    auto f = p->get_future();
    asio::post(io_, [this, p] { p->set_value(server_->sessionCount()); });
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return 0;
    return f.get();
}

}  // namespace kvx::comm::hartip
