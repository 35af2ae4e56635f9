// One host session: the component loaded, both classes created, a fresh host component model
// with every item created by the Init members, and the configuration's values stored. Every
// command of the host application starts from OpenSession.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostapp/Requests.h"
#include "hostapp/session/Config.h"
#include "refhost/model/HostModel.h"
#include "refhost/platform/Module.h"

namespace kvx::hostapp {

class Session {
public:
    // Loads the component from `componentPath`, or the one the registry names when it is empty.
    explicit Session(const std::string& componentPath);
    ~Session();

    // Every Init member of the data model, once.
    void InitAll();
    // Stores the configuration's values in the host model (after InitAll).
    void Apply(const Config& config);
    // Whether `name` is one of the component's variables (after InitAll).
    bool IsVariable(const std::string& name) const;
    // Whether the component marks the variable's value as a secret (never shown in clear).
    bool IsSecret(std::string_view variable) const;
    // The variables whose values are secrets.
    std::vector<std::string> Secrets() const;
    // The component's default configuration (unless `useDefault` is false), with the values of
    // each file laid over it in order: a later file's value replaces an earlier one in place, a
    // new name is added at the end.
    Config LoadConfiguration(const std::vector<std::string>& files, bool useDefault = true) const;
    // Item arrays, then collections, computed once: menus, methods and the dump look their
    // elements and members up.
    void ComputeElements();

    ref::HostModel& host() { return *host_; }
    IDDDataModel& dataModel() { return *dataModel_; }
    IKernelInformation& kernelInfo() { return *kernelInfo_; }
    ref::ComponentModule& module() { return *module_; }

    // Compute calls on one item's own registered object.
    VBool Validity(const std::string& variable);
    void VarAttrs(const std::string& variable);
    void CmdAttrs(const std::string& command);
    void MenuAttrs(const std::string& menu);
    void MethodAttrs(const std::string& method);
    VBool MethodValidity(const std::string& method);
    void RelationAttrs(const std::string& relation);
    void ArrayAttrs(const std::string& array);
    void CollectionAttrs(const std::string& collection);

    // The variables whose values the component asks for while it computes the validity and
    // attributes of `variables` now (their units, assignments, access level, fitted modules...).
    std::vector<std::string> Inputs(const std::vector<std::string>& variables);

private:
    // A value whose kind does not fit its variable's type (a number for a text, a text for a
    // number or an enumeration): a ConfigError naming file, variable and reason.
    void CheckKinds(const Config& config, const std::string& file) const;

    std::unique_ptr<ref::ComponentModule> module_;
    std::unique_ptr<ref::HostModel> host_;
    std::unique_ptr<IDDDataModel, ref::Released<IDDDataModel>> dataModel_;
    std::unique_ptr<IKernelInformation, ref::Released<IKernelInformation>> kernelInfo_;
};

// The default component file next to the tool (as built), or "" to use the registry.
std::string DefaultComponentPath();

// The component a command uses: `component` when given, else the one the registry names, else
// the built one.
std::string ComponentPathFor(const std::string& component);

// The set-up every command shares: the component loaded, every item created, the configuration
// (the default, unless `useDefault` is false, with the files laid over it) read into `config`.
std::unique_ptr<Session> OpenSession(const std::string& component, const std::vector<std::string>& configFiles,
                                     bool useDefault, Config& config);
// The same for a request.
std::unique_ptr<Session> OpenSession(const SessionRequest& request, Config& config);

// Warnings that belong to no one request (a damaged registry passed over, a transport's warning)
// go to `sink`; until a front end gives one, nowhere.
void SetWarnings(Notice sink);
void Warn(const std::string& text);

}  // namespace kvx::hostapp
