// The reference host's method items: methods and their class sets, the array locals of method
// bodies and their collection, and the method service that the method layer installs to serve
// method contexts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/model/Objects.h"

namespace kvx::ref {

class HostModel;

class MethodClassSetObj final : public DDMethodClassSet, public Recorded {
public:
    MethodClassSetObj() : Recorded("DDMethodClassSet") {}
    void SetClass(int32_t code, VBool on) override;
    uint32_t bits = 0;     // bit n: class code n is on
    bool touched = false;  // some SetClass was called
};

class MethodObj final : public DDMethod, public ItemCommon {
public:
    MethodObj();
    void SetLabel(std::string_view text) override;
    void SetHelp(std::string_view text) override;
    Ref<DDMethodClassSet> ClassSet() override;
    VBool Validity() const override;

    std::optional<std::string> label;
    std::optional<std::string> help;
    Ref<MethodClassSetObj> classes;
    bool validity = true;  // the host's default
};

class LocalArrayObj final : public MethodLocalArray, public Recorded {
public:
    explicit LocalArrayObj(std::string_view name);
    void SetSize(int32_t size) override;
    std::string Text() override;
    void SetText(std::string_view text) override;
    uint8_t Element(int32_t index) override;

    std::string name;
    int32_t size = 0;
    std::string content;  // texts are kept whole, even when longer than the array
};

class MethodLocalsObj final : public MethodLocals, public Recorded {
public:
    MethodLocalsObj() : Recorded("MethodLocals") {}
    void Add(std::string_view key, Ref<MethodLocalArray>& local) override;
    void Add(std::string_view key, int32_t& local) override;

    struct Entry {
        std::string key;
        Ref<MethodLocalArray>* array = nullptr;  // the body's own variable
        int32_t* integer = nullptr;              // the body's own integer
    };
    std::vector<Entry> entries;
    const Entry* find(std::string_view key) const;
};

// One call that a body made on its context or on one of its array locals, as the transcript
// shows it.
struct MethodCall {
    std::string op;
    std::string local;                                // the array local of an array operation
    std::vector<Variant> args;                        // numbers and texts as passed; locals by their name
    std::vector<std::string> locals;                  // SetLocals: the keys of the collection, in order
    std::optional<Variant> result;                    // where bodies use the result
    std::optional<std::vector<std::string>> methods;  // AbortMethods: the names listed
};

// What the method layer gives the model: a context for each method body the component runs, and
// the transcript entry of every call on an array local. Installed once for the process.
class MethodService {
public:
    virtual ~MethodService() = default;
    virtual Ref<MethodContext> MakeContext(HostModel& host, const Ref<DDMethod>& method, std::string_view name) = 0;
    virtual void LogLocalCall(const Recorder* recorder, MethodCall call) = 0;
};
void InstallMethodService(MethodService* service);
// The installed service; a HostError when no method layer is present.
MethodService& InstalledMethodService();

}  // namespace kvx::ref
