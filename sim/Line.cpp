// A multidrop line and an I/O system of simulated transmitters.
#include "sim/Line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "comm/Encoding.h"

namespace kvx::sim {

namespace {

using comm::Frame;

// The device status byte every reply of the I/O system itself carries; zero raises no status bits.
constexpr uint8_t kIoSystemStatus = 0;

// Any code other than 0, 8, 14 and 30 makes handle replace the reply serve filled in with one
// built only from the request and that code.
bool IsError(uint8_t rc) { return rc != kRcSuccess && rc != 8 && rc != 14 && rc != 30; }

// The same request: the same frame from the same master.
bool SameRequest(const Frame& a, const Frame& b) { return a == b; }

}  // namespace

// A member with a state file stays present only while that file exists. The first failed stat
// marks it gone, reports that once through problem, and from then on returns false without
// checking again, because nothing here clears gone. A member without a state file is present until
// gone is set.
bool Present(Member& member, const LogLine& problem) {
    if (member.gone) return false;
    if (member.stateFile.empty()) return true;
    struct stat st {};
    if (::stat(member.stateFile.c_str(), &st) == 0) return true;
    member.gone = true;
    if (problem) problem(member.name + ": the state file " + member.stateFile + " was removed; the device has left");
    return false;
}

// For a broadcast long address, members are tried in list order until one answers with a frame;
// otherwise the first present member owning the address answers. No taker gives std::nullopt.
comm::Answer Line::handle(const Frame& request, const comm::PeerInfo& peer) {
    const bool broadcast = request.address.isLong() && request.address.isBroadcast();
    std::lock_guard lock(mutex_);
    for (Member& m : members_) {
        if (!broadcast && !m.device->owns(request.address)) continue;
        if (!Present(m, problem_)) continue;
        comm::Answer a = m.device->handle(request, peer);
        // A non-broadcast request returns the owner's answer even without a frame, so a silent
        // owner hides any later member with the same address.
        if (a.frame || !broadcast) return a;
    }
    return std::nullopt;
}

// Checks only the gone flag, not the state file, so a member whose file was removed still counts
// until a request or lookup notices it.
bool Line::owns(const comm::Address& address) const {
    std::lock_guard lock(mutex_);
    return std::any_of(members_.begin(), members_.end(),
                       [&](const Member& m) { return !m.gone && m.device->owns(address); });
}

// One pending slot per channel, found at card × channels + channel; with 4 cards of 8 channels
// there are 32 slots, and card 2 channel 3 uses slot 19.
IoSystem::IoSystem(std::vector<Member>& members, IoSystemOptions options)
    : members_(members), options_(std::move(options)), pending_(size_t(options_.cards) * options_.channels) {}

bool IoSystem::owns(const comm::Address& address) const {
    // A short-frame request is taken only at polling address 0; a long one only when it names this
    // system's expanded type and device id.
    if (!address.isLong()) return address.pollingAddress() == 0;
    return address.sameDevice(comm::Address::unique(options_.expandedDeviceType, options_.deviceId));
}

// Stops at the first member with the path; if that member has left, the result is nullptr even
// when a later member shares the path.
Member* IoSystem::at(comm::SubDevicePath path) {
    for (Member& m : members_)
        if (m.path == path) return Present(m, options_.problem) ? &m : nullptr;
    return nullptr;
}

std::vector<Member*> IoSystem::present() {
    std::vector<Member*> out;
    for (Member& m : members_)
        if (Present(m, options_.problem)) out.push_back(&m);
    return out;
}

// The ownership test runs before the lock. The reply starts with code 0 so serve can fill its
// data, and it gets the real code afterwards.
comm::Answer IoSystem::handle(const Frame& request, const comm::PeerInfo& peer) {
    if (!owns(request.address)) return std::nullopt;
    std::lock_guard lock(mutex_);
    Frame reply = Frame::reply(request, 0, kIoSystemStatus);
    const uint8_t rc = serve(request, peer, reply);
    if (IsError(rc)) reply = Frame::reply(request, rc, kIoSystemStatus);
    reply.responseCode = rc;
    if (options_.log) {
        char line[200];
        std::string where;
        // Card and channel appear in the log only for a send-to-sub-device request with at least
        // two data bytes.
        if (request.command == comm::kCommandSendToSubDevice && request.dataLength >= 2)
            where = " card " + std::to_string(request.data[0]) + " channel " + std::to_string(request.data[1]);
        // The line is cut to 199 characters if it is longer.
        std::snprintf(line, sizeof line, "I/O system: %s %s:%u cmd %u%s rc %u data %u",
                      std::string(comm::describe(peer.protocol)).c_str(), peer.address.to_string().c_str(),
                      unsigned(peer.port), unsigned(request.command), where.c_str(), unsigned(rc),
                      unsigned(reply.dataLength));
        options_.log(line);
    }
    return reply;
}

uint8_t IoSystem::serve(const Frame& request, const comm::PeerInfo& peer, Frame& reply) {
    std::array<uint8_t, comm::kMaxReplyDataLength> data{};
    switch (request.command) {
    case 0: {
        comm::Identity id;
        id.expandedDeviceType = options_.expandedDeviceType;
        // Only the expanded type, device id and manufacturer come from the options; every
        // revision, count and flag is fixed.
        id.universalRevision = 7;
        id.deviceRevision = 1;
        id.softwareRevision = 1;
        id.hardwareRevision = 1;
        id.physicalSignaling = 6;
        id.flags = comm::kFlagProtocolBridge;
        id.deviceId = options_.deviceId;
        id.responsePreambles = 5;
        id.maxDeviceVariables = 0;
        id.configChangeCounter = 0;
        id.extendedStatus = 0;
        id.manufacturerCode = options_.manufacturer;
        id.privateLabel = options_.manufacturer;
        id.deviceProfile = 0;
        reply.setData(std::span<const uint8_t>(data.data(), comm::encodeIdentity(id, data)));
        return kRcSuccess;
    }
    // The reply is 21 bytes: the tag packed into bytes 0–5, the descriptor into 6–17, then the
    // date from byte 18. The packing results are ignored.
    case 13: {
        (void)comm::packAscii(options_.tag, std::span<uint8_t>(data.data(), 6));
        (void)comm::packAscii("HART I/O SYSTEM", std::span<uint8_t>(data.data() + 6, 12));
        (void)comm::putDate(data, 18, comm::Date{1, 1, 2024});
        reply.setData(std::span<const uint8_t>(data.data(), 21));
        return kRcSuccess;
    }
    case 20: {
        // A tag shorter than the field leaves zero bytes after it, because data starts zeroed; a
        // longer one is cut.
        std::copy_n(options_.tag.begin(), std::min(options_.tag.size(), comm::kLongTagSize), data.begin());
        reply.setData(std::span<const uint8_t>(data.data(), comm::kLongTagSize));
        return kRcSuccess;
    }
    case comm::kCommandIoCapabilities: {
        comm::IoCapabilities c{
            options_.cards, options_.channels, 1, uint16_t(present().size() + 1), kDelayedResponses, 1, 0};
        reply.setData(std::span<const uint8_t>(data.data(), comm::encodeIoCapabilities(c, data)));
        return kRcSuccess;
    }
    case comm::kCommandPollSubDevice: return pollSubDevice(request, reply);
    case comm::kCommandSendToSubDevice: return sendToSubDevice(request, peer, reply);
    case comm::kCommandSubDeviceIdentity: return subDeviceIdentity(request, reply);
    default: return kRcNotImplemented;
    }
}

uint8_t IoSystem::pollSubDevice(const Frame& request, Frame& reply) {
    const auto d = request.payload();
    // Checks run in order: length, card, channel, then whether a present member sits there
    // answering that polling address.
    if (d.size() < comm::kPollSubDeviceRequestSize) return kRcTooFewBytes;
    if (d[0] >= options_.cards) return comm::kResponseBadCard;
    if (d[1] >= options_.channels) return comm::kResponseBadChannel;
    Member* m = at({d[0], d[1]});
    if (m == nullptr || m->device->pollingAddress() != d[2]) return comm::kResponseNoSubDevice;
    // The reply echoes card and channel before the member's identity.
    std::array<uint8_t, 2 + comm::kIdentityHart7> data{d[0], d[1]};
    const size_t n = comm::encodeIdentity(m->device->identity(), std::span<uint8_t>(data).subspan(2));
    reply.setData(std::span<const uint8_t>(data.data(), 2 + n));
    return kRcSuccess;
}

uint8_t IoSystem::subDeviceIdentity(const Frame& request, Frame& reply) {
    const auto d = request.payload();
    if (d.size() < 2) return kRcTooFewBytes;
    // The index is two bytes, high byte first: 0x01, 0x02 gives 258. It counts from 1 into the
    // present members in list order, so it shifts when a member leaves.
    const size_t index = size_t(d[0] << 8 | d[1]);
    const std::vector<Member*> list = present();
    if (index < 1 || index > list.size()) return comm::kResponseBadSubDeviceIndex;
    Member& m = *list[index - 1];
    const comm::Identity id = m.device->identity();
    comm::SubDeviceSummary s;
    s.index = uint16_t(index);
    s.path = m.path;
    s.manufacturer = id.manufacturer();
    s.expandedDeviceType = id.expandedDeviceType;
    s.deviceId = id.deviceId;
    s.universalRevision = id.universalRevision;
    s.longTag = m.device->tag();
    s.deviceRevision = id.deviceRevision;
    s.deviceProfile = id.deviceProfile.value_or(0);
    s.privateLabel = id.privateLabel.value_or(id.manufacturer());
    std::array<uint8_t, comm::kSubDeviceSummarySize> data{};
    reply.setData(std::span<const uint8_t>(data.data(), comm::encodeSubDeviceSummary(s, data)));
    return kRcSuccess;
}

uint8_t IoSystem::sendToSubDevice(const Frame& request, const comm::PeerInfo& peer, Frame& reply) {
    auto wrapped = comm::unwrapRequest(request);
    // A request that cannot be unwrapped is answered as too few bytes.
    if (!wrapped) return kRcTooFewBytes;
    const comm::SubDevicePath path = wrapped->path;
    if (path.card >= options_.cards) return comm::kResponseBadCard;
    if (path.channel >= options_.channels) return comm::kResponseBadChannel;
    Pending& pending = pending_[size_t(path.card) * options_.channels + path.channel];
    const auto now = std::chrono::steady_clock::now();
    // No embedded answer reports the sub-device as silent; a reply that cannot be wrapped reports
    // a device error.
    const auto embed = [&](const std::optional<Frame>& answer) -> uint8_t {
        if (!answer) return comm::kResponseSubDeviceSilent;
        auto outer = comm::wrapReply(request, path, kIoSystemStatus, *answer);
        if (!outer) return kRcDeviceError;
        reply = *outer;
        return kRcSuccess;
    };
    // A repeat of the pending request gets the running code until its ready time; after that it
    // collects the stored reply once and frees the slot.
    if (pending.active && SameRequest(pending.request, wrapped->embedded)) {
        if (now < pending.ready) return comm::kResponseDelayedRunning;
        pending.active = false;
        return embed(pending.reply);
    }
    // A different request on a channel whose delayed reply is still running is refused; a finished
    // reply that was never collected is dropped.
    if (pending.active && now < pending.ready) return comm::kResponseDelayedConflict;
    pending.active = false;  // a finished reply nobody asked for again is dropped
    Member* m = at(path);
    if (m == nullptr) return comm::kResponseSubDeviceSilent;
    // Only a member with a reply delay is checked against the cap: once kDelayedResponses replies
    // are running across all channels, it is answered busy.
    if (m->device->replyDelay().count() > 0) {
        const auto running = std::count_if(pending_.begin(), pending_.end(),
                                           [&](const Pending& p) { return p.active && now < p.ready; });
        if (running >= kDelayedResponses) return kRcBusy;
    }
    comm::Answer a = m->device->handle(wrapped->embedded, peer);
    // A delayed answer is kept with its request and ready time, and the master must repeat the
    // same request to fetch it.
    if (a.delay.count() > 0) {
        pending = {true, wrapped->embedded, a.frame, now + a.delay};
        return comm::kResponseDelayedInitiated;
    }
    return embed(a.frame);
}

}  // namespace kvx::sim
