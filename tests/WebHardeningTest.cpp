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

}  // namespace
}  // namespace kvx
