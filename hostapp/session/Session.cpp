// A host session.
#include "hostapp/session/Session.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

#include "hostapp/session/Dump.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

// An empty path falls back to the registry's component. The module is created first because the
// data model and the kernel information both come from it, and the host model is made before them.
Session::Session(const std::string& componentPath) {
    std::string path = componentPath.empty() ? ref::ComponentModule::RegisteredPath() : componentPath;
    module_ = std::make_unique<ref::ComponentModule>(path);
    host_ = std::make_unique<ref::HostModel>();
    dataModel_.reset(module_->CreateDataModel());
    kernelInfo_.reset(module_->CreateKernelInformation());
}

// The explicit resets fix the release order regardless of member declaration. The module itself is
// released afterwards, by its member's destructor, once nothing created from it remains.
Session::~Session() {
    // Component objects go before the host model they refer to, the module last.
    kernelInfo_.reset();
    dataModel_.reset();
    host_.reset();
}

// Each Init member gets the same host model and the same command and relation lists from the host
// model. They run in a fixed sequence, from variables to arrays.
void Session::InitAll() {
    auto& h = *host_;
    ModelRef model = h.model();
    ListRef commands = h.commandList();
    ListRef relations = h.relationList();
    dataModel_->InitVariables(model, commands, relations);
    dataModel_->InitCommands(model, commands, relations);
    dataModel_->InitCollections(model, commands, relations);
    dataModel_->InitMenus(model, commands, relations);
    dataModel_->InitEditDisplays(model, commands, relations);
    dataModel_->InitMethods(model, commands, relations);
    dataModel_->InitRelations(model, commands, relations);
    dataModel_->InitArrays(model, commands, relations);
}

// Values are stored in the configuration's order. If a name appears twice, the later setValue call
// leaves its value in the host model.
void Session::Apply(const Config& config) {
    for (const auto& [name, value] : config.values) host_->setValue(name, value);
}

bool Session::IsVariable(const std::string& name) const { return host_->find(name, kVariable) != nullptr; }

// A linear scan of the description's secret list; it returns false when the list's count is zero.
bool Session::IsSecret(std::string_view variable) const {
    const ModuleDescription& d = module_->description();
    for (size_t i = 0; i < d.secretVariableCount; ++i)
        if (variable == d.secretVariables[i]) return true;
    return false;
}

std::vector<std::string> Session::Secrets() const {
    const ModuleDescription& d = module_->description();
    return {d.secretVariables, d.secretVariables + d.secretVariableCount};
}

// Each layer is kind-checked before it is merged, so a wrongly kinded value throws ConfigError and
// no later file is read. Example: default {A:1, B:2} with one file {B:5, C:3} gives [A:1, B:5,
// C:3]. B keeps its position and C is appended.
Config Session::LoadConfiguration(const std::vector<std::string>& files, bool useDefault) const {
    auto isVar = [&](const std::string& n) { return IsVariable(n); };
    Config merged;
    auto layer = [&](const Config& config, const std::string& file) {
        CheckKinds(config, file);
        for (const auto& [name, value] : config.values) {
            auto it = std::find_if(merged.values.begin(), merged.values.end(),
                                   [&wanted = name](const auto& entry) { return entry.first == wanted; });
            if (it != merged.values.end())
                it->second = value;
            else
                merged.values.emplace_back(name, value);
        }
    };
    if (useDefault) {
        const char* text = module_->description().defaultConfiguration;
        // A component without a default configuration text is parsed as "{}", an empty layer.
        layer(ParseConfig(text ? text : "{}", "<default>", isVar), "<default>");
    }
    for (const std::string& file : files) layer(LoadConfig(file, isVar), file);
    return merged;
}

// Names with no declared type and empty values are skipped. ASCII and packed ASCII types need a
// text, dates accept either kind, and every other type refuses a text. Example: an enumerated
// variable given "High" fails with "takes a number (an entry's code), not the text \"High\"".
void Session::CheckKinds(const Config& config, const std::string& file) const {
    const ModuleDescription& d = module_->description();
    // The type map is rebuilt from the description on each call; if a name is listed twice,
    // emplace keeps its first type code.
    std::map<std::string_view, int32_t> types;
    for (size_t i = 0; i < d.variableTypeCount; ++i)
        types.emplace(d.variableTypes[i].name, d.variableTypes[i].typeCode);
    for (const auto& [name, value] : config.values) {
        auto it = types.find(name);
        if (it == types.end() || value.isEmpty()) continue;
        const bool text = it->second == kTypeAscii || it->second == kTypePackedAscii;
        const bool date = it->second == kTypeDate;
        if (text && value.kind() != VarKind::Str) throw ConfigError(file, name, "takes a text, not a number");
        if (!text && !date && value.kind() == VarKind::Str)
            throw ConfigError(file, name,
                              "takes a number" +
                                  std::string(it->second == kTypeEnumerated ? " (an entry's code)" : "") +
                                  ", not the text \"" + value.text() + "\"");
    }
}

// Arrays are computed before collections, each once, and by name through Own, so any name
// ItemNames returns must resolve to its kind.
void Session::ComputeElements() {
    for (const auto& n : ItemNames(*this, kItemArray)) ArrayAttrs(n);
    for (const auto& n : ItemNames(*this, kCollection)) CollectionAttrs(n);
}

namespace {
// Looks the item up by name and kind. A miss throws HostError kErrNotFound with the name and
// numeric kind, so every Compute wrapper below fails before the data model is called.
template <class T>
Ref<T> Own(ref::HostModel& h, const std::string& name, int32_t kind) {
    auto item = h.findAs<T>(name, kind);
    if (!item) throw HostError(kErrNotFound, "hostapp", "no item named " + name + " of kind " + std::to_string(kind));
    return item;
}
}  // namespace

VBool Session::Validity(const std::string& variable) {
    auto obj = Own<DDVariable>(*host_, variable, kVariable);
    return dataModel_->ComputeVarValidity(host_->kernel(), host_->model(), variable, obj);
}
void Session::VarAttrs(const std::string& variable) {
    auto obj = Own<DDVariable>(*host_, variable, kVariable);
    dataModel_->ComputeVarAttrs(host_->kernel(), host_->model(), variable, obj);
}
void Session::CmdAttrs(const std::string& command) {
    auto obj = Own<DDHartCommand>(*host_, command, kCommand);
    dataModel_->ComputeCmdAttrs(host_->kernel(), host_->model(), command, obj);
}
void Session::MenuAttrs(const std::string& menu) {
    auto obj = Own<DDMenu>(*host_, menu, kMenu);
    dataModel_->ComputeMenuAttrs(host_->kernel(), host_->model(), menu, obj);
}
void Session::MethodAttrs(const std::string& method) {
    auto obj = Own<DDMethod>(*host_, method, kMethod);
    dataModel_->ComputeMethodAttrs(host_->kernel(), host_->model(), method, obj);
}
VBool Session::MethodValidity(const std::string& method) {
    auto obj = Own<DDMethod>(*host_, method, kMethod);
    return dataModel_->ComputeMethodValidity(host_->kernel(), host_->model(), method, obj);
}
void Session::RelationAttrs(const std::string& relation) {
    auto obj = Own<DDRefreshRelation>(*host_, relation, kRelation);
    dataModel_->ComputeRefreshSpecifier(host_->kernel(), host_->model(), relation, obj);
}
void Session::ArrayAttrs(const std::string& array) {
    auto obj = Own<DDItemArray>(*host_, array, kItemArray);
    dataModel_->ComputeArrayAttrs(host_->kernel(), host_->model(), array, obj);
}
void Session::CollectionAttrs(const std::string& collection) {
    auto obj = Own<DDNamedCollection>(*host_, collection, kCollection);
    dataModel_->ComputeCollectionAttrs(host_->kernel(), host_->model(), collection, obj);
}

// A given component is returned unchanged. If the registry lookup throws, the built component is
// used instead. When no built one exists, the original HostError is rethrown.
std::string ComponentPathFor(const std::string& component) {
    if (!component.empty()) return component;
    try {
        return ref::ComponentModule::RegisteredPath();
    } catch (const HostError& e) {
        std::string built = DefaultComponentPath();
        if (built.empty()) throw;
        // A damaged registry is reported, and the built component is used instead.
        if (e.source() == "registry")
            Warn(std::string("registry: ") + e.what() + "; using the built component " + built);
        return built;
    }
}

// InitAll must come first because parsing the configuration asks IsVariable, which needs the items
// created. The configuration is only read into `config`; storing it in the host model is left to
// Apply.
std::unique_ptr<Session> OpenSession(const std::string& component, const std::vector<std::string>& configFiles,
                                     bool useDefault, Config& config) {
    auto session = std::make_unique<Session>(ComponentPathFor(component));
    session->InitAll();
    config = session->LoadConfiguration(configFiles, useDefault);
    return session;
}

std::unique_ptr<Session> OpenSession(const SessionRequest& request, Config& config) {
    return OpenSession(request.component, request.configs, !request.noDefault, config);
}

namespace {
// A function-local static, so the sink exists on first use. It stays empty until SetWarnings, and
// Warn drops text while it is empty.
Notice& WarningSink() {
    static Notice sink;
    return sink;
}
}  // namespace

void SetWarnings(Notice sink) { WarningSink() = std::move(sink); }

void Warn(const std::string& text) {
    if (WarningSink()) WarningSink()(text);
}

// Returns the compiled-in path only when the macro is defined and the file exists. A filesystem
// error lands in `ec`, so the check yields false rather than throwing.
std::string DefaultComponentPath() {
#ifdef KVX_DEFAULT_COMPONENT
    std::error_code ec;
    if (std::filesystem::exists(KVX_DEFAULT_COMPONENT, ec)) return KVX_DEFAULT_COMPONENT;
#endif
    return "";
}

// The recorder is switched on just for these computations. Earlier calls are set aside and
// restored afterwards, along with the previous enabled state, so callers see no change to the
// recording.
std::vector<std::string> Session::Inputs(const std::vector<std::string>& variables) {
    ref::Recorder& recorder = host_->recorder();
    const bool recording = recorder.enabled;
    auto kept = std::move(recorder.calls);  // what was recorded before stays
    recorder.clear();
    recorder.enabled = true;
    for (const std::string& name : variables) {
        Validity(name);
        VarAttrs(name);
    }
    std::vector<std::string> asked;
    constexpr std::string_view kTarget = "DDVariable:";
    // Only "Value" calls on targets starting with "DDVariable:" count, and the prefix is stripped
    // to leave the variable name. Example: targets DDVariable:UNIT, DDVariable:UNIT,
    // DDVariable:RANGE give ["RANGE", "UNIT"] after sorting and removing duplicates.
    for (const ref::Call& call : recorder.calls)
        if (call.op == "Value" && call.target.starts_with(kTarget)) asked.push_back(call.target.substr(kTarget.size()));
    recorder.clear();
    recorder.calls = std::move(kept);
    recorder.enabled = recording;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    return asked;
}

}  // namespace kvx::hostapp
