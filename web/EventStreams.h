// The page's event streams (GET /api/events): one thread writes the events of the device open now
// to every open stream (those of the next device once another is opened), so a stream holds no
// worker of the server. A bounded number are open at once; a client
// that does not read what it is sent, or that closed, is given up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/Monitor.h"

namespace kvx::web {

class EventStreams {
public:
    EventStreams(const CurrentDevice& device, size_t limit);
    ~EventStreams();
    EventStreams(const EventStreams&) = delete;
    EventStreams& operator=(const EventStreams&) = delete;

    size_t limit() const { return limit_; }
    // Takes a place for one more stream (false when all are taken) ...
    bool Reserve();
    // ... and gives it back when no stream came of it,
    void Release();
    // or fills it with a connection whose answer head (chunked) is written.
    void Add(int fd);
    // Ends every stream; the device's monitor stopping ends them too, unless another replaced it.
    void Stop();

private:
    struct Stream {
        int fd;
        uint64_t seen;
        std::chrono::steady_clock::time_point written;
    };
    void Loop();
    // Writes one chunk to `s` without waiting: false when the client did not take it whole.
    static bool Send(Stream& s, const std::string& text);

    const CurrentDevice& device_;
    size_t limit_;
    std::mutex mutex_;
    std::vector<int> added_;
    size_t open_ = 0;  // places taken: streams open or about to be
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kvx::web
