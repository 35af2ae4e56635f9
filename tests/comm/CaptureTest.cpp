// Captured sessions read back by tshark: nothing malformed, and the fields it decodes agree
// with what was sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "TestDevice.h"
#include "WireSupport.h"
#include "comm/Capture.h"
#include "comm/HartIpClient.h"
#include "comm/HartIpServer.h"

namespace kvx::comm::hartip {
namespace {

namespace fs = std::filesystem;

// Prefers the compile-time KVX_TSHARK path when that file exists, then two fixed install
// locations; an empty result means tshark is absent, and both SetUp and the standalone test skip
// on it.
std::string tsharkPath() {
#ifdef KVX_TSHARK
    if (fs::exists(KVX_TSHARK)) return KVX_TSHARK;
#endif
    for (const char* p : {"/usr/bin/tshark", "/usr/local/bin/tshark"})
        if (fs::exists(p)) return p;
    return {};
}

// Runs tshark on a capture; stdout only (as root it warns on stderr).
std::string tshark(const std::string& pcap, const std::string& arguments) {
    // The pcap path is single-quoted, but the arguments are pasted in as they are, so callers
    // quote their own filter expressions; stderr is discarded so only field output reaches the
    // comparisons.
    const std::string command = tsharkPath() + " -r '" + pcap + "' " + arguments + " 2>/dev/null";
    std::string out;
    // Output is read in 4096-byte chunks until fread returns 0, so any amount of tshark output is
    // collected.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Blank lines are dropped, so a packet whose requested fields are all absent adds no entry to the
// result.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::string tempPcap(const std::string& name) {
    // The process id and the name go into the file name, so concurrent test runs and the two
    // protocol instances write separate files.
    return (fs::temp_directory_path() / ("kvx-comm-" + std::to_string(::getpid()) + "-" + name + ".pcap")).string();
}

class CaptureSession : public ::testing::TestWithParam<Protocol> {
protected:
    void SetUp() override {
        if (tsharkPath().empty()) GTEST_SKIP() << "tshark is not installed (scripts/deps.sh installs it)";
        pcap_ = tempPcap(std::string(describe(GetParam())));
    }
    void TearDown() override {
        // pcap_ stays empty when SetUp skipped, so nothing is removed in that case.
        if (!pcap_.empty()) fs::remove(pcap_);
    }
    // Runs a session: commands 0 (polling address), 12, 13, 16, 48 and an unknown one, a
    // keep-alive and the close. The client captures UDP, the server TCP: both writers are used.
    void runSession() {
        // Only one side writes to the capture: the server for TCP and the client for UDP. Each
        // message should therefore be recorded once.
        auto capture = Capture::open(pcap_);
        ASSERT_TRUE(capture.ok()) << capture.error();
        ServerOptions so;
        // Port 0 lets the server pick a free port; it is read back below because decodeAs needs it
        // to make tshark dissect that port.
        so.port = 0;
        if (GetParam() == Protocol::Tcp) so.capture = *capture;
        auto server = ServerThread::start(so, device_.handler());
        ASSERT_TRUE(server.ok());
        port_ = (*server)->port();
        ClientOptions co;
        co.protocol = GetParam();
        co.port = port_;
        if (GetParam() == Protocol::Udp) co.capture = *capture;
        auto client = HartIpClient::open(co);
        ASSERT_TRUE(client.ok()) << client.error().text();
        // Command 0 goes to polling address 0, and the remaining commands go to
        // test::testAddress(). Command 200 is the unknown command.
        ASSERT_TRUE((*client)->transact(Frame::request(Address::polling(0), 0)).ok());
        for (uint8_t cmd : {12, 13, 16, 48, 200})
            ASSERT_TRUE((*client)->transact(Frame::request(test::testAddress(), cmd)).ok());
        ASSERT_TRUE((*client)->keepAlive().ok());
        (*client)->close();
        // The test waits until the server has dropped the session before stopping it, so the
        // exchange at close time is finished before the file is read.
        EXPECT_TRUE(test::eventually([&] { return (*server)->sessionCount() == 0; }));
        (*server)->stop();
    }
    // For UDP on port 40000, this yields " -d udp.port==40000,hart_ip ".
    std::string decodeAs() const {
        return std::string(" -d ") + (GetParam() == Protocol::Udp ? "udp" : "tcp") + ".port==" + std::to_string(port_) +
               ",hart_ip ";
    }

    test::TestDevice device_;
    std::string pcap_;
    uint16_t port_ = 0;
};

TEST_P(CaptureSession, TsharkDecodesEveryMessageAsSent) {
    runSession();
    const std::string d = decodeAs();
    // No frame may be malformed, and none may carry expert info of warning severity or higher.
    EXPECT_EQ(tshark(pcap_, d + "-Y _ws.malformed -T fields -e frame.number"), "");
    EXPECT_EQ(tshark(pcap_, d + "-Y '_ws.expert.severity >= \"warning\"' -T fields -e frame.number"), "");

    auto got = lines(tshark(pcap_, d + "-T fields -E separator=, -e hart_ip.message_type -e hart_ip.message_id "
                                       "-e hart_ip.transaction_id -e hart_ip.pt.command -e hart_ip.pt.response_code"));
    // Rows follow session order. First comes a request/response pair with message id 0 and
    // transaction id 1, then one pair per command.
    std::vector<std::string> expected{"0,0,1,,", "1,0,1,,"};
    // Transaction ids continue from 2. Commands 0 through 200 get ids 2 to 7, the keep-alive gets
    // 8 and the close gets 9.
    uint16_t seq = 2;
    for (int cmd : {0, 12, 13, 16, 48, 200}) {
        const std::string common = "3," + std::to_string(seq) + "," + std::to_string(cmd) + ",";
        expected.push_back("0," + common);
        // Only the unknown command 200 gets response code 64; the other commands get 0. Requests
        // leave the response-code field empty.
        expected.push_back("1," + common + (cmd == 200 ? "64" : "0"));
        ++seq;
    }
    expected.push_back("0,2," + std::to_string(seq) + ",,");
    expected.push_back("1,2," + std::to_string(seq) + ",,");
    ++seq;
    expected.push_back("0,1," + std::to_string(seq) + ",,");
    expected.push_back("1,1," + std::to_string(seq) + ",,");
    EXPECT_EQ(got, expected);
}

TEST_P(CaptureSession, TsharkReadsTheReplyFieldsOfHart5Commands) {
    runSession();
    const std::string d = decodeAs();
    // Selects only responses (message type 1) to one command. Each output line holds the requested
    // fields, double-quoted and separated by '|'.
    auto reply = [&](int cmd, const std::string& fields) {
        return tshark(pcap_, d + "-Y 'hart_ip.pt.command==" + std::to_string(cmd) +
                                 " && hart_ip.message_type==1' -T fields -E separator='|' -E quote=d " + fields);
    };
    EXPECT_EQ(reply(0,
                    "-e hart_ip.pt.rsp.expansion_code -e hart_ip.pt.rsp.expanded_device_type "
                    "-e hart_ip.pt.rsp.req_min_preambles -e hart_ip.pt.rsp.hart_univ_rev "
                    "-e hart_ip.pt.rsp.device_rev -e hart_ip.pt.rsp.software_rev "
                    "-e hart_ip.pt.rsp.hardrev_and_physical_signal -e hart_ip.pt.rsp.flags "
                    "-e hart_ip.pt.rsp.device_id"),
              "\"254\"|\"0x1150\"|\"5\"|\"5\"|\"3\"|\"2\"|\"0x08\"|\"0x00\"|\"000102\"\n");
    EXPECT_EQ(reply(12, "-e hart_ip.pt.rsp.message"), "\"HELLO FROM THE TEST DEVICE      \"\n");
    EXPECT_EQ(reply(13,
                    "-e hart_ip.pt.rsp.tag -e hart_ip.pt.rsp.descriptor -e hart_ip.pt.rsp.day "
                    "-e hart_ip.pt.rsp.month -e hart_ip.pt.rsp.year"),
              "\"FT-101  \"|\"SIMULATED DEVICE\"|\"15\"|\"6\"|\"124\"\n");
    EXPECT_EQ(reply(16, "-e hart_ip.pt.rsp.final_assembly_number"), "\"012345\"\n");  // printed as bytes
    EXPECT_EQ(reply(48, "-e hart_ip.pt.rsp.device_sp_status"), "\"010000000080\"\n");
    // Filtering on the test device's long address selects every request except the command 0
    // request sent to the polling address.
    EXPECT_EQ(tshark(pcap_, d + "-Y 'hart_ip.pt.long_address == 91:50:00:01:02 && hart_ip.message_type==0' "
                                "-T fields -e hart_ip.pt.command"),
              "12\n13\n16\n48\n200\n");
}

// The protocol name becomes the instance suffix, so failures name UDP or TCP.
INSTANTIATE_TEST_SUITE_P(Both, CaptureSession, ::testing::Values(Protocol::Udp, Protocol::Tcp),
                         [](const auto& info) { return std::string(describe(info.param)); });

TEST(Capture, TcpSegmentsCarryAdvancingSequenceNumbers) {
    if (tsharkPath().empty()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = tempPcap("tcpseq");
    {
        auto c = Capture::open(pcap);
        ASSERT_TRUE(c.ok());
        const Capture::Endpoint client{{127, 0, 0, 1}, 50123}, server{{127, 0, 0, 1}, kDefaultPort};
        auto a = test::message(MessageType::Request, MessageId::KeepAlive, 1);
        auto b = test::message(MessageType::Request, MessageId::KeepAlive, 2);
        auto both = a;
        both.insert(both.end(), b.begin(), b.end());
        (*c)->tcp(client, server, both);  // two messages in one segment
        auto r = test::message(MessageType::Response, MessageId::KeepAlive, 1);
        (*c)->tcp(server, client, std::span(r).first(3));  // one message over two segments
        (*c)->tcp(server, client, std::span(r).subspan(3));
        EXPECT_EQ((*c)->packets(), 3u);
    }
    EXPECT_EQ(tshark(pcap, "-T fields -E separator=, -e tcp.seq_raw -e tcp.ack_raw -e tcp.len -e ip.len"),
              "1,1,16,56\n1,17,3,43\n4,17,5,45\n");
    // The raw output keeps blank lines. The first segment shows both transaction ids, the 3-byte
    // fragment shows none, and the reassembled reply shows 1.
    EXPECT_EQ(tshark(pcap, "-T fields -e hart_ip.transaction_id"), "1,2\n\n1\n");
    EXPECT_EQ(tshark(pcap, "-Y _ws.malformed -T fields -e frame.number"), "");
    // IP checksum validation is switched on, and no frame may match this checksum status filter.
    EXPECT_EQ(tshark(pcap, "-o ip.check_checksum:TRUE -Y ip.checksum.status==0 -T fields -e frame.number"), "");
    fs::remove(pcap);
}

}  // namespace
}  // namespace kvx::comm::hartip
