// The method catalogue: one row per method, in the order in which InitMethods creates the
// methods and every method dispatcher compares names (the host sees this order). A row holds the
// method's label and help, its one class code, the locals its body declares and the body itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/Methods.h"

namespace kvx::meth {

class MethodFrame;
using Body = void (*)(MethodFrame&);

// The locals a body can declare. A body hands them to the host in this order.
enum Local : uint8_t {
    kStatus = 1 << 0,       // "status", an array of 3
    kDispString1 = 1 << 1,  // "disp_string1", an array of 60
    kDispString2 = 1 << 2,  // "disp_string2", an array of 60
    kSlen1 = 1 << 3,        // "slen1", an integer starting at 60
    kSlen2 = 1 << 4,        // "slen2", an integer starting at 60
};
inline constexpr uint8_t kNoLocals = 0;
inline constexpr uint8_t kTrimLocals = kStatus | kDispString1 | kDispString2 | kSlen1 | kSlen2;

inline constexpr std::string_view kNoHelp{};  // the method has no help text: Help is not assigned
inline constexpr int8_t kNoClass = -1;        // the class set is left as the host made it

struct MethodRow {
    std::string_view name;
    std::string_view label;
    std::string_view help;
    int8_t classCode;
    uint8_t locals;
    Body body;
};

// The bodies (Bodies.cpp).
void ReturnToNormal(MethodFrame& f);
void GiveUpdateNotice(MethodFrame& f);
void SendAccessCode(MethodFrame& f);
void ReadAccessCode(MethodFrame& f);
void ReadStateLocking(MethodFrame& f);
void SetFloatValToZero(MethodFrame& f);
void IsCurrSymmetry(MethodFrame& f);
void IsCurr2Symmetry(MethodFrame& f);
void IsFreqSymmetry(MethodFrame& f);
void IsRelSymmetry(MethodFrame& f);
void IsPulseFreqAssign(MethodFrame& f);
void SendTrimSelection1(MethodFrame& f);
void TrimCurrentOutput1(MethodFrame& f);
void SendTrimSelection2(MethodFrame& f);
void TrimCurrentOutput2(MethodFrame& f);
void ResetConfigChangeFlag(MethodFrame& f);
void ResetConfigChangeFlagWithStatus(MethodFrame& f);
void HeaderStatusUpdate(MethodFrame& f);

inline constexpr std::string_view kTrimHelp =
    "Digital to Analog Trim- Allows the calibration of a selected Analog Output with an external reference at the "
    "operating endpoints of the Analog Output."
    "|fr|Ajustage de sortie analogique- Permet l'étalonnage d'une sortie analogique sélectionnée par rapport à une "
    "référence externe aux limites de la plage de fonctionnement de la sortie analogique."
    "|de|Digital zu Analog Abgleich- ermöglicht die Einstellung eines gewählten Analogausgangs mit einem "
    "Referenznormal an den Endpunkten des analogen Ausgangs."
    "|kt|.b.D/A .e.torimu (dezitaru/anarogu torimu) - opere-thinngu enndopoinntonitaisuru anarogusyuturyokuto "
    "gaibusizikeitono kyaribure-syonnwo okonaimasu.";

inline constexpr std::string_view kSendLabel = "SEND_TO_DEVICE11";
inline constexpr std::string_view kReadLabel = "READ_FROM_DEVICE11";

// clang-format off
inline constexpr MethodRow kMethods[] = {
    {"return_to_normal",
     "Aborting return to normal" "|fr|Abandon retour norm" "|de|Abbruch Rückk. zu normal"
     "|kt|no-marumo-doni modosimasu",
     kNoHelp, kNoClass, kDispString1 | kSlen1, ReturnToNormal},
    {"give_update_notice", "Edit Notice",
     "Note to the operator that this information must be sent before further editing.",
     kNoClass, kNoLocals, GiveUpdateNotice},
    {"send_HMIACCESSCODE",       kSendLabel,          kNoHelp, 1, kNoLocals, SendAccessCode},
    {"rd_HMIACCESSCODE",         kReadLabel,          kNoHelp, 1, kNoLocals, ReadAccessCode},
    {"rd_HMISTATELOCKING",       kReadLabel,          kNoHelp, 1, kNoLocals, ReadStateLocking},
    {"SetFloatValToZero",        "SetFloatValToZero", kNoHelp, 8, kNoLocals, SetFloatValToZero},
    {"IsCurrSymmetry",           "IsCurrSymmetry",    kNoHelp, 8, kStatus,   IsCurrSymmetry},
    {"IsCurr2Symmetry",          "IsCurr2Symmetry",   kNoHelp, 8, kStatus,   IsCurr2Symmetry},
    {"IsFreqSymmetry",           "IsFreqSymmetry",    kNoHelp, 8, kStatus,   IsFreqSymmetry},
    {"IsRelSymmetry",            "IsRelSymmetry",     kNoHelp, 8, kStatus,   IsRelSymmetry},
    {"IsPulseFreqAssign",        "IsPulseFreqAssign", kNoHelp, 8, kStatus,   IsPulseFreqAssign},
    {"send_CURROUTPADJSEL",      kSendLabel,          kNoHelp, 1, kNoLocals, SendTrimSelection1},
    {"TrimmCurrOutp1",           "TrimmCurrOutp1",    kTrimHelp, 8, kTrimLocals, TrimCurrentOutput1},
    {"send_CURROUTPADJSEL2",     kSendLabel,          kNoHelp, 1, kNoLocals, SendTrimSelection2},
    {"TrimmCurrOutp2",           "TrimmCurrOutp2",    kTrimHelp, 8, kTrimLocals, TrimCurrentOutput2},
    {"reset_config_change_flag", "|en|Rst conf chgd flag", kNoHelp, 8, kNoLocals, ResetConfigChangeFlag},
    {"__KVX__ResetCCFMethod",
     "|en|Clear Configuration Changed Flag" "|de|Löschen des Konfigurationsmerkers",
     "|en|Clear the Configuration Changed Flag of the device. It has to be cleared manually."
     "|de|Zurücksetzen des Konfigurationsmerkers (Configuration Changed Flag). Es muss vom Anwender manuell "
     "zurückgesetzt werden.",
     9, kStatus, ResetConfigChangeFlagWithStatus},
    {"header_status_update",     "Updates header Status", kNoHelp, 0, kNoLocals, HeaderStatusUpdate},
};
// clang-format on

inline constexpr size_t kMethodCount = std::size(kMethods);
static_assert(kMethodCount == 18);

inline constexpr std::array<std::string_view, kMethodCount> kMethodNames = [] {
    std::array<std::string_view, kMethodCount> names{};
    for (size_t i = 0; i < kMethodCount; ++i) names[i] = kMethods[i].name;
    return names;
}();

Ref<DDMethod> MethodAttributes(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDMethod>& obj);
void MethodValidity(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDMethod>& obj);
void MethodBody(size_t index, const Ref<Kernel>& kernel, const Ref<ComponentModel>& model, const std::string& name,
                Ref<DDMethod>& obj, VBool& inAbort);

}  // namespace kvx::meth
