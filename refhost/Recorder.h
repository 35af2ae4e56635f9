// The reference host's call log: every operation called on its objects, in order, so that tests
// can check what the component asked and in which order. Recording can be switched off.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/Variant.h"

namespace kvx::ref {

struct Call {
    std::string target;  // the object: "ItemId#12", "DDVariable:MEASVARMASSFLOW", "Kernel"
    std::string op;      // the operation's name
    std::vector<Variant> args;
};

class Recorder {
public:
    bool enabled = true;
    std::vector<Call> calls;

    uint64_t nextSerial() { return ++serial_; }
    void clear() { calls.clear(); }

private:
    uint64_t serial_ = 0;
};

// The recorder of the host model that is active on this thread (objects created by the
// component through the New... functions join it).
Recorder*& CurrentRecorder();

// Something an operation can be recorded with.
struct Arg {
    Variant v;
    Arg(const Variant& x) : v(x) {}                                      // NOLINT
    Arg(int32_t x) : v(Variant::i4(x)) {}                                // NOLINT
    Arg(int16_t x) : v(Variant::i2(x)) {}                                // NOLINT
    Arg(double x) : v(Variant::r8(x)) {}                                 // NOLINT
    Arg(float x) : v(Variant::r4(x)) {}                                  // NOLINT
    Arg(std::string_view x) : v(Variant::str(std::string(x))) {}         // NOLINT
    Arg(const std::string& x) : v(Variant::str(x)) {}                    // NOLINT
    Arg(const char* x) : v(Variant::str(x)) {}                           // NOLINT
};

// Base of every reference-host object: its label and the recorder it reports to.
class Recorded {
public:
    explicit Recorded(std::string_view className);
    virtual ~Recorded() = default;
    const std::string& label() const { return label_; }
    void relabel(std::string label) { label_ = std::move(label); }
    Recorder* recorder() const { return rec_; }
    bool recording() const { return rec_ != nullptr && rec_->enabled; }

protected:
    void record(std::string_view op) const {
        if (recording()) rec_->calls.push_back(Call{label_, std::string(op), {}});
    }
    template <class... A>
    void record(std::string_view op, const A&... args) const {
        if (recording()) rec_->calls.push_back(Call{label_, std::string(op), {Arg(args).v...}});
    }

private:
    Recorder* rec_;
    std::string label_;
};

// The label of an object (or "null") for recording object arguments.
template <class T>
std::string LabelOf(const T& ptr) {
    if (!ptr) return "null";
    auto* r = dynamic_cast<const Recorded*>(&*ptr);
    return r ? r->label() : "?";
}

}  // namespace kvx::ref
