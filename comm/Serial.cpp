// Serial line, master and device side, on asio's serial_port.
#include "comm/Serial.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

namespace kvx::comm::serial {

namespace {

using Clock = std::chrono::steady_clock;

// Applies the HART line settings: the given baud rate, 8 data bits, odd parity, one stop bit and
// no flow control. It stops at the first option the port refuses and returns that error. It
// returns an empty error code only if every option was applied.
std::error_code configure(asio::serial_port& port, unsigned baudRate) {
    std::error_code ec;
    port.set_option(asio::serial_port::baud_rate(baudRate), ec);
    if (!ec) port.set_option(asio::serial_port::character_size(8), ec);
    if (!ec) port.set_option(asio::serial_port::parity(asio::serial_port::parity::odd), ec);
    if (!ec) port.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), ec);
    if (!ec) port.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none), ec);
    return ec;
}

// The frame as captured: the bytes after the preambles.
std::span<const uint8_t> withoutPreambles(std::span<const uint8_t> bytes) {
    // Skips the leading 0xFF bytes. For example, FF FF FF 02 80 … yields 02 80 …, and a buffer of
    // only 0xFF bytes yields an empty span.
    size_t i = 0;
    while (i < bytes.size() && bytes[i] == 0xFF) ++i;
    return bytes.subspan(i);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Master side

struct SerialTransport::Impl {
    // Builds the master-side state: its own io_context, the port and timer bound to it, and a
    // receiver that uses the decode options.
    explicit Impl(MasterOptions options) : o(std::move(options)), port(io), timer(io), receiver(o.decode) {}

    // Raises RTS before sending and drops it afterwards, but only when rtsControl is set. TIOCMBIS
    // sets the modem bit and TIOCMBIC clears it.
    void setRts(bool on) {
        if (!o.rtsControl) return;
        int flag = TIOCM_RTS;
        if (::ioctl(port.native_handle(), on ? TIOCMBIS : TIOCMBIC, &flag) != 0) {
            // Only the first failure is kept. It is written under statsMutex because rtsProblem()
            // reads it from the caller's thread.
            std::lock_guard lock(statsMutex);
            if (!rtsProblem)
                rtsProblem =
                    "RTS cannot be switched on " + o.device + ": " + std::strerror(errno) + " (sending without it)";
        }
    }

    // Reads what arrives before `deadline`; 0 bytes and no error on timeout.
    size_t readSome(std::span<uint8_t> buffer, Clock::time_point deadline, std::error_code& ec) {
        // The read is raced against a timer on the private io_context. Whichever finishes first
        // cancels the other. The loop waits for both handlers, because they write to these locals
        // by reference.
        bool readDone = false, timerDone = false;
        size_t n = 0;
        ec.clear();
        port.async_read_some(asio::buffer(buffer.data(), buffer.size()), [&](std::error_code e, size_t k) {
            readDone = true;
            n = k;
            // A cancelled read is the timeout path, so it is not reported as an error. The caller
            // sees 0 bytes.
            if (e != asio::error::operation_aborted) ec = e;
            timer.cancel();
        });
        timer.expires_at(deadline);
        timer.async_wait([&](std::error_code e) {
            timerDone = true;
            if (!e) port.cancel();
        });
        // Needed because run_one() returns 0 on an io_context that has run out of work, until
        // restart() is called.
        io.restart();
        while (!(readDone && timerDone) && io.run_one() > 0) {
        }
        return n;
    }

    // NoReply means nothing arrived in time. Gap means a reply started but then paused too long.
    // Broken means the receiver rejected the frame. Io means the port failed.
    enum class Failure { None, NoReply, Gap, Broken, Io };

    // Waits for the answer to `request`: it must start within the reply time-out, then arrive
    // without a gap longer than the character gap.
    Failure awaitReply(const Frame& request, Frame& reply, std::string& detail) {
        // Clears any half-received frame left over from an earlier attempt.
        receiver.reset();
        const Clock::time_point start = Clock::now() + o.replyTimeout;
        Clock::time_point deadline = start;
        std::array<uint8_t, 64> buffer{};
        for (;;) {
            std::error_code ec;
            const size_t n = readSome(buffer, deadline, ec);
            if (ec) {
                detail = ec.message();
                return Failure::Io;
            }
            if (n == 0) {
                // A timeout in the middle of a frame counts as a broken reply, not a missing one.
                if (receiver.inMessage()) {
                    detail = "a gap inside the reply";
                    ++stats.brokenReplies;
                    return Failure::Gap;
                }
                detail = "no reply";
                return Failure::NoReply;
            }
            for (size_t i = 0; i < n; ++i) {
                auto event = receiver.push(buffer[i]);
                if (!event) continue;
                if (event->kind == SerialReceiver::Event::Kind::Error) {
                    detail = "broken reply: " + std::string(comm::describe(event->error));
                    ++stats.brokenReplies;
                    return Failure::Broken;
                }
                // Frames that do not answer this request are counted in otherFrames and skipped.
                // Waiting continues within the same deadline rules.
                if (isAnswerTo(event->frame, request)) {
                    reply = event->frame;
                    return Failure::None;
                }
                ++stats.otherFrames;
            }
            // Noise before the preambles does not start the reply; preambles do.
            deadline = (receiver.inMessage() || receiver.preamblesSeen() > 0) ? Clock::now() + o.characterGap : start;
        }
    }

    // callMutex lets only one transaction use the port at a time. It also makes stats() wait for a
    // transaction in progress.
    Transaction transactOnce(const Frame& request, unsigned moreRetries) {
        std::lock_guard lock(callMutex);
        auto encoded = encodeFrame(request, o.preambles);
        if (!encoded)
            return TransportError{TransportErrorCode::BadRequest, std::string(comm::describe(encoded.error()))};
        std::string detail;
        unsigned attempt = 0;
        std::optional<Frame> commError;
        // There are retries + moreRetries + 1 sends in all. For example, retries 2 and moreRetries
        // 1 give attempts 0 to 3, which is four sends.
        for (; attempt <= o.retries + moreRetries; ++attempt) {
            ++stats.attempts;
            ::tcflush(port.native_handle(), TCIFLUSH);  // what arrived before the request is not its answer
            setRts(true);
            std::error_code ec;
            asio::write(port, asio::buffer(encoded->bytes.data(), encoded->size), ec);
            // tcdrain waits until the last byte has left the UART. This keeps RTS from dropping
            // while the request is still being transmitted.
            if (o.rtsControl) ::tcdrain(port.native_handle());
            setRts(false);
            // A write failure ends the call at once, without retrying. It reports how many
            // attempts were made.
            if (ec) return TransportError{TransportErrorCode::IoError, o.device + ": " + ec.message(), 0, attempt + 1};
            if (o.capture) o.capture->serial(true, withoutPreambles(encoded->span()));
            Frame reply;
            const Failure f = awaitReply(request, reply, detail);
            if (f == Failure::Io)
                return TransportError{TransportErrorCode::IoError, o.device + ": " + detail, 0, attempt + 1};
            // A missing, gapped or broken reply uses up this attempt, and the loop sends again.
            if (f != Failure::None) continue;
            if (o.capture) {
                auto bytes = encodeFrame(reply);
                if (bytes) o.capture->serial(false, bytes->span());
            }
            // The device saw our request damaged: send it again.
            if (reply.isCommError()) {
                // The last comm-error reply is kept. If every attempt fails, the caller gets that
                // reply rather than a timeout.
                commError = reply;
                detail = "communication error byte " + std::to_string(reply.responseCode);
                continue;
            }
            return reply;
        }
        // Reached only after all attempts are used up. attempt then equals the number of sends
        // made.
        if (commError) return *commError;
        return TransportError{TransportErrorCode::Timeout,
                              "command " + std::to_string(request.command) + " on " + o.device + ": " + detail +
                                  " after " + std::to_string(attempt) + " attempt(s), reply time-out " +
                                  std::to_string(o.replyTimeout.count()) + " ms",
                              0, attempt};
    }

    MasterOptions o;
    asio::io_context io;
    asio::serial_port port;
    asio::steady_timer timer;
    SerialReceiver receiver;
    std::mutex callMutex;
    mutable std::mutex statsMutex;
    std::optional<std::string> rtsProblem;
    Stats stats;
};

// Takes ownership of a port that open() has already opened and configured.
SerialTransport::SerialTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SerialTransport::~SerialTransport() = default;

// Opens the device path first, then configures the line only if configureLine is set. If either
// step fails, impl is destroyed and the port closes with it.
Result<std::unique_ptr<SerialTransport>, TransportError> SerialTransport::open(MasterOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options));
    std::error_code ec;
    impl->port.open(impl->o.device, ec);
    if (ec) return TransportError{TransportErrorCode::ConnectFailed, impl->o.device + ": " + ec.message()};
    if (impl->o.configureLine) {
        ec = configure(impl->port, impl->o.baudRate);
        if (ec) return TransportError{TransportErrorCode::IoError, impl->o.device + ": line settings: " + ec.message()};
    }
    return std::unique_ptr<SerialTransport>(new SerialTransport(std::move(impl)));
}

// Passes the request and the followUps option to followUp. Each exchange it makes goes through
// transactOnce with the same moreRetries.
Transaction SerialTransport::transact(const Frame& request, unsigned moreRetries) {
    return followUp(
        request, impl_->o.followUps,
        [this, moreRetries](const Frame& f) { return impl_->transactOnce(f, moreRetries); }, moreRetries);
}

Transaction SerialTransport::transactOnce(const Frame& request, unsigned moreRetries) {
    return impl_->transactOnce(request, moreRetries);
}

std::string SerialTransport::describe() const { return "HART serial " + impl_->o.device; }

std::optional<std::string> SerialTransport::rtsProblem() const {
    std::lock_guard lock(impl_->statsMutex);
    return impl_->rtsProblem;
}

// Locked with callMutex, not statsMutex, so the copy never reflects a transaction that is only
// half done.
SerialTransport::Stats SerialTransport::stats() const {
    std::lock_guard lock(impl_->callMutex);
    return impl_->stats;
}

// ---------------------------------------------------------------------------------------------
// Device side

struct SerialDevice::Impl {
    // The device side runs on the caller's io_context. The pace timer serves both read retries and
    // character pacing.
    Impl(asio::io_context& io, DeviceOptions options, Handler handler)
        : io(io), o(std::move(options)), handler(std::move(handler)), port(io), pace(io), receiver(o.decode) {}

    // Re-arms itself after every chunk of data. It stops only on an aborted operation or once
    // stop() has run.
    void read() {
        port.async_read_some(asio::buffer(rx), [this](std::error_code ec, size_t n) {
            // An aborted read means the port was closed by stop(), so the handler must not touch
            // anything else.
            if (ec == asio::error::operation_aborted || stopped) return;
            if (ec) {
                // The other end went away for a moment (e.g. a pseudo-terminal with no reader): try again.
                pace.expires_after(std::chrono::milliseconds(20));
                pace.async_wait([this](std::error_code e) {
                    if (!e && !stopped) read();
                });
                return;
            }
            onBytes(n);
            read();
        });
    }

    // The silence check runs once for each chunk, not each byte. A chunk arriving more than
    // characterGap after the previous one therefore discards any frame that was partly received.
    void onBytes(size_t n) {
        // A silence longer than a character gap ends whatever was being received.
        const Clock::time_point now = Clock::now();
        if (now - lastByte > o.characterGap) {
            receiver.reset();
            messageBytes = 0;
        }
        lastByte = now;
        for (size_t i = 0; i < n; ++i) {
            // The first byte of each message stamps messageStart, which fskPacing uses.
            // messageBytes is reset after each event, so the next byte starts a new message.
            if (messageBytes++ == 0) messageStart = now;
            if (auto event = receiver.push(rx[i])) {
                onEvent(*event);
                messageBytes = 0;
            }
        }
    }

    void onEvent(const SerialReceiver::Event& event) {
        if (event.kind == SerialReceiver::Event::Kind::Error) {
            // A bad check byte is answered with a comm error, without delay, but only for an
            // address that ownsAddress claims. Every other receive error is ignored silently.
            if (event.error == FrameError::BadCheckByte && event.address && o.ownsAddress &&
                o.ownsAddress(*event.address))
                send(commErrorReply(*event.address, event.command), {});
            return;
        }
        const Frame& request = event.frame;
        if (request.type != FrameType::Stx) return;  // other devices' replies on the line
        if (o.capture) {
            auto bytes = encodeFrame(request);
            if (bytes) o.capture->serial(true, bytes->span());
        }
        PeerInfo peer;
        peer.protocol = Protocol::Serial;
        peer.primaryMaster = request.address.primaryMaster();
        // If there is no handler, or the answer has no frame, nothing is sent.
        Answer answer = handler ? handler(request, peer) : Answer{};
        if (!answer.frame) return;
        if (o.fskPacing) {
            // On a real line the request's last character arrives only after all of them were
            // sent at 1200 bit/s: the reply cannot start before then.
            const auto arrived = messageStart + messageBytes * kCharacterTime;
            // Example: suppose a character time were 10 ms. A 20-byte request that began at t0
            // would finish arriving at t0+200 ms. If 150 ms have passed, wait rounds up to 50 ms,
            // which is added to the handler's own delay.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(arrived - Clock::now());
            if (wait.count() > 0) answer.delay += wait;
        }
        send(*answer.frame, answer.delay);
    }

    void send(const Frame& frame, std::chrono::milliseconds delay) {
        auto encoded = encodeFrame(frame, o.preambles);
        if (!encoded) return;
        // Counted as soon as the frame is encoded, including delayed replies that stop() later
        // prevents from being sent.
        ++answered;
        if (delay.count() > 0) {
            // The timer captures its own shared_ptr and a copy of the encoded frame. This keeps
            // both alive until the handler runs.
            auto t = std::make_shared<asio::steady_timer>(io, delay);
            t->async_wait([this, t, e = *encoded](std::error_code ec) {
                if (!ec && !stopped) enqueue(e);
            });
            return;
        }
        enqueue(*encoded);
    }

    void enqueue(const EncodedFrame& e) {
        writes.push_back(e);
        // Starts writing only when the queue was empty. Otherwise the write in progress picks up
        // this frame through writeDone().
        if (writes.size() == 1) writeNext();
    }

    void writeNext() {
        const EncodedFrame& e = writes.front();
        // written indexes the next byte of the front frame for writePaced.
        written = 0;
        if (o.capture) o.capture->serial(false, withoutPreambles(e.span()));
        if (!o.fskPacing) {
            asio::async_write(port, asio::buffer(e.bytes.data(), e.size), [this](std::error_code ec, size_t) {
                if (ec == asio::error::operation_aborted || stopped) return;
                writeDone();
            });
            return;
        }
        writePaced();
    }

    // One character per character time, as the modem would send them.
    void writePaced() {
        const EncodedFrame& e = writes.front();
        // due is taken before the write starts. The next character therefore begins one character
        // time after this one began, not after this one finished.
        const auto due = Clock::now() + kCharacterTime;
        asio::async_write(port, asio::buffer(&e.bytes[written], 1), [this, due](std::error_code ec, size_t) {
            if (ec == asio::error::operation_aborted || stopped) return;
            // On an error, or after the last byte, the frame is dropped and the next queued frame
            // starts.
            if (ec || ++written == writes.front().size) return writeDone();
            pace.expires_at(due);
            pace.async_wait([this](std::error_code e) {
                if (!e && !stopped) writePaced();
            });
        });
    }

    // Removes the finished frame and chains to the next one, so only one write is ever in flight.
    void writeDone() {
        writes.pop_front();
        if (!writes.empty()) writeNext();
    }

    // Idempotent. Closing the port aborts the pending reads and writes. Delayed-reply timers are
    // not cancelled, but they check stopped before queuing anything.
    void stop() {
        if (stopped) return;
        stopped = true;
        std::error_code ec;
        pace.cancel();
        port.close(ec);
    }

    asio::io_context& io;
    DeviceOptions o;
    Handler handler;
    asio::serial_port port;
    asio::steady_timer pace;
    SerialReceiver receiver;
    std::array<uint8_t, 256> rx{};
    Clock::time_point lastByte{};
    Clock::time_point messageStart{};  // the first character of the message being received
    size_t messageBytes = 0;
    std::deque<EncodedFrame> writes;
    size_t written = 0;
    // Atomic so that framesAnswered() can read it without going through the event loop.
    std::atomic<unsigned> answered{0};
    bool stopped = false;
};

SerialDevice::SerialDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Stops the device so that pending handlers see stopped or an aborted operation rather than
// outliving the port.
SerialDevice::~SerialDevice() { stop(); }
void SerialDevice::stop() { impl_->stop(); }
unsigned SerialDevice::framesAnswered() const { return impl_->answered.load(); }

// Reading begins only after the port has opened and, if configureLine is set, been configured. A
// failure returns the path with the reason.
Result<std::unique_ptr<SerialDevice>, std::string> SerialDevice::open(asio::io_context& io, const std::string& path,
                                                                      DeviceOptions options, Handler handler) {
    auto impl = std::make_unique<Impl>(io, std::move(options), std::move(handler));
    std::error_code ec;
    impl->port.open(path, ec);
    if (ec) return path + ": " + ec.message();
    if (impl->o.configureLine) {
        ec = configure(impl->port, impl->o.baudRate);
        if (ec) return path + ": line settings: " + ec.message();
    }
    impl->read();
    return std::unique_ptr<SerialDevice>(new SerialDevice(std::move(impl)));
}

// Takes over an already open descriptor, such as a pseudo-terminal, instead of opening a path. The
// descriptor then belongs to the port and is closed when the port closes.
Result<std::unique_ptr<SerialDevice>, std::string> SerialDevice::adopt(asio::io_context& io, int fd,
                                                                       DeviceOptions options, Handler handler) {
    auto impl = std::make_unique<Impl>(io, std::move(options), std::move(handler));
    std::error_code ec;
    impl->port.assign(fd, ec);
    if (ec) return "descriptor " + std::to_string(fd) + ": " + ec.message();
    if (impl->o.configureLine) {
        ec = configure(impl->port, impl->o.baudRate);
        if (ec) return "descriptor " + std::to_string(fd) + ": line settings: " + ec.message();
    }
    impl->read();
    return std::unique_ptr<SerialDevice>(new SerialDevice(std::move(impl)));
}

}  // namespace kvx::comm::serial
