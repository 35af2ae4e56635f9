// The in-process component conventions: class identifiers, reference counting, class factories,
// picture objects, and the two host interfaces that the component implements.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/Commands.h"
#include "host/Methods.h"
#include "host/Model.h"
#include "host/Presentation.h"
#include "host/Variables.h"

namespace kvx {

// Equality compares all four fields member by member. By the ToString layout, d1 fills the first
// group, d2 and d3 the next two, and the eight bytes of d4 give the last two groups: two bytes,
// then six.
struct Guid {
    uint32_t d1;
    uint16_t d2;
    uint16_t d3;
    std::array<uint8_t, 8> d4;
    friend bool operator==(const Guid&, const Guid&) = default;
    std::string ToString() const;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
};

// kOk and kFalseResult are non-negative, while the two error codes, cast from values with the top
// bit set, are negative, so a sign test tells them apart.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFalseResult = 1;
inline constexpr int32_t kErrClassNotAvailable = static_cast<int32_t>(0x80040111);
inline constexpr int32_t kErrNoAggregation = static_cast<int32_t>(0x80040110);

class IUnknown {
public:
    virtual int32_t QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    // The destructor is protected and not virtual, so code holding only an interface pointer
    // cannot delete the object through it.
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    // CreateInstance hands its object back through out, selected by iid, and returns a result
    // code.
    virtual int32_t CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    virtual int32_t LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// A standard picture object: an icon image, 24-bit colour, rows top to bottom, BGR.
struct Picture {
    // Three bytes per pixel, blue first, so a 32 by 32 icon takes 3072 bytes; this type does not
    // tie the vector's length to width and height.
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgr;
};

// Every string is returned by value and each icon as a reference to a Picture object.
class IKernelInformation : public IUnknown {
public:
    virtual Ref<Picture> ManufacturerIcon() = 0;
    virtual std::string ManufacturerName() = 0;
    virtual Ref<Picture> DeviceIcon() = 0;
    virtual std::string DeviceName() = 0;
    virtual std::string DeviceDescription() = 0;
    virtual std::string ExternalHelpFile() = 0;
    virtual std::string StdMenuEntry(int32_t menuId) = 0;
    virtual std::string ExtMenuEntry(int32_t index) = 0;
    // The application id, name and description come back through the reference parameters rather
    // than a return value.
    virtual void GetExtMenuDescription(int32_t index, int32_t& applicationId, std::string& name,
                                       std::string& description) = 0;
    virtual std::string ServerPath() = 0;
    virtual std::string ServerName() = 0;
    virtual std::string GetLocalVersion() = 0;

protected:
    ~IKernelInformation() = default;
};

using KernelRef = Ref<Kernel>;
using ModelRef = Ref<ComponentModel>;
using ListRef = Ref<ItemRefList>;

// The eight Init calls share one signature. Each Compute call takes the kernel, model, item name
// and the object, and returns an object of the matching type, except the two validity calls, which
// return a VBool; ExecuteMethodBody returns nothing and reports through inAbort.
class IDDDataModel : public IUnknown {
public:
    virtual Ref<CompilerAttrs> GetCompilerAttrs() = 0;
    virtual void InitVariables(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) = 0;
    virtual void InitCommands(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) = 0;
    virtual void InitCollections(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) = 0;
    virtual void InitMenus(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) = 0;
    virtual void InitEditDisplays(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) = 0;
    virtual void InitMethods(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) = 0;
    virtual void InitRelations(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) = 0;
    virtual void InitArrays(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) = 0;
    // The obj parameters here are non-const references, so an implementation may replace the
    // caller's object as well as return one.
    virtual Ref<DDItemArray> ComputeArrayAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                               Ref<DDItemArray>& obj) = 0;
    virtual Ref<DDHartCommand> ComputeCmdAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                               Ref<DDHartCommand>& obj) = 0;
    virtual Ref<DDNamedCollection> ComputeCollectionAttrs(const KernelRef& kernel, const ModelRef& model,
                                                          const std::string& name, Ref<DDNamedCollection>& obj) = 0;
    virtual Ref<DDItem> ComputeEditDisplayAttrs(const KernelRef& kernel, const ModelRef& model,
                                                const std::string& name, Ref<DDItem>& obj) = 0;
    virtual Ref<DDMenu> ComputeMenuAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                         Ref<DDMenu>& obj) = 0;
    virtual Ref<DDMethod> ComputeMethodAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                             Ref<DDMethod>& obj) = 0;
    virtual Ref<DDRefreshRelation> ComputeRefreshSpecifier(const KernelRef& kernel, const ModelRef& model,
                                                           const std::string& name, Ref<DDRefreshRelation>& obj) = 0;
    virtual Ref<DDItem> ComputeUnitSpecifier(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                             Ref<DDItem>& obj) = 0;
    virtual Ref<DDVariable> ComputeVarAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                            Ref<DDVariable>& obj) = 0;
    virtual Ref<DDItem> ComputeWriteAsOneSpecifier(const KernelRef& kernel, const ModelRef& model,
                                                   const std::string& name, Ref<DDItem>& obj) = 0;
    virtual void ExecuteMethodBody(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                   Ref<DDMethod>& obj, VBool& inAbort) = 0;
    virtual VBool ComputeMethodValidity(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                        Ref<DDMethod>& obj) = 0;
    virtual Ref<DDVariable> ComputeVarType(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                           Ref<DDVariable>& obj) = 0;
    virtual VBool ComputeVarValidity(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                     Ref<DDVariable>& obj) = 0;

protected:
    ~IDDDataModel() = default;
};

// Interface identifiers of the host library.
inline constexpr Guid kIID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// kIID_IUnknown and this identifier differ only in d1, and the next two differ only in the last
// byte of d4, so a comparison needs every field, as the defaulted equality provides.
inline constexpr Guid kIID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIID_IKernelInformation{0x5B1E7A30, 0x3C1D, 0x4E2A, {0x9A, 0x11, 0x6C, 0x0D, 0x2F, 0x41, 0x80, 0x01}};
inline constexpr Guid kIID_IDDDataModel{0x5B1E7A30, 0x3C1D, 0x4E2A, {0x9A, 0x11, 0x6C, 0x0D, 0x2F, 0x41, 0x80, 0x02}};

// Exports of a component module.
using DllGetClassObjectFn = int32_t (*)(const Guid& clsid, const Guid& iid, void** out);
using DllCanUnloadNowFn = int32_t (*)();
using DllRegisterServerFn = int32_t (*)();
using DllUnregisterServerFn = int32_t (*)();

}  // namespace kvx
