// A reference host with the component's variables and item arrays, and helpers to run one
// variable's procedures and look at what they asked of the host.
#pragma once

#include <initializer_list>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/Dispatch.h"
#include "catalogue/commands/Catalogue.h"
#include "catalogue/variables/VariableProcedures.h"
#include "refhost/model/HostModel.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::vtest {

using Values = std::vector<std::pair<std::string, Variant>>;

// An integer value as the host holds device values: 16-bit when it fits.
inline Variant Int(int64_t v) { return Variant::integer(v); }

class VarHost {
public:
    VarHost() {
        catalogue::InitVariables(*host.model());
        catalogue::InitCollections(*host.model());
        catalogue::InitArrays(*host.model());
        host.recorder().clear();
    }
    explicit VarHost(const Values& values) : VarHost() { set(values); }

    void set(const std::string& name, const Variant& v) { host.setValue(name, v); }
    void set(const Values& values) {
        for (const auto& [name, v] : values) set(name, v);
    }

    Ref<ref::VariableObj> var(const std::string& name) {
        auto v = host.findAs<ref::VariableObj>(name, kVariable);
        if (!v) throw std::runtime_error("no variable " + name);
        return v;
    }
    ref::VarTypeObj& type(const std::string& name) { return dynamic_cast<ref::VarTypeObj&>(*var(name)->type); }

    // ComputeVarAttrs on the variable's own registered object.
    ref::VariableObj& attrs(const std::string& name) {
        host.activate();  // objects the component creates report to the host it works for
        Ref<DDVariable> obj = var(name);
        catalogue::ComputeVarAttrs(*host.kernel(), *host.model(), name, obj);
        return *var(name);
    }
    bool validity(const std::string& name) {
        host.activate();
        Ref<DDVariable> obj = var(name);
        return catalogue::ComputeVarValidity(*host.kernel(), *host.model(), name, obj) != 0;
    }
    // Every item array filled, as the host does before it asks for index variables.
    void computeArrays() {
        host.activate();
        for (std::string_view a : cmds::kArrayNames) {
            Ref<DDItemArray> obj = host.findAs<DDItemArray>(a, kItemArray);
            catalogue::ComputeArrayAttrs(*host.kernel(), *host.model(), std::string(a), obj);
        }
    }

    // The calls one attribute procedure made, in order.
    std::vector<ref::Call> trace(const std::string& name) {
        host.recorder().clear();
        attrs(name);
        return host.recorder().calls;
    }
    std::vector<ref::Call> validityTrace(const std::string& name) {
        host.recorder().clear();
        validity(name);
        return host.recorder().calls;
    }

    ref::HostModel host;
};

// The variables a call sequence read through the kernel, in order.
inline std::vector<std::string> Reads(const std::vector<ref::Call>& calls) {
    std::vector<std::string> out;
    for (size_t i = 0; i + 2 < calls.size(); ++i)
        if (calls[i].op == "Define" && calls[i].args.at(1).intValue() == kVariable &&
            calls[i + 1].op == "GetVariable" && calls[i + 2].op == "Value")
            out.push_back(calls[i].args[0].text());
    return out;
}

// The enumeration values the descriptor holds, in the order added.
inline std::vector<int32_t> EnumValues(const ref::VarTypeObj& type) {
    std::vector<int32_t> out;
    for (const auto& e : type.enums) out.push_back(e->Value());
    return out;
}

// An object's label without the serial number that unnamed host objects carry ("DDVarType#12").
inline std::string WithoutSerial(const std::string& label) {
    size_t hash = label.find('#');
    if (hash == std::string::npos) return label;
    size_t end = label.find_first_not_of("0123456789", hash + 1);
    return label.substr(0, hash) + (end == std::string::npos ? "" : label.substr(end));
}

// A variant as "i2:1", "r8:1e+21", "\"text\"".
inline std::string Render(const Variant& v) {
    std::ostringstream s;
    switch (v.kind()) {
    case VarKind::Empty: return "empty";
    case VarKind::I2: s << "i2:" << v.intValue(); break;
    case VarKind::I4: s << "i4:" << v.intValue(); break;
    case VarKind::UI1: s << "ui1:" << v.intValue(); break;
    case VarKind::Bool: s << "bool:" << v.intValue(); break;
    case VarKind::R4:
    case VarKind::R8: s << "r8:" << std::setprecision(17) << v.realValue(); break;
    case VarKind::Str: s << '"' << WithoutSerial(v.text()) << '"'; break;
    }
    return s.str();
}

// "Target.Op(args)", with the serial numbers of unnamed host objects left out.
inline std::vector<std::string> Render(const std::vector<ref::Call>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        std::string line = WithoutSerial(c.target) + "." + c.op + "(";
        for (size_t i = 0; i < c.args.size(); ++i) line += (i ? "," : "") + Render(c.args[i]);
        out.push_back(line + ")");
    }
    return out;
}

}  // namespace kvx::vtest
