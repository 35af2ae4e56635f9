// The method catalogue as the dispatchers see it: method names in creation order, and per
// method its attribute, validity and body procedures.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "host/Methods.h"

namespace kvx::meth {

inline constexpr std::array<std::string_view, 18> kMethodNames = {
    "return_to_normal",
    "give_update_notice",
    "send_HMIACCESSCODE",
    "rd_HMIACCESSCODE",
    "rd_HMISTATELOCKING",
    "SetFloatValToZero",
    "IsCurrSymmetry",
    "IsCurr2Symmetry",
    "IsFreqSymmetry",
    "IsRelSymmetry",
    "IsPulseFreqAssign",
    "send_CURROUTPADJSEL",
    "TrimmCurrOutp1",
    "send_CURROUTPADJSEL2",
    "TrimmCurrOutp2",
    "reset_config_change_flag",
    "__KVX__ResetCCFMethod",
    "header_status_update",
};

Ref<DDMethod> MethodAttributes(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDMethod>& obj);
void MethodValidity(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDMethod>& obj);
void MethodBody(size_t index, const Ref<Kernel>& kernel, const Ref<ComponentModel>& model, const std::string& name,
                Ref<DDMethod>& obj, VBool& inAbort);

}  // namespace kvx::meth
