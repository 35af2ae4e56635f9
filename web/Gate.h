// The explorer's connections. One thread accepts them and waits on all of them at once until a
// whole request head has come, so a client that is idle or sends slowly holds no worker; a pool of
// workers serves whole requests; an event stream leaves its worker once its head is written. Each
// client address holds a bounded number of connections: when it needs one more, its connection
// that waited longest for a request is given up.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvx::web {

struct GateLimits {
    size_t workers = 8;
    size_t perClient = 64;                  // connections one client address holds at once
    size_t connections = 512;               // all clients together
    std::chrono::milliseconds idle{10000};  // a connection waiting for its next request
    std::chrono::milliseconds head{10000};  // a request head, from its first byte
    std::chrono::milliseconds body{20000};  // a request's body, from the end of its head
    std::chrono::milliseconds write{5000};  // each write of an answer
    size_t headLimit = 16 * 1024;           // a longer head is refused (431)
    size_t bodyLimit = 1024 * 1024;         // a longer body is refused (413) and not read further
    size_t requestsPerConnection = 100;
};

// httplib's request handling, given the streams the gate serves.
class HttpServer : public httplib::Server {
public:
    // Serves one request from `stream`: false when the connection cannot go on.
    bool Serve(httplib::Stream& stream, bool lastRequest, bool& closed) {
        return process_request(stream, lastRequest, closed, nullptr);
    }
    // The socket bind_to_port or bind_to_any_port made, for the gate to accept on (httplib takes
    // it as the sign that the server runs: an answer streamed in parts goes on while it is set).
    int Listener() const { return svr_sock_; }
    // The gate closed it.
    void Closed() { svr_sock_ = INVALID_SOCKET; }
};

class Gate {
public:
    // `streamed` takes a connection whose answer head an event stream wrote (Detach()).
    Gate(HttpServer& http, GateLimits limits, std::function<void(int fd)> streamed = {});
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Accepts on `listener` (which it closes at the end) and serves until Stop(): false when
    // accepting failed.
    bool Run(int listener);
    // Any thread: Run() returns once the requests being served are answered.
    void Stop();

    // For the request served on the calling thread:
    // its body went past the limit (the answer is 413);
    static bool BodyTooLarge();
    // the connection ends after the answer (the rest of the body was not read);
    static void CloseAfter();
    // the connection goes to `streamed` once the answer's head is written (false outside a request).
    static bool Detach();

    struct Connection;

private:
    void Work();
    void Serve(std::unique_ptr<Connection> c);
    void Linger(Connection& c);
    void Accept(int listener);
    // Gives up the connection of `peer` (any peer when empty) that waited longest for a request.
    bool GiveUpOldest(const std::string& peer);
    // Ends the connection (its socket too, unless someone else took it over).
    void Close(std::unique_ptr<Connection> c, bool closeSocket = true);
    void Ready(std::unique_ptr<Connection> c);
    void Wake();

    HttpServer& http_;
    GateLimits limits_;
    std::function<void(int)> streamed_;
    int wake_ = -1;  // an eventfd
    std::atomic<bool> stopping_{false};

    // The connections waiting for a whole request head: the accepting thread's alone.
    std::map<int, std::unique_ptr<Connection>> waiting_;

    std::mutex mutex_;  // guards what follows
    std::condition_variable readyChanged_;
    std::deque<std::unique_ptr<Connection>> ready_;  // heads complete, for the workers
    std::vector<std::unique_ptr<Connection>> back_;  // answered, waiting for the next request
    std::map<std::string, size_t> perClient_;        // open connections per client address
    size_t open_ = 0;
    std::vector<std::thread> workers_;
};

}  // namespace kvx::web
