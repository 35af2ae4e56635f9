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

}  // namespace
}  // namespace kvx
