// What the benchmarks measure: the component loaded into a host session with a configuration, a
// full pass over every Compute member of every item, the recording of that pass, and its replay
// on a fresh reference host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/Replay.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Session.h"

namespace kvx::bench {

enum class Fitting {
    Default,                  // the embedded default configuration
    AllModulesAdministrator,  // every optional module fitted, administrator access level
};

// A host session on the calling thread: the component loaded, both classes created, every Init
// member run, the configuration's values stored, and every item's own object at hand.
struct Recording;

class ComponentHost {
public:
    // With `recording`, the host keeps identities and the creation routines' operations go there.
    explicit ComponentHost(Fitting fitting, Recording* recording = nullptr);
    // Makes this host's recorder the current one on the calling thread.
    void activate() { session_->host().activate(); }
    // Every Compute member for every item, in the dump's order: arrays, collections, variables
    // (validity, then attributes), commands, menus, methods (attributes, then validity),
    // relations. The component answers each from scratch.
    void FullPass();
    hostapp::Session& session() { return *session_; }
    const hostapp::Config& config() const { return config_; }

private:
    template <class T>
    struct Item {
        std::string name;
        Ref<T> obj;
    };
    template <class T>
    std::vector<Item<T>> items(int32_t kind);

    std::unique_ptr<hostapp::Session> session_;
    hostapp::Config config_;
    KernelRef kernel_;
    ModelRef model_;
    std::vector<Item<DDItemArray>> arrays_;
    std::vector<Item<DDNamedCollection>> collections_;
    std::vector<Item<DDVariable>> variables_;
    std::vector<Item<DDHartCommand>> commands_;
    std::vector<Item<DDMenu>> menus_;
    std::vector<Item<DDMethod>> methods_;
    std::vector<Item<DDRefreshRelation>> relations_;
};

// The host operations of the creation routines and of one full pass, with identities, and the
// serials of the objects the host made itself.
struct Recording {
    std::vector<ref::Call> init;
    std::vector<ref::Call> pass;
    std::vector<ref::Call> secondPass;  // the pass once more, to show that every pass is the same
    uint64_t model = 0, kernel = 0, commandList = 0, relationList = 0;
    hostapp::Config config;
};
Recording Record(Fitting fitting);

// A fresh reference host that has replayed the creation routines (and the configuration) and
// holds the pass ready to replay. Construction checks that the replay is faithful: replayed with
// the recorder on, the creation routines and the pass give exactly the recorded operations (the
// same objects, labels and arguments); and the component's second pass matches its first.
class ReplayHost {
public:
    explicit ReplayHost(const Recording& recording);
    void activate() { host_.activate(); }
    void ReplayPass() const { pass_->run(); }
    void ReplayPassWithoutHost() const { pass_->runWithoutHost(); }
    ref::HostModel& host() { return host_; }
    const ReplayProgram& pass() const { return *pass_; }

private:
    ref::HostModel host_;
    ReplayObjects objects_;
    std::unique_ptr<ReplayProgram> init_;
    std::unique_ptr<ReplayProgram> pass_;
};

// The first difference between the items of two host models after the same work (validity,
// labels, help, handling, classes, type descriptors, enumerations, menus, commands, relations,
// arrays, collections, diagnostics), or "".
std::string CompareHosts(ref::HostModel& expected, ref::HostModel& actual);

}  // namespace kvx::bench
