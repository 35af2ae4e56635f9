// ddhost serve under hostile input, as a real process on 127.0.0.1: deep JSON, bodies over the
// limit however they are sent, bytes that are not UTF-8, numbers outside their range, and idle,
// slow and streaming connections that must not keep the others waiting.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimSupport.h"
#include "tests/web/ServeProcess.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using web::test::ServeProcess;

httplib::Client ClientOf(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(30));
    c.set_connection_timeout(std::chrono::seconds(10));
    return c;
}

// The refusal's message, or "" when the answer is not a JSON object with one.
std::string Why(const httplib::Result& r) {
    if (!r) return "";
    const Json body = Json::parse(r->body, nullptr, false);
    return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                   : "";
}

// A configuration nested `depth` levels under one value: 100,000 levels are about 200 KB.
std::string Deep(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// With a device: a configuration to compare nested far deeper than any configuration is refused
// before anything walks it, and the server goes on.
TEST(WebHardeningLive, DeepJsonIsRefusedAndTheServerStaysUp) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    ServeProcess serve(KVX_DDHOST, {"--device", "hartip://127.0.0.1:" + std::to_string(sim.port)});
    ASSERT_TRUE(serve.started());
    httplib::Client client = ClientOf(serve.port);
    const httplib::Headers token{{"X-Kvx-Token", serve.token}};
    const std::string compare =
        R"({"name": "deep.json", "configuration": {"variables": {"tag": )" + Deep(100000) + "}}}";
    auto deep = client.Post("/api/device/compare", token, compare, "application/json");
    ASSERT_TRUE(deep) << "no answer";
    EXPECT_EQ(deep->status, 400);
    EXPECT_NE(Why(deep).find("nest deeper than 64 levels"), std::string::npos) << deep->body;
    // Deep in an edit as well.
    auto edit = client.Post("/api/edit", token, R"({"name": "tag", "value": )" + Deep(65) + "}", "application/json");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->status, 400);
    EXPECT_NE(Why(edit).find("nest deeper"), std::string::npos) << edit->body;
    auto info = client.Get("/api/info");
    ASSERT_TRUE(info) << "the server did not stay up";
    EXPECT_EQ(info->status, 200);
}

// An explorer of a configuration in which the trim method waits for the person at its first step.
class WebHardening : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("kvx-web-hard-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "plant.json") << R"({"variables": {"CURROUTPADJSEL": 2, "CURROUTPADJVAL": 0.0}})";
        serve_ = new ServeProcess(KVX_DDHOST, {"--config", (dir_ / "plant.json").string()});
    }
    static void TearDownTestSuite() {
        delete serve_;
        fs::remove_all(dir_);
    }
    void SetUp() override { ASSERT_TRUE(serve_->started()) << "ddhost serve did not print its address"; }

    static httplib::Result Post(const std::string& path, const std::string& body) {
        return ClientOf(serve_->port).Post(path.c_str(), {{"X-Kvx-Token", serve_->token}}, body, "application/json");
    }

    static inline fs::path dir_;
    static inline ServeProcess* serve_ = nullptr;
};

struct BadTextCase {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
};

// A byte that is not UTF-8 in a parameter or a body is the request's fault, shown escaped.
TEST_F(WebHardening, BytesThatAreNotUtf8AreRefusedAndShownEscaped) {
    const BadTextCase cases[] = {
        {"item name", "GET", "/api/item?name=%FF", ""},
        {"menu name", "GET", "/api/menu?name=%FF", ""},
        {"language", "GET", "/api/tree?lang=%FF", ""},
        {"body", "POST", "/api/edit", "{\"name\": \"\xFF\", \"value\": \"1\"}"},
    };
    for (const BadTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = std::string(c.method) == "GET" ? ClientOf(serve_->port).Get(c.path) : Post(c.path, c.body);
        ASSERT_TRUE(r) << "no answer";
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_NE(Why(r).find("\\xFF"), std::string::npos) << r->body;
    }
}

// A number outside the range of its field is refused, not cut to fit: 4294967297 is not
// interaction 1, and the method goes on waiting there.
TEST_F(WebHardening, NumbersOutsideTheirRangeAreRefused) {
    auto start = Post("/api/method/start", R"({"name": "TrimmCurrOutp1"})");
    ASSERT_TRUE(start);
    const Json job = Json::parse(start->body);
    ASSERT_EQ(job["state"], "waiting") << job.dump();
    ASSERT_EQ(job["interaction"], 1) << job.dump();
    for (const char* number : {"4294967297", "-4294967295", "18446744073709551617"}) {
        SCOPED_TRACE(number);
        auto r = Post("/api/method/answer", std::string(R"({"interaction": )") + number + R"(, "action": "continue"})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_NE(Why(r).find("out of range"), std::string::npos) << r->body;
    }
    const Json now = Json::parse(ClientOf(serve_->port).Get("/api/job")->body);
    EXPECT_EQ(now["state"], "waiting") << now.dump();
    EXPECT_EQ(now["interaction"], 1) << now.dump();
    Json state = Json::parse(Post("/api/method/abort", "{}")->body);
    for (int i = 0; i < 10 && state["state"] == "waiting"; ++i)
        state = Json::parse(
            Post("/api/method/answer",
                 R"({"interaction": )" + std::to_string(state["interaction"].get<int>()) + R"(, "action": "continue"})")
                ->body);
    EXPECT_EQ(state["state"], "done") << state.dump();
}

// A refusal says what is wrong without sending the request's text back whole.
TEST_F(WebHardening, RefusalsDoNotEchoTheInput) {
    const std::string longText(200 * 1024, 'A');
    for (const std::string& body :
         {R"({"name": ")" + longText + R"(", "value": "1"})", R"({"name": "tag", "value": ")" + longText + R"("})",
          R"({"name": "CURROUTPTIMECONST", ")" + longText + R"(": 1})"}) {
        auto r = Post("/api/edit", body);
        ASSERT_TRUE(r);
        EXPECT_GE(r->status, 400);
        EXPECT_LT(r->body.size(), 2048u) << r->body.substr(0, 200);
    }
}

// A socket to the server on 127.0.0.1, connected (or -1).
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// What `fd` receives within `timeout` until `until` appears, the peer closes or the time is up.
std::string Receive(int fd, std::chrono::milliseconds timeout, const std::string& until) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
        char block[4096];
        const ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0) return got;
        got.append(block, static_cast<size_t>(n));
        if (got.find(until) != std::string::npos) return got;
    }
}

struct LargeBodyCase {
    const char* name;
    const char* framing;  // the header that says how the body is sent
    bool chunked;
};

// A body over 1 MiB is refused however it is sent, and the server stops reading it: of 48 MB
// offered, most is never taken.
TEST_F(WebHardening, BodiesOverTheLimitAreRefusedHoweverSent) {
    const LargeBodyCase cases[] = {
        {"chunked", "Transfer-Encoding: chunked\r\n", true},
        {"until the connection ends", "", false},
        {"declared length", "Content-Length: 48000000\r\n", false},
    };
    constexpr size_t kOffered = 48 * 1000 * 1000;
    for (const LargeBodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = Connect(serve_->port);
        ASSERT_GE(fd, 0);
        const std::string head = "POST /api/edit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve_->port) +
                                 "\r\nX-Kvx-Token: " + serve_->token + "\r\nContent-Type: application/json\r\n" +
                                 c.framing + "\r\n";
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        // {"name": "tag", "value": "AAAA...  in blocks, each a chunk where the body is chunked.
        std::string block = R"({"name": "tag", "value": ")" + std::string(64 * 1024, 'A');
        size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sent < kOffered && std::chrono::steady_clock::now() < deadline) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", block.size());
            const std::string piece = c.chunked ? size + block + "\r\n" : block;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;  // the server does not read: wait until the deadline
            if ((p.revents & POLLOUT) == 0) break;
            const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (n <= 0) break;  // closed by the server
            sent += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < piece.size()) break;  // the chunk is cut: the stream cannot go on
            block = std::string(64 * 1024, 'A');
        }
        if (!c.chunked && std::string(c.framing).empty()) ::shutdown(fd, SHUT_WR);
        const std::string answer = Receive(fd, std::chrono::seconds(30), "}");
        ::close(fd);
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 300);
        EXPECT_NE(answer.find("too large"), std::string::npos) << answer.substr(0, 300);
        EXPECT_LT(sent, kOffered / 2) << "the server read on";
    }
    auto info = ClientOf(serve_->port).Get("/api/info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
}

// The numbers the explorer is built for: with 300 idle connections, 8 event streams (8 pages
// open) and 4 clients sending a head one byte a second, 100 ordinary requests are answered, each
// long before its generous timeout.
TEST(WebHardeningLoad, IdleSlowAndStreamingClientsDoNotKeepOthersWaiting) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 1024 && files.rlim_max >= 1024) {
        files.rlim_cur = 1024;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    ServeProcess serve(KVX_DDHOST, {"--device", "hartip://127.0.0.1:" + std::to_string(sim.port)});
    ASSERT_TRUE(serve.started());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port) + "\r\n";
    std::vector<int> sockets;
    for (int i = 0; i < 300; ++i) {
        const int fd = Connect(serve.port);
        ASSERT_GE(fd, 0) << "connection " << i;
        sockets.push_back(fd);
    }
    for (int i = 0; i < 8; ++i) {
        const int fd = Connect(serve.port);
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
        const std::string events = "GET /api/events HTTP/1.1\r\n" + host + "\r\n";
        ASSERT_EQ(::send(fd, events.data(), events.size(), MSG_NOSIGNAL), static_cast<ssize_t>(events.size()));
        const std::string answer = Receive(fd, std::chrono::seconds(10), "\r\n\r\n");
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << "event stream " << i << ": " << answer;
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> slow;
    for (int i = 0; i < 4; ++i)
        slow.emplace_back([&, fd = Connect(serve.port)] {
            const std::string request = "GET /api/info HTTP/1.1\r\n" + host + "\r\n";
            for (size_t at = 0; at < request.size() && !done; ++at) {
                if (::send(fd, &request[at], 1, MSG_NOSIGNAL) != 1) break;
                for (int t = 0; t < 10 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ::close(fd);
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    httplib::Client client("127.0.0.1", serve.port);
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(10));
    for (int i = 0; i < 100; ++i) {
        auto r = i % 2 == 0 ? client.Get("/api/info") : ClientOf(serve.port).Get("/api/device");
        ASSERT_TRUE(r) << "request " << i << " was not answered";
        ASSERT_EQ(r->status, 200) << "request " << i << ": " << r->body;
    }
    done = true;
    for (auto& t : slow) t.join();
    for (int fd : sockets) ::close(fd);
}
}  // namespace
}  // namespace kvx
