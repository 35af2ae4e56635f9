// The reference host's variable objects.
#include "refhost/model/VariableObjects.h"

namespace kvx::ref {

// Code n is bit n of the 32-bit mask, so code 5 on sets 0x20 and code 0 off clears 0x01. The range
// check must come before the shift, because shifting a 32-bit unsigned by 32 or more is undefined.
// A rejected code is still recorded, since the call is recorded first, but it leaves touched
// unchanged.
void VarClassSetObj::SetClass(int32_t code, VBool on) {
    record("SetClass", code, on);
    if (code < 0 || code > 31) throw HostError(kErrInvalidArg, "DDVarClassSet", "class code out of range");
    // Set for clearing as well as setting, so a reader can tell a class that was switched off from
    // one that was never mentioned.
    touched = true;
    if (on)
        bits |= (1u << code);
    else
        bits &= ~(1u << code);
}
// Not recorded, and it never throws: a code outside 0..31 just reads as false, while SetClass
// rejects the same code.
VBool VarClassSetObj::Class(int32_t code) const {
    return (code >= 0 && code < 32 && (bits & (1u << code))) ? kTrue : kFalse;
}

// The kind is stored as given, with no range check.
void OutputStatusObj::SetOutputKind(int16_t k) {
    record("OutputKind", k);
    kind = k;
}
// Any nonzero VBool counts as on. Code 0 is the manual flag and code 1 the bad flag; any other
// code is recorded and then throws, leaving both flags as they were.
void OutputStatusObj::SetOutputClass(int32_t code, VBool on) {
    record("SetOutputClass", code, on);
    if (code == 0)
        manual = on != 0;
    else if (code == 1)
        bad = on != 0;
    else
        throw HostError(kErrInvalidArg, "DDOutputStatus", "output class code out of range");
}

// Keeps entries in the order added; null entries and repeats are kept too.
void OutputStatusListObj::Add(Ref<DDOutputStatus> status) {
    record("Add", status);
    items.push_back(std::move(status));
}

// Only codes switched on are kept, with no range check. Switching a code off removes nothing added
// earlier, and a code set on twice appears twice.
void StatusClassSetObj::SetStatusClass(int32_t code, VBool on) {
    record("SetStatusClass", code, on);
    if (on) classesSet.push_back(code);
}
// Hands back the list last given to SetOutputStatuses, or the empty Ref when none was given.
Ref<DDOutputStatusList> StatusClassSetObj::OutputStatuses() {
    record("OutputStatuses");
    return returning(outputs);
}
void StatusClassSetObj::SetOutputStatuses(Ref<DDOutputStatusList> list) {
    record("OutputStatuses=", list);
    outputs = std::move(list);
}

void EnumValueObj::SetValue(int32_t v) {
    record("Value", v);
    value = v;
}
// Copies the view into the owned string, so the caller's buffer may go away after the call.
void EnumValueObj::SetDescription(std::string_view t) {
    record("Description", t);
    description = t;
}
void EnumValueObj::SetHelp(std::string_view t) {
    record("Help", t);
    help = t;
}

void BitEnumValueObj::SetValue(int32_t v) {
    record("Value", v);
    value = v;
}
void BitEnumValueObj::SetDescription(std::string_view t) {
    record("Description", t);
    description = t;
}
void BitEnumValueObj::SetHelp(std::string_view t) {
    record("Help", t);
    help = t;
}
// The method reference is recorded but not stored, so it cannot be read back from this object;
// SetFunctionalClass below is handled the same way.
void BitEnumValueObj::SetAction(Ref<ItemId> m) { record("Action", m); }
void BitEnumValueObj::SetFunctionalClass(Ref<DDVarClassSet> c) { record("FunctionalClass", c); }
Ref<DDStatusClassSet> BitEnumValueObj::Status() {
    record("Status");
    return returning(status);
}
void BitEnumValueObj::SetStatus(Ref<DDStatusClassSet> s) {
    record("Status=", s);
    status = std::move(s);
}

// The variant is copied in, and call order is kept.
void ValueListObj::Add(const Variant& v) {
    record("Add", v);
    values.push_back(v);
}

// Assigning the type code starts the description of the type afresh: the component sets it first
// on every request, so entries of an earlier request (a conditional entry that no longer holds)
// do not survive on the host's descriptor.
void VarTypeObj::SetTypeCode(int32_t c) {
    record("TypeCode", c);
    code = c;
    // Only the enumeration and bit-enumeration entries start afresh. Size, formats, scaling,
    // limits and the maximum enum and bit values keep any earlier value until they are set again.
    enums.clear();
    bits.clear();
}
void VarTypeObj::SetSize(int16_t s) {
    record("Size", s);
    size = s;
}
void VarTypeObj::SetNumericOption(int16_t o) {
    record("NumericOption", o);
    numericOption = o;
}
void VarTypeObj::SetScalingFactor(const Variant& f) {
    record("ScalingFactor", f);
    scaling = f;
}
void VarTypeObj::SetDisplayFormat(std::string_view f) {
    record("DisplayFormat", f);
    display = std::string(f);
}
void VarTypeObj::SetEditFormat(std::string_view f) {
    record("EditFormat", f);
    edit = std::string(f);
}
// Limits are keyed by index in a map. Setting the same index again replaces its value, and indexes
// may come in any order or with gaps.
void VarTypeObj::SetMinValue(int32_t i, const Variant& v) {
    record("SetMinValue", i, v);
    mins[i] = v;
}
void VarTypeObj::SetMaxValue(int32_t i, const Variant& v) {
    record("SetMaxValue", i, v);
    maxs[i] = v;
}
void VarTypeObj::SetMaxEnumValue(int32_t v) {
    record("MaxEnumValue", v);
    maxEnum = v;
}
void VarTypeObj::SetMaxBitValue(int32_t v) {
    record("MaxBitValue", v);
    maxBit = v;
}
// The key is recorded but not kept: EnumValue later matches on the entry's own Value. A null entry
// throws after being recorded, and duplicates are kept.
void VarTypeObj::AddEnumValue(int32_t key, Ref<DDEnumValue> e) {
    record("AddEnumValue", key, e);
    if (!e) throw HostError(kErrPointer, "DDVarType", "AddEnumValue: no entry");
    enums.push_back(std::move(e));
}
void VarTypeObj::AddBitEnumValue(int32_t key, Ref<DDBitEnumValue> e) {
    record("AddBitEnumValue", key, e);
    if (!e) throw HostError(kErrPointer, "DDVarType", "AddBitEnumValue: no entry");
    bits.push_back(std::move(e));
}
// A linear search in the order added, so with entries of values 1, 2, 2 a key of 2 returns the
// first 2. A key with no entry throws rather than returning null.
Ref<DDEnumValue> VarTypeObj::EnumValue(int32_t key) {
    record("EnumValue", key);
    for (const auto& e : enums)
        if (e->Value() == key) return returning(e);
    throw HostError(kErrInvalidArg, "DDVarType", "EnumValue: no entry " + std::to_string(key));
}
Ref<DDItemArray> VarTypeObj::IndexArray() {
    record("IndexArray");
    return returning(indexArray);
}
void VarTypeObj::SetIndexArray(Ref<DDItemArray> a) {
    record("IndexArray=", a);
    indexArray = std::move(a);
}
Ref<DDValueList> VarTypeObj::IndexValues() {
    record("IndexValues");
    return returning(indexValues);
}
void VarTypeObj::SetIndexValues(Ref<DDValueList> v) {
    record("IndexValues=", v);
    indexValues = std::move(v);
}

// Starts with a fresh class set and type descriptor, so ClassSet and TypeInfo return an object
// before the component sets anything.
VariableObj::VariableObj()
    : ItemCommon("DDVariable"), classes(std::make_shared<VarClassSetObj>()), type(std::make_shared<VarTypeObj>()) {}

Ref<DDVarClassSet> VariableObj::ClassSet() {
    record("ClassSet");
    return returning(classes);
}
void VariableObj::SetHandling(int32_t code, VBool on) {
    record("SetHandling", code, on);
    // Marked before the code is checked, so even a rejected code counts as touched. SetClass
    // differs: it marks only after its range check.
    handlingTouched = true;
    // Code 0 is write access and code 1 is read access; any nonzero VBool counts as on.
    if (code == 0)
        write = on != 0;
    else if (code == 1)
        read = on != 0;
    else
        throw HostError(kErrInvalidArg, "DDVariable", "handling code out of range");
}
void VariableObj::SetLabel(std::string_view t) {
    record("Label", t);
    label = std::string(t);
}
void VariableObj::SetHelp(std::string_view t) {
    record("Help", t);
    help = std::string(t);
}
void VariableObj::SetConstantUnit(std::string_view t) {
    record("ConstantUnit", t);
    unit = std::string(t);
}
Ref<DDVarType> VariableObj::TypeInfo() {
    record("TypeInfo");
    return returning(type);
}
void VariableObj::SetTypeInfo(Ref<DDVarType> t) {
    record("TypeInfo=", t);
    // A null descriptor is refused, so type stays non-null and TypeInfo always has a descriptor to
    // give.
    if (!t) throw HostError(kErrPointer, "DDVariable", "TypeInfo: no descriptor");
    type = std::move(t);
}
void VariableObj::SetValidity(VBool on) {
    record("SetValidity", on);
    validity = on != 0;
}
// Not recorded; it reads true until SetValidity is called.
VBool VariableObj::Validity() const { return validity ? kTrue : kFalse; }
// Each action setter replaces the earlier list whole. A null list is accepted and clears it.
void VariableObj::SetPreEditActions(Ref<ItemRefList> l) {
    record("PreEditActions=", l);
    preEdit = std::move(l);
}
void VariableObj::SetPostEditActions(Ref<ItemRefList> l) {
    record("PostEditActions=", l);
    postEdit = std::move(l);
}
void VariableObj::SetPostReadActions(Ref<ItemRefList> l) {
    record("PostReadActions=", l);
    postRead = std::move(l);
}
void VariableObj::SetPostWriteActions(Ref<ItemRefList> l) {
    record("PostWriteActions=", l);
    postWrite = std::move(l);
}
// Returns a copy of what the host last put in with setValue, or a default Variant before that.
Variant VariableObj::Value() {
    record("Value");
    return value_;
}

}  // namespace kvx::ref

namespace kvx {

// Each factory creates the matching reference object. __func__ passes the factory's own name,
// "NewDDVariable" and so on, to Create.
Ref<DDVariable> NewDDVariable() { return ref::Create<ref::VariableObj>(__func__); }
Ref<DDVarType> NewDDVarType() { return ref::Create<ref::VarTypeObj>(__func__); }
Ref<DDEnumValue> NewDDEnumValue() { return ref::Create<ref::EnumValueObj>(__func__); }
Ref<DDBitEnumValue> NewDDBitEnumValue() { return ref::Create<ref::BitEnumValueObj>(__func__); }
Ref<DDStatusClassSet> NewDDStatusClassSet() { return ref::Create<ref::StatusClassSetObj>(__func__); }
Ref<DDOutputStatusList> NewDDOutputStatusList() { return ref::Create<ref::OutputStatusListObj>(__func__); }
Ref<DDOutputStatus> NewDDOutputStatus() { return ref::Create<ref::OutputStatusObj>(__func__); }
Ref<DDValueList> NewDDValueList() { return ref::Create<ref::ValueListObj>(__func__); }

}  // namespace kvx
