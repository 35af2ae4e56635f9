// One host component model as the reference host keeps it: the component model with its items
// and diagnostics, the kernel, the command and relation lists, the call log, and the values the
// host holds for variables.
#pragma once

#include <memory>
#include <string_view>

#include "refhost/model/Objects.h"

namespace kvx::ref {

struct MethodRuntime;  // the user and device behind method contexts

class HostModel {
public:
    HostModel();
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    // Makes this model's recorder the one that new objects on this thread report to.
    void activate();

    Recorder& recorder() { return *recorder_; }
    const Ref<ComponentModelObj>& model() const { return model_; }
    const Ref<KernelObj>& kernel() const { return kernel_; }
    const Ref<ItemRefListObj>& commandList() const { return commandList_; }
    const Ref<ItemRefListObj>& relationList() const { return relationList_; }
    const std::vector<std::string>& diagnostics() const { return model_->diagnostics()->messages; }

    // The registered item of that name and kind, or null (not recorded).
    Ref<DDItem> find(std::string_view name, int32_t kind) const;
    template <class T>
    Ref<T> findAs(std::string_view name, int32_t kind) const {
        return std::dynamic_pointer_cast<T>(find(name, kind));
    }

    // The value the host holds for a variable; a HostError when there is no such variable.
    void setValue(std::string_view variable, const Variant& value);
    Variant value(std::string_view variable) const;

    // The user and device that method contexts of this model talk to (set up by whoever runs
    // methods; a default is made on first use).
    std::shared_ptr<MethodRuntime> methods;

private:
    std::unique_ptr<Recorder> recorder_;
    Ref<ComponentModelObj> model_;
    Ref<KernelObj> kernel_;
    Ref<ItemRefListObj> commandList_;
    Ref<ItemRefListObj> relationList_;
};

}  // namespace kvx::ref
