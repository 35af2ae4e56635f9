// Replaying recorded host operations against a fresh reference host, without the component. A
// recording kept with identities (refhost/Recorder.h) is turned, before anything is timed, into a
// list of direct calls: each bound to its target's slot, to argument values built in advance and
// to the slot that keeps the object it returns. Running the list then costs the host calls and
// one indirect call per operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "refhost/model/Recorder.h"

namespace kvx::bench {

// The replay's objects, by their serial in the recording. Slots outlive programs: the items that
// the creation routines made stay in place for the passes replayed after them.
class ReplayObjects {
public:
    using Slot = std::shared_ptr<ref::Recorded>;
    // Room for every serial up to `largestSerial`; slots never move afterwards.
    explicit ReplayObjects(uint64_t largestSerial) : slots_(largestSerial + 1), bound_(largestSerial + 1) {}
    // An object that the host made itself (component model, kernel, lists), under its serial.
    void bind(uint64_t serial, Slot object);
    // Whether some call before this point of the program binds the serial's slot.
    bool bound(uint64_t serial) const { return serial < bound_.size() && bound_[serial]; }
    Slot& slot(uint64_t serial);
    void markBound(uint64_t serial);

private:
    std::vector<Slot> slots_;
    std::vector<bool> bound_;
};

class ReplayProgram {
public:
    // Every call bound in advance; a std::runtime_error names the first call that cannot be
    // replayed (an operation without a replay entry, an argument of the wrong kind, an object
    // that no earlier call made or returned). With `releasing`, an object that a call of this
    // program made or returned is let go after the last call that mentions it, as the component
    // lets go of its references when it is done with an object; without, the program's objects
    // stay in their slots for the programs after it (the creation routines' items).
    ReplayProgram(const std::vector<ref::Call>& calls, ReplayObjects& objects, bool releasing);
    ~ReplayProgram();
    ReplayProgram(const ReplayProgram&) = delete;
    ReplayProgram& operator=(const ReplayProgram&) = delete;

    void run() const;
    // Everything that run() does except the host calls themselves and the letting go of
    // objects after their last use: what the replay adds to the host calls (the letting go is
    // one reference count each, as when the component drops its reference).
    void runWithoutHost() const;
    size_t size() const { return count_; }
    size_t results() const { return results_; }    // calls that put the object they return in a slot
    size_t releases() const { return releases_; }  // slots let go of

    // A bound call as the program keeps it: laid out one after the other in large blocks, each
    // followed by its texts and the slots it lets go.
    struct Step {
        void (*run)(const Step*);
        void (*runWithoutHost)(const Step*);
        void (*destroy)(Step*);  // null when there is nothing to destroy
        uint32_t size;           // bytes to the next step
    };
    void* place(size_t bytes);

private:
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        size_t used = 0;
    };
    std::vector<Block> blocks_;
    size_t count_ = 0;
    size_t results_ = 0;
    size_t releases_ = 0;
};

// The largest serial a recording mentions.
uint64_t LargestSerial(const std::vector<ref::Call>& calls);

// The first difference between two recordings (labels, operations, arguments and identities), or
// "" when they are the same. With `renumbered`, serials count only by order of first mention, so
// that two passes over the same items compare equal though their new objects differ.
std::string FirstDifference(const std::vector<ref::Call>& expected, const std::vector<ref::Call>& actual,
                            bool renumbered = false);

}  // namespace kvx::bench
