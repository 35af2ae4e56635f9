// The method bodies: straight sequences of builtins on the context, with a few decisions on the
// values of variables. Steps that talk to the user or the device end the body when aborted.
#include <span>

#include "catalogue/Modules.h"
#include "catalogue/commands/Arrays.h"
#include "catalogue/methods/MethodFrame.h"

namespace kvx::meth {

namespace {

// The messages of the trim procedures; the note is also the message of return_to_normal.
constexpr std::string_view kNote =
    "NOTE-Loop may be returned to automatic control"
    "|fr|NOTA- La boucle peut être remise en mode automatique"
    "|de|HINWEIS- Autom. Steuerg ev. wieder einschalten"
    "|kt|.b.NOTE - .e.ru-puwo o-tokonntoro-runi modositekudasai";
constexpr std::string_view kWarning =
    "WARN-Loop should be removed from automatic control"
    "|fr|ATTENTION- Sortir la boucle du mode automatique"
    "|de|WARNUNG-Automat. Steuerg. sollte abgeschaltet werd"
    "|kt|.b.WARN .e.ru-puno o-tokonntoro-ruwo kaizyositekudasai";
constexpr std::string_view kConnect =
    "Connect reference meter"
    "|fr|Relier indicateur de réf"
    "|de|Referenzanzeige anschl."
    "|kt|kizyunnno sokuteikini setuzokusimasu";
constexpr std::string_view kEnter =
    "Enter meter value"
    "|fr|Saisir la valeur de l'indicateur"
    "|de|Wert Anzeige eing"
    "|kt|me-ta-no suutiwo nyuuryokusitekudasai";

using enum Handling;
constexpr HandlingOrder kTrimHandling = {Status, Code, Status2, Code2};
constexpr HandlingOrder kFlagHandling = {Code, Status, Code2, Status2};
constexpr HandlingOrder kResetHandling = {Code, Code2, Status, Status2};

// Element indices of the parameters in arrVarParams1SubIdx1, looked up in its rows.
constexpr int16_t kAccessCodeIndex = cmds::ParameterIndex("HMIACCESSCODE");
constexpr int16_t kStateLockingIndex = cmds::ParameterIndex("HMISTATELOCKING");
constexpr int16_t kTrimSelection1Index = cmds::ParameterIndex("CURROUTPADJSEL");
constexpr int16_t kTrimSelection2Index = cmds::ParameterIndex("CURROUTPADJSEL2");

constexpr int16_t kResetConfigurationChangeFlag = 38;

// Output assignments whose ranges may lie on one side of zero.
constexpr int16_t kDensity = 7;
constexpr int16_t kTemperature = 9;
constexpr bool IsDensityOrTemperature(int16_t assign) { return assign == kDensity || assign == kTemperature; }
constexpr bool IsLimitValueAssignment(int16_t assign) { return assign >= 7 && assign <= 17; }

constexpr int16_t kPulseMode = 0;
constexpr int16_t kFrequencyMode = 1;

// Whether both ends of a range lie on the same side of zero, compared in single precision; a
// zero end counts as either sign.
int16_t SameSign(MethodContext& c, std::string_view loVar, std::string_view hiVar) {
    const auto lo = static_cast<float>(c.GetFloat(loVar));
    const auto hi = static_cast<float>(c.GetFloat(hiVar));
    return ((lo <= 0 && hi <= 0) || (lo >= 0 && hi >= 0)) ? 1 : 0;
}

// The slots of the block table that a body reads, in the order read.
constexpr std::string_view kSlots2And3[] = {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3"};
constexpr std::string_view kSlot3[] = {"HWBLOCKTABLEENTRY3"};

// Whether `module` sits in one of `slots`; every slot is read, in order, before comparing. No
// slots: the output is always there.
bool FittedIn(MethodContext& c, std::span<const std::string_view> slots, int16_t module) {
    bool fitted = slots.empty();
    for (std::string_view slot : slots)
        if (c.GetInt(slot) == module) fitted = true;
    return fitted;
}

// A flag that says whether an output's range lies on one side of zero, which the measuring mode
// "SYMMETRY" needs. What tells one output's flag from another's:
struct SymmetryFlag {
    std::string_view flag;
    std::span<const std::string_view> slots;  // where the output's module may sit (none: always there)
    int16_t module = 0;
    std::string_view mode{};  // a mode the output must be in, read only while the module is fitted
    int16_t modeValue = 0;
    std::string_view assign;            // what the output is assigned to
    bool (*qualifies)(int16_t assign);  // assignments whose ranges may lie on one side of zero
    std::string_view low;
    std::string_view high;
};
// clang-format off
constexpr SymmetryFlag kCurrentOutput1Symmetry = {
    .flag = "is_CurrSymmetry", .slots = {},
    .assign = "CURROUTPASSIGN", .qualifies = IsDensityOrTemperature,
    .low = "CURROUTPASSIGNEDVAL04MA", .high = "CURROUTPASSIGNEDVAL20MA"};
constexpr SymmetryFlag kCurrentOutput2Symmetry = {
    .flag = "is_Curr2Symmetry", .slots = kSlots2And3, .module = modules::kCurrentOutput,
    .assign = "CURROUTPASSIGN2", .qualifies = IsDensityOrTemperature,
    .low = "CURROUTPASSIGNEDVAL04MA2", .high = "CURROUTPASSIGNEDVAL20MA2"};
constexpr SymmetryFlag kFrequencyOutputSymmetry = {
    .flag = "is_FreqSymmetry", .slots = kSlots2And3, .module = modules::kPulseFrequencyOutput,
    .mode = "PULSEFREQOUTPOPERATIONMODE", .modeValue = kFrequencyMode,
    .assign = "FREQOUTPASSIGN", .qualifies = IsDensityOrTemperature,
    .low = "FREQOUTPSTARTVAL", .high = "FREQOUTPENDVAL"};
constexpr SymmetryFlag kStatusOutputSymmetry = {
    .flag = "is_RelSymmetry", .slots = kSlot3, .module = modules::kStatusOutput,
    .assign = "STATERELOUTPASSIGN", .qualifies = IsLimitValueAssignment,
    .low = "STATERELOUTPVALON", .high = "STATERELOUTPVALOFF"};
// clang-format on

// The flag is cleared; while the output is there (and in its mode) it is set to whether the range
// lies on one side of zero, 0 for assignments that do not qualify. No step talks to the user or
// the device.
void SetSymmetryFlag(MethodFrame& f, const SymmetryFlag& out) {
    MethodContext& c = f.context();
    c.AssignInt(out.flag, 0);
    f.SetHandling(kFlagHandling);
    if (FittedIn(c, out.slots, out.module) && (out.mode.empty() || c.GetInt(out.mode) == out.modeValue)) {
        int16_t flag = 0;
        if (out.qualifies(c.GetInt(out.assign))) flag = SameSign(c, out.low, out.high);
        c.AssignInt(out.flag, flag);
    }
    c.SaveValues();
    f.SetHandling(kFlagHandling);
}

// ---------------------------------------------------------------------------------------------
// Current-output trimming.

struct TrimOutput {
    consteval TrimOutput(std::string_view selection, std::string_view value)
        : selection(selection), value(value), valueIndex(cmds::ParameterIndex(value)) {}
    std::string_view selection;  // the trim point selected: 0 off, 1 4 mA, 2 20 mA
    std::string_view value;      // the trim value the user enters
    int16_t valueIndex;          // the trim value's element in arrVarParams1SubIdx1
};
constexpr TrimOutput kCurrentOutput1 = {"CURROUTPADJSEL", "CURROUTPADJVAL"};
constexpr TrimOutput kCurrentOutput2 = {"CURROUTPADJSEL2", "CURROUTPADJVAL2"};

struct TrimPoint {
    int16_t selection;
    float milliamps;
};
constexpr TrimPoint kTrimPoints[] = {{1, 4.0f}, {2, 20.0f}};
constexpr int16_t kTrimOff = 0;

// Each test of the selection reads it afresh, and the body goes on after a point that matched.
void Trim(MethodFrame& f, const TrimOutput& out) {
    MethodContext& c = f.context();
    f.SetHandling(kTrimHandling);
    if (f.IndexedRead(out.valueIndex) == Next::End) return;
    if (c.GetInt(out.selection) == kTrimOff && f.Prompt(kNote) == Next::End) return;
    for (const TrimPoint& point : kTrimPoints) {
        if (c.GetInt(out.selection) != point.selection) continue;
        if (f.Prompt(kWarning) == Next::End) return;
        c.AddAbortMethod("return_to_normal");
        if (f.Prompt(kConnect) == Next::End) return;
        c.AssignFloat(out.value, point.milliamps);
        if (f.PromptValue(kEnter, out.value) == Next::End) return;
        if (f.IndexedWrite(out.valueIndex) == Next::End) return;
    }
}

}  // namespace

void TrimCurrentOutput1(MethodFrame& f) { Trim(f, kCurrentOutput1); }
void TrimCurrentOutput2(MethodFrame& f) { Trim(f, kCurrentOutput2); }

void ReturnToNormal(MethodFrame& f) {
    if (f.Prompt(kNote) == Next::End) return;
}

// ---------------------------------------------------------------------------------------------
// Transfers through the parameter-access commands.

void SendAccessCode(MethodFrame& f) {
    if (f.IndexedWrite(kAccessCodeIndex) == Next::End) return;
}
void ReadAccessCode(MethodFrame& f) {
    if (f.IndexedRead(kAccessCodeIndex) == Next::End) return;
}
void ReadStateLocking(MethodFrame& f) {
    if (f.IndexedRead(kStateLockingIndex) == Next::End) return;
}
void SendTrimSelection1(MethodFrame& f) {
    if (f.IndexedWrite(kTrimSelection1Index) == Next::End) return;
}
void SendTrimSelection2(MethodFrame& f) {
    if (f.IndexedWrite(kTrimSelection2Index) == Next::End) return;
}

// ---------------------------------------------------------------------------------------------
// Flags that other items' attributes read. No step talks to the user or the device.

void IsCurrSymmetry(MethodFrame& f) { SetSymmetryFlag(f, kCurrentOutput1Symmetry); }
void IsCurr2Symmetry(MethodFrame& f) { SetSymmetryFlag(f, kCurrentOutput2Symmetry); }
void IsFreqSymmetry(MethodFrame& f) { SetSymmetryFlag(f, kFrequencyOutputSymmetry); }
void IsRelSymmetry(MethodFrame& f) { SetSymmetryFlag(f, kStatusOutputSymmetry); }

void IsPulseFreqAssign(MethodFrame& f) {
    MethodContext& c = f.context();
    c.AssignInt("is_PulseAssign", 0);
    c.AssignInt("is_FreqAssign", 0);
    f.SetHandling(kFlagHandling);
    if (FittedIn(c, kSlots2And3, modules::kPulseFrequencyOutput)) {
        const int16_t mode = c.GetInt("PULSEFREQOUTPOPERATIONMODE");
        if (mode == kPulseMode)
            c.AssignInt("is_PulseAssign", c.GetInt("PULSEOUTPASSIGN") != 0 ? 1 : 0);
        else if (mode == kFrequencyMode)
            c.AssignInt("is_FreqAssign", c.GetInt("FREQOUTPASSIGN") != 0 ? 1 : 0);
    }
    c.SaveValues();
    f.SetHandling(kFlagHandling);
}

// ---------------------------------------------------------------------------------------------
// Access code, configuration flag and status.

// Sets the value of the variable whose edit action runs: the host then holds 0, not the code.
void SetFloatValToZero(MethodFrame& f) { f.context().SetActionValue(0.0); }

void GiveUpdateNotice(MethodFrame&) {}

void ResetConfigChangeFlag(MethodFrame& f) {
    if (f.SendCommand(kResetConfigurationChangeFlag) == Next::End) return;
}

void ResetConfigChangeFlagWithStatus(MethodFrame& f) {
    f.SetHandling(kResetHandling);
    if (f.CommandWithStatus(kResetConfigurationChangeFlag) == Next::End) return;
}

// The header status is 1 when any device-status bit but 0x40 (configuration changed) is set or,
// failing that, when the last communication failed.
void HeaderStatusUpdate(MethodFrame& f) {
    constexpr int16_t kAnyButConfigurationChanged = 0xBF;
    MethodContext& c = f.context();
    const int16_t deviceStatus = c.GetInt2("device_status");
    c.AssignInt2("header_state", 0);
    if ((deviceStatus & kAnyButConfigurationChanged) != 0)
        c.AssignInt2("header_state", 1);
    else if (c.GetInt2("__KVX__LASTCOMMUNICATIONSTATUS") != 0)
        c.AssignInt2("header_state", 1);
    c.AssignVariable("header_status", "header_state");
    c.SaveValues();
}

}  // namespace kvx::meth
