// The explorer fuzzer: arbitrary bytes as what a client sends on one connection to `ddhost serve`
// (request lines, paths and queries, headers, bodies; up to 16 requests), answered by the
// explorer's request handling in process (no socket) for the default configuration, without a
// device. The start's token is 32 zeros and the server listens on 127.0.0.1:8080, so inputs
// can pass the rules every request meets. Invariants: each answer is an HTTP/1.1 response with a
// status; none is answered 500 (each refusal has a status of its own); a JSON answer parses.
// Edits change the explorer's values from one input to the next; a method left waiting is aborted
// after each input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "hostapp/session/Commands.h"
#include "web/Explorer.h"
#include "web/Server.h"

namespace {

std::string_view answers;  // the answer being checked, shown when a check fails

void check(bool condition) {
    if (condition) return;
    std::fprintf(stderr, "the answers:\n%.*s\n", static_cast<int>(std::min<size_t>(answers.size(), 4000)),
                 answers.data());
    std::abort();
}

struct Site {
    Site() : explorer(Options()), server(explorer, std::string(32, '0')) {}
    static kvx::hostapp::SessionRequest Options() {
        kvx::hostapp::SessionRequest options;
        options.component = KVX_FUZZ_COMPONENT;
        return options;
    }
    kvx::web::Explorer explorer;
    kvx::web::InProcessServer server;
};

// One response: its status line, and its body where it says JSON.
void checkAnswer(std::string_view answer) {
    check(answer.substr(0, 9) == "HTTP/1.1 ");
    const int status = std::atoi(std::string(answer.substr(9, 3)).c_str());
    check(status >= 100 && status < 600 && status != 500);
    const size_t headEnd = answer.find("\r\n\r\n");
    check(headEnd != std::string_view::npos);
    const std::string_view body = answer.substr(headEnd + 4);
    if (answer.substr(0, headEnd).find("Content-Type: application/json") != std::string_view::npos && !body.empty())
        check(!kvx::web::Json::parse(body, nullptr, false).is_discarded());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Site* site = new Site();  // built once: loading the description takes a while
    for (const std::string& answer : site->server.Answer(std::string_view(reinterpret_cast<const char*>(data), size))) {
        answers = answer;
        checkAnswer(answer);
    }
    // A method the input left waiting ends here, so that the next input may start one.
    for (int i = 0; i < 8; ++i) {
        const auto abort = site->server.Answer(
            "POST /api/method/abort HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Kvx-Token: "
            "00000000000000000000000000000000\r\n"
            "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        if (abort.empty() || abort.front().find("\"state\":\"done\"") != std::string::npos ||
            abort.front().find(" 409 ") != std::string::npos)
            break;
    }
    return 0;
}
