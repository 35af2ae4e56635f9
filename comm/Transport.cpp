// Reply matching and the busy / delayed-response follow-ups shared by every transport.
#include "comm/Transport.h"

#include <thread>

namespace kvx::comm {

namespace {
// Built from the same X-macro list as TransportErrorCode, so each text sits at its code's enum
// value; adding an entry to KVX_TRANSPORT_ERRORS keeps the two aligned.
constexpr std::string_view kTransportErrorTexts[] = {
#define KVX_TRANSPORT_ERROR_TEXT(name, text) text,
    KVX_TRANSPORT_ERRORS(KVX_TRANSPORT_ERROR_TEXT)
#undef KVX_TRANSPORT_ERROR_TEXT
};
}  // namespace

std::string_view describe(Protocol protocol) {
    switch (protocol) {
    case Protocol::Udp: return "UDP";
    case Protocol::Tcp: return "TCP";
    case Protocol::Serial: return "serial";
    }
    // Reached only for a value outside the enum's three members.
    return "?";
}

// Indexes by the code's underlying number, which is valid because the table and the enum come from
// one list.
std::string_view describe(TransportErrorCode code) { return kTransportErrorTexts[size_t(code)]; }

std::string TransportError::text() const {
    std::string s(describe(code));
    // Gives, for example, "no answer in time: command 0"; with an empty detail, no colon is added.
    if (!detail.empty()) s += ": " + detail;
    return s;
}

bool isAnswerTo(const Frame& reply, const Frame& request) {
    if (reply.type != FrameType::Ack) return false;
    // A broadcast request is answered by whichever device replies, so any long-address ACK counts.
    if (request.address.isBroadcast()) {
        if (!reply.address.isLong()) return false;
    } else if (!reply.address.sameDevice(request.address)) {
        return false;
    }
    if (reply.command != request.command) return false;
    if (request.command == kExpandedCommand && !reply.isCommError()) {
        auto asked = request.fullCommand();
        auto answered = reply.fullCommand();
        // Comm-error replies skip this check, and a request without a full command number accepts
        // any answer.
        if (asked && answered != asked) return false;
    }
    return true;
}

Transaction followUp(const Frame& request, const FollowUpPolicy& policy,
                     const std::function<Transaction(const Frame&)>& once, unsigned moreRetries) {
    unsigned busy = 0;
    unsigned delayed = 0;
    for (;;) {
        Transaction t = once(request);
        // Transport failures and comm-error replies return at once, without a follow-up.
        if (!t || t->isCommError()) return t;
        const uint8_t rc = t->responseCode;
        if (rc == kResponseBusy) {
            // Post-increment trace: with busyRetries 5 and no moreRetries, the first five busy
            // answers each cause a pause and a re-send, and the sixth returns DeviceBusy with a
            // count of 6.
            if (busy++ >= policy.busyRetries + moreRetries)
                return TransportError{
                    TransportErrorCode::DeviceBusy,
                    "command " + std::to_string(request.command) + ", " + std::to_string(busy) + " busy answers", rc,
                    busy};
            if (policy.onWait) policy.onWait(rc, busy);
            std::this_thread::sleep_for(policy.busyPause);
        } else if (rc == kResponseDelayedInitiated || rc == kResponseDelayedRunning || rc == kResponseDelayedConflict) {
            // Busy and delayed answers are counted separately, so an alternating sequence can use
            // both bounds.
            if (delayed++ >= policy.delayedFollowUps)
                return TransportError{TransportErrorCode::DelayedResponseUnfinished,
                                      "command " + std::to_string(request.command) + ", " + std::to_string(delayed) +
                                          " delayed-response answers",
                                      rc, delayed};
            if (policy.onWait) policy.onWait(rc, delayed);
            std::this_thread::sleep_for(policy.delayedPause);
        } else {
            return t;
        }
    }
}

Frame commErrorReply(const Address& address, uint8_t command, uint8_t errorByte) {
    Frame f;
    f.type = FrameType::Ack;
    f.address = address;
    f.command = command;
    f.responseCode = errorByte;
    // The error byte travels in responseCode, and the status byte stays zero.
    f.deviceStatus = 0;
    return f;
}

}  // namespace kvx::comm
