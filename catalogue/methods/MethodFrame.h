// The frame that every method body runs in: the body's locals, its context, the abort check
// after each builtin that talks to the user or the device, and the call patterns the bodies are
// built from (the prompt, the indexed parameter transfer, the command with status bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/methods/Catalogue.h"

namespace kvx::meth {

// What a body does after a step that talks to the user or the device: go on, or end at once
// because the step was aborted and the abort methods have run.
enum class Next : bool { Continue, End };

// The four handling settings, in the order in which a body calls them.
enum class Handling : uint8_t { Status, Code, Status2, Code2 };
using HandlingOrder = std::array<Handling, 4>;

class MethodFrame {
public:
    // The prologue: array locals created and sized, the context obtained and checked for both of
    // its interfaces, integer locals initialised.
    MethodFrame(uint8_t locals, const Ref<Kernel>& kernel, const Ref<ComponentModel>& model, const std::string& name,
                Ref<DDMethod>& obj, VBool& inAbort);
    MethodFrame(const MethodFrame&) = delete;
    MethodFrame& operator=(const MethodFrame&) = delete;

    // The context, for the builtins that need no abort check.
    MethodContext& context() { return *context_; }

    // The builtins that talk to the user or the device, each followed by the abort check.
    [[nodiscard]] Next SendCommand(int16_t number);
    [[nodiscard]] Next SendCommandStatus(int16_t number);  // the status bytes land in "status"
    [[nodiscard]] Next DisplayResponseStatus(int32_t number, int32_t code);

    // A message shown with Acknowledge, or with GetDeviceValue for a new value of `var`.
    [[nodiscard]] Next Prompt(std::string_view message);
    [[nodiscard]] Next PromptValue(std::string_view message, std::string_view var);

    // The parameter at `index` of arrVarParams1SubIdx1, read from or written to the device.
    [[nodiscard]] Next IndexedRead(int16_t index);
    [[nodiscard]] Next IndexedWrite(int16_t index);

    // Sends `number` with status bytes; a nonzero response code is shown to the user.
    [[nodiscard]] Next CommandWithStatus(int16_t number);

    // All four handling settings (mask 255, action 0) in the given order.
    void SetHandling(const HandlingOrder& order);

private:
    [[nodiscard]] Next AbortCheck();
    // The message resolved, stored in "disp_string1", the locals handed over, the text read back.
    std::string PrepareMessage(std::string_view message);
    [[nodiscard]] Next IndexedTransfer(int16_t index, int16_t command);

    uint8_t declared_;
    const Ref<Kernel>& kernel_;
    const Ref<ComponentModel>& model_;
    Ref<DDMethod>& obj_;
    VBool& inAbort_;
    std::array<Ref<MethodLocalArray>, 3> arrays_;  // "status", "disp_string1", "disp_string2"
    Ref<MethodContext> context_;
    Ref<MethodContextExt> contextExt_;
    std::array<int32_t, 2> integers_{};  // "slen1", "slen2"
};

}  // namespace kvx::meth
