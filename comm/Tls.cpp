// Secure channels through OpenSSL: PSK contexts, the client's blocking channel on a socket, the
// server's channels on memory buffers, and the stateless DTLS cookie exchange.
#include "comm/Tls.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace kvx::comm::tls {

namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL's queued reasons, joined; they name alerts and states, never key material.
std::string sslErrors(std::string fallback) {
    // Pops every queued error, preferring its short reason and falling back to the full text,
    // joined with "; "; an empty queue gives `fallback`. The queue is left empty.
    std::string s;
    while (unsigned long e = ERR_get_error()) {
        std::array<char, 256> text{};
        ERR_error_string_n(e, text.data(), text.size());
        const char* reason = ERR_reason_error_string(e);
        if (!s.empty()) s += "; ";
        s += reason ? reason : text.data();
    }
    return s.empty() ? fallback : s;
}

// Empties OpenSSL's error queue of this thread before a call whose failure SSL_get_error explains.
// Clearing walks every slot of the queue, which on a small record costs about as much as its
// encryption; looking at the queue first costs little, and it is nearly always empty.
void clearErrors() {
    if (ERR_peek_error() != 0) ERR_clear_error();
}

void wipe(std::vector<uint8_t>& bytes) {
    // An empty vector may have no storage, so only a non-empty one is cleansed.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Gives -1 for anything that is not a hex digit, which the key parser refuses.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool configure(SSL_CTX* ctx, bool datagram, std::string& error) {
    // Minimum and maximum are pinned to the same version, so only TLS 1.2 (or DTLS 1.2 over
    // datagrams) is negotiated.
    const int version = datagram ? DTLS1_2_VERSION : TLS1_2_VERSION;
    // PSK suites of TLS 1.2; OpenSSL's PSK callbacks below are not asked in TLS 1.3.
    if (SSL_CTX_set_min_proto_version(ctx, version) != 1 || SSL_CTX_set_max_proto_version(ctx, version) != 1 ||
        SSL_CTX_set_cipher_list(ctx, kCipherSuites) != 1) {
        error = sslErrors("cannot set up the secure protocol");
        return false;
    }
    // No session tickets and no renegotiation: every connection does one full PSK handshake.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    return true;
}

}  // namespace

// ---- keys ----

Psk::Psk(std::string i, std::vector<uint8_t> k) : identity(std::move(i)), key(std::move(k)) {}
Psk::Psk(const Psk&) = default;
// The old key bytes are cleansed before they are overwritten, since the vector may keep or free
// that storage.
Psk& Psk::operator=(const Psk& other) {
    if (this != &other) {
        wipe(key);
        identity = other.identity;
        key = other.key;
    }
    return *this;
}
// The key's buffer moves over, so no copy of the key is left behind in `other`.
Psk::Psk(Psk&& other) noexcept : identity(std::move(other.identity)), key(std::move(other.key)) {}
Psk& Psk::operator=(Psk&& other) noexcept {
    if (this != &other) {
        wipe(key);
        identity = std::move(other.identity);
        key = std::move(other.key);
    }
    return *this;
}
Psk::~Psk() { wipe(key); }

Result<Psk, std::string> readPskFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; anything but a regular file is refused
    // just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "cannot read the key file " + path + ": " + std::strerror(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot read the key file " + path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "the key file " + path + " is not a regular file";
    // A key file readable by its group or by others is refused outright, not only warned about.
    if (st.st_mode & (S_IRGRP | S_IROTH))
        return "the key file " + path + " may be read by its group or others; allow its owner alone (chmod 600 " +
               path + ")";
    // The buffer is one byte larger than the largest file accepted: filling it completely means
    // the file has at least 4097 bytes.
    std::vector<char> text(4097);
    size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        // A read interrupted by a signal is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "cannot read the key file " + path + ": " + std::strerror(errno);
        if (n == 0) break;
        size += size_t(n);
        if (size == text.size()) return "the key file " + path + " is larger than a key file can be";
    }
    // From here on every return, error returns included, cleanses the whole text buffer, which
    // holds the key in hex.
    struct Wiper {
        std::vector<char>& t;
        ~Wiper() { OPENSSL_cleanse(t.data(), t.size()); }
    } wiper{text};
    Psk psk;
    bool haveIdentity = false, haveKey = false;
    size_t lineNo = 0;
    // Lines are split at '\n', a trailing '\r' is dropped and blank lines are skipped; lineNo
    // counts blank lines too, so messages name the line as an editor shows it.
    for (size_t at = 0; at < size;) {
        size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::string where = path + " line " + std::to_string(lineNo);
        if (line.starts_with("identity=")) {
            if (haveIdentity) return where + ": a second identity";
            std::string_view id = line.substr(9);
            if (id.empty() || id.size() > 128) return where + ": the identity must have 1 to 128 characters";
            // Each character must be between '!' and '~'; spaces and control or non-ASCII bytes
            // are refused.
            for (char c : id)
                if (c <= ' ' || c > '~') return where + ": the identity may hold printable characters only, no spaces";
            psk.identity = std::string(id);
            haveIdentity = true;
        } else if (line.starts_with("key=")) {
            if (haveKey) return where + ": a second key";
            std::string_view hex = line.substr(4);
            // The digits must come in pairs and stay within the byte limits, e.g. 32 digits make a
            // 16-byte key.
            if (hex.size() % 2 != 0 || hex.size() < 2 * kMinKeyBytes || hex.size() > 2 * kMaxKeyBytes)
                return where + ": the key must be 16 to 64 bytes, written as 32 to 128 hex digits";
            psk.key.resize(hex.size() / 2);
            for (size_t i = 0; i < psk.key.size(); ++i) {
                const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
                if (hi < 0 || lo < 0) return where + ": the key holds a character that is not a hex digit";
                // Two digits make one byte: "a7" gives 0xA7.
                psk.key[i] = uint8_t(hi << 4 | lo);
            }
            haveKey = true;
        } else {
            // Any other non-blank line, comments included, makes the whole file invalid.
            return where + ": expected identity=... or key=...";
        }
    }
    if (!haveIdentity) return "the key file " + path + " has no identity= line";
    if (!haveKey) return "the key file " + path + " has no key= line";
    return psk;
}

// ---- client ----

struct ClientChannel::Impl {
    // The session is freed before the context it holds a reference to; the socket BIO handed to
    // the session goes with it.
    ~Impl() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (keylog >= 0) ::close(keylog);
    }
    Psk psk;
    Protocol protocol = Protocol::Tcp;
    WireTap tap;
    int keylog = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
};

namespace {

ClientChannel::Impl* clientOf(const SSL* ssl) { return static_cast<ClientChannel::Impl*>(SSL_get_app_data(ssl)); }

// OpenSSL's client PSK callback: writes the identity with its NUL and the key, and returns the
// key's length; 0, when either does not fit, fails the handshake.
unsigned clientPsk(SSL* ssl, const char*, char* identity, unsigned maxIdentity, unsigned char* psk, unsigned maxPsk) {
    const auto* c = clientOf(ssl);
    if (!c || c->psk.identity.size() + 1 > maxIdentity || c->psk.key.size() > maxPsk) return 0;
    std::memcpy(identity, c->psk.identity.c_str(), c->psk.identity.size() + 1);
    std::memcpy(psk, c->psk.key.data(), c->psk.key.size());
    return unsigned(c->psk.key.size());
}

// Each key log line is appended with a newline, and the temporary copy holding secrets is cleansed
// afterwards.
void keylogLine(const SSL* ssl, const char* line) {
    const auto* c = clientOf(ssl);
    if (!c || c->keylog < 0) return;
    std::string l(line);
    l += '\n';
    (void)!::write(c->keylog, l.data(), l.size());
    OPENSSL_cleanse(l.data(), l.size());
}

// A client context for TLS or for DTLS with the protocol's settings.
Result<SSL_CTX*, std::string> newClientContext(bool datagram, bool keylog) {
    SSL_CTX* ctx = SSL_CTX_new(datagram ? DTLS_client_method() : TLS_client_method());
    if (!ctx) return sslErrors("cannot set up the secure protocol");
    std::string error;
    if (!configure(ctx, datagram, error)) {
        SSL_CTX_free(ctx);
        return error;
    }
    SSL_CTX_set_psk_client_callback(ctx, clientPsk);
    if (keylog) SSL_CTX_set_keylog_callback(ctx, keylogLine);
    // A record's header and body in one receive rather than two.
    if (!datagram) SSL_CTX_set_read_ahead(ctx, 1);
    return ctx;
}

// The context of a session: for TLS and for DTLS one made once per process and shared by the
// sessions (each takes a reference), since making one costs OpenSSL more than the handshake's own
// work; it holds the protocol's settings only, the key and the socket belong to each session. A
// session with a key log has a context of its own, so that no other session's secrets are ever
// formatted for one.
Result<SSL_CTX*, std::string> clientContext(bool datagram, bool keylog) {
    if (keylog) return newClientContext(datagram, true);
    static std::mutex mutex;
    // Slot 0 holds the TLS context and slot 1 the DTLS one; the cache keeps its own reference, and
    // each caller gets another through SSL_CTX_up_ref, released by Impl's destructor.
    static std::array<SSL_CTX*, 2> made{};
    std::lock_guard lock(mutex);
    SSL_CTX*& ctx = made[datagram ? 1 : 0];
    if (!ctx) {
        auto fresh = newClientContext(datagram, false);
        if (!fresh) return fresh.error();
        ctx = *fresh;
    }
    SSL_CTX_up_ref(ctx);
    return ctx;
}

// Called once more after each BIO operation; only the return call of a successful read or write
// with bytes is reported, reads as false and writes as true. `ret` comes back unchanged, so the
// BIO's result is not altered.
long tapBytes(BIO* bio, int oper, const char* argp, size_t, int, long, int ret, size_t* processed) {
    auto* c = reinterpret_cast<ClientChannel::Impl*>(BIO_get_callback_arg(bio));
    if (c && c->tap && ret > 0 && processed && *processed > 0) {
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(argp), *processed);
        if (oper == (BIO_CB_READ | BIO_CB_RETURN)) c->tap(false, bytes);
        if (oper == (BIO_CB_WRITE | BIO_CB_RETURN)) c->tap(true, bytes);
    }
    return ret;
}

}  // namespace

ClientChannel::ClientChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientChannel::~ClientChannel() = default;

Result<std::unique_ptr<ClientChannel>, std::string> ClientChannel::handshake(int fd, Protocol protocol, const Psk& psk,
                                                                             const Options& options) {
    auto impl = std::make_unique<Impl>();
    Impl& c = *impl;
    c.psk = psk;
    c.protocol = protocol;
    c.tap = options.tap;
    const bool datagram = protocol == Protocol::Udp;
    // A clean queue, so that the errors reported below belong to this handshake only.
    ERR_clear_error();
    auto ctx = clientContext(datagram, !options.keylogFile.empty());
    if (!ctx) return ctx.error();
    c.ctx = *ctx;
    if (!options.keylogFile.empty()) {
        // The key log is created readable by its owner alone and appended to, never truncated.
        c.keylog = ::open(options.keylogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
        if (c.keylog < 0) return "cannot open the key log " + options.keylogFile + ": " + std::strerror(errno);
    }
    c.ssl = SSL_new(c.ctx);
    if (!c.ssl) return sslErrors("cannot set up the secure session");
    // The callbacks find the key and the key log through this pointer; Impl lives on the heap, so
    // it stays valid after impl moves into the ClientChannel.
    SSL_set_app_data(c.ssl, &c);
    // BIO_NOCLOSE leaves the descriptor to the caller; freeing the session does not close it.
    BIO* bio = datagram ? BIO_new_dgram(fd, BIO_NOCLOSE) : BIO_new_socket(fd, BIO_NOCLOSE);
    if (!bio) return sslErrors("cannot set up the secure session");
    if (datagram) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // A DTLS session needs the peer's address; it is taken from the connected socket.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            BIO_free(bio);
            return std::string("the UDP socket is not connected");
        }
        BIO_ADDR* address = BIO_ADDR_new();
        // Any family but IPv4 is taken as IPv6.
        if (peer.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
            BIO_ADDR_rawmake(address, AF_INET, &in->sin_addr, sizeof in->sin_addr, in->sin_port);
        } else {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
            BIO_ADDR_rawmake(address, AF_INET6, &in6->sin6_addr, sizeof in6->sin6_addr, in6->sin6_port);
        }
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, address);
        BIO_ADDR_free(address);
    }
    // Without a capture no callback: it would be called twice for every operation on the socket.
    if (c.tap) {
        BIO_set_callback_arg(bio, reinterpret_cast<char*>(&c));
        BIO_set_callback_ex(bio, tapBytes);
    }
    // The same BIO serves reading and writing, and the session owns it from here on; before this,
    // failures free it by hand.
    SSL_set_bio(c.ssl, bio, bio);
    const auto deadline = Clock::now() + options.handshakeTimeout;
    // The socket may be non-blocking or have a receive time-out: "want read/write" and EAGAIN,
    // EWOULDBLOCK or EINTR retry until the deadline, which is checked only after such a retry.
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(c.ssl);
        if (r == 1) break;
        const int e = SSL_get_error(c.ssl, r);
        const bool retry = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
                           (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
        if (!retry) {
            if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN)
                return sslErrors(ERR_peek_error() == 0 ? "the server ended the connection" : "");
            return sslErrors("refused by the server");
        }
        if (Clock::now() >= deadline)
            return std::string(datagram ? "no answer in time (over DTLS a wrong key or identity ends this way)"
                                        : "no answer in time");
        // Resends the last DTLS flight if its retransmission timer ran out, since datagrams may be
        // lost.
        if (datagram) DTLSv1_handle_timeout(c.ssl);
    }
    return std::unique_ptr<ClientChannel>(new ClientChannel(std::move(impl)));
}

std::string ClientChannel::write(std::span<const uint8_t> bytes) {
    clearErrors();
    // Success means every byte was written; anything less is reported as a failure with OpenSSL's
    // reasons.
    const int r = SSL_write(impl_->ssl, bytes.data(), int(bytes.size()));
    if (r == int(bytes.size())) return {};
    return sslErrors("the secure channel cannot send");
}

ClientChannel::ReadResult ClientChannel::read(std::span<uint8_t> into) {
    clearErrors();
    // errno is zeroed so that a value left by an earlier call is not taken for this read's EAGAIN.
    errno = 0;
    const int r = SSL_read(impl_->ssl, into.data(), int(into.size()));
    if (r > 0) return {Read::Data, size_t(r), {}};
    const int e = SSL_get_error(impl_->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return {Read::WouldBlock, 0, {}};
    if (e == SSL_ERROR_ZERO_RETURN) return {Read::Closed, 0, "the server ended the secure session"};
    if (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return {Read::WouldBlock, 0, {}};
    // A system-call error with no OpenSSL reason is a peer that closed the socket without a
    // close_notify.
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return {Read::Closed, 0, "the server closed the connection"};
    return {Read::Failed, 0, sslErrors("the secure channel failed")};
}

// Decrypted or received bytes already buffered inside OpenSSL, which a wait on the socket would
// not see.
bool ClientChannel::pending() const { return SSL_has_pending(impl_->ssl) == 1; }
std::string ClientChannel::cipher() const { return SSL_get_cipher_name(impl_->ssl); }
std::string ClientChannel::version() const { return SSL_get_version(impl_->ssl); }
// Sends close_notify without waiting for the peer's, and leaves the error queue empty either way.
void ClientChannel::shutdown() {
    ERR_clear_error();
    SSL_shutdown(impl_->ssl);
    ERR_clear_error();
}

// ---- server ----

struct ServerContext::Impl {
    ~Impl() {
        if (tls) SSL_CTX_free(tls);
        if (dtls) SSL_CTX_free(dtls);
        OPENSSL_cleanse(cookieSecret.data(), cookieSecret.size());
    }
    Psk psk;
    // A fresh random secret per server context, so cookies made under another context do not
    // verify.
    std::array<uint8_t, 32> cookieSecret{};
    SSL_CTX* tls = nullptr;
    SSL_CTX* dtls = nullptr;
};

namespace {

ServerContext::Impl* serverOf(const SSL* ssl) {
    // The context's app data is its Impl, set in make, so every session of either protocol finds
    // the key.
    return static_cast<ServerContext::Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// OpenSSL's server PSK callback: the identity the client names must equal ours in length and,
// compared in constant time, in bytes; then the key is copied and its length returned, 0 failing
// the handshake.
unsigned serverPsk(SSL* ssl, const char* identity, unsigned char* psk, unsigned maxPsk) {
    const auto* s = serverOf(ssl);
    if (!s || !identity || s->psk.key.size() > maxPsk) return 0;
    const std::string_view given(identity);
    if (given.size() != s->psk.identity.size() ||
        CRYPTO_memcmp(given.data(), s->psk.identity.data(), given.size()) != 0)
        return 0;  // an unknown identity: the handshake fails
    std::memcpy(psk, s->psk.key.data(), s->psk.key.size());
    return unsigned(s->psk.key.size());
}

// The cookie: a MAC of the client's address and port under the server's secret.
bool cookieOf(SSL* ssl, unsigned char* out, unsigned* length) {
    const auto* s = serverOf(ssl);
    const auto* peer = static_cast<const std::span<const uint8_t>*>(SSL_get_app_data(ssl));
    if (!s || !peer) return false;
    unsigned n = 0;
    if (!HMAC(EVP_sha256(), s->cookieSecret.data(), int(s->cookieSecret.size()), peer->data(), peer->size(), out, &n))
        return false;
    *length = n;
    return true;
}

int generateCookie(SSL* ssl, unsigned char* cookie, unsigned* length) { return cookieOf(ssl, cookie, length) ? 1 : 0; }

int verifyCookie(SSL* ssl, const unsigned char* cookie, unsigned length) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> expected{};
    unsigned n = 0;
    // The cookie is recomputed rather than stored, so the exchange keeps no state per client; a
    // length mismatch fails before comparing.
    if (!cookieOf(ssl, expected.data(), &n) || n != length) return 0;
    // The comparison takes constant time.
    return CRYPTO_memcmp(expected.data(), cookie, n) == 0 ? 1 : 0;
}

}  // namespace

ServerContext::ServerContext() : impl_(std::make_unique<Impl>()) {}
ServerContext::~ServerContext() = default;

Result<std::shared_ptr<ServerContext>, std::string> ServerContext::make(const Psk& psk) {
    // The constructor is private, hence new rather than make_shared.
    std::shared_ptr<ServerContext> context(new ServerContext());
    Impl& s = *context->impl_;
    s.psk = psk;
    ERR_clear_error();
    if (RAND_bytes(s.cookieSecret.data(), int(s.cookieSecret.size())) != 1)
        return sslErrors("no random bytes for the cookie secret");
    s.tls = SSL_CTX_new(TLS_server_method());
    s.dtls = SSL_CTX_new(DTLS_server_method());
    if (!s.tls || !s.dtls) return sslErrors("cannot set up the secure protocol");
    std::string error;
    for (SSL_CTX* ctx : {s.tls, s.dtls}) {
        if (!configure(ctx, ctx == s.dtls, error)) return error;
        // The contexts' app data points at the heap-held Impl, which lives as long as this
        // ServerContext.
        SSL_CTX_set_app_data(ctx, &s);
        SSL_CTX_set_psk_server_callback(ctx, serverPsk);
        // The server picks the suite by its own order of the configured list, not the client's.
        SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);  // our order of suites
    }
    // Cookie callbacks are set on the DTLS context only; TLS has no cookie exchange.
    SSL_CTX_set_cookie_generate_cb(s.dtls, generateCookie);
    SSL_CTX_set_cookie_verify_cb(s.dtls, verifyCookie);
    return context;
}

struct ServerChannel::Impl {
    ~Impl() {
        if (ssl) SSL_free(ssl);
    }
    SSL* ssl = nullptr;
    BIO* in = nullptr;
    BIO* out = nullptr;
    bool datagram = false;
    // DTLS: the client's address and port, which its cookie is checked against again.
    std::vector<uint8_t> peer;
    // The session's app data points at this span, so it must live as long as `ssl`.
    std::span<const uint8_t> peerSpan;
    std::array<uint8_t, 16384> buffer{};
};

namespace {
// EOF return -1 makes an empty memory BIO read as "try again" (SSL_ERROR_WANT_READ) instead of end
// of stream; the session takes ownership of both BIOs.
void memoryBios(SSL* ssl, BIO*& in, BIO*& out) {
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in, -1);
    BIO_set_mem_eof_return(out, -1);
    SSL_set_bio(ssl, in, out);
}
// With memory BIOs there is no socket to ask for an MTU, so DTLS records are sized for a fixed
// 1200.
SSL* newServerSsl(ServerContext& context, bool datagram, BIO*& in, BIO*& out) {
    auto& s = context.impl();
    SSL* ssl = SSL_new(datagram ? s.dtls : s.tls);
    if (!ssl) return nullptr;
    memoryBios(ssl, in, out);
    if (datagram) {
        SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(ssl, 1200);
    }
    SSL_set_accept_state(ssl);
    return ssl;
}
}  // namespace

// A failed setup leaves the channel in Failed with OpenSSL's reason; receive and send then do
// nothing.
ServerChannel::ServerChannel(ServerContext& context, Protocol protocol) : impl_(std::make_unique<Impl>()) {
    impl_->datagram = protocol == Protocol::Udp;
    impl_->ssl = newServerSsl(context, impl_->datagram, impl_->in, impl_->out);
    if (!impl_->ssl) {
        state_ = State::Failed;
        failure_ = sslErrors("cannot set up the secure session");
    }
}

// Takes over the session that listen made, with its memory BIOs, and repoints its app data at a
// copy of the peer's bytes, since listen's span lives only during that call.
ServerChannel::ServerChannel(ServerContext&, Protocol protocol, void* adopted, std::span<const uint8_t> peer)
    : impl_(std::make_unique<Impl>()) {
    impl_->datagram = protocol == Protocol::Udp;
    impl_->ssl = static_cast<SSL*>(adopted);
    impl_->in = SSL_get_rbio(impl_->ssl);
    impl_->out = SSL_get_wbio(impl_->ssl);
    impl_->peer.assign(peer.begin(), peer.end());
    impl_->peerSpan = impl_->peer;
    SSL_set_app_data(impl_->ssl, &impl_->peerSpan);
}

ServerChannel::~ServerChannel() = default;

void ServerChannel::drain(const Sink& onWire) {
    // Over UDP everything written at once leaves as one datagram (records may share one).
    while (BIO_ctrl_pending(impl_->out) > 0) {
        // Each read takes at most the 16384-byte buffer, and each chunk goes to onWire separately.
        const int n = BIO_read(impl_->out, impl_->buffer.data(), int(impl_->buffer.size()));
        if (n <= 0) break;
        onWire({impl_->buffer.data(), size_t(n)});
    }
}

ServerChannel::State ServerChannel::receive(std::span<const uint8_t> wire, const Sink& onPlain, const Sink& onWire) {
    if (state_ == State::Failed || state_ == State::Closed) return state_;
    // No bytes still lets the handshake or pending records advance; a short buffer write fails the
    // channel.
    if (!wire.empty() && BIO_write(impl_->in, wire.data(), int(wire.size())) != int(wire.size())) {
        state_ = State::Failed;
        failure_ = "cannot buffer the received bytes";
        return state_;
    }
    clearErrors();
    if (state_ == State::Handshaking) {
        const int r = SSL_do_handshake(impl_->ssl);
        if (r == 1) {
            state_ = State::Open;
        } else {
            const int e = SSL_get_error(impl_->ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                failure_ = sslErrors("the handshake failed");
                state_ = State::Failed;
                // Even a failed handshake may have queued an alert for the client.
                drain(onWire);  // the alert
                return state_;
            }
        }
    }
    // The handshake's flights leave before any application data is read.
    drain(onWire);
    if (state_ != State::Open) return state_;
    // Records are read while received bytes wait: a read that can only find nothing costs as much
    // as one that finds a record.
    while (BIO_ctrl_pending(impl_->in) > 0 || SSL_has_pending(impl_->ssl) == 1) {
        clearErrors();
        const int n = SSL_read(impl_->ssl, impl_->buffer.data(), int(impl_->buffer.size()));
        if (n > 0) {
            onPlain({impl_->buffer.data(), size_t(n)});
            continue;
        }
        const int e = SSL_get_error(impl_->ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        // close_notify from the client closes the channel; any other error fails it with OpenSSL's
        // reasons.
        if (e == SSL_ERROR_ZERO_RETURN) {
            state_ = State::Closed;
        } else {
            failure_ = sslErrors("the secure channel failed");
            state_ = State::Failed;
        }
        break;
    }
    // Reading may have produced bytes to send, e.g. a reply to the client's close_notify.
    drain(onWire);
    return state_;
}

bool ServerChannel::send(std::span<const uint8_t> plain, const Sink& onWire) {
    // Only an open channel sends; a short or failed write fails the channel for good.
    if (state_ != State::Open) return false;
    clearErrors();
    if (SSL_write(impl_->ssl, plain.data(), int(plain.size())) != int(plain.size())) {
        failure_ = sslErrors("the secure channel cannot send");
        state_ = State::Failed;
        return false;
    }
    drain(onWire);
    return true;
}

void ServerChannel::close(const Sink& onWire) {
    // close_notify is only sent on an open channel; in every case the channel ends Closed.
    if (state_ == State::Open) {
        ERR_clear_error();
        SSL_shutdown(impl_->ssl);
        ERR_clear_error();
        drain(onWire);
    }
    state_ = State::Closed;
}

// ---- DTLS cookie exchange ----

DtlsListener::DtlsListener(ServerContext& context) : context_(context) {}
DtlsListener::~DtlsListener() = default;

std::unique_ptr<ServerChannel> DtlsListener::listen(std::span<const uint8_t> datagram, std::span<const uint8_t> peer,
                                                    const ServerChannel::Sink& onWire) {
    // Anything but a handshake record gets no answer and no object.
    if (!isHandshakeRecord(datagram)) return nullptr;
    BIO *in = nullptr, *out = nullptr;
    // A new session for each datagram, freed again unless its cookie checks out, so no state is
    // kept for unverified clients.
    SSL* ssl = newServerSsl(context_, true, in, out);
    if (!ssl) return nullptr;
    // The cookie callbacks see the caller's peer bytes only during this call; the channel below
    // keeps a copy.
    SSL_set_app_data(ssl, &peer);
    BIO_write(in, datagram.data(), int(datagram.size()));
    BIO_ADDR* client = BIO_ADDR_new();
    ERR_clear_error();
    const int r = DTLSv1_listen(ssl, client);
    BIO_ADDR_free(client);
    ERR_clear_error();
    // DTLSv1_listen answered with a hello-verify request carrying the cookie, or found no hello to
    // answer; whatever it wrote is sent, and the session goes.
    if (r <= 0) {
        // A hello-verify request (or nothing, for anything but a hello); the object goes with it.
        std::array<uint8_t, 2048> buffer{};
        while (BIO_ctrl_pending(out) > 0) {
            const int n = BIO_read(out, buffer.data(), int(buffer.size()));
            if (n <= 0) break;
            onWire({buffer.data(), size_t(n)});
        }
        SSL_free(ssl);
        return nullptr;
    }
    // The cookie came back: from here on the client has a channel. The memory buffer gave its
    // hello to the exchange, so the handshake reads it again.
    auto channel = std::unique_ptr<ServerChannel>(new ServerChannel(context_, Protocol::Udp, ssl, peer));
    // The hello is written back only when the buffer is empty, so it is never there twice.
    if (BIO_ctrl_pending(in) == 0) BIO_write(in, datagram.data(), int(datagram.size()));
    return channel;
}

}  // namespace kvx::comm::tls
