// ddhost serve over HTTP, as a real process on 127.0.0.1: the rules every request passes (the
// start's token for changes, no other site or host, JSON bodies that are checked), the access
// codes never served, one method at a time, and a clean stop while a method waits.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"
#include "tests/web/ServeProcess.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using web::test::ServeProcess;

// Access codes that appear nowhere else in what the server serves.
constexpr const char* kAccessCode = "8642";
constexpr const char* kPrivateCode = "7531";

class WebServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("kvx-web-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "codes.json")
            << R"({"variables": {"HMIACCESSCODE": )" << kAccessCode << R"(, "HMIPRIVATECODE": )" << kPrivateCode
            << R"(, "CURROUTPADJSEL": 2, "CURROUTPADJVAL": 0.0}})";
        serve_ = new ServeProcess(KVX_DDHOST, {"--config", (dir_ / "codes.json").string()});
    }
    static void TearDownTestSuite() {
        delete serve_;
        fs::remove_all(dir_);
    }
    void SetUp() override { ASSERT_TRUE(serve_->started()) << "ddhost serve did not print its address"; }

    static httplib::Client Client() {
        httplib::Client c("127.0.0.1", serve_->port);
        c.set_read_timeout(std::chrono::seconds(30));
        c.set_connection_timeout(std::chrono::seconds(10));
        return c;
    }
    static httplib::Result Post(const std::string& path, const std::string& body, httplib::Headers headers = {},
                                bool token = true, const char* type = "application/json") {
        if (token) headers.emplace("X-Kvx-Token", serve_->token);
        return Client().Post(path.c_str(), headers, body, type);
    }
    static std::string Get(const std::string& path) {
        auto r = Client().Get(path.c_str());
        return r && r->status == 200 ? r->body : "";
    }

    static inline fs::path dir_;
    static inline ServeProcess* serve_ = nullptr;
};

struct RefusedCase {
    const char* name;
    const char* path;
    std::string body;
    httplib::Headers headers;
    bool token;
    const char* type;
    int status;
    const char* says;
};

// Requests that must change nothing, each refused with its status and a message that says why.
TEST_F(WebServer, RefusesBadRequestsAndChangesNothing) {
    const std::string before = Get("/api/configuration");
    ASSERT_FALSE(before.empty());
    const std::string edit = R"({"name": "CURROUTPTIMECONST", "value": "9"})";
    const RefusedCase cases[] = {
        {"no token", "/api/edit", edit, {}, false, "application/json", 403, "token"},
        {"wrong token",
         "/api/edit",
         edit,
         {{"X-Kvx-Token", "0123456789abcdef0123456789abcdef"}},
         false,
         "application/json",
         403,
         "token"},
        {"foreign origin",
         "/api/edit",
         edit,
         {{"Origin", "http://example.com"}},
         true,
         "application/json",
         403,
         "another site"},
        {"cross-site fetch",
         "/api/edit",
         edit,
         {{"Sec-Fetch-Site", "cross-site"}},
         true,
         "application/json",
         403,
         "another site"},
        {"foreign host", "/api/edit", edit, {{"Host", "example.com"}}, true, "application/json", 403, "another host"},
        {"form body",
         "/api/edit",
         "name=CURROUTPTIMECONST&value=9",
         {},
         true,
         "application/x-www-form-urlencoded",
         415,
         "JSON body"},
        {"bad JSON", "/api/edit", R"({"name": )", {}, true, "application/json", 400, "not valid JSON"},
        {"not an object", "/api/edit", "[1, 2]", {}, true, "application/json", 400, "JSON object"},
        {"unknown field",
         "/api/edit",
         R"({"name": "CURROUTPTIMECONST", "value": "9", "force": true})",
         {},
         true,
         "application/json",
         400,
         "unknown field 'force'"},
        {"wrong type",
         "/api/edit",
         R"({"name": 7, "value": "9"})",
         {},
         true,
         "application/json",
         400,
         "'name' needs a text"},
        {"value missing",
         "/api/edit",
         R"({"name": "CURROUTPTIMECONST"})",
         {},
         true,
         "application/json",
         400,
         "'value' is missing"},
        {"unknown variable",
         "/api/edit",
         R"({"name": "CURROUTPTIMECONSTANT", "value": "9"})",
         {},
         true,
         "application/json",
         404,
         "did you mean CURROUTPTIMECONST"},
        {"read-only",
         "/api/edit",
         R"({"name": "MEASVARMASSFLOW", "value": "9"})",
         {},
         true,
         "application/json",
         400,
         "read-only"},
        {"not a number",
         "/api/edit",
         R"({"name": "CURROUTPTIMECONST", "value": "fast"})",
         {},
         true,
         "application/json",
         400,
         "takes a number"},
        {"out of range",
         "/api/edit",
         R"({"name": "CURROUTPTIMECONST", "value": 1000})",
         {},
         true,
         "application/json",
         400,
         "outside its range: 0.01 to 100 s (1000 given)"},
        {"bad language",
         "/api/edit",
         R"({"name": "CURROUTPTIMECONST", "value": "9", "lang": "xx"})",
         {},
         true,
         "application/json",
         400,
         "lang takes"},
        {"oversized body",
         "/api/edit",
         std::string(2 * 1024 * 1024, ' '),
         {},
         true,
         "application/json",
         413,
         "too large"},
        {"unknown method",
         "/api/method/start",
         R"({"name": "TrimCurrOutp1"})",
         {},
         true,
         "application/json",
         404,
         "did you mean TrimmCurrOutp1"},
        {"answer without a method",
         "/api/method/answer",
         R"({"interaction": 1, "action": "continue"})",
         {},
         true,
         "application/json",
         409,
         "no method is waiting"},
        {"bad action",
         "/api/method/answer",
         R"({"interaction": 1, "action": "maybe"})",
         {},
         true,
         "application/json",
         400,
         "action takes"},
        {"abort without a method", "/api/method/abort", "{}", {}, true, "application/json", 409, "no method"},
        {"device operation without a device",
         "/api/device/upload",
         "{}",
         {},
         true,
         "application/json",
         404,
         "no device"},
        {"plant device without a plant",
         "/api/plant/open",
         R"({"path": "hartip://127.0.0.1:5094/0/1"})",
         {},
         true,
         "application/json",
         404,
         "no plant: ddhost serve --scan URL lists the devices found behind URL"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Post(c.path, c.body, c.headers, c.token, c.type);
        ASSERT_TRUE(r) << "no answer";
        EXPECT_EQ(r->status, c.status) << r->body;
        const Json body = Json::parse(r->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << r->body;
        const std::string why =
            body.contains("error") ? body["error"].get<std::string>() : body["result"].value("error", std::string());
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    // Reads are refused too when they name another host or come from another site.
    auto foreign = Client().Get("/api/configuration", {{"Host", "attacker.example:80"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    auto plant = Client().Get("/api/plant");
    ASSERT_TRUE(plant);
    EXPECT_EQ(plant->status, 404);
    EXPECT_NE(plant->body.find("no plant: ddhost serve --scan URL"), std::string::npos) << plant->body;
    auto bad = Client().Get("/api/menu?name=currOutpBlock7_Menu&lang=xx");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(Get("/api/configuration"), before);
}

// Every JSON the server serves, in every language, and after an edit of the access code itself.
// The explorer's refusals and its hint of a text's length are in the language the request carries.
TEST_F(WebServer, RefusalsAndHintsFollowTheRequestsLanguage) {
    struct Case {
        std::string path, body;  // a GET without a body
        int status;
        std::string says;
    };
    const std::vector<Case> cases{
        {"/api/menu?name=no_such_menu&lang=en", "", 404, "no menu named 'no_such_menu'"},
        {"/api/menu?name=no_such_menu&lang=fr", "", 404, "aucun menu nommé 'no_such_menu'"},
        {"/api/item?name=no_such_item&lang=it", "", 404, "nessun elemento di nome 'no_such_item'"},
        {"/api/edit", R"({"name": "NO_SUCH_VAR", "value": "1", "lang": "de"})", 404,
         "keine Variable namens 'NO_SUCH_VAR'"},
        {"/api/method/start", R"({"name": "TrimCurrOutp1", "lang": "de"})", 404,
         "keine Methode namens 'TrimCurrOutp1'; meinten Sie TrimmCurrOutp1"},
        {"/api/item?name=tag&lang=en", "", 200, "\"limits\":\"up to 8 characters\""},
        {"/api/item?name=tag&lang=de", "", 200, "\"limits\":\"höchstens 8 Zeichen\""},
        {"/api/item?name=tag&lang=fr", "", 200, "\"limits\":\"au plus 8 caractères\""},
        {"/api/item?name=tag&lang=it", "", 200, "\"limits\":\"al massimo 8 caratteri\""},
        {"/api/item?name=CURROUTPTIMECONST&lang=de", "", 200, "\"limits\":\"0,01 bis 100 s\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        auto r = c.body.empty() ? Client().Get(c.path.c_str()) : Post(c.path, c.body);
        ASSERT_TRUE(r) << "no answer";
        EXPECT_EQ(r->status, c.status) << r->body;
        EXPECT_NE(r->body.find(c.says), std::string::npos) << r->body;
    }
}

TEST_F(WebServer, NeverServesTheAccessCodes) {
    std::vector<std::string> served{Get("/"), Get("/app.js"), Get("/api/info"), Get("/api/configuration")};
    // A code out of range is refused without being repeated; one in range is stored.
    for (const char* code : {"93170", "9317"}) {
        auto edit = Post("/api/edit", std::string(R"({"name": "HMIACCESSCODE", "value": ")") + code + "\"}");
        ASSERT_TRUE(edit);
        served.push_back(edit->body);
    }
    served.push_back(Get("/api/job"));
    served.push_back(Get("/api/configuration"));
    for (const char* lang : {"en", "de", "fr", "it"}) {
        const std::string l = std::string("&lang=") + lang;
        const std::string tree = Get("/api/tree?" + l.substr(1));
        ASSERT_FALSE(tree.empty());
        served.push_back(tree);
        served.push_back(Get("/api/methods?" + l.substr(1)));
        // Every menu of the tree.
        std::vector<Json> open{Json::parse(tree)};
        while (!open.empty()) {
            Json node = open.back();
            open.pop_back();
            const std::string page = Get("/api/menu?name=" + node["name"].get<std::string>() + l);
            ASSERT_FALSE(page.empty()) << node["name"];
            served.push_back(page);
            for (const Json& child : node["children"]) open.push_back(child);
        }
        for (const char* secret : {"HMIACCESSCODE", "HMIPRIVATECODE"})
            served.push_back(Get(std::string("/api/item?name=") + secret + l));
    }
    bool sawCodeRow = false;
    for (const std::string& body : served) {
        ASSERT_FALSE(body.empty());
        for (const char* code : {kAccessCode, kPrivateCode, "93170", "9317"})
            EXPECT_EQ(body.find(code), std::string::npos) << body.substr(0, 300);
        sawCodeRow = sawCodeRow || body.find("\"HMIACCESSCODE\"") != std::string::npos;
    }
    EXPECT_TRUE(sawCodeRow) << "no page showed the access code's row";
}

// One method at a time: a second start and an edit are refused while the first waits; Abort ends
// it with its abort methods.
TEST_F(WebServer, OneMethodAtATimeAndAbort) {
    auto first = Post("/api/method/start", R"({"name": "TrimmCurrOutp1"})");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    const Json job = Json::parse(first->body);
    ASSERT_EQ(job["state"], "waiting") << job.dump();
    auto again = Post("/api/method/start", R"({"name": "TrimmCurrOutp2"})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_NE(again->body.find("one method at a time: TrimmCurrOutp1 is still running"), std::string::npos)
        << again->body;
    // In the page's language.
    again = Post("/api/method/start", R"({"name": "TrimmCurrOutp2", "lang": "de"})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_NE(again->body.find("eine Methode nach der anderen: TrimmCurrOutp1 läuft noch"), std::string::npos)
        << again->body;
    auto edit = Post("/api/edit", R"({"name": "CURROUTPTIMECONST", "value": "9"})");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->status, 409);
    auto stale = Post("/api/method/answer", R"({"interaction": 99, "action": "continue"})");
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 409);

    Json state = Json::parse(Post("/api/method/abort", "{}")->body);
    // The abort methods may ask too; each is acknowledged (bounded).
    for (int i = 0; i < 10 && state["state"] == "waiting"; ++i)
        state = Json::parse(
            Post("/api/method/answer",
                 R"({"interaction": )" + std::to_string(state["interaction"].get<int>()) + R"(, "action": "continue"})")
                ->body);
    ASSERT_EQ(state["state"], "done") << state.dump();
    EXPECT_EQ(state["result"]["aborted"], true);
}

// A method waiting for the browser does not keep the server from stopping: SIGTERM ends it
// (aborted) and ddhost serve with exit status 0.
// The method list marks the methods no menu offers and the description runs by itself as internal;
// the trim methods stay the user's.
TEST_F(WebServer, MethodListMarksTheInternalMethods) {
    const Json methods = Json::parse(Get("/api/methods?lang=en"));
    std::map<std::string, bool> internal;
    for (const Json& m : methods) internal[m["name"].get<std::string>()] = m["internal"].get<bool>();
    for (const char* name : {"IsCurrSymmetry", "send_CURROUTPADJSEL", "rd_HMIACCESSCODE", "return_to_normal"})
        EXPECT_TRUE(internal.at(name)) << name;
    for (const char* name : {"TrimmCurrOutp1", "TrimmCurrOutp2", "__KVX__ResetCCFMethod", "reset_config_change_flag"})
        EXPECT_FALSE(internal.at(name)) << name;
}

TEST_F(WebServer, StopsWhileAMethodWaits) {
    ServeProcess serve(KVX_DDHOST, {"--config", (dir_ / "codes.json").string()});
    ASSERT_TRUE(serve.started());
    httplib::Client client("127.0.0.1", serve.port);
    client.set_read_timeout(std::chrono::seconds(30));
    auto waiting = client.Post("/api/method/start", {{"X-Kvx-Token", serve.token}}, R"({"name": "TrimmCurrOutp1"})",
                               "application/json");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(Json::parse(waiting->body)["state"], "waiting") << waiting->body;
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// With a device: a configuration to compare is checked as a file is, and refused with the reason.
TEST_F(WebServer, ChecksAConfigurationToCompare) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    ServeProcess serve(KVX_DDHOST, {"--device", "hartip://127.0.0.1:" + std::to_string(sim.port)});
    ASSERT_TRUE(serve.started());
    httplib::Client client("127.0.0.1", serve.port);
    client.set_read_timeout(std::chrono::seconds(30));
    Json state = Json::object();
    for (int i = 0; i < 200 && !state.value("connected", false); ++i) {
        if (auto r = client.Get("/api/device")) state = Json::parse(r->body);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(state.value("connected", false)) << state.dump();
    const httplib::Headers token{{"X-Kvx-Token", serve.token}};
    auto bad = client.Post("/api/device/compare", token,
                           R"({"configuration": {"variables": {"NO_SUCH_VARIABLE": 1}}, "name": "plant.json"})",
                           "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("bad configuration: plant.json"), std::string::npos) << bad->body;
    EXPECT_NE(bad->body.find("NO_SUCH_VARIABLE"), std::string::npos) << bad->body;
    auto missing = client.Post("/api/device/compare", token, R"({"name": "plant.json"})", "application/json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// ---- a live device: ddhost serve on ddsim, both real processes on loopback ----

class WebServerLive : public test::DdhostLiveFixture {
protected:
    WebServerLive() : DdhostLiveFixture("web-live") {}

    // ddhost serve on the device at `port`, once it has read the device's dynamic values.
    static std::unique_ptr<ServeProcess> Serve(uint16_t port, std::vector<std::string> more = {}) {
        more.insert(more.begin(), {"--device", Udp(port)});
        auto serve = std::make_unique<ServeProcess>(KVX_DDHOST, more);
        if (serve->started()) Connected(*serve);
        return serve;
    }
    static httplib::Client Client(const ServeProcess& serve) {
        httplib::Client c("127.0.0.1", serve.port);
        c.set_read_timeout(std::chrono::seconds(30));
        return c;
    }
    static Json Get(const ServeProcess& serve, const std::string& path) {
        auto r = Client(serve).Get(path.c_str());
        return r && r->status == 200 ? Json::parse(r->body) : Json();
    }
    // The status and the job (or error) a change answers with.
    static std::pair<int, Json> Post(const ServeProcess& serve, const std::string& path, const Json& body) {
        auto r = Client(serve).Post(path.c_str(), {{"X-Kvx-Token", serve.token}}, body.dump(), "application/json");
        if (!r) return {0, Json()};
        return {r->status, Json::parse(r->body)};
    }
    // The device's state once `connected` is as asked and the dynamic values were read (bounded).
    static Json Connected(const ServeProcess& serve, bool connected = true) {
        Json state;
        for (int i = 0; i < 400; ++i) {
            state = Get(serve, "/api/device");
            if (state.value("connected", !connected) == connected && (!connected || !state["values"].empty())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return state;
    }
    // Follows a job to its end: still running, it is asked for again; each message acknowledged,
    // each value prompt answered with `value` (bounded).
    static Json Ended(const ServeProcess& serve, std::pair<int, Json> reply, const std::string& value = "") {
        for (int i = 0; i < 400 && reply.second.value("state", "") != "done"; ++i) {
            const Json& job = reply.second;
            if (job.value("state", "") == "running") {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                reply = {200, Get(serve, "/api/job")};
                continue;
            }
            if (job.value("state", "") != "waiting") break;
            const bool asks = job["prompt"]["kind"] == "value";
            reply = Post(serve, "/api/method/answer",
                         {{"interaction", job["interaction"]},
                          {"action", asks ? "value" : "continue"},
                          {"value", asks ? value : ""}});
        }
        return reply.second;
    }
    static Json Row(const Json& page, const std::string& name) {
        for (const auto& r : page["rows"])
            if (r["name"] == name) return r;
        return Json();
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The device's value of `name`, as ddhost upload reads it.
    Json Uploaded(uint16_t port, const std::string& name) const {
        const auto r = Run({"upload", "--device", Udp(port), "--out", File("now.json")});
        EXPECT_EQ(r.status, 0) << r.err;
        return Json::parse(test::FileContents(dir_ / "now.json"))["variables"][name];
    }
    // ddhost serve --scan on each of `urls` once its first scan listed the devices (bounded); the
    // plant is not scanned again during a test.
    static std::unique_ptr<ServeProcess> ServePlant(const std::vector<std::string>& urls,
                                                    std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--interval", "3600"});
        for (const std::string& url : urls) args.insert(args.end(), {"--scan", url});
        auto serve = std::make_unique<ServeProcess>(KVX_DDHOST, args);
        const auto listed = [&] {
            const Json plant = Get(*serve, "/api/plant");
            return plant.is_object() && !plant["refreshed"].is_null();
        };
        for (int i = 0; serve->started() && i < 600 && !listed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return serve;
    }
    // The device's state once its upload at opening ended (bounded).
    static Json OpenedAndUploaded(const ServeProcess& serve) {
        Json state;
        for (int i = 0; i < 600; ++i) {
            state = Get(serve, "/api/device");
            const Json& op = state.value("operation", Json::object());
            if (op.value("kind", "") == "upload" && op.value("state", "") != "running") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return state;
    }
    // A device at the service level with the current output's adjustment at 4 mA (kept in a state file).
    std::string TrimState() const {
        std::ofstream(dir_ / "trim.json")
            << R"({"format":"kvx-ddsim-state","config_changed":false,"values":{"HMISTATELOCKING":2,"CURROUTPADJSEL":1}})";
        return File("trim.json");
    }
};

// A menu page reads from the device the parameters it shows, each once, and nothing else: no upload.
TEST_F(WebServerLive, APageReadsWhatItShowsOnce) {
    sim::test::Ddsim sim({"--steady", "--log"});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(Run({"edit", "CURROUTPTIMECONST", "2.5", "--device", Udp(sim.port)}).status, 0);
    // The dynamic values are read once, at the connection.
    auto serve = Serve(sim.port, {"--interval", "3600"});
    ASSERT_TRUE(serve->started());
    sim.errors();  // the edit's, the connection's and the first reading's transactions
    const Json page = Get(*serve, "/api/menu?name=currOutpBlock7_Menu");
    const std::string log = sim.errors();
    size_t fromDevice = 0;
    for (const auto& r : page["rows"])
        fromDevice += r["kind"] == "variable" && r["valid"].get<bool>() && r["device"].get<bool>();
    EXPECT_GE(fromDevice, 5u) << page.dump();
    // Each value shown once, and the settings the page's units and validity follow that it does not
    // show (the access level, the mass flow unit, the trim selection), each once.
    constexpr size_t kSettingsNotShown = 3;
    EXPECT_EQ(Count(log, " cmd 174 "), fromDevice + kSettingsNotShown) << log;
    EXPECT_EQ(Count(log, " cmd "), fromDevice + kSettingsNotShown) << log;
    EXPECT_TRUE(page["unread"].empty()) << page["unread"];
    EXPECT_EQ(Row(page, "CURROUTPTIMECONST")["value"], "2.500000 s");  // the device's, not the default
    // Shown again: nothing read again; the item's details too.
    Get(*serve, "/api/menu?name=currOutpBlock7_Menu");
    EXPECT_EQ(Get(*serve, "/api/item?name=CURROUTPTIMECONST")["value"], "2.500000 s");
    EXPECT_EQ(Count(sim.errors(), " cmd "), 0u);
    EXPECT_EQ(Get(*serve, "/api/device")["operation"]["state"], "none");
    EXPECT_EQ(serve->stop(SIGTERM), 0);
}

// An edit goes to the device as ddhost edit --device writes it; a value the device refuses is the
// edit's error, and the page keeps the device's value.
TEST_F(WebServerLive, EditsAreWrittenToTheDevice) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    auto serve = Serve(sim.port);
    ASSERT_TRUE(serve->started());
    Json job = Ended(*serve, Post(*serve, "/api/edit", {{"name", "CURROUTPTIMECONST"}, {"value", "12.5"}}));
    ASSERT_EQ(job["status"], 200) << job.dump();
    ASSERT_EQ(job["result"]["changes"].size(), 1u) << job.dump();
    EXPECT_EQ(job["result"]["changes"][0]["after"], "12.5 s");
    EXPECT_EQ(Uploaded(sim.port, "CURROUTPTIMECONST"), 12.5);
    EXPECT_EQ(Row(Get(*serve, "/api/menu?name=currOutpBlock7_Menu"), "CURROUTPTIMECONST")["value"], "12.500000 s");
    EXPECT_EQ(serve->stop(SIGTERM), 0);

    // A write-protected device refuses it.
    std::ofstream(dir_ / "protected.json")
        << R"({"format":"kvx-ddsim-state","config_changed":false,"values":{"write_protect":1,"CURROUTPTIMECONST":3}})";
    sim::test::Ddsim locked({"--steady", "--state", File("protected.json")});
    ASSERT_TRUE(locked.started());
    serve = Serve(locked.port);
    ASSERT_TRUE(serve->started());
    const auto refused = Post(*serve, "/api/edit", {{"name", "CURROUTPTIMECONST"}, {"value", "7"}});
    job = Ended(*serve, refused);
    EXPECT_EQ(job["status"], 409) << job.dump();
    EXPECT_NE(job["result"]
                  .value("error", "")
                  .find("the device refused CURROUTPTIMECONST (TIME CONSTANT): "
                        "response code 7 (In write protect mode)"),
              std::string::npos)
        << job.dump();
    EXPECT_TRUE(job["result"]["changes"].empty()) << job.dump();
    EXPECT_EQ(Row(Get(*serve, "/api/menu?name=currOutpBlock7_Menu"), "CURROUTPTIMECONST")["value"], "3.000000 s");
    EXPECT_EQ(serve->stop(SIGTERM), 0);
}

// The page's download writes what changed on the device behind its back as ddhost download writes
// a file: each value as an edit stores it, with its edit methods, then read back.
TEST_F(WebServerLive, ADownloadWritesEachValueAsAnEditStoresIt) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    const Json unit = Uploaded(sim.port, "SYSUNITMASSFLOW"), tag = Uploaded(sim.port, "tag");
    auto serve = Serve(sim.port);
    ASSERT_TRUE(serve->started());
    // The device operation numbered `number` once it ended (bounded).
    const auto operation = [&](const std::string& kind, int number) {
        EXPECT_EQ(Post(*serve, "/api/device/" + kind, Json::object()).first, 200);
        Json op;
        for (int i = 0; i < 400; ++i) {
            op = Get(*serve, "/api/device")["operation"];
            if (op.value("number", 0) == number && op.value("state", "") != "running") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return op;
    };
    ASSERT_EQ(operation("upload", 1)["state"], "done");
    // Another host changes a unit (a parameter-access write) and the tag (command 18).
    ASSERT_EQ(Run({"edit", "SYSUNITMASSFLOW", unit == 7 ? "6" : "7", "--device", Udp(sim.port)}).status, 0);
    ASSERT_EQ(Run({"edit", "tag", "OTHERTAG", "--device", Udp(sim.port)}).status, 0);
    const Json op = operation("download", 2);
    EXPECT_EQ(op["state"], "done") << op.dump();
    EXPECT_EQ(op["written"], op["total"]) << op.dump();
    EXPECT_EQ(Uploaded(sim.port, "SYSUNITMASSFLOW"), unit);
    EXPECT_EQ(Uploaded(sim.port, "tag"), tag);
    // The unit first, its post-edit method run; the values that follow it (in the device, a range
    // in the new unit) and the tag after it.
    const Json written = op.value("values_written", Json::array());
    ASSERT_FALSE(written.empty()) << op.dump();
    EXPECT_EQ(written[0]["name"], "SYSUNITMASSFLOW");
    EXPECT_EQ(written[0]["post_edit"], Json::array({"give_update_notice"}));
    EXPECT_EQ(written.back()["name"], "tag") << op.dump();
    EXPECT_EQ(serve->stop(SIGTERM), 0);
}

// A method's commands go to the device, in the order the method sent them.
TEST_F(WebServerLive, MethodsSendTheirCommandsToTheDevice) {
    sim::test::Ddsim sim({"--steady", "--log", "--state", TrimState()});
    ASSERT_TRUE(sim.started());
    auto serve = Serve(sim.port, {"--interval", "3600"});
    ASSERT_TRUE(serve->started());
    // The access level read, the adjustment is valid and read: the device's (the default is OFF).
    EXPECT_EQ(Get(*serve, "/api/item?name=HMISTATELOCKING")["raw"], "2");
    EXPECT_EQ(Get(*serve, "/api/item?name=CURROUTPADJSEL")["value"], "4 mA");
    sim.errors();
    const Json job = Ended(*serve, Post(*serve, "/api/method/start", {{"name", "TrimmCurrOutp1"}}), "4.01");
    ASSERT_EQ(job["status"], 200) << job.dump();
    EXPECT_EQ(job["result"]["aborted"], false);
    const std::string log = sim.errors();
    // The commands the job noted, each in ddsim's log in turn (after the configuration it read
    // first); the value the method wrote is the device's.
    std::vector<std::string> sent;
    for (const auto& line : job["log"])
        if (line.get<std::string>().starts_with("(command "))
            sent.push_back(" cmd " + line.get<std::string>().substr(9, 3) + " rc 0 ");
    ASSERT_EQ(sent, (std::vector<std::string>{" cmd 174 rc 0 ", " cmd 175 rc 0 "})) << job.dump();
    const size_t write = log.rfind(sent[1]);
    ASSERT_NE(write, std::string::npos) << log;
    EXPECT_NE(log.rfind(sent[0], write), std::string::npos) << log;
    EXPECT_EQ(Get(*serve, "/api/item?name=CURROUTPADJVAL")["value"], "4.010000 mA");
    EXPECT_EQ(serve->stop(SIGTERM), 0);
}

// A trim aborted before the meter's reading leaves the loop current fixed, and the job says so; a
// trim that takes the reading gives the loop back to the process, and the job says nothing of it.
TEST_F(WebServerLive, ATrimAbortedBeforeTheReadingSaysTheLoopIsFixed) {
    sim::test::Ddsim sim({"--steady", "--state", TrimState()});
    ASSERT_TRUE(sim.started());
    auto serve = Serve(sim.port);
    ASSERT_TRUE(serve->started());
    Get(*serve, "/api/item?name=HMISTATELOCKING");
    ASSERT_EQ(Get(*serve, "/api/item?name=CURROUTPADJSEL")["value"], "4 mA");
    auto reply = Post(*serve, "/api/method/start", {{"name", "TrimmCurrOutp1"}});
    for (int i = 0;
         i < 3 && reply.second.value("prompt", Json::object()).value("text", "") != "Connect reference meter"; ++i)
        reply =
            Post(*serve, "/api/method/answer", {{"interaction", reply.second["interaction"]}, {"action", "continue"}});
    ASSERT_EQ(reply.second["prompt"]["text"], "Connect reference meter") << reply.second.dump();
    reply = Post(*serve, "/api/method/answer", {{"interaction", reply.second["interaction"]}, {"action", "abort"}});
    Json job = Ended(*serve, reply);
    ASSERT_EQ(job["status"], 200) << job.dump();
    EXPECT_EQ(job["result"]["aborted"], true) << job.dump();
    EXPECT_EQ(job["result"].value("loop_current_fixed", false), true) << job.dump();

    job = Ended(*serve, Post(*serve, "/api/method/start", {{"name", "TrimmCurrOutp1"}}), "4.01");
    ASSERT_EQ(job["status"], 200) << job.dump();
    EXPECT_EQ(job["result"]["aborted"], false) << job.dump();
    EXPECT_FALSE(job["result"].contains("loop_current_fixed")) << job.dump();
    EXPECT_EQ(serve->stop(SIGTERM), 0);
}

// The device lost during a method: the method aborts at that command, its abort methods run, and
// the job says so; the pages still answer, edits wait; the device back, all works again.
TEST_F(WebServerLive, ALostDeviceAbortsTheMethod) {
    const std::string state = TrimState();
    auto sim = std::make_unique<sim::test::Ddsim>(std::vector<std::string>{"--steady", "--state", state});
    ASSERT_TRUE(sim->started());
    const uint16_t port = sim->port;
    auto serve = Serve(port);
    ASSERT_TRUE(serve->started());
    Get(*serve, "/api/item?name=HMISTATELOCKING");
    ASSERT_EQ(Get(*serve, "/api/item?name=CURROUTPADJSEL")["value"], "4 mA");
    auto reply = Post(*serve, "/api/method/start", {{"name", "TrimmCurrOutp1"}});
    // At the second message the abort method is listed; then the device goes.
    for (int i = 0;
         i < 3 && reply.second.value("prompt", Json::object()).value("text", "") != "Connect reference meter"; ++i)
        reply =
            Post(*serve, "/api/method/answer", {{"interaction", reply.second["interaction"]}, {"action", "continue"}});
    ASSERT_EQ(reply.second["prompt"]["text"], "Connect reference meter") << reply.second.dump();
    ASSERT_EQ(sim->stop(SIGKILL), SIGKILL + 128);
    const Json job = Ended(*serve, reply, "4.01");
    EXPECT_EQ(job["status"], 503) << job.dump();
    EXPECT_EQ(job["result"]["lost"], true) << job.dump();
    EXPECT_EQ(job["result"]["abort_methods_reached_the_device"], false) << job.dump();
    const std::string error = job["result"].value("error", "");
    EXPECT_NE(error.find("method TrimmCurrOutp1 was aborted (its abort methods ran; they send nothing to the device)"),
              std::string::npos)
        << error;
    EXPECT_NE(Count(job.dump(), "Loop may be returned to automatic control"), 0u) << job.dump();  // return_to_normal

    // Not connected: pages answer with the values last read, edits and methods are refused.
    EXPECT_EQ(Connected(*serve, false)["connected"], false);
    EXPECT_EQ(Row(Get(*serve, "/api/menu?name=currOutpBlock7_Menu"), "CURROUTPADJSEL")["value"], "4 mA");
    const auto refused = Post(*serve, "/api/edit", {{"name", "CURROUTPTIMECONST"}, {"value", "5"}});
    EXPECT_EQ(refused.first, 503);
    EXPECT_NE(refused.second.value("error", "").find("the device is not connected"), std::string::npos)
        << refused.second.dump();
    EXPECT_EQ(Post(*serve, "/api/method/start", {{"name", "TrimmCurrOutp1"}}).first, 503);

    // Back on the same port: the page reads it again, edits reach it.
    sim = std::make_unique<sim::test::Ddsim>(
        std::vector<std::string>{"--steady", "--state", state, "--listen", "127.0.0.1:" + std::to_string(port)}, false);
    ASSERT_TRUE(sim->started());
    ASSERT_EQ(Connected(*serve)["connected"], true);
    const Json edit = Ended(*serve, Post(*serve, "/api/edit", {{"name", "CURROUTPTIMECONST"}, {"value", "5"}}));
    EXPECT_EQ(edit["status"], 200) << edit.dump();
    EXPECT_EQ(Uploaded(port, "CURROUTPTIMECONST"), 5.0);
    EXPECT_EQ(serve->stop(SIGTERM), 0);
}

// The plant's devices are opened by their path in the latest scan only: a path it did not list, a
// device the description does not fit and a malformed request are refused, and nothing is asked
// of any device for them.
TEST_F(WebServerLive, APlantDeviceOpensOnlyFromTheLatestScan) {
    sim::test::Ddsim io({"--io-system", "2x2", "--devices", "1", "--steady", "--log"});
    sim::test::Ddsim other({"--steady", "--log"});
    ASSERT_TRUE(io.started());
    ASSERT_TRUE(other.started());
    auto serve = ServePlant({Udp(io.port)});
    ASSERT_TRUE(serve->started());
    const Json plant = Get(*serve, "/api/plant");
    ASSERT_EQ(plant["devices"].size(), 2u) << plant.dump();  // the I/O system and its transmitter
    EXPECT_EQ(plant["devices"][1]["path"], Udp(io.port) + "/0/0");
    EXPECT_EQ(plant["devices"][1]["connection"], "reached");
    io.errors();
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"a device not scanned", Json{{"path", Udp(other.port) + " --poll 0"}}.dump(), 404, "in the latest scan"},
        {"a channel not listed", Json{{"path", Udp(io.port) + "/1/1"}}.dump(), 404, "in the latest scan"},
        {"a URL of its own", Json{{"path", "hartip://127.0.0.1:" + std::to_string(other.port)}}.dump(), 404,
         "in the latest scan"},
        {"the I/O system itself", Json{{"path", Udp(io.port) + " --poll 0"}}.dump(), 400,
         "not one this description fits"},
        {"not JSON", "{\"path\": ", 400, "not valid JSON"},
        {"no path", "{}", 400, "the field 'path' is missing"},
        {"a path that is no text", R"({"path": 7})", 400, "the field 'path' needs a text"},
        {"a URL beside the path", Json{{"path", Udp(io.port) + "/0/0"}, {"url", Udp(other.port)}}.dump(), 400,
         "unknown field 'url'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Client(*serve).Post("/api/plant/open", {{"X-Kvx-Token", serve->token}}, c.body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        EXPECT_NE(r->body.find(c.says), std::string::npos) << r->body;
    }
    auto r = Client(*serve).Get("/api/device");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(r->body.find("no device is open"), std::string::npos) << r->body;
    EXPECT_TRUE(Get(*serve, "/api/plant")["open"].is_null());
    EXPECT_EQ(serve->stop(SIGTERM), 0);
    EXPECT_EQ(Count(io.errors(), " cmd "), 0u);
    EXPECT_EQ(Count(other.errors(), " cmd "), 0u);
}

// A device of the plant opened replaces the one open before: the page's values and configuration
// are the new device's, however often it is replaced; another is not opened while the device's
// upload runs.
TEST_F(WebServerLive, APlantDeviceOpensInPlaceOfTheOneBefore) {
    // The second transmitter answers slowly: its upload at opening lasts a few seconds.
    sim::test::Ddsim io({"--io-system", "2x4", "--devices", "3", "--steady", "--delay", "2=40"});
    ASSERT_TRUE(io.started());
    auto serve = ServePlant({Udp(io.port)});
    ASSERT_TRUE(serve->started());
    const std::string second = Udp(io.port) + "/0/1";
    const auto tag = [&] {
        const Json page = Get(*serve, "/api/menu?name=DeviceData_Menu");
        return page.is_object() ? Row(page, "tag")["value"] : Json("(no page: " + page.dump() + ")");
    };

    ASSERT_EQ(Post(*serve, "/api/plant/open", {{"path", second}}).first, 200);
    const auto busy = Post(*serve, "/api/plant/open", {{"path", Udp(io.port) + "/0/2"}});
    EXPECT_EQ(busy.first, 409);
    EXPECT_NE(busy.second.value("error", "").find("a device operation is running"), std::string::npos)
        << busy.second.dump();

    const struct {
        std::string path, tag;
    } opened[] = {{second, "FT-102"},
                  {Udp(io.port) + "/0/2", "FT-103"},
                  {Udp(io.port) + "/0/0", "FT-101"},
                  {second, "FT-102"},
                  {Udp(io.port) + "/0/2", "FT-103"}};
    bool first = true;
    for (const auto& o : opened) {
        SCOPED_TRACE(o.path);
        if (!first) {
            ASSERT_EQ(Post(*serve, "/api/plant/open", {{"path", o.path}}).first, 200);
        }
        first = false;
        const Json state = OpenedAndUploaded(*serve);
        EXPECT_EQ(state["operation"]["state"], "done") << state.dump();
        EXPECT_EQ(state["device"].get<std::string>().rfind(o.path, 0), 0u) << state.dump();
        // Read by several requests, whichever of the server's workers answers each.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(tag(), "\"" + o.tag + "\"");
        EXPECT_NE(Get(*serve, "/api/configuration").dump().find(o.tag), std::string::npos);
        EXPECT_EQ(Get(*serve, "/api/plant")["open"], o.path);
    }
    EXPECT_EQ(serve->stop(SIGTERM), 0);
}

// A device the latest scan did not find stays listed, lost, and is not opened; the URL it was
// behind is named as not reached.
TEST_F(WebServerLive, APlantDeviceNoLongerFoundStaysListedAsLost) {
    sim::test::Ddsim io({"--io-system", "1x1", "--devices", "1", "--steady"});
    auto single = std::make_unique<sim::test::Ddsim>(std::vector<std::string>{"--steady", "--device-id", "4000001"});
    ASSERT_TRUE(io.started());
    ASSERT_TRUE(single->started());
    const std::string gone = Udp(single->port) + " --poll 0";
    // Scanned again every 5 s (ten intervals, at least 5 s).
    auto serve = std::make_unique<ServeProcess>(
        KVX_DDHOST, std::vector<std::string>{"--interval", "0.1", "--scan", Udp(io.port), "--scan", Udp(single->port)});
    ASSERT_TRUE(serve->started());
    const auto connection = [&](const Json& plant) {
        for (const auto& d : plant.is_object() ? plant.value("devices", Json::array()) : Json::array())
            if (d["path"] == gone) return d["connection"].get<std::string>();
        return std::string("(not listed)");
    };
    Json plant = Json::object();
    for (int i = 0; i < 600 && connection(plant) != "reached"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        plant = Get(*serve, "/api/plant");
    }
    ASSERT_EQ(connection(plant), "reached") << plant.dump();
    EXPECT_EQ(plant["every_seconds"], 5.0);
    const std::string refreshed = plant["refreshed"];

    ASSERT_EQ(single->stop(SIGKILL), SIGKILL + 128);
    for (int i = 0; i < 600 && connection(plant) == "reached"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        plant = Get(*serve, "/api/plant");
    }
    EXPECT_EQ(connection(plant), "lost") << plant.dump();
    EXPECT_NE(plant["refreshed"], refreshed);
    ASSERT_EQ(plant["devices"].size(), 3u) << plant.dump();  // the I/O system, its transmitter, the lost one
    EXPECT_EQ(plant["devices"][1]["connection"], "reached");
    ASSERT_EQ(plant["unreached"].size(), 1u) << plant.dump();
    EXPECT_EQ(plant["unreached"][0]["url"], Udp(single->port));
    const auto refused = Post(*serve, "/api/plant/open", {{"path", gone}});
    EXPECT_EQ(refused.first, 404) << refused.second.dump();
    EXPECT_EQ(serve->stop(SIGTERM), 0);
}

// With --device beside --scan, that device is open from the start and marked open in the list;
// another of the plant opened replaces it, once no method waits.
TEST_F(WebServerLive, APlantWithADeviceNamedOpensItFirst) {
    sim::test::Ddsim io({"--io-system", "1x2", "--devices", "2", "--steady"});
    ASSERT_TRUE(io.started());
    const std::string named = Udp(io.port) + "/0/1", other = Udp(io.port) + "/0/0";
    auto serve = ServePlant({Udp(io.port)}, {"--device", named});
    ASSERT_TRUE(serve->started());
    EXPECT_EQ(Connected(*serve)["device"].get<std::string>().rfind(named, 0), 0u);
    Json plant = Get(*serve, "/api/plant");
    EXPECT_EQ(plant["open"], named) << plant.dump();
    // Not while a method waits for the person.
    const auto method = Post(*serve, "/api/method/start", {{"name", "TrimmCurrOutp1"}});
    ASSERT_EQ(method.second["state"], "waiting") << method.second.dump();
    const auto busy = Post(*serve, "/api/plant/open", {{"path", other}});
    EXPECT_EQ(busy.first, 409);
    EXPECT_NE(busy.second.value("error", "").find("an edit or a method is running"), std::string::npos)
        << busy.second.dump();
    EXPECT_EQ(Ended(*serve, Post(*serve, "/api/method/abort", Json::object()))["state"], "done");
    ASSERT_EQ(Post(*serve, "/api/plant/open", {{"path", other}}).first, 200);
    EXPECT_EQ(OpenedAndUploaded(*serve)["device"].get<std::string>().rfind(other, 0), 0u);
    EXPECT_EQ(Get(*serve, "/api/plant")["open"], other);
    EXPECT_EQ(serve->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kvx
