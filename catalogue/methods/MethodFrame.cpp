// The method frame.
#include "catalogue/methods/MethodFrame.h"

#include "catalogue/Dispatch.h"

namespace kvx::meth {

namespace {

// The runtime's "Type mismatch": an object that does not offer the interface a body needs.
constexpr int32_t kErrTypeMismatch = static_cast<int32_t>(0x800A000D);

template <class T>
void RequireInterface(const Ref<T>& object, const std::string& method) {
    if (!object) throw HostError(kErrTypeMismatch, method, "Type mismatch");
}

// The locals a body can declare, in the order of every hand-over: name, array length or initial
// value, and the frame's slot that holds it.
struct LocalDecl {
    Local local;
    std::string_view name;
    int32_t sizeOrValue;
    bool isArray;
    uint8_t slot;
};
constexpr LocalDecl kLocalDecls[] = {
    {kStatus, "status", 3, true, 0},
    {kDispString1, "disp_string1", 60, true, 1},
    {kDispString2, "disp_string2", 60, true, 2},
    {kSlen1, "slen1", 60, false, 0},
    {kSlen2, "slen2", 60, false, 1},
};

constexpr uint8_t kStatusSlot = 0;
constexpr uint8_t kDispString1Slot = 1;

// The parameter-access commands take the element of arrVarParams1SubIdx1 from this variable.
constexpr std::string_view kIndexVariable = "varIdx11";
constexpr int16_t kReadMember = 174;   // read_member_of_array
constexpr int16_t kWriteMember = 175;  // write_member_of_array

constexpr int32_t kStatusMask = 255;  // all eight status bits
constexpr int32_t kAction = 0;

constexpr int16_t kNoIds = 0;  // no prompt refers to variables by id

}  // namespace

MethodFrame::MethodFrame(uint8_t locals, const Ref<Kernel>& kernel, const Ref<ComponentModel>& model,
                         const std::string& name, Ref<DDMethod>& obj, VBool& inAbort)
    : declared_(locals), kernel_(kernel), model_(model), obj_(obj), inAbort_(inAbort) {
    for (const LocalDecl& d : kLocalDecls) {
        if (!d.isArray || (declared_ & d.local) == 0) continue;
        Ref<MethodLocalArray>& array = arrays_[d.slot];
        array = NewMethodLocalArray(d.name);
        array->SetSize(d.sizeOrValue);
    }
    context_ = model_->GetMethodContext(obj_, name);
    RequireInterface(context_, name);
    contextExt_ = std::dynamic_pointer_cast<MethodContextExt>(context_);
    RequireInterface(contextExt_, name);
    for (const LocalDecl& d : kLocalDecls)
        if (!d.isArray && (declared_ & d.local) != 0) integers_[d.slot] = d.sizeOrValue;
}

Next MethodFrame::AbortCheck() {
    if (context_->Aborted() == kFalse || inAbort_ != kFalse) return Next::Continue;

    // The abort methods run nested in this call, with this run's method object.
    Ref<ItemRefList> abortMethods = context_->AbortMethods();
    for (int32_t i = 0, n = abortMethods->Count(); i < n; ++i) {
        Ref<ItemId> id = abortMethods->At(i);
        Ref<DDItem> item = model_->Items()->Item(id);
        RequireInterface(item, id->Name());
        RequireInterface(item->AsMethod(), id->Name());
        VBool nestedInAbort = kTrue;
        catalogue::ExecuteMethodBody(kernel_, model_, id->Name(), obj_, nestedInAbort);
    }
    Ref<ItemRefList> again = context_->AbortMethods();
    for (int32_t i = 0, n = again->Count(); i < n; ++i) {
        Ref<ItemId> id = again->At(i);
        RequireInterface(kernel_->GetMethod(id), id->Name());
    }
    return Next::End;
}

Next MethodFrame::SendCommand(int16_t number) {
    context_->SendCommand(number);
    return AbortCheck();
}

Next MethodFrame::SendCommandStatus(int16_t number) {
    context_->SendCommandStatus(number, arrays_[kStatusSlot]);
    return AbortCheck();
}

Next MethodFrame::DisplayResponseStatus(int32_t number, int32_t code) {
    context_->DisplayResponseStatus(number, code);
    return AbortCheck();
}

std::string MethodFrame::PrepareMessage(std::string_view message) {
    Ref<MethodLocalArray>& display = arrays_[kDispString1Slot];
    display->SetText(context_->ResolveText(message));
    // A new collection for every hand-over, referring to the locals themselves.
    Ref<MethodLocals> locals = NewMethodLocals();
    for (const LocalDecl& d : kLocalDecls) {
        if ((declared_ & d.local) == 0) continue;
        if (d.isArray)
            locals->Add(d.name, arrays_[d.slot]);
        else
            locals->Add(d.name, integers_[d.slot]);
    }
    context_->SetLocals(locals);
    return display->Text();
}

Next MethodFrame::Prompt(std::string_view message) {
    const std::string text = PrepareMessage(message);
    context_->Acknowledge(text, Variant::i2(kNoIds));
    return AbortCheck();
}

Next MethodFrame::PromptValue(std::string_view message, std::string_view var) {
    const std::string text = PrepareMessage(message);
    context_->GetDeviceValue(text, Variant::i2(kNoIds), var);
    return AbortCheck();
}

Next MethodFrame::IndexedTransfer(int16_t index, int16_t command) {
    context_->AssignInt2(kIndexVariable, index);
    return SendCommand(command);
}

Next MethodFrame::IndexedRead(int16_t index) { return IndexedTransfer(index, kReadMember); }
Next MethodFrame::IndexedWrite(int16_t index) { return IndexedTransfer(index, kWriteMember); }

Next MethodFrame::CommandWithStatus(int16_t number) {
    if (SendCommandStatus(number) == Next::End) return Next::End;
    // Element 0 is the response code; it is read again for the display.
    Ref<MethodLocalArray>& status = arrays_[kStatusSlot];
    if (status->Element(0) != 0) return DisplayResponseStatus(number, status->Element(0));
    return Next::Continue;
}

void MethodFrame::SetHandling(const HandlingOrder& order) {
    for (Handling h : order) {
        switch (h) {
        case Handling::Status: context_->SetStatusHandling(kStatusMask, kAction); break;
        case Handling::Code: context_->SetCodeHandling(kAction); break;
        case Handling::Status2: context_->SetStatusHandling2(kStatusMask, kAction); break;
        case Handling::Code2: context_->SetCodeHandling2(kAction); break;
        }
    }
}

}  // namespace kvx::meth
