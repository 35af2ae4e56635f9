// Shared fixtures: a reference host model with every item of the component created, and helpers
// to look at what the component asked of the host.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/Dispatch.h"
#include "refhost/model/HostModel.h"

namespace kvx::test {

// An operation as "Target.Op" without the serial numbers that tell objects apart.
inline std::string WithoutSerial(const std::string& op) {
    std::string out;
    for (size_t i = 0; i < op.size(); ++i) {
        if (op[i] == '#') {
            while (i + 1 < op.size() && op[i + 1] >= '0' && op[i + 1] <= '9') ++i;
            continue;
        }
        out += op[i];
    }
    return out;
}

// A host model with every item created by the component's creation routines.
class Model {
public:
    Model() {
        catalogue::InitVariables(*host.model());
        catalogue::InitCommands(*host.model(), *host.commandList());
        catalogue::InitCollections(*host.model());
        catalogue::InitMenus(*host.model());
        catalogue::InitMethods(*host.model());
        catalogue::InitRelations(*host.model(), *host.relationList());
        catalogue::InitArrays(*host.model());
        host.recorder().clear();
    }
    void set(const std::string& name, const Variant& v) { host.setValue(name, v); }
    void set(const std::string& name, int v) { host.setValue(name, Variant::integer(v)); }
    template <class T>
    Ref<T> item(const std::string& name, int32_t kind) {
        auto r = host.findAs<T>(name, kind);
        if (!r) throw std::runtime_error("no item " + name);
        return r;
    }
    // Operations recorded since the last clear, as "Target.Op".
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& c : const_cast<ref::HostModel&>(host).recorder().calls) out.push_back(c.target + "." + c.op);
        return out;
    }
    // Names of the variables read through the kernel since the last clear, in order.
    std::vector<std::string> reads() const {
        std::vector<std::string> out;
        const auto& calls = const_cast<ref::HostModel&>(host).recorder().calls;
        for (size_t i = 0; i + 1 < calls.size(); ++i)
            if (calls[i].op == "Define" && calls[i + 1].op == "GetVariable") out.push_back(calls[i].args[0].text());
        return out;
    }

    ref::HostModel host;
};

}  // namespace kvx::test
