// The browser explorer served over HTTP on one address (127.0.0.1 unless told otherwise), and the
// same request handling without a socket for the fuzzer.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostapp/Requests.h"

namespace kvx::web {

// What to serve: the session (component, configuration, the page's first language), a device
// read every `interval` seconds, the plant, the address.
struct ServeRequest {
    hostapp::SessionRequest session;
    std::optional<hostapp::DeviceTarget> device;
    double interval = 1.0;
    std::string listen = "127.0.0.1:8080";  // HOST:PORT; port 0 takes a free one
    std::optional<std::string> store;       // the configuration history shown, read only
    // The wires whose devices the page lists (as a scan asks on them), scanned at start and again
    // every ten intervals (at least 5 s); a device found is opened from that list.
    std::vector<hostapp::DeviceTarget> scans;
};

class Explorer;

// The explorer's request handling without a socket (for fuzzing): answers what a client sends on
// one connection (up to 16 requests) as `ddhost serve` listening on 127.0.0.1:8080 with `token`
// as its start's token would, without a device, and returns what it writes back for each request.
class InProcessServer {
public:
    InProcessServer(Explorer& explorer, const std::string& token);
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    std::vector<std::string> Answer(std::string_view bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Prints the address to open (with this start's token) and serves until SIGINT or SIGTERM; an
// InputError for a bad listen address, a std::runtime_error when it cannot be listened on.
void Serve(const ServeRequest& request, std::ostream& out);

}  // namespace kvx::web
