// Interpreters of variable rows: each step of an attribute procedure is one small function that
// turns the fields of a row into host calls. Nothing is kept between calls; every conditional
// attribute reads the values the host holds now.
#include "catalogue/variables/VariableProcedures.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/Commands.h"

namespace kvx::vars {

namespace {

// ---------------------------------------------------------------------------------------------
// Checks on the catalogue, made when the component is compiled.

consteval bool IsStepPermutation(std::string_view order) {
    constexpr std::string_view kSteps = "CLPHUAT";
    if (order.size() != kSteps.size()) return false;
    for (char step : kSteps)
        if (std::count(order.begin(), order.end(), step) != 1) return false;
    return true;
}

consteval size_t LongestEnglishPart(std::span<const Entry> entries) {
    size_t n = 0;
    for (const Entry& e : entries)
        if (e.form == Entry::Form::EnglishPart) n = std::max(n, e.text.size());
    return n;
}

consteval size_t LongestEnglishPart(const UnitRule* rule) {
    if (rule == nullptr) return 0;
    size_t n = rule->table != nullptr ? LongestEnglishPart(rule->table->units) : 0;
    for (const UnitBranch& b : rule->branches)
        if (b.table != nullptr) n = std::max(n, LongestEnglishPart(b.table->units));
    return n;
}

consteval bool IsAscending(const UnitTable* table) {
    if (table == nullptr) return true;
    for (size_t i = 1; i < table->units.size(); ++i)
        if (table->units[i - 1].value >= table->units[i].value) return false;
    return true;
}

consteval bool UnitTablesAscending(const UnitRule* rule) {
    if (rule == nullptr) return true;
    if (!IsAscending(rule->table)) return false;
    for (const UnitBranch& b : rule->branches)
        if (!IsAscending(b.table)) return false;
    return true;
}

consteval size_t LongestEnglishPartInCatalogue() {
    size_t n = 0;
    for (const VariableRow* row : kVariables)
        n = std::max({n, LongestEnglishPart(row->entries), LongestEnglishPart(row->unitRule)});
    return n;
}

// Floating-point ranges are doubles (or computed); unsigned bounds are integer constants.
consteval bool BoundsFitType(const VariableRow& row) {
    auto is = [](const Bound& b, Bound::Kind k) { return b.kind == k; };
    if (row.type == Type::Float)
        return !is(row.min, Bound::Kind::Integer) && !is(row.max, Bound::Kind::Integer) && row.size == 0;
    if (row.type == Type::Uint)
        return !is(row.min, Bound::Kind::Real) && !is(row.max, Bound::Kind::Real) &&
               !is(row.min, Bound::Kind::Computed) && !is(row.max, Bound::Kind::Computed);
    return row.min.kind == Bound::Kind::None && row.max.kind == Bound::Kind::None;
}

consteval bool CatalogueIsWellFormed() {
    for (const VariableRow* row : kVariables) {
        if (!IsStepPermutation(row->order)) return false;
        if (!UnitTablesAscending(row->unitRule)) return false;
        if (row->unitRule != nullptr && row->unit.data() != nullptr) return false;  // one unit source
        if (!BoundsFitType(*row)) return false;
        if ((row->type == Type::Index) != (row->indexArray.data() != nullptr)) return false;
        if ((row->handling == Handling::RWWhile) != (row->handlingRule.shape() != Rule::Shape::None)) return false;
    }
    return true;
}
// GCC 12 does not evaluate pointer comparisons as constants when built with the undefined-
// behaviour sanitizer; the regular build checks the catalogue.
#ifndef __SANITIZE_ADDRESS__
static_assert(CatalogueIsWellFormed(), "a variable row breaks the rules of the catalogue");
#endif

// ---------------------------------------------------------------------------------------------
// Texts.

// "|en|" and an English part, composed on the stack.
class EnglishText {
public:
    static constexpr std::string_view kTag = "|en|";
    static constexpr size_t kCapacity = 64;
#ifndef __SANITIZE_ADDRESS__
    static_assert(LongestEnglishPartInCatalogue() + kTag.size() <= kCapacity);
#endif

    explicit EnglishText(std::string_view english) : size_(kTag.size() + english.size()) {
        std::memcpy(buffer_.data(), kTag.data(), kTag.size());
        std::memcpy(buffer_.data() + kTag.size(), english.data(), english.size());
    }
    std::string_view view() const { return {buffer_.data(), size_}; }

private:
    std::array<char, kCapacity> buffer_;
    size_t size_;
};

// Hands the stored description of an entry to `use`.
template <class Use>
void WithDescription(const Entry& entry, Use&& use) {
    if (entry.form == Entry::Form::EnglishPart)
        use(EnglishText(entry.text).view());
    else
        use(entry.text);
}

// The description of entry `value` of a code-table variable, read from the host's object now.
template <class Use>
void WithCopiedDescription(Kernel& kernel, std::string_view codeTable, int32_t value, Use&& use) {
    Ref<DDVariable> table = kernel.GetVariable(MakeId(codeTable, kVariable))->AsItem()->AsVariable();
    Ref<DDEnumValue> source = table->TypeInfo()->EnumValue(value);
    // A code table without that entry ends the request, as any failed host call does.
    if (!source)
        throw HostError(kErrPointer, std::string(codeTable),
                        "entry " + std::to_string(value) + ": object variable not set");
    use(std::string_view(source->Description()));
}

// ---------------------------------------------------------------------------------------------
// Steps.

void ApplyClasses(const VariableRow& row, Kernel& kernel, ComponentModel& model, DDVariable& var) {
    Ref<DDVarClassSet> classes = var.ClassSet();
    // All codes cleared, then the row's set in its order: the host records both, in this order.
    ApplyClassDefaults(kernel, model, *classes);
    for (uint8_t code : row.classes) classes->SetClass(code, kTrue);
}

void SetRead(DDVariable& var) { var.SetHandling(1, kTrue); }
void SetWrite(DDVariable& var) { var.SetHandling(0, kTrue); }

// header_status: while the last communication succeeded, the write flag when the header state
// is 0 and the read flag otherwise; after a communication error both.
constexpr Rule kLastCommunicationOk = "__KVX__LASTCOMMUNICATIONSTATUS == 0";
constexpr Rule kHeaderStateZero = "header_state == 0";

void ApplyHandling(const VariableRow& row, Kernel& kernel, ComponentModel& model, DDVariable& var) {
    if (row.handling == Handling::Host) return;
    // Both flags cleared before any is set, read before write: the host sees these calls in order.
    ApplyHandlingDefaults(kernel, model, var);
    switch (row.handling) {
    case Handling::Host: return;
    case Handling::R: SetRead(var); return;
    case Handling::W: SetWrite(var); return;
    case Handling::RW:
        SetRead(var);
        SetWrite(var);
        return;
    case Handling::RWWhile:
        if (row.handlingRule.holds(kernel)) {
            SetRead(var);
            SetWrite(var);
        } else {
            SetRead(var);
        }
        return;
    case Handling::HeaderStatus:
        if (!kLastCommunicationOk.holds(kernel)) {
            SetRead(var);
            SetWrite(var);
        } else if (kHeaderStateZero.holds(kernel)) {
            SetWrite(var);
        } else {
            SetRead(var);
        }
        return;
    }
}

// The unit of the table entry whose value equals the unit variable's current value, if any.
void AssignUnitFrom(const UnitTable& table, Kernel& kernel, DDVariable& var) {
    const double value = ReadValue(kernel, table.variable).number();
    auto it = std::lower_bound(table.units.begin(), table.units.end(), value,
                               [](const Entry& e, double v) { return static_cast<double>(e.value) < v; });
    if (it == table.units.end() || static_cast<double>(it->value) != value) return;
    WithDescription(*it, [&](std::string_view unit) { var.SetConstantUnit(unit); });
}

void ApplyUnit(const VariableRow& row, Kernel& kernel, DDVariable& var) {
    if (row.unitRule == nullptr) {
        if (row.unit.data() != nullptr) var.SetConstantUnit(row.unit);
        return;
    }
    const UnitRule& rule = *row.unitRule;
    // The empty unit first, even when a table unit follows: the host records both assignments.
    var.SetConstantUnit("");
    if (!rule.module.holds(kernel)) return;
    if (rule.table != nullptr) {
        AssignUnitFrom(*rule.table, kernel, var);
        return;
    }
    // The assignment variable is read once; the first branch with its value decides.
    const double assigned = ReadValue(kernel, rule.assign).number();
    for (const UnitBranch& branch : rule.branches) {
        if (static_cast<double>(branch.when) != assigned) continue;
        if (branch.table == nullptr)
            var.SetConstantUnit("");
        else
            AssignUnitFrom(*branch.table, kernel, var);
        return;
    }
}

// A new list of the methods in `names`, added last to first in front of each other; the host sees
// every addition, so the reverse walk stays.
Ref<ItemRefList> ActionList(Names names) {
    Ref<ItemRefList> list = NewItemRefList();
    for (auto it = names.rbegin(); it != names.rend(); ++it) list->Add(MakeId(*it, kMethod), 1, 0);
    return list;
}

// Pre-edit, post-edit, post-read, post-write: the order of the variable's action properties, in
// which the host sees them set.
void ApplyActions(const VariableRow& row, DDVariable& var) {
    const Actions& a = row.actions;
    if (!a.preEdit.empty()) var.SetPreEditActions(ActionList(a.preEdit));
    if (!a.postEdit.empty()) var.SetPostEditActions(ActionList(a.postEdit));
    if (!a.postRead.empty()) var.SetPostReadActions(ActionList(a.postRead));
    if (!a.postWrite.empty()) var.SetPostWriteActions(ActionList(a.postWrite));
}

Variant BoundValue(const Bound& bound, Kernel& kernel) {
    switch (bound.kind) {
    case Bound::Kind::Integer: return Variant::integer(static_cast<int64_t>(bound.value));
    case Bound::Kind::Real: return Variant::r8(bound.value);
    case Bound::Kind::Computed: return Variant::r8(bound.value * ReadValue(kernel, bound.variable).number());
    case Bound::Kind::None: break;
    }
    return {};
}

void ApplyBounds(const VariableRow& row, Kernel& kernel, DDVarType& type) {
    if (row.min.kind != Bound::Kind::None) type.SetMinValue(0, BoundValue(row.min, kernel));
    if (row.max.kind != Bound::Kind::None) type.SetMaxValue(0, BoundValue(row.max, kernel));
}

void ApplyOwnFormats(const VariableRow& row, DDVarType& type) {
    if (row.display.data() != nullptr) type.SetDisplayFormat(row.display);
    if (row.edit.data() != nullptr) type.SetEditFormat(row.edit);
}

// The numeric defaults: scaling 1, "%G" for display and edit, numeric option 0.
void ApplyNumericDefaults(DDVarType& type) {
    type.SetScalingFactor(Variant::i2(1));
    type.SetDisplayFormat("%G");
    type.SetEditFormat("%G");
    type.SetNumericOption(0);
}

// Floating-point and signed-integer variables get a fresh descriptor, installed before any of
// its properties is set.
Ref<DDVarType> InstallNewDescriptor(DDVariable& var) {
    Ref<DDVarType> type = NewDDVarType();
    var.SetTypeInfo(type);
    return type;
}

void ApplyFloatType(const VariableRow& row, Kernel& kernel, DDVariable& var) {
    Ref<DDVarType> type = InstallNewDescriptor(var);
    type->SetTypeCode(static_cast<int32_t>(Type::Float));
    // Defaults first, so every format is written twice ("%G", then the row's); then the bounds,
    // then a scaling factor other than 1. The host sees each call: a tidy-up would change the order.
    ApplyNumericDefaults(*type);
    ApplyOwnFormats(row, *type);
    ApplyBounds(row, kernel, *type);
    if (row.scaling != 1) type->SetScalingFactor(Variant::r8(row.scaling));
}

void ApplyIntType(const VariableRow& row, Kernel& kernel, DDVariable& var) {
    Ref<DDVarType> type = InstallNewDescriptor(var);
    type->SetTypeCode(static_cast<int32_t>(Type::Int));
    type->SetSize(row.size);
    // As for floating point: defaults, the row's formats over them, then bounds (the host sees it).
    ApplyNumericDefaults(*type);
    ApplyOwnFormats(row, *type);
    ApplyBounds(row, kernel, *type);
}

void ApplyUintType(const VariableRow& row, Kernel& kernel, DDVarType& type) {
    type.SetTypeCode(static_cast<int32_t>(Type::Uint));
    type.SetSize(row.size);
    // Unsigned variables alone set their bounds before their formats: the host sees this order,
    // so it is not to be made like the others.
    ApplyNumericDefaults(type);
    ApplyBounds(row, kernel, type);
    ApplyOwnFormats(row, type);
}

void AddEntries(const VariableRow& row, Kernel& kernel, DDVarType& type) {
    for (const Entry& entry : row.entries) {
        if (!entry.only.holds(kernel)) continue;  // a conditional entry whose rule does not hold now
        // Value, description, help, then the entry added: the host sees the entry's calls in this order.
        Ref<DDEnumValue> e = NewDDEnumValue();
        e->SetValue(entry.value);
        auto describe = [&](std::string_view text) { e->SetDescription(text); };
        if (row.copyFrom.data() != nullptr)
            WithCopiedDescription(kernel, row.copyFrom, entry.value, describe);
        else
            WithDescription(entry, describe);
        e->SetHelp(entry.help);
        type.AddEnumValue(entry.value, e);
    }
}

void ApplyEnumType(const VariableRow& row, Kernel& kernel, DDVarType& type) {
    type.SetTypeCode(static_cast<int32_t>(Type::Enum));
    type.SetSize(row.size);
    type.SetMaxEnumValue(row.maxEnum);
    AddEntries(row, kernel, type);
}

// The status set of a bit: its status classes in order, then its output statuses.
void AssignBitStatus(const Bit& bit, DDBitEnumValue& entry) {
    // The set and its output list are installed empty and filled afterwards: the host sees the
    // installs before the classes and outputs, in this order.
    Ref<DDStatusClassSet> status = NewDDStatusClassSet();
    entry.SetStatus(status);
    Ref<DDOutputStatusList> outputs = NewDDOutputStatusList();
    status->SetOutputStatuses(outputs);
    for (uint8_t code : bit.classes) status->SetStatusClass(code, kTrue);
    for (const OutputStatus& o : bit.outputs) {
        Ref<DDOutputStatus> output = NewDDOutputStatus();
        output->SetOutputKind(o.kind);
        output->SetOutputClass(0, toVBool(o.manual));
        output->SetOutputClass(1, toVBool(o.bad));
        outputs->Add(output);
    }
}

void ApplyBitEnumType(const VariableRow& row, Kernel& kernel, DDVarType& type) {
    type.SetTypeCode(static_cast<int32_t>(Type::BitEnum));
    type.SetSize(row.size);
    type.SetMaxBitValue(row.maxEnum);
    for (const Bit& bit : row.bits) {
        Ref<DDBitEnumValue> e = NewDDBitEnumValue();
        e->SetValue(bit.value);
        auto describe = [&](std::string_view text) { e->SetDescription(text); };
        if (row.copyFrom.data() != nullptr)
            WithCopiedDescription(kernel, row.copyFrom, bit.value, describe);
        else
            describe(bit.text);
        // Help, action, functional class, then the status: each bit's calls reach the host in this order.
        e->SetHelp("");
        e->SetAction(nullptr);
        e->SetFunctionalClass(nullptr);
        if (row.bitStatus)
            AssignBitStatus(bit, *e);
        else
            e->SetStatus(nullptr);
        type.AddBitEnumValue(bit.value, e);
    }
}

// An index variable selects in an item array: the array, and the indexes of its elements in
// element order as the allowed values.
void ApplyIndexType(const VariableRow& row, Kernel& kernel, DDVarType& type) {
    type.SetTypeCode(static_cast<int32_t>(Type::Index));
    type.SetSize(row.size);
    Ref<DDItemArray> array = kernel.GetArray(MakeId(row.indexArray, kItemArray));
    type.SetIndexArray(array->AsItem()->AsItemArray());
    // The value list is installed before it is filled, from the array read back from the descriptor:
    // the host sees that order of calls.
    Ref<DDValueList> values = NewDDValueList();
    type.SetIndexValues(values);
    Ref<DDItemArray> selected = type.IndexArray();
    Ref<ElementList> elements = selected->Elements();
    const int32_t count = elements ? elements->Count() : 0;  // an array never filled has no elements
    for (int32_t i = 0; i < count; ++i) values->Add(Variant::i2(elements->Item(i)->Index()));
}

void ApplyType(const VariableRow& row, Kernel& kernel, DDVariable& var) {
    switch (row.type) {
    case Type::Float: ApplyFloatType(row, kernel, var); return;
    case Type::Int: ApplyIntType(row, kernel, var); return;
    default: break;
    }
    Ref<DDVarType> type = var.TypeInfo();
    switch (row.type) {
    case Type::Uint: ApplyUintType(row, kernel, *type); return;
    case Type::Enum: ApplyEnumType(row, kernel, *type); return;
    case Type::BitEnum: ApplyBitEnumType(row, kernel, *type); return;
    case Type::Index: ApplyIndexType(row, kernel, *type); return;
    case Type::Ascii:
    case Type::Packed:
    case Type::Date:
        type->SetTypeCode(static_cast<int32_t>(row.type));
        type->SetSize(row.size);
        return;
    case Type::Float:
    case Type::Int: return;
    }
}

}  // namespace

void ApplyValidity(const VariableRow& row, Kernel& kernel, DDVariable& var) {
    switch (row.validity.shape()) {
    case Rule::Shape::None: return;
    case Rule::Shape::True: var.SetValidity(kTrue); return;
    case Rule::Shape::Expression:
    case Rule::Shape::Guarded:
        // Valid while the rule is being evaluated: a failing read leaves the variable valid.
        var.SetValidity(kTrue);
        var.SetValidity(toVBool(row.validity.holds(kernel)));
        return;
    }
}

void ApplyClassDefaults(Kernel&, ComponentModel&, DDVarClassSet& classes) {
    for (int32_t code = 0; code <= 12; ++code) classes.SetClass(code, kFalse);
}

void ApplyHandlingDefaults(Kernel&, ComponentModel&, DDVariable& var) {
    var.SetHandling(0, kFalse);
    var.SetHandling(1, kFalse);
}

Ref<DDVariable> ComputeAttributes(const VariableRow& row, Kernel& kernel, ComponentModel& model,
                                  const Ref<DDVariable>& var) {
    ApplyValidity(row, kernel, *var);
    for (char step : row.order) {
        switch (step) {
        case 'C': ApplyClasses(row, kernel, model, *var); break;
        case 'L':
            if (row.label.data() != nullptr) var->SetLabel(row.label);
            break;
        case 'P':
            if (row.help.data() != nullptr) var->SetHelp(row.help);
            break;
        case 'H': ApplyHandling(row, kernel, model, *var); break;
        case 'U': ApplyUnit(row, kernel, *var); break;
        case 'A': ApplyActions(row, *var); break;
        case 'T': ApplyType(row, kernel, *var); break;
        default: break;
        }
    }
    return var;
}

}  // namespace kvx::vars
