// The reference host's call log: every operation called on its objects, in order, so that tests
// can check what the component asked and in which order. Recording can be switched off.
// Keeping identities as well makes the log replayable without the component: which object each
// operation was called on, which objects it was given and returned, and which objects the
// component made with the New... functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/Variant.h"

namespace kvx::ref {

struct Call {
    std::string target;  // the object: "ItemId#12", "DDVariable:MEASVARMASSFLOW", "Kernel"
    std::string op;      // the operation's name
    std::vector<Variant> args;
    // Kept only with identities (serial 0: none, or an empty reference). A New... function is
    // logged with the target "host", its own name as the operation and the new object as result.
    uint64_t self = 0;              // the serial of the object called
    std::vector<uint64_t> objects;  // per argument, the serial of an object argument (0 for a value)
    uint64_t result = 0;            // the serial of the object returned
};

class Recorder {
public:
    bool enabled = true;
    bool identities = false;  // also keep the serials in each Call, and log the New... functions
    std::vector<Call> calls;

    bool keepsIdentities() const { return enabled && identities; }

    uint64_t nextSerial() { return ++serial_; }
    void clear() { calls.clear(); }

private:
    uint64_t serial_ = 0;
};

// The recorder of the host model that is active on this thread (objects created by the
// component through the New... functions join it).
Recorder*& CurrentRecorder();

class Recorded;

// The serial of a host object (0 for none).
template <class T>
uint64_t SerialOf(const std::shared_ptr<T>& ptr);

// Something an operation can be recorded with. An object is recorded by its label (and its
// serial, with identities); the label is only made when the operation is recorded.
struct Arg {
    Variant v;
    uint64_t object = 0;
    template <class T>
    Arg(const std::shared_ptr<T>& p);  // NOLINT

    Arg(const Variant& x) : v(x) {}                               // NOLINT
    Arg(int32_t x) : v(Variant::i4(x)) {}                         // NOLINT
    Arg(int16_t x) : v(Variant::i2(x)) {}                         // NOLINT
    Arg(double x) : v(Variant::r8(x)) {}                          // NOLINT
    Arg(float x) : v(Variant::r4(x)) {}                           // NOLINT
    Arg(std::string_view x) : v(Variant::str(std::string(x))) {}  // NOLINT
    Arg(const std::string& x) : v(Variant::str(x)) {}             // NOLINT
    Arg(const char* x) : v(Variant::str(x)) {}                    // NOLINT
};

// Base of every reference-host object: its label and the recorder it reports to.
class Recorded {
public:
    explicit Recorded(std::string_view className);
    virtual ~Recorded() = default;
    const std::string& label() const { return label_; }
    uint64_t serial() const { return serial_; }  // unique in its recorder, in order of creation
    void relabel(std::string label) { label_ = std::move(label); }
    Recorder* recorder() const { return rec_; }
    bool recording() const { return rec_ != nullptr && rec_->enabled; }

protected:
    void record(std::string_view op) const {
        if (recording()) rec_->calls.push_back(Call{label_, std::string(op), {}, rec_->identities ? serial_ : 0});
    }
    template <class... A>
    void record(std::string_view op, const A&... args) const {
        if (!recording()) return;
        if (!rec_->identities) {
            rec_->calls.push_back(Call{label_, std::string(op), {Arg(args).v...}});
            return;
        }
        Arg all[] = {Arg(args)...};
        Call call{label_, std::string(op), {}, serial_, {}, 0};
        for (Arg& a : all) {
            call.args.push_back(std::move(a.v));
            call.objects.push_back(a.object);
        }
        rec_->calls.push_back(std::move(call));
    }
    // `return returning(x);` after record(...) in an operation that returns an object: with
    // identities, the object returned is kept in this operation's Call.
    template <class P>
    P returning(P object) const {
        if (rec_ != nullptr && rec_->keepsIdentities())
            for (auto it = rec_->calls.rbegin(); it != rec_->calls.rend(); ++it)
                if (it->self == serial_) {
                    it->result = SerialOf(object);
                    break;
                }
        return object;
    }

private:
    Recorder* rec_;
    uint64_t serial_;
    std::string label_;
};

// The label of an object (or "null") for recording object arguments.
template <class T>
std::string LabelOf(const T& ptr) {
    if (!ptr) return "null";
    auto* r = dynamic_cast<const Recorded*>(&*ptr);
    return r ? r->label() : "?";
}

template <class T>
uint64_t SerialOf(const std::shared_ptr<T>& ptr) {
    auto* r = ptr ? dynamic_cast<const Recorded*>(&*ptr) : nullptr;
    return r ? r->serial() : 0;
}

template <class T>
Arg::Arg(const std::shared_ptr<T>& p) : v(Variant::str(LabelOf(p))), object(SerialOf(p)) {}

// A New... function's object: made, and with identities logged as made by `factory`.
template <class T, class... A>
std::shared_ptr<T> Create(std::string_view factory, A&&... args) {
    auto object = std::make_shared<T>(std::forward<A>(args)...);
    if (Recorder* rec = CurrentRecorder(); rec != nullptr && rec->keepsIdentities())
        rec->calls.push_back(Call{"host", std::string(factory), {}, 0, {}, object->serial()});
    return object;
}

}  // namespace kvx::ref
