// Interpreters of the command, item-array and collection rows: each turns one row into the host
// calls of the item's procedure. Fields that go through an item array are resolved from what the
// host's objects answer at the moment of the call; nothing is kept between calls.
#include <cstdio>

#include "catalogue/commands/Catalogue.h"
#include "catalogue/Rules.h"

namespace kvx::cmds {

namespace {

// Every reply begins with these two fields.
constexpr Field kStatusPair[] = {Var("response_code"), Var("device_status")};

void Report(ComponentModel& model, const SourcePosition& at, std::string_view reason) {
    model.Diagnostics()->LogError(SourceMessage(at, reason));
}

// array[index variable]: the identifier of the element that the variable's current value
// selects, or nothing (reported).
Ref<ItemId> ResolveElement(const Field& field, Kernel& kernel, ComponentModel& model) {
    Ref<DDItem> array = kernel.GetArray(MakeId(field.item, kItemArray))->AsItem();
    Variant index = ReadValue(kernel, field.selector);
    Ref<DDItem> element = kernel.GetArrayElement(array->AsItemArray(), index);
    if (!element) {
        Report(model, field.at, kEvaluatesToNothing);
        return nullptr;
    }
    return element->Id();
}

// array[n].member: the identifier of the member when it is a variable, or nothing (reported). A
// missing element is reported twice: once as the element, once as the member.
Ref<ItemId> ResolveMember(const Field& field, Kernel& kernel, ComponentModel& model) {
    Ref<DDItem> array = kernel.GetArray(MakeId(field.item, kItemArray))->AsItem();
    Ref<DDItem> found = kernel.GetArrayElement(array->AsItemArray(), Variant::i2(field.value));
    if (!found)
        Report(model, field.at, kEvaluatesToNothing);
    else
        found = kernel.GetCollectionMember(found->AsCollection(), field.selector);
    if (!found) {
        Report(model, field.at, kEvaluatesToNothing);
        return nullptr;
    }
    Ref<ItemId> id = found->Id();
    if (id->Kind() != kVariable) {
        Report(model, field.at, kMustBeVariable);
        return nullptr;
    }
    return id;
}

Ref<DDDataItem> BuildField(const Field& field, Kernel& kernel, ComponentModel& model) {
    Ref<DDDataItem> item = NewDDDataItem();
    switch (field.kind) {
    case Field::Kind::Constant:
        item->SetItemType(0);
        item->SetConstant(Variant::i2(field.value));
        return item;
    case Field::Kind::Variable:
        item->SetItemType(1);
        item->SetReference(MakeId(field.item, kVariable));
        break;
    case Field::Kind::ArrayElement:
        item->SetItemType(1);
        item->SetReference(ResolveElement(field, kernel, model));
        break;
    case Field::Kind::CollectionMember:
        item->SetItemType(1);
        item->SetReference(ResolveMember(field, kernel, model));
        break;
    }
    item->SetMask(field.mask);
    if (field.info) item->SetIsInfo(kTrue);
    if (field.index) item->SetIsIndex(kTrue);
    return item;
}

// The list inserts each field in front, so the fields go in from the last to the first.
void AddFields(DataItemList& list, std::span<const Field> fields, Kernel& kernel, ComponentModel& model) {
    for (auto field = fields.rbegin(); field != fields.rend(); ++field)
        list.Add(BuildField(*field, kernel, model), 1, 0);
}

Ref<DDArrayElement> NewElement(int16_t index) {
    Ref<DDArrayElement> element = NewDDArrayElement();
    element->SetIndex(index);
    return element;
}

}  // namespace

std::string SourceMessage(const SourcePosition& at, std::string_view reason) {
    char position[24];
    int n = std::snprintf(position, sizeof position, ":%4d,%3d", at.line, at.column);
    std::string text;
    text.reserve(at.file.size() + static_cast<size_t>(n) + reason.size());
    text.append(at.file).append(position, static_cast<size_t>(n)).append(reason);
    return text;
}

Ref<DDHartCommand> CommandProcedure(size_t index, Kernel& kernel, ComponentModel& model,
                                    const Ref<DDHartCommand>& obj) {
    const CommandRow& row = kCommands[index];
    obj->SetNumber(row.number);
    obj->SetOperation(static_cast<int32_t>(row.operation));
    for (const Transaction& t : row.transactions) {
        Ref<DDTransaction> transaction = NewDDTransaction();
        transaction->SetNumber(t.number);
        Ref<DataItemList> request = NewDataItemList();
        transaction->SetRequest(request);
        AddFields(*request, t.request, kernel, model);
        Ref<DataItemList> reply = NewDataItemList();
        transaction->SetReply(reply);
        AddFields(*reply, t.reply, kernel, model);
        AddFields(*reply, kStatusPair, kernel, model);
        obj->Transactions()->Add(transaction);
    }
    Ref<ResponseCodeList> codes = NewResponseCodeList();
    obj->SetResponseCodes(codes);
    for (size_t i = 0; i < row.responseCodes.count; ++i) {
        const ResponseCodeText& text = kResponseCodeTexts[row.responseCodes.rows[i]];
        Ref<DDResponseCode> code = NewDDResponseCode();
        code->SetCode(text.code);
        code->SetType(text.type);
        code->SetDescription(text.description);
        code->SetHelp("");
        codes->Add(code);
    }
    return obj;
}

Ref<DDItemArray> ArrayProcedure(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDItemArray>& obj) {
    const ArrayRow& row = kArrays[index];
    if (row.help.data() != nullptr) obj->SetHelp(row.help);
    Ref<ElementList> elements = NewElementList();
    obj->SetElements(elements);
    for (const ArrayElement& e : row.elements) {
        Ref<DDArrayElement> element = NewElement(e.index);
        element->SetReference(MakeId(e.item, row.elementKind));
        element->SetDescription("");
        element->SetHelp("");
        elements->Add(element, 0, 0);
    }
    // An element that finds nothing is appended all the same, without a reference.
    for (const ResolvedElement& e : row.resolved) {
        Ref<DDArrayElement> element = NewElement(e.index);
        Ref<DDItem> array = kernel.GetArray(MakeId(e.array, kItemArray))->AsItem();
        Variant selected = e.indexVariable.empty() ? Variant::i2(e.fixed) : ReadValue(kernel, e.indexVariable);
        Ref<DDItem> found = kernel.GetArrayElement(array->AsItemArray(), selected);
        if (found)
            element->SetReference(found->Id());
        else
            Report(model, e.at, kEvaluatesToNothing);
        element->SetDescription(e.description);
        element->SetHelp(e.help);
        elements->Add(element, 0, 0);
    }
    return obj;
}

Ref<DDNamedCollection> CollectionProcedure(size_t index, Kernel&, ComponentModel&, const Ref<DDNamedCollection>& obj) {
    const CollectionRow& row = kCollections[index];
    if (row.label.data() != nullptr) obj->SetLabel(row.label);
    Ref<MemberList> members = NewMemberList();
    obj->SetMembers(members);
    for (const CollectionMember& m : row.members) {
        Ref<DDNamedCollectionMember> member = NewDDNamedCollectionMember();
        member->SetMemberName(m.name);
        member->SetReference(MakeId(m.variable, kVariable));
        member->SetDescription(m.description);
        member->SetHelp(m.help);
        members->Add(member);
    }
    return obj;
}

}  // namespace kvx::cmds
