// The serial line over a pseudo-terminal pair: the test plays the other end by hand, or our
// own device side answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestDevice.h"
#include "WireSupport.h"
#include "comm/Serial.h"

namespace kvx::comm::serial {
namespace {

using test::Bytes;
using namespace std::chrono_literals;

struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::ptsname(master);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    // Hands the master descriptor to a new owner and leaves -1 behind, so the destructor does not
    // close a descriptor that now belongs to someone else (the device tests pass it to
    // SerialDevice::adopt).
    int release() { return std::exchange(master, -1); }
    int master = -1;
    std::string slave;
};

// cfmakeraw turns off echo, line editing and byte translation, so frame bytes such as 0xFF and
// 0x0D pass through the test's end unchanged in both directions.
void makeRaw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

// One end of the line, read and written by hand with bounded waits.
class LineEnd {
public:
    explicit LineEnd(int fd) : fd_(fd) {}
    // ASSERT_EQ is usable here because the function returns void; a short write fails the test and
    // returns from this helper only.
    void write(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), ssize_t(b.size())); }
    // The next frame (or broken frame) on the line, or nothing within `limit`.
    std::optional<SerialReceiver::Event> read(std::chrono::milliseconds limit = 5000ms) {
        // Waits in 20 ms poll slices so the deadline is checked again after each empty slice;
        // bytes go to the receiver one at a time.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            uint8_t b;
            if (::read(fd_, &b, 1) != 1) continue;
            // A 0xFF seen while the receiver is outside a message counts as a preamble; the count
            // is saved for the event it leads to and then cleared, so lastPreambles() describes
            // the frame most recently returned.
            if (b == 0xFF && !receiver_.inMessage()) ++preambles_;
            if (auto e = receiver_.push(b)) {
                lastPreambles_ = preambles_;
                preambles_ = 0;
                return e;
            }
        }
        return std::nullopt;
    }
    size_t lastPreambles() const { return lastPreambles_; }

private:
    int fd_;
    SerialReceiver receiver_{DecodeOptions{false}};
    // preambles_ counts since the last event; lastPreambles_ holds the count for the event last
    // returned by read().
    size_t preambles_ = 0, lastPreambles_ = 0;
};

// The encode result is dereferenced unchecked; the bytes include the given number of leading
// preambles (five by default).
Bytes wire(const Frame& f, size_t preambles = 5) {
    auto e = encodeFrame(f, preambles);
    return Bytes(e->span().begin(), e->span().end());
}

// `a` is taken by value so it can be appended to and returned without touching the caller's copy.
Bytes concat(Bytes a, const Bytes& b) {
    a.reserve(a.size() + b.size());
    for (uint8_t v : b) a.push_back(v);
    return a;
}

// The transport under test opens the slave side of the pseudo-terminal, and a thread started by
// playDevice acts as the device on the master side.
class SerialMaster : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(pty_.master, 0);
        options_.device = pty_.slave;
        options_.replyTimeout = 1000ms;
    }
    // On failure this records a non-fatal failure with the error text and returns nullptr, so each
    // test follows it with ASSERT_TRUE(t).
    std::unique_ptr<SerialTransport> open() {
        auto t = SerialTransport::open(options_);
        EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().text());
        return t.ok() ? std::move(t).value() : nullptr;
    }
    // Plays the device in a thread: `script` gets each request and the request's number.
    void playDevice(int requests, std::function<void(LineEnd&, const Frame&, int)> script) {
        // The script is captured by value; the thread stops at the first read that times out or
        // yields a broken frame, so fewer than `requests` scripts may run.
        device_ = std::thread([this, requests, script] {
            LineEnd line(pty_.master);
            for (int i = 0; i < requests; ++i) {
                auto e = line.read();
                if (!e || e->kind != SerialReceiver::Event::Kind::Frame) return;
                // Written only by the device thread; tests read preambles_ after joining it.
                preambles_.push_back(line.lastPreambles());
                script(line, e->frame, i);
            }
        });
    }
    void TearDown() override {
        // Joining here lets a thread still inside LineEnd::read finish before pty_ closes the
        // master descriptor.
        if (device_.joinable()) device_.join();
    }

    Pty pty_;
    MasterOptions options_;
    std::thread device_;
    std::vector<size_t> preambles_;
    test::TestDevice answers_;
    // The request is answered with an empty PeerInfo, so the recorded sequence is whatever
    // PeerInfo defaults to.
    Answer answer(const Frame& request) { return answers_.handle(request, PeerInfo{}); }
};

// The reply comes after noise, including a lone 0xFF between other bytes, and has seven preambles;
// the master must skip the noise and accept it on the first attempt, while the device saw five
// preambles on the request.
TEST_F(SerialMaster, RequestWithPreamblesAndAReplyAfterNoise) {
    auto t = open();
    ASSERT_TRUE(t);
    playDevice(1, [&](LineEnd& line, const Frame& request, int) {
        line.write(concat(Bytes{0x00, 0x12, 0xFE, 0xFF, 0x34}, wire(*answer(request).frame, 7)));
    });
    auto r = t->transact(Frame::request(Address::polling(0), 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(decodeIdentity(r->payload())->deviceId, test::kDeviceId);
    device_.join();
    EXPECT_EQ(preambles_, std::vector<size_t>{5});
    EXPECT_EQ(t->stats().attempts, 1u);
}

// With a 30 ms character gap, a 300 ms pause inside the first reply makes the transport drop it as
// broken and send the request again; the second reply arrives whole.
TEST_F(SerialMaster, AGapInsideTheReplyBreaksItAndTheRequestIsRepeated) {
    options_.characterGap = 30ms;
    auto t = open();
    ASSERT_TRUE(t);
    playDevice(2, [&](LineEnd& line, const Frame& request, int i) {
        Bytes reply = wire(*answer(request).frame);
        if (i == 0) {
            // Nine bytes are the five default preambles and the first four bytes of the frame.
            line.write(Bytes(reply.begin(), reply.begin() + 9));
            std::this_thread::sleep_for(300ms);  // ten times the gap
            line.write(Bytes(reply.begin() + 9, reply.end()));
        } else {
            line.write(reply);
        }
    });
    auto r = t->transact(Frame::request(test::testAddress(), 13));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(t->stats().attempts, 2u);
    EXPECT_EQ(t->stats().brokenReplies, 1u);
}

TEST_F(SerialMaster, RetriesAfterSilenceCommErrorsAndBrokenCheckBytes) {
    // A short reply timeout keeps the silent first attempt and the final all-silent run quick.
    options_.replyTimeout = 150ms;
    auto t = open();
    ASSERT_TRUE(t);
    // Silence, a comm-error answer, a broken check byte, then the answer: the fourth attempt.
    playDevice(4, [&](LineEnd& line, const Frame& request, int i) {
        if (i == 1) line.write(wire(commErrorReply(request.address, request.command)));
        if (i == 2) {
            Bytes broken = wire(*answer(request).frame);
            // Flipping the low bit of the last byte, the check byte, makes the reply fail its
            // check.
            broken.back() ^= 0x01;
            line.write(broken);
        }
        if (i == 3) line.write(wire(*answer(request).frame));
    });
    auto r = t->transact(Frame::request(test::testAddress(), 16));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->responseCode, 0);
    // The comm-error answer costs an attempt but is not counted as broken; only the flipped check
    // byte is.
    EXPECT_EQ(t->stats().attempts, 4u);
    EXPECT_EQ(t->stats().brokenReplies, 1u);
    // The thread must be joined before playDevice assigns device_ again, because assigning to a
    // joinable std::thread calls std::terminate.
    device_.join();

    // Silence throughout: 1 + 3 attempts, then a time-out saying so.
    playDevice(4, [](LineEnd&, const Frame&, int) {});
    r = t->transact(Frame::request(test::testAddress(), 16));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, TransportErrorCode::Timeout);
    EXPECT_EQ(r.error().attempts, 4u);
    EXPECT_NE(r.error().detail.find("no reply"), std::string::npos) << r.error().detail;
}

// With no retries, the single attempt must pass over a reply from another device and a reply to
// another command and take the third frame; each skipped frame counts in otherFrames.
TEST_F(SerialMaster, AnswersOfOtherDevicesAreNotTaken) {
    options_.replyTimeout = 200ms;
    options_.retries = 0;
    auto t = open();
    ASSERT_TRUE(t);
    playDevice(1, [&](LineEnd& line, const Frame& request, int) {
        Frame other = *answer(request).frame;
        other.address = Address::unique(test::kExpandedType, test::kDeviceId + 1);
        Frame otherCommand = *answer(request).frame;
        otherCommand.command = 1;
        line.write(concat(concat(wire(other), wire(otherCommand)), wire(*answer(request).frame)));
    });
    auto r = t->transact(Frame::request(test::testAddress(), 13));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(t->stats().otherFrames, 2u);
}

TEST_F(SerialMaster, RtsSwitchingOnAPseudoTerminalDoesNotStopTheLine) {
    options_.rtsControl = true;
    auto t = open();
    ASSERT_TRUE(t);
    playDevice(1, [&](LineEnd& line, const Frame& request, int) { line.write(wire(*answer(request).frame)); });
    auto r = t->transact(Frame::request(Address::polling(0), 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    // A pseudo-terminal may or may not accept modem-control requests; either way it is said.
    if (auto problem = t->rtsProblem()) {
        // RecordProperty attaches the reported problem to the test's result output, so it can be
        // seen without failing the test.
        EXPECT_NE(problem->find("RTS"), std::string::npos);
        RecordProperty("rts", *problem);
    }
}

TEST(SerialOpen, MissingDevice) {
    MasterOptions o;
    o.device = "/dev/kvx-no-such-line";
    auto t = SerialTransport::open(o);
    ASSERT_FALSE(t.ok());
    // A path that cannot be opened must give ConnectFailed rather than some other error code.
    EXPECT_EQ(t.error().code, TransportErrorCode::ConnectFailed);
}

// ---- our device side ----

class SerialDeviceSide : public ::testing::Test {
protected:
    // The master descriptor is moved into the device with release(), so pty_ no longer closes it;
    // which addresses the device answers comes from TestDevice::owns.
    void start(DeviceOptions o) {
        ASSERT_GE(pty_.master, 0);
        o.configureLine = false;
        o.ownsAddress = answers_.filter();
        auto d = SerialDevice::adopt(io_, pty_.release(), o, answers_.handler());
        ASSERT_TRUE(d.ok()) << d.error();
        device_ = std::move(d).value();
        thread_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        // stop() is posted so it runs on the io_context thread with the device's handlers;
        // dropping the work guard then lets run() return once the device has no work left, and the
        // join waits for that.
        if (device_) asio::post(io_, [this] { device_->stop(); });
        work_.reset();
        if (thread_.joinable()) thread_.join();
    }
    Pty pty_;
    asio::io_context io_;
    // Keeps io_.run() from returning as soon as it has nothing pending, for example before the
    // device has started its first read.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    test::TestDevice answers_;
    std::unique_ptr<SerialDevice> device_;
    std::thread thread_;
};

TEST_F(SerialDeviceSide, CommErrorByteForABadCheckByteAddressedToIt) {
    start({});
    // O_NOCTTY stops the slave from becoming the test process's controlling terminal; this test
    // plays the master against our device.
    const int fd = ::open(pty_.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    makeRaw(fd);
    LineEnd line(fd);
    Bytes broken = wire(Frame::request(test::testAddress(), 13));
    broken.back() ^= 0x40;
    line.write(broken);
    auto e = line.read();
    ASSERT_TRUE(e && e->kind == SerialReceiver::Event::Kind::Frame);
    // The device answers a bad check byte with a reply to the same command and address, carrying
    // the comm-error code and no data.
    EXPECT_EQ(e->frame.responseCode, kCommErrorCheckByte);
    EXPECT_EQ(e->frame.command, 13);
    EXPECT_TRUE(e->frame.address.sameDevice(test::testAddress()));
    EXPECT_EQ(e->frame.dataLength, 0);

    // Addressed to another device: silence. The next good request is the next answer.
    Bytes other = wire(Frame::request(Address::unique(0x1234, 0x55), 13));
    // The request's check byte is broken, but it is addressed to a device TestDevice does not own;
    // if that were answered, the next read would return a command-13 comm-error frame instead of
    // the command-0 answer expected below.
    other.back() ^= 0x40;
    line.write(other);
    line.write(wire(Frame::request(Address::polling(0), 0)));
    e = line.read();
    ASSERT_TRUE(e && e->kind == SerialReceiver::Event::Kind::Frame);
    EXPECT_EQ(e->frame.responseCode, 0);
    EXPECT_EQ(e->frame.command, 0);
    ::close(fd);
}

TEST_F(SerialDeviceSide, MasterAndDeviceOverOneLineWithFskPacingAndCapture) {
    // The process id in the file name keeps parallel test runs from writing to the same capture
    // file.
    const auto pcap =
        (std::filesystem::temp_directory_path() / ("kvx-serial-" + std::to_string(::getpid()) + ".pcap")).string();
    auto capture = Capture::open(pcap);
    ASSERT_TRUE(capture.ok());
    DeviceOptions o;
    o.fskPacing = true;
    start(o);
    MasterOptions m;
    m.device = pty_.slave;
    m.capture = *capture;
    m.replyTimeout = 2000ms;
    auto t = SerialTransport::open(m);
    ASSERT_TRUE(t.ok()) << t.error().text();
    auto r = (*t)->transact(Frame::request(Address::polling(0), 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto id = decodeIdentity(r->payload());
    // The second request goes to the unique address read from the command-0 identity, not to
    // polling address 0.
    r = (*t)->transact(Frame::request(id->uniqueAddress(), 13));
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Offset 18 of the command-13 data is where TestDevice::replyData puts the date.
    EXPECT_EQ(readDate(r->payload(), 18).value(), test::kDate);
    // Two requests and their replies; on a loaded machine a request may have been sent again, and
    // each copy is in the capture.
    const size_t packets = (*capture)->packets();
    EXPECT_GE(packets, 4u);

    // Without tshark, only the packet count is checked.
    if (std::filesystem::exists("/usr/bin/tshark")) {
        // Each output line is message type, transaction id, command and device id, separated by
        // commas; tshark's stderr is discarded.
        const std::string cmd = "/usr/bin/tshark -r '" + pcap +
                                "' -T fields -E separator=, -e hart_ip.message_type -e hart_ip.transaction_id "
                                "-e hart_ip.pt.command -e hart_ip.pt.rsp.device_id 2>/dev/null";
        std::string out;
        // If popen fails, `out` stays empty and the line count check below fails.
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        // Every packet decodes; each reply follows the request it answers, under its transaction id;
        // the answers are command 0 with the device id, then command 13.
        std::vector<std::string> lines;
        // Only text ended by '\n' becomes a line; a final fragment with no newline is dropped.
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(out.substr(at, end - at));
        EXPECT_EQ(lines.size(), packets) << out;
        std::vector<std::string> answered;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Reply lines start with message type 1; each one must come right after a request line
            // with type 0.
            if (!lines[i].starts_with("1,")) continue;
            ASSERT_GT(i, 0u) << out;
            const std::string request = lines[i - 1], reply = lines[i];
            ASSERT_TRUE(request.starts_with("0,")) << out;
            // The same transaction id and command.
            const auto idAndCommand = [](const std::string& l) {
                const size_t a = l.find(','), b = l.find(',', a + 1), c = l.find(',', b + 1);
                return l.substr(a + 1, c - a - 1);
            };
            EXPECT_EQ(idAndCommand(request), idAndCommand(reply)) << out;
            // Searching from index 2 skips the comma after the one-character type and finds the
            // one after the transaction id, so "1,5,0,000102" yields "0,000102".
            answered.push_back(reply.substr(reply.find(',', 2) + 1));
        }
        EXPECT_EQ(answered, (std::vector<std::string>{"0,000102", "13,"})) << out;
    }
    std::filesystem::remove(pcap);
}

}  // namespace
}  // namespace kvx::comm::serial
