// Method objects of the host model: the method item, its class flags, the context a body runs
// in, the body's array locals and the collection through which a body hands its locals over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/Model.h"

namespace kvx {

// The method's class flags, codes 0 to 10; what each code means is the host's affair.
class DDMethodClassSet {
public:
    virtual ~DDMethodClassSet() = default;
    virtual void SetClass(int32_t code, VBool on) = 0;
};

class DDMethod : public virtual DDItem {
public:
    virtual void SetLabel(std::string_view text) = 0;
    virtual void SetHelp(std::string_view text) = 0;
    virtual Ref<DDMethodClassSet> ClassSet() = 0;
    virtual VBool Validity() const = 0;
};

// One character or byte array declared by a method body.
class MethodLocalArray {
public:
    virtual ~MethodLocalArray() = default;
    virtual void SetSize(int32_t size) = 0;
    virtual std::string Text() = 0;
    virtual void SetText(std::string_view text) = 0;
    virtual uint8_t Element(int32_t index) = 0;
};

// The string-keyed collection of a body's locals. Entries refer to the locals themselves (the
// variable holding an array local, the integer local), not to copies: the host sees the body's
// current contents for as long as the body runs.
class MethodLocals {
public:
    virtual ~MethodLocals() = default;
    virtual void Add(std::string_view key, Ref<MethodLocalArray>& local) = 0;
    virtual void Add(std::string_view key, int32_t& local) = 0;
};

// The host's service to one running method body.
class MethodContext {
public:
    virtual ~MethodContext() = default;

    // Abort handling.
    virtual VBool Aborted() = 0;
    virtual Ref<ItemRefList> AbortMethods() = 0;  // the abort methods of this run, in order
    virtual VBool AddAbortMethod(std::string_view methodName) = 0;

    // How the host treats status bits and response codes of the commands sent afterwards.
    virtual void SetStatusHandling(int32_t mask, int32_t action) = 0;
    virtual void SetCodeHandling(int32_t action) = 0;
    virtual void SetStatusHandling2(int32_t mask, int32_t action) = 0;
    virtual void SetCodeHandling2(int32_t action) = 0;

    // Variable access by name.
    virtual int16_t GetInt(std::string_view var) = 0;
    virtual int16_t GetInt2(std::string_view var) = 0;
    virtual double GetFloat(std::string_view var) = 0;
    virtual VBool AssignInt(std::string_view var, int16_t value) = 0;
    virtual VBool AssignInt2(std::string_view var, int16_t value) = 0;
    virtual VBool AssignFloat(std::string_view var, float value) = 0;
    virtual VBool AssignVariable(std::string_view dest, std::string_view src) = 0;
    virtual double SetActionValue(double value) = 0;
    virtual int32_t SaveValues() = 0;

    // Device communication.
    virtual int32_t SendCommand(int16_t number) = 0;
    virtual int32_t SendCommandStatus(int16_t number, Ref<MethodLocalArray>& status) = 0;
    virtual void DisplayResponseStatus(int32_t number, int32_t code) = 0;

    // User dialogue.
    virtual std::string ResolveText(std::string_view text) = 0;
    virtual void SetLocals(Ref<MethodLocals>& locals) = 0;
    virtual int32_t Acknowledge(std::string_view prompt, const Variant& ids) = 0;
    virtual int32_t GetDeviceValue(std::string_view prompt, const Variant& ids, std::string_view var) = 0;
};

// The second interface of the context object; bodies obtain it and call nothing on it.
class MethodContextExt {
public:
    virtual ~MethodContextExt() = default;
};

Ref<DDMethod> NewDDMethod();
// A new array local. `name` is the local's name in the body, for the host's records only.
Ref<MethodLocalArray> NewMethodLocalArray(std::string_view name);
Ref<MethodLocals> NewMethodLocals();

}  // namespace kvx
