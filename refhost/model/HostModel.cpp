// The reference host's component model.
#include "refhost/model/HostModel.h"

#include <vector>

#include "refhost/model/VariableObjects.h"

namespace kvx::ref {

namespace {
// The recorders of the host models alive on this thread, oldest first.
std::vector<Recorder*>& LiveRecorders() {
    static thread_local std::vector<Recorder*> live;
    return live;
}
}  // namespace

HostModel::HostModel() : recorder_(std::make_unique<Recorder>()) {
    LiveRecorders().push_back(recorder_.get());
    activate();
    model_ = std::make_shared<ComponentModelObj>(*this);
    kernel_ = std::make_shared<KernelObj>(*model_->items());
    commandList_ = std::make_shared<ItemRefListObj>();
    relationList_ = std::make_shared<ItemRefListObj>();
    commandList_->relabel("CommandList");
    relationList_->relabel("RelationList");
}

HostModel::~HostModel() {
    auto& live = LiveRecorders();
    std::erase(live, recorder_.get());
    // Hand the thread back to the newest model still alive, never to one already gone.
    if (CurrentRecorder() == recorder_.get()) CurrentRecorder() = live.empty() ? nullptr : live.back();
}

void HostModel::activate() { CurrentRecorder() = recorder_.get(); }

Ref<DDItem> HostModel::find(std::string_view name, int32_t kind) const { return model_->items()->find(name, kind); }

void HostModel::setValue(std::string_view variable, const Variant& value) {
    auto v = findAs<VariableObj>(variable, kVariable);
    if (!v) throw HostError(kErrNotFound, "HostModel", "no variable named " + std::string(variable));
    v->setValue(value);
}

Variant HostModel::value(std::string_view variable) const {
    auto v = findAs<VariableObj>(variable, kVariable);
    if (!v) throw HostError(kErrNotFound, "HostModel", "no variable named " + std::string(variable));
    return v->value();
}

}  // namespace kvx::ref
