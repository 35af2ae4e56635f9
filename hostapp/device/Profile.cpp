// The device profile, from the host model after one Compute call per item: variables with their
// types, bounds, entries, access and values; commands with their fields in wire order and their
// response codes; the item arrays behind the parameter-access commands.
#include "hostapp/device/Profile.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

#include "hostapp/files/OutputFile.h"
#include "hostapp/session/Dump.h"
#include "refhost/model/CommandObjects.h"
#include "refhost/model/PresentationObjects.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

using Json = nlohmann::ordered_json;

template <class T, class Item>
const T* As(const Ref<Item>& item) {
    return dynamic_cast<const T*>(item.get());
}

// The wire encoding of a type code, and the size a type without one takes.
struct Encoding {
    int32_t code;
    const char* name;
    int defaultSize;
};
// clang-format off
constexpr Encoding kEncodings[] = {
    // code  name        size
    {0,      "float",    4},
    {1,      "double",   8},
    {2,      "int",      1},
    {3,      "unsigned", 1},
    {4,      "enum",     1},
    {5,      "bits",     1},
    {6,      "index",    1},
    {7,      "ascii",    1},
    {8,      "packed",   3},
    {11,     "date",     3},
};
// clang-format on

const Encoding* EncodingOf(const ref::VarTypeObj& type) {
    for (const Encoding& e : kEncodings)
        if (type.code && *type.code == e.code) return &e;
    return nullptr;
}

Json ToJson(const Variant& v) {
    switch (v.kind()) {
    case VarKind::Empty: return nullptr;
    case VarKind::I2:
    case VarKind::I4:
    case VarKind::UI1: return v.intValue();
    case VarKind::Bool: return v.intValue() != 0;
    case VarKind::R4:
    case VarKind::R8: return std::isfinite(v.realValue()) ? Json(v.realValue()) : Json(nullptr);
    case VarKind::Str: return v.text();
    }
    return nullptr;
}

// The variable that holds the device's access level (its entries are the levels).
constexpr const char* kAccessLevelVariable = "HMISTATELOCKING";

// What a device of this description reports for its identity when the configuration sets
// nothing: HART 5 universal commands, five request preambles, the first hardware and software.
// clang-format off
constexpr std::pair<std::string_view, int> kIdentityDefaults[] = {
    {"request_preambles",  5},
    {"universal_revision", 5},
    {"software_revision",  1},
    {"hardware_revision",  1},
};
// clang-format on

// A value for a variable the configuration leaves empty: the identity's, else the number nearest
// zero within the bounds (a float's too: a time constant from 0.01 s starts at 0.01 s), the first
// entry, or no text.
Json DefaultValue(const std::string& name, const Encoding* e, const ref::VarTypeObj& type) {
    for (const auto& [variable, value] : kIdentityDefaults)
        if (name == variable) return value;
    if (e == nullptr) return nullptr;
    if (auto it = type.mins.find(0); it != type.mins.end() && it->second.isNumeric() && it->second.number() > 0)
        return it->second.number();
    if (auto it = type.maxs.find(0); it != type.maxs.end() && it->second.isNumeric() && it->second.number() < 0)
        return it->second.number();
    switch (e->code) {
    case kTypeAscii:
    case kTypePackedAscii: return "";
    case kTypeDate: return "2000-01-01";
    case kTypeEnumerated:
        if (!type.enums.empty()) return As<ref::EnumValueObj>(type.enums.front())->value;
        return 0;
    default: return 0;
    }
}

Json Variable(Session& session, const std::string& name, bool valid, const std::vector<int32_t>& validLevels,
              const std::map<std::string, std::vector<std::string>>& units) {
    auto var = session.host().findAs<ref::VariableObj>(name, kVariable);
    const auto& type = dynamic_cast<const ref::VarTypeObj&>(*var->type);
    const Encoding* e = EncodingOf(type);
    Json j;
    j["encoding"] = e ? e->name : "unknown";
    j["type_code"] = type.code ? Json(*type.code) : Json(nullptr);
    j["size"] = type.size ? int(*type.size) : (e ? e->defaultSize : 0);
    if (auto it = type.mins.find(0); it != type.mins.end()) j["min"] = ToJson(it->second);
    if (auto it = type.maxs.find(0); it != type.maxs.end()) j["max"] = ToJson(it->second);
    if (!type.enums.empty()) {
        Json entries = Json::array();
        for (const auto& entry : type.enums) {
            const auto* en = As<ref::EnumValueObj>(entry);
            entries.push_back({{"value", en->value}, {"description", en->description}});
        }
        j["enum"] = entries;
    }
    if (!type.bits.empty()) {
        Json bits = Json::array();
        // Each bit's status classes (the codes of the description's status-class list), for a
        // simulated device whose standard status bits follow its conditions.
        Json classes = Json::object();
        for (const auto& entry : type.bits) {
            const auto* bit = As<ref::BitEnumValueObj>(entry);
            bits.push_back(bit->value);
            if (const auto* set = As<ref::StatusClassSetObj>(bit->status); set != nullptr && !set->classesSet.empty())
                classes[std::to_string(bit->value)] = set->classesSet;
        }
        j["bits"] = bits;
        if (!classes.empty()) j["status_classes"] = classes;
    }
    // Without a handling of its own a variable is read and written.
    j["read_only"] = var->handlingTouched && !var->write;
    j["valid"] = valid;
    if (!validLevels.empty()) j["valid_levels"] = validLevels;
    if (var->unit) j["unit"] = *var->unit;
    if (auto it = units.find(name); it != units.end()) j["unit_variables"] = it->second;
    const Variant& value = var->value();
    j["value"] = value.isEmpty() ? DefaultValue(name, e, type) : ToJson(value);
    return j;
}

// The item array an index variable selects in, if it is one.
std::string IndexArrayOf(Session& session, const std::string& variable) {
    auto var = session.host().findAs<ref::VariableObj>(variable, kVariable);
    const auto* type = var ? As<ref::VarTypeObj>(var->type) : nullptr;
    if (type == nullptr || !type->indexArray) return "";
    const auto* common = dynamic_cast<const ref::ItemCommon*>(type->indexArray.get());
    return common != nullptr && common->id() ? common->id()->Name() : "";
}

// Fields in wire order. In a transaction with an index field, the value field is the element of
// the index variable's item array that the index selects.
Json Fields(Session& session, const Ref<DataItemList>& list, const std::string& selector,
            const std::set<std::string>& elementNames) {
    Json fields = Json::array();
    const auto* items = As<ref::DataItemListObj>(list);
    if (items == nullptr) return fields;
    for (const auto& item : items->items) {
        const auto* f = As<ref::DataItemObj>(item);
        // A reply's response code and device status are the status pair, not data.
        if (f->reference && (f->reference->Name() == "response_code" || f->reference->Name() == "device_status"))
            continue;
        Json field;
        if (f->itemType && *f->itemType == 0) {
            field["constant"] = f->constant ? ToJson(*f->constant) : Json(nullptr);
            field["size"] = 1;
        } else {
            const std::string name = f->reference ? f->reference->Name() : "";
            if (!selector.empty() && !f->index && !f->info && (name.empty() || elementNames.contains(name))) {
                field["element_of"] = IndexArrayOf(session, selector);
                field["selector"] = selector;
            } else {
                field["variable"] = name;
            }
            if (f->mask && *f->mask != 0) field["mask"] = *f->mask;
            if (f->info) field["info"] = true;
            if (f->index) field["index"] = true;
        }
        fields.push_back(field);
    }
    return fields;
}

std::string IndexVariable(const Ref<DataItemList>& list) {
    if (const auto* items = As<ref::DataItemListObj>(list))
        for (const auto& item : items->items)
            if (const auto* f = As<ref::DataItemObj>(item); f->index && f->reference) return f->reference->Name();
    return "";
}

Json Command(Session& session, const ref::CommandObj& c, const std::map<std::string, std::set<std::string>>& arrays) {
    Json j;
    j["name"] = c.id()->Name();
    j["number"] = c.number ? Json(*c.number) : Json(nullptr);
    j["operation"] = c.operation ? Json(*c.operation) : Json(nullptr);
    Json transactions = Json::array();
    for (const auto& item : c.transactions->items) {
        const auto* t = As<ref::TransactionObj>(item);
        const std::string selector = IndexVariable(t->request);
        std::set<std::string> elements;
        if (!selector.empty())
            if (auto it = arrays.find(IndexArrayOf(session, selector)); it != arrays.end()) elements = it->second;
        transactions.push_back({{"number", t->number ? Json(*t->number) : Json(0)},
                                {"request", Fields(session, t->request, selector, elements)},
                                {"reply", Fields(session, t->reply, selector, elements)}});
    }
    j["transactions"] = transactions;
    Json codes = Json::array();
    if (const auto* list = As<ref::ResponseCodeListObj>(c.responseCodes))
        for (const auto& item : list->items) {
            const auto* rc = As<ref::ResponseCodeObj>(item);
            codes.push_back({{"code", rc->code ? Json(*rc->code) : Json(nullptr)},
                             {"type", rc->type ? Json(*rc->type) : Json(nullptr)},
                             {"description", rc->description.value_or("")}});
        }
    j["response_codes"] = codes;
    return j;
}

}  // namespace

nlohmann::ordered_json ProfileJson(Session& session, const Config& config) {
    session.Apply(config);
    session.ComputeElements();
    auto& ki = session.kernelInfo();

    // Unit relations: a trigger whose change re-reads the variables it updates.
    std::map<std::string, std::vector<std::string>> units;
    for (const auto& n : ItemNames(session, kRelation)) {
        session.RelationAttrs(n);
        auto relation = session.host().findAs<ref::RelationObj>(n, kRelation);
        const auto* trigger = As<ref::RelationItemListObj>(relation->trigger);
        const auto* update = As<ref::RelationItemListObj>(relation->update);
        if (trigger == nullptr || update == nullptr) continue;
        for (const auto& t : trigger->entries)
            for (const auto& u : update->entries)
                if (t && u && t->Name().find("UNIT") != std::string::npos) units[u->Name()].push_back(t->Name());
    }

    Json profile;
    profile["format"] = kProfileFormat;
    profile["version"] = kProfileVersion;
    profile["device"] = {{"manufacturer_name", ki.ManufacturerName()}, {"device_name", ki.DeviceName()}};

    // Validity at every access level, for the variables where it differs from the
    // configuration's: a simulated device lets them be reached once its level is raised.
    const auto names = ItemNames(session, kVariable);
    std::map<std::string, bool> validNow;
    for (const auto& n : names) validNow[n] = session.Validity(n) != 0;
    std::map<std::string, std::vector<int32_t>> validLevels;
    if (auto level = session.host().findAs<ref::VariableObj>(kAccessLevelVariable, kVariable)) {
        session.VarAttrs(kAccessLevelVariable);
        const Variant configured = level->value();
        const auto& type = dynamic_cast<const ref::VarTypeObj&>(*level->type);
        std::vector<int32_t> levels;
        for (const auto& entry : type.enums) levels.push_back(int32_t(As<ref::EnumValueObj>(entry)->value));
        std::map<std::string, std::vector<int32_t>> at;
        for (int32_t l : levels) {
            session.host().setValue(kAccessLevelVariable, Variant::i2(int16_t(l)));
            for (const auto& n : names)
                if (session.Validity(n) != 0) at[n].push_back(l);
        }
        session.host().setValue(kAccessLevelVariable, configured);
        for (const auto& n : names)
            if (!at[n].empty() && at[n].size() != levels.size()) validLevels[n] = at[n];
    }
    Json variables = Json::object();
    for (const auto& n : names) {
        session.VarAttrs(n);
        variables[n] = Variable(session, n, validNow[n], validLevels[n], units);
    }

    Json arrays = Json::object();
    std::map<std::string, std::set<std::string>> elementNames;
    for (const auto& n : ItemNames(session, kItemArray)) {
        session.ArrayAttrs(n);
        auto a = session.host().findAs<ref::ItemArrayObj>(n, kItemArray);
        const auto* elements = As<ref::ElementListObj>(a->elements);
        if (elements == nullptr) continue;
        Json j = Json::object();
        for (const auto& item : elements->items) {
            const auto* e = As<ref::ArrayElementObj>(item);
            if (!e->index || !e->reference || e->reference->Kind() != kVariable) continue;
            j[std::to_string(*e->index)] = e->reference->Name();
            elementNames[n].insert(e->reference->Name());
        }
        if (!j.empty()) arrays[n] = j;
    }

    Json commands = Json::array();
    for (const auto& n : ItemNames(session, kCommand)) {
        session.CmdAttrs(n);
        commands.push_back(Command(session, *session.host().findAs<ref::CommandObj>(n, kCommand), elementNames));
    }

    // Command 0's fields and the other identity variables, by name, for a reader's convenience.
    Json identity = Json::object();
    for (const char* n :
         {"manufacturer_id", "device_type", "request_preambles", "universal_revision", "transmitter_revision",
          "software_revision", "hardware_revision", "physical_signaling_code", "device_flags", "device_id", "tag",
          "descriptor", "message", "date", "final_assembly_number", "polling_address"})
        if (variables.contains(n)) identity[n] = variables[n]["value"];
    profile["identity"] = identity;
    profile["commands"] = commands;
    profile["arrays"] = arrays;
    profile["variables"] = variables;
    return profile;
}

std::string MakeProfile(Session& session, const Config& config) { return ProfileJson(session, config).dump(1) + "\n"; }

void WriteProfile(const ProfileRequest& o) {
    Config config;
    auto session = OpenSession(o.session, config);
    WriteFileAtomically(o.out, MakeProfile(*session, config));
}

}  // namespace kvx::hostapp
