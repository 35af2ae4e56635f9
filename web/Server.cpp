// The explorer's HTTP side: the page's files, the JSON endpoints, and the rules every request
// passes first (the host it names, the site it comes from, and for changes the start's token and
// a JSON body).
#include "web/Server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "hostapp/device/Device.h"
#include "hostapp/files/Json.h"
#include "hostapp/store/Record.h"
#include "web/Assets.h"
#include "web/EventStreams.h"
#include "web/Explorer.h"
#include "web/Gate.h"
#include "web/Monitor.h"
#include "web/Plant.h"

namespace kvx::web {

namespace {

using hostapp::InputError;

// A request body larger than this is refused (413), reading no further (a configuration to
// compare is the largest body a page sends).
constexpr size_t kBodyLimit = 1024 * 1024;
// Event streams open at once (one per open page).
constexpr size_t kStreamLimit = 32;
constexpr const char* kTokenHeader = "X-Kvx-Token";

std::string NewToken() {
    std::random_device random;  // the kernel's generator
    std::string token;
    char buf[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(buf, sizeof buf, "%08x", random());
        token += buf;
    }
    return token;
}

// Compares in time that depends on the length only, not on where the texts differ.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void Reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // Text that is not UTF-8 cannot come this far (requests are checked); should any, it is replaced.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The length of UTF-8 sequence at `at` of `text`, 0 when it is not one (overlong forms,
// surrogates and code points above U+10FFFF are not).
size_t Utf8At(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    if (b < 0x80) return 1;
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else
        return 0;
    if (at + n > text.size() || byte(at + 1) < lo || byte(at + 1) > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return n;
}

// Where `text` first stops being UTF-8, or npos.
size_t BadUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t n = Utf8At(text, at);
        if (n == 0) return at;
        at += n;
    }
    return std::string_view::npos;
}

// `text` for a message: its first `limit` bytes (whole characters), each byte that is not UTF-8
// and each control character written as \xHH, "..." where it was cut.
std::string Shown(std::string_view text, size_t limit = 80) {
    std::string out;
    size_t at = 0;
    while (at < text.size() && at < limit) {
        const size_t n = Utf8At(text, at);
        const auto b = static_cast<unsigned char>(text[at]);
        if (n == 0 || b < 0x20 || b == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
            at += 1;
        } else {
            out.append(text.substr(at, n));
            at += n;
        }
    }
    if (at < text.size()) out += "...";
    return out;
}

// A refusal's message: the reason, never the request's text at length.
constexpr size_t kMessageLimit = 400;

void Fail(httplib::Response& res, int status, const std::string& why) {
    Reply(res, status,
          Json{{"error",
                why.size() > kMessageLimit || BadUtf8(why) != std::string::npos ? Shown(why, kMessageLimit) : why}});
}

// Refuses text that is not UTF-8, showing where.
void RequireUtf8(std::string_view text, const std::string& what) {
    const size_t bad = BadUtf8(text);
    if (bad == std::string_view::npos) return;
    const size_t from = bad > 16 ? bad - 16 : 0;
    throw Refused(400, what + " is not UTF-8 text: byte " + std::to_string(bad) + " in '" +
                           Shown(text.substr(from, bad + 8 - from), 32) + "'");
}

std::string Lang(const httplib::Request& req) {
    const std::string lang = req.has_param("lang") ? req.get_param_value("lang") : "en";
    if (!IsLanguage(lang)) throw Refused(400, "lang takes en, de, fr or it ('" + Shown(lang) + "' given)");
    return lang;
}

std::string Param(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) throw Refused(400, std::string("the request needs the parameter '") + name + "'");
    return req.get_param_value(name);
}

// The request's JSON object, with only the fields named in `allowed`.
Json Body(const httplib::Request& req, const std::set<std::string>& allowed) {
    RequireUtf8(req.body, "the body");
    if (req.body.size() > kBodyLimit) throw Refused(413, "the request body is too large (more than 1 MiB)");
    Json body;
    try {
        body = hostapp::ParseJson(req.body);
    } catch (const std::runtime_error& e) {
        throw Refused(400, std::string("the body is not valid JSON: ") + e.what());
    }
    if (!body.is_object()) throw Refused(400, "the body must be a JSON object");
    for (const auto& [key, value] : body.items())
        if (!allowed.contains(key)) {
            std::string names;
            for (const auto& a : allowed) names += (names.empty() ? "" : ", ") + a;
            throw Refused(400, "unknown field '" + Shown(key) + "' (expected " + names + ")");
        }
    return body;
}

std::string Text(const Json& body, const std::string& key, bool required = true) {
    if (!body.contains(key)) {
        if (required) throw Refused(400, "the field '" + key + "' is missing");
        return "";
    }
    if (!body[key].is_string()) throw Refused(400, "the field '" + key + "' needs a text");
    return body[key].get<std::string>();
}

// A whole number in [lo, hi]; a number outside it is refused, not cut to fit.
int64_t Whole(const Json& body, const std::string& key, int64_t lo, int64_t hi) {
    const std::string range = " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    if (!body.contains(key) || !body[key].is_number())
        throw Refused(400, "the field '" + key + "' needs a whole number" + range);
    const Json& v = body[key];
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(hi))
            throw Refused(400, "the field '" + key + "' is out of range" + range);
        return static_cast<int64_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) {
        if (v.get<int64_t>() < lo || v.get<int64_t>() > hi)
            throw Refused(400, "the field '" + key + "' is out of range" + range);
        return v.get<int64_t>();
    }
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d))
        throw Refused(400, "the field '" + key + "' needs a whole number" + range);
    if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
        throw Refused(400, "the field '" + key + "' is out of range" + range);
    return static_cast<int64_t>(d);
}

std::string BodyLang(const Json& body) {
    const std::string lang = body.contains("lang") ? Text(body, "lang") : "en";
    if (!IsLanguage(lang)) throw Refused(400, "lang takes en, de, fr or it ('" + lang + "' given)");
    return lang;
}

// The status a job's answer goes out with: an edit the checks refused is the request's error.
void ReplyJob(httplib::Response& res, const Json& job) {
    const bool refused = job.value("state", "") == "done" && job.value("status", 200) != 200 &&
                         job.contains("result") && job["result"].contains("error");
    if (!refused) return Reply(res, 200, job);
    Json answer = job;
    Json& why = answer["result"]["error"];
    if (why.is_string() && why.get<std::string>().size() > kMessageLimit)
        why = Shown(why.get<std::string>(), kMessageLimit);
    Reply(res, job.value("status", 400), answer);
}

class Server {
public:
    // `device` with a live device (--device or --scan), `plant` with --scan.
    Server(Explorer& explorer, CurrentDevice* device, Plant* plant, std::string token)
        : explorer_(explorer),
          device_(device),
          plant_(plant),
          token_(std::move(token)),
          streams_(device ? std::make_unique<EventStreams>(*device, kStreamLimit) : nullptr),
          gate_(http_, GateLimits{}, [this](int fd) {
              if (streams_) streams_->Add(fd);
          }) {
        http_.set_payload_max_length(kBodyLimit);
        // What the answers' Keep-Alive header says is what the gate does.
        http_.set_keep_alive_max_count(GateLimits{}.requestsPerConnection);
        http_.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(GateLimits{}.idle).count());
        // Replies go out at once: a page's requests follow each other on one connection.
        http_.set_tcp_nodelay(true);
        http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
        });
        http_.set_default_headers({{"Content-Security-Policy",
                                    "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"X-Frame-Options", "DENY"},
                                   {"Referrer-Policy", "no-referrer"},
                                   {"Cache-Control", "no-store"}});
        Routes();
    }

    // Binds `host`:`port` (0: any free port); the port taken, or -1.
    int Bind(const std::string& host, int port) {
        if (port == 0) return http_.bind_to_any_port(host);
        return http_.bind_to_port(host, port) ? port : -1;
    }
    void Allow(const std::string& host, int port) {
        const std::string p = std::to_string(port);
        hosts_ = {host + ":" + p, "127.0.0.1:" + p, "localhost:" + p};
        if (host == "::1") hosts_.insert("[::1]:" + p);
    }
    bool Listen() {
        const bool ok = gate_.Run(http_.Listener());
        http_.Closed();
        return ok;
    }
    // Answers one request from `stream` (without a socket): false when the connection cannot go on.
    bool Serve(httplib::Stream& stream, bool& closed) { return http_.Serve(stream, false, closed); }
    void Stop() {
        if (streams_) streams_->Stop();
        gate_.Stop();
    }

private:
    // The rules for every request: it names this server as its host (no other name can reach it
    // through a browser), comes from no other site, and a change carries the token and a JSON body.
    bool Admit(const httplib::Request& req, httplib::Response& res) {
        if (!hosts_.contains(req.get_header_value("Host"))) {
            Fail(res, 403, "the request names another host");
            return false;
        }
        if (req.has_header("Origin") && !hosts_.contains(Strip(req.get_header_value("Origin")))) {
            Fail(res, 403, "requests from another site are refused");
            return false;
        }
        if (req.get_header_value("Sec-Fetch-Site") == "cross-site") {
            Fail(res, 403, "requests from another site are refused");
            return false;
        }
        // A body is taken in one form only, up to the limit, as it was sent (not compressed).
        if (!AdmitBody(req, res)) return false;
        // Every text a handler may read is UTF-8 (the body is checked where it is parsed).
        try {
            RequireUtf8(req.path, "the path");
            for (const auto& [name, value] : req.params) {
                RequireUtf8(name, "a parameter's name");
                RequireUtf8(value, "the parameter '" + name + "'");
            }
        } catch (const Refused& e) {
            Fail(res, e.status(), e.what());
            return false;
        }
        if (req.method == "GET" || req.method == "HEAD") return true;
        if (req.method != "POST") {
            Fail(res, 405, "only GET and POST are served");
            return false;
        }
        if (!SameSecret(req.get_header_value(kTokenHeader), token_)) {
            Fail(res, 403, std::string("a change needs this start's token (the ") + kTokenHeader + " header)");
            return false;
        }
        const std::string type = req.get_header_value("Content-Type");
        if (type != "application/json" && !type.starts_with("application/json;")) {
            Fail(res, 415, "a change takes a JSON body (Content-Type: application/json)");
            return false;
        }
        return true;
    }

    // A declared length over the limit is refused before any of the body is read; a chunked body
    // or one that lasts until the connection ends is stopped at the limit as it comes (Gate).
    static bool AdmitBody(const httplib::Request& req, httplib::Response& res) {
        const size_t lengths = req.get_header_value_count("Content-Length");
        const bool chunked = req.has_header("Transfer-Encoding");
        std::string refusal;
        int status = 400;
        if (lengths > 1 || (lengths == 1 && chunked))
            refusal = "the body's length is given more than once";
        else if (chunked && req.get_header_value_count("Transfer-Encoding") == 1 &&
                 req.get_header_value("Transfer-Encoding") != "chunked")
            refusal = "a body is sent as it is or chunked (Transfer-Encoding: chunked), nothing else", status = 501;
        else if (chunked && req.get_header_value_count("Transfer-Encoding") > 1)
            refusal = "the body's transfer encoding is given more than once";
        else if (req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity")
            refusal = "a body is taken as it is, not compressed (Content-Encoding)", status = 415;
        else if (lengths == 1) {
            const std::string length = req.get_header_value("Content-Length");
            if (length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos)
                refusal = "Content-Length is not a number of bytes";
            else if (std::stoull(length) > kBodyLimit)
                refusal = "the request body is too large (more than 1 MiB)", status = 413;
        }
        if (refusal.empty()) return true;
        Gate::CloseAfter();  // the body is not read: the connection cannot go on
        Fail(res, status, refusal);
        return false;
    }

    // "http://127.0.0.1:8080" -> "127.0.0.1:8080"; anything else stays unmatched.
    static std::string Strip(const std::string& origin) {
        return origin.starts_with("http://") ? origin.substr(7) : "\x01" + origin;
    }

    template <class Handler>
    auto Api(Handler handler) {
        return [handler](const httplib::Request& req, httplib::Response& res) {
            try {
                handler(req, res);
            } catch (const Refused& e) {
                Fail(res, e.status(), e.what());
            } catch (const InputError& e) {
                Fail(res, 400, e.what());
            } catch (const std::exception& e) {
                Fail(res, 500, e.what());
            }
        };
    }

    void Routes() {
        http_.Get("/", [](const httplib::Request&, httplib::Response& res) { Static(res, "/index.html"); });
        http_.Get(R"(/((?:vendor/)?[A-Za-z0-9_.-]+\.(?:html|js|css)))",
                  [](const httplib::Request& req, httplib::Response& res) { Static(res, "/" + req.matches[1].str()); });
        http_.Get("/api/info", Api([this](const httplib::Request&, httplib::Response& res) {
                      Json info = explorer_.Info();
                      info["plant"] = plant_ != nullptr;
                      Reply(res, 200, info);
                  }));
        http_.Get("/api/tree", Api([this](const httplib::Request& req, httplib::Response& res) {
                      Reply(res, 200, explorer_.Tree(Lang(req)));
                  }));
        http_.Get("/api/menu", Api([this](const httplib::Request& req, httplib::Response& res) {
                      Reply(res, 200, explorer_.Menu(Param(req, "name"), Lang(req)));
                  }));
        http_.Get("/api/methods", Api([this](const httplib::Request& req, httplib::Response& res) {
                      Reply(res, 200, explorer_.Methods(Lang(req)));
                  }));
        http_.Get("/api/item", Api([this](const httplib::Request& req, httplib::Response& res) {
                      Reply(res, 200, explorer_.Item(Param(req, "name"), Lang(req)));
                  }));
        http_.Get("/api/configuration", Api([this](const httplib::Request&, httplib::Response& res) {
                      res.set_content(explorer_.Configuration(), "application/json");
                  }));
        http_.Get("/api/job",
                  Api([this](const httplib::Request&, httplib::Response& res) { Reply(res, 200, explorer_.Job()); }));
        http_.Post("/api/edit", Api([this](const httplib::Request& req, httplib::Response& res) {
                       const Json body = Body(req, {"name", "value", "lang"});
                       if (!body.contains("value")) throw Refused(400, "the field 'value' is missing");
                       const Json& v = body["value"];
                       if (!v.is_string() && !v.is_number())
                           throw Refused(400, "the field 'value' needs a text or a number");
                       if (v.is_number_float() && !std::isfinite(v.get<double>()))
                           throw Refused(400, "the field 'value' is out of range (beyond any number a value holds)");
                       const std::string value = v.is_string() ? v.get<std::string>() : v.dump();
                       DeviceReady();
                       ReplyJob(res, explorer_.StartEdit(Text(body, "name"), value, BodyLang(body)));
                   }));
        http_.Post("/api/method/start", Api([this](const httplib::Request& req, httplib::Response& res) {
                       const Json body = Body(req, {"name", "lang"});
                       DeviceReady();
                       ReplyJob(res, explorer_.StartMethod(Text(body, "name"), BodyLang(body)));
                   }));
        http_.Post("/api/method/answer", Api([this](const httplib::Request& req, httplib::Response& res) {
                       const Json body = Body(req, {"interaction", "action", "value"});
                       const int interaction =
                           static_cast<int>(Whole(body, "interaction", 0, std::numeric_limits<int>::max()));
                       const std::string action = Text(body, "action");
                       if (action != "continue" && action != "keep" && action != "value" && action != "abort")
                           throw Refused(400, "action takes continue, keep, value or abort");
                       const std::string value = Text(body, "value", action == "value");
                       ReplyJob(res, explorer_.Answer(interaction, action, value));
                   }));
        http_.Post("/api/method/abort", Api([this](const httplib::Request& req, httplib::Response& res) {
                       Body(req, {});
                       ReplyJob(res, explorer_.Abort());
                   }));
        http_.Get("/api/device",
                  Api([this](const httplib::Request&, httplib::Response& res) { Reply(res, 200, Live()->State()); }));
        // The device's health as the monitor read it last (null before its first reading).
        http_.Get("/api/health", Api([this](const httplib::Request&, httplib::Response& res) {
                      Reply(res, 200, Live()->State()["health"]);
                  }));
        http_.Post("/api/device/upload", Api([this](const httplib::Request& req, httplib::Response& res) {
                       Body(req, {});
                       Reply(res, 200, Live()->StartOperation("upload"));
                   }));
        // Writes the page's configuration (what an upload read, with the page's edits) to the device.
        http_.Post("/api/device/download", Api([this](const httplib::Request& req, httplib::Response& res) {
                       Body(req, {});
                       const std::shared_ptr<Monitor> monitor = Live();
                       Reply(res, 200, monitor->StartOperation("download", explorer_.CurrentConfiguration()));
                   }));
        // Compares a configuration file the person chose with the device.
        http_.Post("/api/device/compare", Api([this](const httplib::Request& req, httplib::Response& res) {
                       const Json body = Body(req, {"configuration", "name", "lang"});
                       if (!body.contains("configuration") || !body["configuration"].is_object())
                           throw Refused(400, "the field 'configuration' needs a configuration (a JSON object)");
                       const std::string name = body.contains("name") ? Text(body, "name") : "the chosen file";
                       const std::shared_ptr<Monitor> monitor = Live();
                       Reply(res, 200,
                             monitor->StartOperation(
                                 "compare", explorer_.ReadConfiguration(body["configuration"], name), BodyLang(body)));
                   }));
        // The device's state as server-sent events: one event per change, a comment line when
        // nothing changed for a while (so a closed page is noticed). Once the answer's head is
        // written the connection leaves its worker for the streams' thread (EventStreams).
        http_.Get("/api/events", Api([this](const httplib::Request&, httplib::Response& res) {
                      if (!streams_) throw Refused(404, kNoDevice);
                      if (!streams_->Reserve())
                          throw Refused(503, "at most " + std::to_string(streams_->limit()) +
                                                 " event streams are open at once: close another page of the explorer");
                      // The place goes back unless the stream took it (the answer's head was written).
                      auto place = std::shared_ptr<bool>(new bool(false), [streams = streams_.get()](bool* taken) {
                          if (!*taken) streams->Release();
                          delete taken;
                      });
                      res.set_chunked_content_provider("text/event-stream", [place](size_t, httplib::DataSink&) {
                          *place = Gate::Detach();
                          return false;  // this worker writes nothing more
                      });
                  }));
        HistoryRoutes();
        PlantRoutes();
        http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            // A body stopped at the limit as it came (chunked, or until the connection ends).
            if (Gate::BodyTooLarge()) {
                Fail(res, 413, "the request body is too large (more than 1 MiB)");
                return;
            }
            if (res.body.empty()) {
                const std::string why = res.status == 404   ? "nothing is served here"
                                        : res.status == 413 ? "the request body is too large"
                                                            : "the request was refused";
                Fail(res, res.status, why);
            }
        });
    }

    // The device's configuration history, read from the store `serve` was given.
    void HistoryRoutes() {
        // Its snapshots and changes, newest first (device: a tag, device id or long address).
        http_.Get("/api/history", Api([this](const httplib::Request& req, httplib::Response& res) {
                      const std::string where = Store();
                      std::lock_guard lock(historyMutex_);
                      Reply(res, 200, hostapp::HistoryData(WithLang(req), where, Param(req, "device")));
                  }));
        // The parameters that differ between two of its snapshots (ids, or UTC dates or times).
        http_.Get("/api/history/diff", Api([this](const httplib::Request& req, httplib::Response& res) {
                      const std::string where = Store();
                      std::lock_guard lock(historyMutex_);
                      Reply(res, 200,
                            hostapp::SnapshotDiffData(
                                {WithLang(req), where, Param(req, "device"), Param(req, "a"), Param(req, "b")}));
                  }));
    }
    // The plant behind --scan: the devices found, and one of them opened in the device view.
    void PlantRoutes() {
        http_.Get("/api/plant",
                  Api([this](const httplib::Request&, httplib::Response& res) { Reply(res, 200, Scanned().List()); }));
        // Replaces the live device by the one at `path` in the plant's latest list (only there: the
        // page names no address of its own); its upload becomes the page's configuration.
        http_.Post("/api/plant/open", Api([this](const httplib::Request& req, httplib::Response& res) {
                       const Json body = Body(req, {"path"});
                       Plant& plant = Scanned();
                       const std::string path = Text(body, "path");
                       std::lock_guard lock(openMutex_);
                       const hostapp::DeviceTarget target = plant.Target(path);
                       if (explorer_.Busy())
                           throw Refused(409, "an edit or a method is running: another device is opened once it ended");
                       if (const std::shared_ptr<Monitor> now = device_->Get(); now && now->Operating())
                           throw Refused(409,
                                         "a device operation is running (upload, download or comparison): another "
                                         "device is opened once it ended");
                       open_(target);
                       plant.Opened(path);
                       Reply(res, 200, Json{{"open", path}});
                   }));
    }
    Plant& Scanned() {
        if (plant_ == nullptr)
            throw Refused(404, "no plant: ddhost serve --scan URL lists the devices found behind URL");
        return *plant_;
    }

    const std::string& Store() const {
        if (!store_) throw Refused(404, "no history: ddhost serve --store S shows the configuration history kept in S");
        return *store_;
    }
    hostapp::SessionRequest WithLang(const httplib::Request& req) const {
        hostapp::SessionRequest session = session_;
        session.lang = Lang(req);
        return session;
    }

public:
    // Opens a device of the plant as the live device (with --scan).
    void OnOpen(std::function<void(const hostapp::DeviceTarget&)> open) { open_ = std::move(open); }
    // Serves the history of the devices kept in `store` (read only), labels and values shown as
    // `session` shows them.
    void KeepHistory(const hostapp::SessionRequest& session, const std::string& store) {
        session_ = session;
        store_ = store;
    }

private:
    // Edits and methods go to the device: none while it is not connected.
    void DeviceReady() {
        if (device_ == nullptr) return;
        const std::shared_ptr<Monitor> monitor = device_->Get();
        if (!monitor) throw Refused(503, kNoneOpen);
        const Json state = monitor->State();
        if (!state.value("connected", false))
            throw Refused(503, "the device is not connected (" + state.value("status", std::string()) +
                                   "): edits and methods wait until it is connected again");
    }

    // The device open now, held until the request ends (another may be opened meanwhile).
    std::shared_ptr<Monitor> Live() {
        if (device_ == nullptr) throw Refused(404, kNoDevice);
        std::shared_ptr<Monitor> monitor = device_->Get();
        if (!monitor) throw Refused(404, kNoneOpen);
        return monitor;
    }
    static constexpr const char* kNoDevice = "no device: ddhost serve --device URL explores a live device";
    static constexpr const char* kNoneOpen = "no device is open: open one of the plant's devices (GET /api/plant)";

    static void Static(httplib::Response& res, const std::string& path) {
        const Asset* asset = FindAsset(path);
        if (asset == nullptr) {
            Fail(res, 404, "nothing is served at " + path);
            return;
        }
        res.set_content(asset->body.data(), asset->body.size(), std::string(asset->type).c_str());
    }

    Explorer& explorer_;
    CurrentDevice* device_;  // with a device or a plant only
    Plant* plant_;           // with a plant only
    std::function<void(const hostapp::DeviceTarget&)> open_;
    std::mutex openMutex_;  // one device opened at a time
    std::string token_;
    std::set<std::string> hosts_;
    HttpServer http_;
    std::unique_ptr<EventStreams> streams_;  // with a device only
    Gate gate_;
    hostapp::SessionRequest session_;
    std::optional<std::string> store_;  // with --store only
    std::mutex historyMutex_;           // one history read at a time (each opens a session)
};

// A connection in memory: the client's bytes, and what the server writes.
class MemoryStream final : public httplib::Stream {
public:
    explicit MemoryStream(std::string_view in) : in_(in) {}
    bool is_readable() const override { return at_ < in_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, in_.size() - at_);
        std::memcpy(ptr, in_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 40000; }
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 8080; }
    socket_t socket() const override { return INVALID_SOCKET; }

    std::string out;

private:
    std::string_view in_;
    size_t at_ = 0;
};

// The path the plant's list names the device of `target` by: its URL behind an I/O system, else the
// URL with its polling address (or its unique address).
std::string PlantPath(const hostapp::DeviceTarget& target) {
    const std::string& url = target.url;
    const size_t scheme = url.find("://");
    const bool behind = url.starts_with("serial:")
                            ? url.find("card=") != std::string::npos
                            : scheme != std::string::npos && url.find('/', scheme + 3) != std::string::npos;
    if (behind) return url;
    return url + (target.address ? " --address " + *target.address : " --poll " + std::to_string(target.poll));
}

// The plant is scanned again ten readings' time after each scan, at least 5 s.
std::chrono::milliseconds PlantEvery(const ServeRequest& options) {
    return std::chrono::milliseconds(static_cast<int64_t>(std::max(5.0, options.interval * 10) * 1000));
}

// "127.0.0.1:8080" -> host, port; an InputError for anything else.
std::pair<std::string, int> HostPort(const std::string& listen) {
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size())
        throw InputError("--listen takes HOST:PORT ('" + listen + "' given)");
    std::string host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = listen.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 || std::stoi(port) > 65535)
        throw InputError("--listen: '" + port + "' is not a port number (0 to 65535)");
    return {host, std::stoi(port)};
}

}  // namespace

struct InProcessServer::Impl {
    Impl(Explorer& explorer, const std::string& token) : server(explorer, nullptr, nullptr, token) {
        server.Allow("127.0.0.1", 8080);
    }
    Server server;
};

InProcessServer::InProcessServer(Explorer& explorer, const std::string& token)
    : impl_(std::make_unique<Impl>(explorer, token)) {}

InProcessServer::~InProcessServer() = default;

std::vector<std::string> InProcessServer::Answer(std::string_view bytes) {
    MemoryStream stream(bytes);
    std::vector<std::string> answers;
    for (int requests = 0; requests < 16 && stream.is_readable(); ++requests) {
        bool closed = false;
        const bool ok = impl_->server.Serve(stream, closed);
        if (!stream.out.empty()) answers.push_back(std::move(stream.out));
        stream.out.clear();
        if (!ok || closed) break;
    }
    return answers;
}

void Serve(const ServeRequest& options, std::ostream& out) {
    const auto [host, port] = HostPort(options.listen);
    // A malformed --scan URL is the command line's error (exit status 2), named as given.
    for (const hostapp::DeviceTarget& wire : options.scans) {
        try {
            hostapp::LineOf(wire.url);
        } catch (const InputError& e) {
            const std::string why = e.what();
            throw InputError(why.starts_with("--device ") ? "--scan " + why.substr(9) : why);
        }
    }
    // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread,
    // the server's among them, starts with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    struct Restore {
        sigset_t mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};

    // With a device, the explorer sends its requests to the device the monitor holds: one
    // connection (a serial line cannot be opened twice). With a plant, the device opened from its
    // list replaces the one before.
    std::unique_ptr<CurrentDevice> current;
    if (options.device || !options.scans.empty()) current = std::make_unique<CurrentDevice>();
    hostapp::DeviceSource shared;
    if (current) shared = [&current] { return current->Shared(); };
    Explorer explorer(options.session, shared);
    // Each monitor's session is made on a thread of its own that ends with it: the host model marks
    // the thread that made it as its own, and neither the server's workers (which serve the
    // explorer) nor the main thread may be left marked by a monitor that a later one replaces.
    const auto watch = [&](const hostapp::DeviceTarget& target) {
        std::shared_ptr<Monitor> made;
        std::exception_ptr failed;
        std::thread([&] {
            try {
                made = std::make_shared<Monitor>(
                    options.session, target, options.interval,
                    [&explorer](const hostapp::Config& c) { explorer.ApplyConfiguration(c); });
            } catch (...) {
                failed = std::current_exception();
            }
        }).join();
        if (failed) std::rethrow_exception(failed);
        return made;
    };
    if (options.device) current->Replace(watch(*options.device));
    if (current)
        explorer.OnDeviceChanged([&current] {
            if (const std::shared_ptr<Monitor> monitor = current->Get()) monitor->SettingsChanged();
        });
    std::unique_ptr<Plant> plant;
    if (!options.scans.empty()) plant = std::make_unique<Plant>(options.session, options.scans, PlantEvery(options));
    const std::string token = NewToken();
    Server server(explorer, current.get(), plant.get(), token);
    if (plant)
        server.OnOpen([&](const hostapp::DeviceTarget& target) {
            const std::shared_ptr<Monitor> opened = watch(target);
            // The page's configuration becomes the new device's.
            opened->UploadWhenConnected();
            current->Replace(opened);
            opened->Start();
        });
    if (plant && options.device) plant->Opened(PlantPath(*options.device));
    if (options.store) server.KeepHistory(options.session, *options.store);
    const int bound = server.Bind(host, port);
    if (bound < 0)
        throw std::runtime_error("cannot listen on " + options.listen +
                                 " (the address is taken or not one of this machine's)");
    server.Allow(host, bound);
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    out << "ddhost serve: open http://" << shown << ":" << bound << "/?token=" << token << std::endl;
    if (current && current->Get()) current->Get()->Start();
    if (plant) plant->Start();

    std::atomic<bool> served{false}, signalled{false};
    std::thread signals([&] {
        const timespec tick{0, 200 * 1000 * 1000};
        while (!served) {
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
                signalled = true;
                break;
            }
        }
        if (plant) plant->Stop();
        if (current) current->Stop();
        explorer.Stop();
        server.Stop();
    });
    const bool ok = server.Listen();
    served = true;
    signals.join();
    if (plant) plant->Stop();
    if (current) current->Stop();
    explorer.Stop();
    if (!ok && !signalled) throw std::runtime_error("serving on " + options.listen + " failed");
}

}  // namespace kvx::web
