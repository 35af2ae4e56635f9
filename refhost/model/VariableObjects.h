// The reference host's variable objects: they keep what the component set, for the dump and
// for tests, and record every call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "refhost/model/Objects.h"

namespace kvx::ref {

// Holds the variable's class set as one 32-bit mask, bit n for class code n, so only codes 0 to 31
// can be represented.
class VarClassSetObj final : public DDVarClassSet, public Recorded {
public:
    VarClassSetObj() : Recorded("DDVarClassSet") {}
    void SetClass(int32_t code, VBool on) override;
    VBool Class(int32_t code) const override;
    // Read directly by the host for the dump and for tests; it is not recorded.
    uint32_t bits = 0;
    bool touched = false;  // some SetClass was called
};

// Two independent flags selected by SetOutputClass code 0 (manual) and code 1 (bad), plus the
// output kind.
class OutputStatusObj final : public DDOutputStatus, public Recorded {
public:
    OutputStatusObj() : Recorded("DDOutputStatus") {}
    void SetOutputKind(int16_t kind) override;
    void SetOutputClass(int32_t code, VBool on) override;
    int16_t kind = 0;
    bool manual = false;
    bool bad = false;
};

// The list keeps entries as added; nothing here removes one.
class OutputStatusListObj final : public DDOutputStatusList, public Recorded {
public:
    OutputStatusListObj() : Recorded("DDOutputStatusList") {}
    void Add(Ref<DDOutputStatus> status) override;
    std::vector<Ref<DDOutputStatus>> items;
};

class StatusClassSetObj final : public DDStatusClassSet, public Recorded {
public:
    StatusClassSetObj() : Recorded("DDStatusClassSet") {}
    void SetStatusClass(int32_t code, VBool on) override;
    Ref<DDOutputStatusList> OutputStatuses() override;
    void SetOutputStatuses(Ref<DDOutputStatusList> list) override;
    std::vector<int32_t> classesSet;  // codes set on, in the order set
    // Empty until SetOutputStatuses gives a list; the OutputStatuses getter returns it as is.
    Ref<DDOutputStatusList> outputs;
};

// Value and Description are answered inline and are not recorded; VarTypeObj::EnumValue relies on
// Value to find an entry.
class EnumValueObj final : public DDEnumValue, public Recorded {
public:
    EnumValueObj() : Recorded("DDEnumValue") {}
    void SetValue(int32_t value) override;
    int32_t Value() const override { return value; }
    void SetDescription(std::string_view text) override;
    const std::string& Description() const override { return description; }
    void SetHelp(std::string_view text) override;
    int32_t value = 0;
    std::string description;
    std::string help;
};

// Keeps the value, texts and status class set. The action and functional class are only recorded,
// so no field holds them.
class BitEnumValueObj final : public DDBitEnumValue, public Recorded {
public:
    BitEnumValueObj() : Recorded("DDBitEnumValue") {}
    void SetValue(int32_t value) override;
    void SetDescription(std::string_view text) override;
    void SetHelp(std::string_view text) override;
    void SetAction(Ref<ItemId> method) override;
    void SetFunctionalClass(Ref<DDVarClassSet> classes) override;
    Ref<DDStatusClassSet> Status() override;
    void SetStatus(Ref<DDStatusClassSet> status) override;
    int32_t value = 0;
    std::string description;
    std::string help;
    Ref<DDStatusClassSet> status;
};

class ValueListObj final : public DDValueList, public Recorded {
public:
    ValueListObj() : Recorded("DDValueList") {}
    void Add(const Variant& value) override;
    std::vector<Variant> values;
};

// The optional fields stay empty until their setter is called, so a dump can tell "never set" from
// a set zero or empty text. Limits are kept per index in the two maps.
class VarTypeObj final : public DDVarType, public Recorded {
public:
    VarTypeObj() : Recorded("DDVarType") {}
    void SetTypeCode(int32_t code) override;
    void SetSize(int16_t size) override;
    void SetNumericOption(int16_t option) override;
    void SetScalingFactor(const Variant& factor) override;
    void SetDisplayFormat(std::string_view format) override;
    void SetEditFormat(std::string_view format) override;
    void SetMinValue(int32_t index, const Variant& value) override;
    void SetMaxValue(int32_t index, const Variant& value) override;
    void SetMaxEnumValue(int32_t value) override;
    void SetMaxBitValue(int32_t value) override;
    void AddEnumValue(int32_t key, Ref<DDEnumValue> entry) override;
    void AddBitEnumValue(int32_t key, Ref<DDBitEnumValue> entry) override;
    Ref<DDEnumValue> EnumValue(int32_t key) override;
    Ref<DDItemArray> IndexArray() override;
    void SetIndexArray(Ref<DDItemArray> array) override;
    Ref<DDValueList> IndexValues() override;
    void SetIndexValues(Ref<DDValueList> values) override;

    // Its setter also empties enums and bits, which sets the type up afresh.
    std::optional<int32_t> code;
    std::optional<int16_t> size;
    std::optional<Variant> scaling;
    std::optional<std::string> display;
    std::optional<std::string> edit;
    std::optional<int16_t> numericOption;
    std::map<int32_t, Variant> mins;
    std::map<int32_t, Variant> maxs;
    std::optional<int32_t> maxEnum;
    std::optional<int32_t> maxBit;
    std::vector<Ref<DDEnumValue>> enums;  // in the order added
    // In the order added, like enums; lookups by key exist only for enums.
    std::vector<Ref<DDBitEnumValue>> bits;
    Ref<DDItemArray> indexArray;
    Ref<DDValueList> indexValues;
};

// One variable item whose public fields hold what the component set. The value itself is private
// and is written only from the host's side.
class VariableObj final : public DDVariable, public ItemCommon {
public:
    VariableObj();
    Ref<DDVarClassSet> ClassSet() override;
    void SetHandling(int32_t code, VBool on) override;
    void SetLabel(std::string_view text) override;
    void SetHelp(std::string_view text) override;
    void SetConstantUnit(std::string_view text) override;
    Ref<DDVarType> TypeInfo() override;
    void SetTypeInfo(Ref<DDVarType> type) override;
    void SetValidity(VBool on) override;
    VBool Validity() const override;
    void SetPreEditActions(Ref<ItemRefList> list) override;
    void SetPostEditActions(Ref<ItemRefList> list) override;
    void SetPostReadActions(Ref<ItemRefList> list) override;
    void SetPostWriteActions(Ref<ItemRefList> list) override;
    Variant Value() override;

    // The host's side (not recorded).
    void setValue(const Variant& v) { value_ = v; }
    // Reads the value without recording, unlike the interface's Value.
    const Variant& value() const { return value_; }

    // Typed as the concrete class, so the host can read bits and touched without casting; the
    // constructor always fills it.
    Ref<VarClassSetObj> classes;
    bool validity = true;  // the host's default
    // Both access flags stay false until SetHandling switches one on.
    bool read = false;
    bool write = false;
    // Set by any SetHandling call, including one with a rejected code.
    bool handlingTouched = false;
    // An empty optional means never set, while an empty string means set to no text.
    std::optional<std::string> label;
    std::optional<std::string> help;
    std::optional<std::string> unit;
    // Never null: the constructor creates it and SetTypeInfo refuses null.
    Ref<DDVarType> type;
    // Each list is null until its setter gives one.
    Ref<ItemRefList> preEdit, postEdit, postRead, postWrite;

private:
    // Kept private so that only setValue writes it.
    Variant value_;
};

}  // namespace kvx::ref
