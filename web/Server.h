// ddhost serve: the browser explorer over HTTP on one address (127.0.0.1 unless told otherwise),
// and the same request handling without a socket for the fuzzer.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostapp/session/Commands.h"

namespace kvx::web {

struct ServeOptions {
    hostapp::Options host;                  // component, configuration or device, language
    std::string listen = "127.0.0.1:8080";  // HOST:PORT; port 0 takes a free one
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

// Prints the address to open (with this start's token) and serves until SIGINT or SIGTERM:
// exit status 0; 2 for a bad listen address; 1 when the address cannot be listened on.
int ServeCommand(const ServeOptions& options, std::ostream& out);

}  // namespace kvx::web
