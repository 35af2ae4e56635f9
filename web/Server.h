// ddhost serve: the browser explorer over HTTP on one address (127.0.0.1 unless told otherwise).
#pragma once

#include <iosfwd>
#include <string>

#include "hostapp/Commands.h"

namespace kvx::web {

struct ServeOptions {
    hostapp::Options host;                  // component, configuration or device, language
    std::string listen = "127.0.0.1:8080";  // HOST:PORT; port 0 takes a free one
};

// Prints the address to open (with this start's token) and serves until SIGINT or SIGTERM:
// exit status 0; 2 for a bad listen address; 1 when the address cannot be listened on.
int ServeCommand(const ServeOptions& options, std::ostream& out);

}  // namespace kvx::web
