// The whole life of the component in one host process, as scripts/valgrind.sh runs it under
// memcheck: the module loaded, both classes created, every item created, a full pass under the
// default configuration, every method body without and with an abort at each of its steps,
// then everything released, DllCanUnloadNow true and the module unloaded; twice.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "catalogue/commands/Catalogue.h"
#include "catalogue/methods/Catalogue.h"
#include "catalogue/presentation/Catalogue.h"
#include "catalogue/variables/VariableProcedures.h"
#include "hostapp/session/Config.h"
#include "refhost/methods/MethodRuntime.h"
#include "refhost/model/HostModel.h"
#include "refhost/platform/Module.h"
#include "resources/TypeLibrary.h"

namespace kvx {
namespace {

using DataModelPtr = std::unique_ptr<IDDDataModel, ref::Released<IDDDataModel>>;
using KernelInfoPtr = std::unique_ptr<IKernelInformation, ref::Released<IKernelInformation>>;

class Lifetime {
public:
    explicit Lifetime(ref::ComponentModule& module)
        : dm_(module.CreateDataModel(typelib::kDataModelClass)),
          ki_(module.CreateKernelInformation(typelib::kKernelInformationClass)),
          kernel_(host_.kernel()),
          model_(host_.model()) {
        host_.recorder().enabled = false;  // the call log would only grow
        ListRef commands = host_.commandList(), relations = host_.relationList();
        dm_->InitVariables(model_, commands, relations);
        dm_->InitCommands(model_, commands, relations);
        dm_->InitCollections(model_, commands, relations);
        dm_->InitMenus(model_, commands, relations);
        dm_->InitEditDisplays(model_, commands, relations);
        dm_->InitMethods(model_, commands, relations);
        dm_->InitRelations(model_, commands, relations);
        dm_->InitArrays(model_, commands, relations);
        auto isVariable = [&](const std::string& n) { return host_.find(n, kVariable) != nullptr; };
        for (const auto& [name, value] :
             hostapp::ParseConfig(module.description().defaultConfiguration, "<default>", isVariable).values)
            host_.setValue(name, value);
        // Both trim methods go through a trim point, not only the note.
        host_.setValue("CURROUTPADJSEL", Variant::i2(1));
        host_.setValue("CURROUTPADJSEL2", Variant::i2(2));
        runtime_ = std::make_shared<ref::MethodRuntime>(host_);
        host_.methods = runtime_;
    }

    // Who the device is, and every Compute member of every item (arrays and collections first,
    // as a host does: other items look their elements and members up).
    void FullPass() {
        ki_->ManufacturerIcon();
        ki_->DeviceIcon();
        ki_->ManufacturerName();
        ki_->DeviceName();
        ki_->DeviceDescription();
        ki_->ExternalHelpFile();
        ki_->ServerPath();
        ki_->ServerName();
        ki_->GetLocalVersion();
        for (int32_t i = 0; i <= 13; ++i) ki_->StdMenuEntry(i);
        ki_->ExtMenuEntry(0);
        int32_t application = 0;
        std::string name, description;
        ki_->GetExtMenuDescription(0, application, name, description);
        dm_->GetCompilerAttrs();

        Each<DDItemArray>(cmds::kArrayNames, kItemArray,
                          [&](auto& n, auto& o) { dm_->ComputeArrayAttrs(kernel_, model_, n, o); });
        Each<DDNamedCollection>(cmds::kCollectionNames, kCollection,
                                [&](auto& n, auto& o) { dm_->ComputeCollectionAttrs(kernel_, model_, n, o); });
        Each<DDVariable>(vars::kVariableNames, kVariable, [&](auto& n, auto& o) {
            dm_->ComputeVarValidity(kernel_, model_, n, o);
            dm_->ComputeVarAttrs(kernel_, model_, n, o);
            dm_->ComputeVarType(kernel_, model_, n, o);
        });
        Each<DDHartCommand>(cmds::kCommandNames, kCommand,
                            [&](auto& n, auto& o) { dm_->ComputeCmdAttrs(kernel_, model_, n, o); });
        Each<DDMenu>(pres::kMenuNames, kMenu, [&](auto& n, auto& o) { dm_->ComputeMenuAttrs(kernel_, model_, n, o); });
        Each<DDMethod>(meth::kMethodNames, kMethod, [&](auto& n, auto& o) {
            dm_->ComputeMethodAttrs(kernel_, model_, n, o);
            dm_->ComputeMethodValidity(kernel_, model_, n, o);
        });
        Each<DDRefreshRelation>(pres::kRelationNames, kRelation,
                                [&](auto& n, auto& o) { dm_->ComputeRefreshSpecifier(kernel_, model_, n, o); });
        // The device has no edit displays, unit relations or write-as-one relations.
        Ref<DDItem> any = host_.find("tag", kVariable);
        dm_->ComputeEditDisplayAttrs(kernel_, model_, "tag", any);
        dm_->ComputeUnitSpecifier(kernel_, model_, "tag", any);
        dm_->ComputeWriteAsOneSpecifier(kernel_, model_, "tag", any);
    }

    // Runs one method body, the user aborting at the given steps of this run (counted from 1);
    // the number of interacting steps it took and whether a step was aborted.
    std::pair<int, bool> RunMethod(const std::string& method, const std::set<int>& aborts, bool inAbort,
                                   std::map<int32_t, int32_t> codes = {}) {
        std::set<int> steps;  // the runtime counts steps across runs
        for (int step : aborts) steps.insert(runtime_->steps + step);
        runtime_->user = std::make_unique<ref::ScriptUser>(std::move(steps), std::map<std::string, Variant>{});
        runtime_->device = std::make_unique<ref::SimulatedDevice>(std::move(codes));
        runtime_->hostAbortMethods = {"return_to_normal"};
        runtime_->calls.clear();
        const int before = runtime_->steps;
        Ref<DDMethod> obj = host_.findAs<DDMethod>(method, kMethod);
        VBool flag = toVBool(inAbort);
        dm_->ExecuteMethodBody(kernel_, model_, method, obj, flag);
        EXPECT_FALSE(runtime_->running()) << method << " kept its method context";
        bool aborted = false;
        for (const auto& call : runtime_->calls)
            aborted = aborted || (call.op == "Aborted" && call.result && call.result->intValue() != 0);
        return {runtime_->steps - before, aborted};
    }

private:
    template <class T, class Names, class Compute>
    void Each(const Names& names, int32_t kind, Compute compute) {
        for (std::string_view n : names) {
            const std::string name(n);
            Ref<T> obj = host_.findAs<T>(name, kind);
            ASSERT_TRUE(obj) << name;
            compute(name, obj);
        }
    }

    ref::HostModel host_;
    DataModelPtr dm_;
    KernelInfoPtr ki_;
    KernelRef kernel_;
    ModelRef model_;
    std::shared_ptr<ref::MethodRuntime> runtime_;
};

TEST(LeakCheck, LoadRunEverythingReleaseUnload) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        auto module = std::make_unique<ref::ComponentModule>(KVX_COMPONENT_FILE);
        {
            Lifetime life(*module);
            EXPECT_EQ(module->CanUnloadNow(), kFalseResult);
            life.FullPass();
            int abortable = 0;  // interacting steps of all methods
            for (std::string_view m : meth::kMethodNames) {
                const std::string method(m);
                const auto [steps, aborted] = life.RunMethod(method, {}, false);
                EXPECT_FALSE(aborted) << method;
                abortable += steps;
                // An abort at each step, then the same run as an abort method itself.
                for (int step = 1; step <= steps; ++step)
                    EXPECT_TRUE(life.RunMethod(method, {step}, false).second) << method << " step " << step;
                life.RunMethod(method, {1}, true);
                // The device refuses every command.
                life.RunMethod(method, {}, false, {{174, 2}, {175, 7}, {38, 16}});
            }
            EXPECT_GE(abortable, 18) << "the methods hardly talk to the user or the device";
        }
        EXPECT_EQ(module->CanUnloadNow(), kOk) << "component objects alive after the host released everything";
        module.reset();
    }
}

}  // namespace
}  // namespace kvx
