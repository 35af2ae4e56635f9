// Variable objects of the host model: the variable, its type descriptor, enumeration and bit
// entries, status and class sets, value lists.
#pragma once

#include "host/Model.h"

namespace kvx {

// Variable type codes as the host numbers them (SetTypeCode).
enum TypeCode : int32_t {
    // The same codes appear in ModuleVariableType::typeCode; codes 1, 9 and 10 have no name here,
    // so the numbering has gaps.
    kTypeFloat = 0,
    kTypeInteger = 2,
    kTypeUnsigned = 3,
    kTypeEnumerated = 4,
    kTypeBitEnumerated = 5,
    kTypeIndex = 6,
    kTypeAscii = 7,
    kTypePackedAscii = 8,
    kTypeDate = 11,
};

// A set of on/off class flags keyed by an integer code; SetClass stores the flag and Class reads
// it back as a VBool (-1 on, 0 off).
class DDVarClassSet {
public:
    virtual ~DDVarClassSet() = default;
    virtual void SetClass(int32_t code, VBool on) = 0;
    virtual VBool Class(int32_t code) const = 0;
};

// One output status of a bit-enumeration entry: an output kind plus its own class flags.
class DDOutputStatus {
public:
    virtual ~DDOutputStatus() = default;
    virtual void SetOutputKind(int16_t kind) = 0;
    virtual void SetOutputClass(int32_t code, VBool on) = 0;
};

class DDOutputStatusList {
public:
    virtual ~DDOutputStatusList() = default;
    virtual void Add(Ref<DDOutputStatus> status) = 0;
};

// Status classes of one bit-enumeration entry, together with the list of output statuses it
// carries; the list is replaced whole through SetOutputStatuses.
class DDStatusClassSet {
public:
    virtual ~DDStatusClassSet() = default;
    virtual void SetStatusClass(int32_t code, VBool on) = 0;
    virtual Ref<DDOutputStatusList> OutputStatuses() = 0;
    virtual void SetOutputStatuses(Ref<DDOutputStatusList> list) = 0;
};

// One entry of an enumerated type: the value, its description and help; Value and Description can
// be read back after they are set.
class DDEnumValue {
public:
    virtual ~DDEnumValue() = default;
    virtual void SetValue(int32_t value) = 0;
    virtual int32_t Value() const = 0;
    virtual void SetDescription(std::string_view text) = 0;
    virtual const std::string& Description() const = 0;
    virtual void SetHelp(std::string_view text) = 0;
};

// One bit of a bit-enumerated type, with its description, help and status classes.
class DDBitEnumValue {
public:
    virtual ~DDBitEnumValue() = default;
    virtual void SetValue(int32_t value) = 0;
    virtual void SetDescription(std::string_view text) = 0;
    virtual void SetHelp(std::string_view text) = 0;
    virtual void SetAction(Ref<ItemId> method) = 0;                   // always assigned empty
    virtual void SetFunctionalClass(Ref<DDVarClassSet> classes) = 0;  // always assigned empty
    virtual Ref<DDStatusClassSet> Status() = 0;
    virtual void SetStatus(Ref<DDStatusClassSet> status) = 0;
};

// An ordered list of values, each travelling as a Variant.
class DDValueList {
public:
    virtual ~DDValueList() = default;
    virtual void Add(const Variant& value) = 0;
};

// The type descriptor of a variable: its type code, size, numeric options, formats, bounds and the
// enumeration or index entries that go with that code.
class DDVarType {
public:
    virtual ~DDVarType() = default;
    virtual void SetTypeCode(int32_t code) = 0;
    virtual void SetSize(int16_t size) = 0;
    virtual void SetNumericOption(int16_t option) = 0;
    virtual void SetScalingFactor(const Variant& factor) = 0;
    virtual void SetDisplayFormat(std::string_view format) = 0;
    virtual void SetEditFormat(std::string_view format) = 0;
    // `index` selects which of the type's minimum (or maximum) bounds is set; the bound travels as
    // a Variant so any numeric kind fits.
    virtual void SetMinValue(int32_t index, const Variant& value) = 0;
    virtual void SetMaxValue(int32_t index, const Variant& value) = 0;
    virtual void SetMaxEnumValue(int32_t value) = 0;
    virtual void SetMaxBitValue(int32_t value) = 0;
    // Entries are filed under `key`, and EnumValue looks an enumeration entry up by that same key.
    virtual void AddEnumValue(int32_t key, Ref<DDEnumValue> entry) = 0;
    virtual void AddBitEnumValue(int32_t key, Ref<DDBitEnumValue> entry) = 0;
    virtual Ref<DDEnumValue> EnumValue(int32_t key) = 0;
    virtual Ref<DDItemArray> IndexArray() = 0;
    virtual void SetIndexArray(Ref<DDItemArray> array) = 0;
    virtual Ref<DDValueList> IndexValues() = 0;
    virtual void SetIndexValues(Ref<DDValueList> values) = 0;
};

// A variable is also a DDItem (virtual base), so the generic item view reaches it through
// AsVariable.
class DDVariable : public virtual DDItem {
public:
    virtual Ref<DDVarClassSet> ClassSet() = 0;
    virtual void SetHandling(int32_t code, VBool on) = 0;  // code 0 write, code 1 read
    virtual void SetLabel(std::string_view text) = 0;
    virtual void SetHelp(std::string_view text) = 0;
    virtual void SetConstantUnit(std::string_view text) = 0;
    virtual Ref<DDVarType> TypeInfo() = 0;
    virtual void SetTypeInfo(Ref<DDVarType> type) = 0;
    virtual void SetValidity(VBool on) = 0;
    virtual VBool Validity() const = 0;
    // Each action list is an ordered ItemRefList of identifiers, replaced whole by its setter.
    virtual void SetPreEditActions(Ref<ItemRefList> list) = 0;
    virtual void SetPostEditActions(Ref<ItemRefList> list) = 0;
    virtual void SetPostReadActions(Ref<ItemRefList> list) = 0;
    virtual void SetPostWriteActions(Ref<ItemRefList> list) = 0;
    // The current value as a Variant; it may be of any VarKind, Empty included.
    virtual Variant Value() = 0;
};

// Factories the host library exports; each returns a fresh object that the caller fills through
// its setters.
Ref<DDVariable> NewDDVariable();
Ref<DDVarType> NewDDVarType();
Ref<DDEnumValue> NewDDEnumValue();
Ref<DDBitEnumValue> NewDDBitEnumValue();
Ref<DDStatusClassSet> NewDDStatusClassSet();
Ref<DDOutputStatusList> NewDDOutputStatusList();
Ref<DDOutputStatus> NewDDOutputStatus();
Ref<DDValueList> NewDDValueList();

}  // namespace kvx
