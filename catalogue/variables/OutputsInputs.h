// Pulse/frequency output, status input, status/relay output and the two current outputs.
// One row per variable, in creation order within each group.
#pragma once

#include <optional>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "catalogue/Modules.h"
#include "catalogue/variables/SharedRows.h"
#include "catalogue/variables/UnitTables.h"
#include "catalogue/variables/VariableRow.h"

namespace kvx::vars {

// Tables shared by several rows below, one entry per line.
namespace io {
// clang-format off
inline constexpr std::string_view kCheckFreqSymmetry[] = {"IsFreqSymmetry"};
// The post-edit actions of CURROUTPADJSEL and CURROUTPADJSEL2, each a list of two method names.
// The name rewrite for the second output touches names and conditions only, never actions, so the
// second list reaches its row through kCurrentOutput2Changes.
inline constexpr std::string_view kTrimCurrentOutput1[] = {"send_CURROUTPADJSEL", "TrimmCurrOutp1"};
inline constexpr std::string_view kTrimCurrentOutput2[] = {"send_CURROUTPADJSEL2", "TrimmCurrOutp2"};

// Units of the current-output scale values, chosen by what the output is assigned to; "off" and
// the test points have no unit (the empty unit is assigned again).
inline constexpr UnitBranch kCurrentAssignUnits[] = {
    {0, nullptr},
    {2, &kMassFlowUnits},
    {5, &kVolFlowUnits},
    {7, &kDensityUnits},
    {9, &kTemperatureUnits},
    {11, nullptr},
};
// The first current output's scale units have no module condition, matching its rows, whose
// validities name no module either. The unit follows CURROUTPASSIGN: with 2 the scale values get
// kMassFlowUnits, with 9 kTemperatureUnits, and with 0 or 11 the empty unit.
inline constexpr UnitRule kCurrentOutput1Unit{.assign = "CURROUTPASSIGN", .branches = kCurrentAssignUnits};
// The second current output shows a unit only while its module is fitted.
inline constexpr UnitRule kCurrentOutput2Unit{.assign = "CURROUTPASSIGN2",
                                              .branches = kCurrentAssignUnits,
                                              .module = modules::kSecondCurrentOutputFitted};

// Frequency scale values, while the pulse/frequency module is fitted.
inline constexpr UnitBranch kFreqAssignUnits[] = {
    {2, &kMassFlowUnits},
    {5, &kVolFlowUnits},
    {7, &kDensityUnits},
    {9, &kTemperatureUnits},
};
// Has no branch for FREQOUTPASSIGN 0. The two rows that use it are valid only while FREQOUTPASSIGN
// is 7 or 9 (FREQOUTPSTARTVAL) or is not 0 (FREQOUTPENDVAL), so the value 0 is not reached while
// they are shown.
inline constexpr UnitRule kFreqOutputUnit{.assign = "FREQOUTPASSIGN",
                                          .branches = kFreqAssignUnits,
                                          .module = modules::kPulseFrequencyOutputFitted};

// Pulse value: mass or volume per pulse.
inline constexpr UnitBranch kPulseAssignUnits[] = {
    {2, &kMassPerPulseUnits},
    {5, &kVolPerPulseUnits},
};
// Read only by PULSEOUTPVAL, which is valid only while PULSEOUTPASSIGN is not 0. The assignment's
// entries are 0, 2 and 5, so the two branches cover every value the row can be shown under.
inline constexpr UnitRule kPulseValueUnit{.assign = "PULSEOUTPASSIGN",
                                          .branches = kPulseAssignUnits,
                                          .module = modules::kPulseFrequencyOutputFitted};

// Switch points of the status output, by the limit it watches. The flow-direction assignment (6)
// gives the switch-on point a mass-flow unit but leaves the switch-off point without one.
inline constexpr UnitBranch kSwitchOnUnits[] = {
    {6, &kMassFlowUnits},
    {7, &kMassFlowUnits},
    {8, &kVolFlowUnits},
    {15, &kDensityUnits},
    {17, &kTemperatureUnits},
};
// Lacks the branch for 6 because STATERELOUTPVALOFF is valid only for assignments 7 to 17, while
// STATERELOUTPVALON is valid from 6.
inline constexpr UnitBranch kSwitchOffUnits[] = {
    {7, &kMassFlowUnits},
    {8, &kVolFlowUnits},
    {15, &kDensityUnits},
    {17, &kTemperatureUnits},
};
// Both switch-point rules read the same STATERELOUTPASSIGN and differ only in their branch tables.
// An assignment of 8 gives both points kVolFlowUnits, while 6 gives only the switch-on point a
// unit.
inline constexpr UnitRule kSwitchOnUnit{.assign = "STATERELOUTPASSIGN",
                                        .branches = kSwitchOnUnits,
                                        .module = modules::kStatusOutputFitted};
// Paired with kSwitchOnUnit above; a new limit assignment needs a branch in both tables to give
// both switch points a unit.
inline constexpr UnitRule kSwitchOffUnit{.assign = "STATERELOUTPASSIGN",
                                         .branches = kSwitchOffUnits,
                                         .module = modules::kStatusOutputFitted};

// The operation mode splits the rows below. Value 1 makes the FREQOUTP... rows valid and value 0
// the PULSEOUTP... rows, each time also only while the pulse/frequency module is fitted.
inline constexpr Entry kPulseFreqModeEntries[] = {
    E(0, "PULSE"),
    E(1, "FREQUENCY"),
};

// The values are not contiguous: 1, 3, 4, 6 and 8 have no entry. The row's maxEnum of 9 is the
// highest value listed, and the units of kFreqAssignUnits use the same values.
inline constexpr Entry kFreqAssignEntries[] = {
    E(0, "OFF"),
    E(2, "MASS FLOW"),
    E(5, "VOLUME FLOW"),
    E(7, "DENSITY"),
    E(9, "TEMPERATURE"),
};

// Shared by FREQOUTPSIGNAL and PULSEOUTPSIGNAL, so a change here changes both output signals.
inline constexpr Entry kPassiveSignalEntries[] = {
    E(0, "PASSIVE/POSITIVE"),
    E(1, "PASSIVE/NEGATIVE"),
};

// Value 1 is what makes FREQOUTPFAILSAFEVAL valid, since that row checks FREQOUTPFAILSAFEMODE ==
// 1.
inline constexpr Entry kFreqFailsafeEntries[] = {
    E(0, "FALLBACK VALUE"),
    E(1, "FAILSAFE LEVEL"),
    E(2, "HOLD VALUE"),
    E(3, "ACTUAL VALUE"),
};

// Only 0, 2 and 5, against the five values of the frequency assignment. These are the same values
// kPulseAssignUnits branches on, apart from 0, where PULSEOUTPVAL is not valid.
inline constexpr Entry kPulseAssignEntries[] = {
    E(0, "OFF"),
    E(2, "MASS FLOW"),
    E(5, "VOLUME FLOW"),
};

// Unlike the frequency failsafe, value 1 has no entry here. The row's maxEnum stays 3, the highest
// value listed.
inline constexpr Entry kPulseFailsafeEntries[] = {
    E(0, "FALLBACK VALUE"),
    E(2, "HOLD VALUE"),
    E(3, "ACTUAL VALUE"),
};

// "SYMMETRY" only while is_FreqSymmetry is 1; the pre-edit method IsFreqSymmetry sets it.
inline constexpr Entry kFreqMeasuringModeEntries[] = {
    E(0, "STANDARD"),
    E(1, "SYMMETRY", "is_FreqSymmetry == 1"),
};

// Shared by PULSEOUTPMEASURINGMODE and both current outputs' measuring-mode rows. Here "SYMMETRY"
// carries no condition, unlike kFreqMeasuringModeEntries above.
inline constexpr Entry kStandardSymmetryEntries[] = {
    E(0, "STANDARD"),
    E(1, "SYMMETRY"),
};

// "TEST DISPLAY" is offered only while HMISTATELOCKING is 3, the same level the measuring-mode
// rows and the current outputs' test points require. Every other entry is unconditional.
inline constexpr Entry kStatusInputAssignEntries[] = {
    E(0, "OFF"),
    E(1, "RESET TOTALIZER"),
    E(2, "POS. ZERO RETURN"),
    E(3, "TEST DISPLAY", "HMISTATELOCKING == 3"),
    E(4, "ZEROPOINT ADJ."),
};

// Shared by STATEINPACTIVELEVEL and STATEINPSIMVAL.
inline constexpr Entry kLowHighEntries[] = {
    E(0, "LOW"),
    E(1, "HIGH"),
};

// Empty-pipe detection can be signalled only while it is switched on.
inline constexpr Entry kStatusOutputAssignEntries[] = {
    E(0, "OFF"),
    E(1, "ON"),
    E(2, "FAULT MESSAGE"),
    E(3, "NOTICE MESSAGE"),
    E(4, "FAULT & NOTICE"),
    E(5, "EMPTY PIPE DET.", "PROCPARAEPD == 1"),
    E(6, "FLOW DIRECTION"),
    E(7, "LIMIT MASS FLOW"),
    E(8, "LIMIT VOL. FLOW"),
    E(15, "LIMIT DENSITY"),
    E(17, "LIMIT TEMPERAT."),
};

// Shared by the read-only STATERELOUTPNOMINALSTATE and by STATERELOUTPSIMVAL, so the simulated
// state takes the same two values the actual state reports.
inline constexpr Entry kConductiveEntries[] = {
    E(0, "NON CONDUCTIVE"),
    E(1, "CONDUCTIVE"),
};

// What a current output carries; the test points only at administrator level.
inline constexpr Entry kCurrentAssignEntries[] = {
    E(0, "OFF"),
    E(2, "MASS FLOW"),
    E(5, "VOLUME FLOW"),
    E(7, "DENSITY"),
    E(9, "TEMPERATURE"),
    E(11, "TESTPOINTS", "HMISTATELOCKING == 3"),
};

// The first output's spans, values 2, 5, 7 and 9, matching its maxEnum of 9. These are written
// with EN, not E. The second output does not use them: kCurrentOutput2Changes swaps in
// kCurrentSpan2Entries and maxEnum 8.
inline constexpr Entry kCurrentSpanEntries[] = {
    EN(2, "4-20mA(25mA)HART"),
    EN(5, "4-20mA HART"),
    EN(7, "4-20mA HART NAM."),
    EN(9, "4-20mA HART US"),
};

// Values 0, 1, 3, 4, 6 and 8; the highest, 8, is the maxEnum set for CURROUTPSPAN2 in
// kCurrentOutput2Changes.
inline constexpr Entry kCurrentSpan2Entries[] = {
    EN(0, "0-20mA(25 mA)"),
    EN(1, "4-20mA(25 mA)"),
    EN(3, "0-20mA"),
    EN(4, "4-20mA"),
    EN(6, "4-20mA NAMUR"),
    EN(8, "4-20mA US"),
};

// Used by both current outputs, since the second output's failsafe row keeps the first output's
// entries.
inline constexpr Entry kCurrentFailsafeEntries[] = {
    E(0, "MIN. CURRENT"),
    E(1, "MAX. CURRENT"),
    E(2, "HOLD VALUE"),
    E(3, "ACTUAL VALUE"),
};

// Value 0 hides CURROUTPADJVAL, whose validity requires CURROUTPADJSEL != 0. Any other value also
// runs the post-edit list kTrimCurrentOutput1 after an edit.
inline constexpr Entry kCurrentAdjustEntries[] = {
    E(0, "OFF"),
    E(1, "4 mA"),
    E(2, "20 mA"),
};

// clang-format on
}  // namespace io

// Every row here is valid only while its module is fitted, through Rule::Then with the module
// rule. For the two measuring-mode rows, HMISTATELOCKING == 3 comes before the module. The
// frequency rows need operation mode 1 and mostly FREQOUTPASSIGN != 0; the pulse rows need mode 0.
// The order of the rows is their creation order within this group of the catalogue.
inline constexpr VariableRow kPulseFreqStatusRows[] = {
    {.name = "PULSEFREQOUTPOPERATIONMODE",
     .validity = modules::kPulseFrequencyOutputFitted,
     .classes = kDeviceParameter,
     .label = "|en|OPERATION MODE|de|BETRIEBSART|fr|TYPE COMPTAGE|it|MODO OPERATIVO",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kPulseFreqModeEntries},
    {.name = "FREQOUTPASSIGN",
     .validity = Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 1"),
     .classes = kDeviceParameter,
     .label = "|en|ASSIGN FREQUENCY|de|ZUORDNG.FREQUENZ|fr|AFFECT. FREQ.|it|ASSEGN.FREQUENZA",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 9,
     .entries = io::kFreqAssignEntries},
    {.name = "FREQOUTPENDFREQ",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 1 and FREQOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|END VALUE FREQ|de|ENDFREQUENZ|fr|FREQUENCE MAX|it|FONDO SCALA FRE.",
     .handling = Handling::RW,
     .unit = "|en|Hz",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(2),
     .max = R(1000)},
    {.name = "FREQOUTPSTARTVAL",
     .validity = Rule::Then(modules::kPulseFrequencyOutputFitted,
                            "PULSEFREQOUTPOPERATIONMODE == 1 and (FREQOUTPASSIGN == 7 or FREQOUTPASSIGN == 9)"),
     .classes = kDeviceParameter,
     .label = "|en|VALUE f LOW|de|WERT f MIN|fr|VAL. FREQ. MIN|it|FREQUENZA AL MIN",
     .handling = Handling::RW,
     .unitRule = &io::kFreqOutputUnit,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(-1e21),
     .max = R(1e21)},
    {.name = "FREQOUTPENDVAL",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 1 and FREQOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|VALUE f HIGH|de|WERT f MAX|fr|VAL. FREQ. MAX|it|FREQUENZA AL MAX",
     .handling = Handling::RW,
     .unitRule = &io::kFreqOutputUnit,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(-1e21),
     .max = R(1e21)},
    {.name = "FREQOUTPSIGNAL",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 1 and FREQOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|OUTPUT SIGNAL|de|AUSGANGSSIGNAL|fr|SIGNAL DE SORTIE|it|SEGNALE USCITA",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kPassiveSignalEntries},
    {.name = "FREQOUTPTIMECONST",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 1 and FREQOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|TIME CONSTANT|de|ZEITKONSTANTE|fr|CONSTANTE TEMPS|it|COSTANTE TEMPO",
     .handling = Handling::RW,
     .unit = "|en|s",
     .type = Type::Float,
     .display = "5.2f",
     .edit = "5.2f",
     .min = R(0),
     .max = R(100)},
    {.name = "FREQOUTPFAILSAFEMODE",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 1 and FREQOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|FAILSAFE MODE|de|FEHLERVERHALTEN|fr|MODE DEFAUT|it|MODO SICUREZZA",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 3,
     .entries = io::kFreqFailsafeEntries},
    {.name = "FREQOUTPFAILSAFEVAL",
     .validity = Rule::Then(modules::kPulseFrequencyOutputFitted,
                            "PULSEFREQOUTPOPERATIONMODE == 1 and FREQOUTPASSIGN != 0 and FREQOUTPFAILSAFEMODE == 1"),
     .classes = kDeviceParameter,
     .label = "|en|FAILSAFE VALUE|de|WERT STÖRPEGEL|fr|VALEUR SI DEF.|it|VALORE FAILSAFE",
     .handling = Handling::RW,
     .unit = "|en|Hz",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(0),
     .max = R(1250)},
    {.name = "FREQOUTPNOMINALVAL",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 1 and FREQOUTPASSIGN != 0"),
     .classes = kDynamicDeviceValue,
     .label = "|en|ACTUAL FREQ.|de|ISTWERT FREQ.|fr|LECTURE FREQ.|it|FREQ.ATTUALE",
     .handling = Handling::R,
     .unit = "|en|Hz",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(0),
     .max = R(1e21)},
    {.name = "FREQOUTPSIMMODE",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 1 and FREQOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|SIMULATION FREQ.|de|SIMULATION FREQ.|fr|SIMUL.FREQUENCE|it|SIMULAZ.FREQUENZ",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = kOffOn},
    {.name = "FREQOUTPSIMVAL",
     .validity = Rule::Then(modules::kPulseFrequencyOutputFitted,
                            "PULSEFREQOUTPOPERATIONMODE == 1 and FREQOUTPASSIGN != 0 and FREQOUTPSIMMODE == 1"),
     .classes = kDeviceParameter,
     .label = "|en|VALUE SIM.FREQ.|de|WERT SIMUL.FREQ|fr|FREQ. SIMULEE|it|VALORE SIM.FREQ.",
     .handling = Handling::RW,
     .unit = "|en|Hz",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(0),
     .max = R(1250)},
    {.name = "PULSEOUTPASSIGN",
     .validity = Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 0"),
     .classes = kDeviceParameter,
     .label = "|en|ASSIGN PULSE|de|ZUORDNG.IMPULS|fr|ASSIGN PULSE|it|ASSEGN.IMPULSO",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 5,
     .entries = io::kPulseAssignEntries},
    {.name = "PULSEOUTPVAL",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 0 and PULSEOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|PULSE VALUE|de|IMPULSWERTIGKEIT|fr|VALEUR IMPULSION|it|VALORE IMPULSO",
     .handling = Handling::RW,
     .unitRule = &io::kPulseValueUnit,
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(0),
     .max = R(1e21)},
    {.name = "PULSEOUTPWIDTH",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 0 and PULSEOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|PULSE WIDTH|de|IMPULSBREITE|fr|DUREE IMPULSION|it|AMPIEZZA IMPULSO",
     .handling = Handling::RW,
     .unit = "|en|ms",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(0.5),
     .max = R(2000)},
    {.name = "PULSEOUTPSIGNAL",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 0 and PULSEOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|OUTPUT SIGNAL|de|AUSGANGSSIGNAL|fr|SIGNAL DE SORTIE|it|SEGNALE USCITA",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kPassiveSignalEntries},
    {.name = "PULSEOUTPFAILSAFEMODE",
     .validity =
         Rule::Then(modules::kPulseFrequencyOutputFitted, "PULSEFREQOUTPOPERATIONMODE == 0 and PULSEOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|FAILSAFE MODE|de|FEHLERVERHALTEN|fr|MODE DEFAUT|it|MODO SICUREZZA",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 3,
     .entries = io::kPulseFailsafeEntries},
    {.name = "FREQOUTPMEASURINGMODE",
     .validity = Rule::Then("HMISTATELOCKING == 3", modules::kPulseFrequencyOutputFitted),
     .classes = kDeviceParameter,
     .label = "|en|FREQUENCY|de|FREQUENZ|fr|FREQUENCE|it|FREQUENZA",
     .handling = Handling::RW,
     .actions = {.preEdit = io::kCheckFreqSymmetry},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kFreqMeasuringModeEntries},
    {.name = "PULSEOUTPMEASURINGMODE",
     .validity = Rule::Then("HMISTATELOCKING == 3", modules::kPulseFrequencyOutputFitted),
     .classes = kDeviceParameter,
     .label = "|en|PULSE|de|IMPULS|fr|IMPULSION|it|IMPULSO",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kStandardSymmetryEntries},
    {.name = "STATEINPASSIGN",
     .validity = modules::kStatusInputFitted,
     .classes = kDeviceParameter,
     .label = "|en|ASSIGN STATUS IN|de|ZUORD.STATUSEING|fr|AFFECT.ENTR.AUX.|it|ASS.INGRES.STATO",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 7,
     .entries = io::kStatusInputAssignEntries},
    {.name = "STATEINPACTIVELEVEL",
     .validity = Rule::Then(modules::kStatusInputFitted, "STATEINPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|ACTIVE LEVEL|de|AKTIVER PEGEL|fr|NIVEAU ACTIVATI.|it|LIVELLO ATTIVO",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kLowHighEntries},
    {.name = "STATEINPMINPULSEWIDTH",
     .validity = Rule::Then(modules::kStatusInputFitted, "STATEINPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|MIN.PULSE WIDTH|de|MIN.PULSBREITE|fr|LARG.IMPULS.MINI|it|MIN.AMP.IMPULSO",
     .handling = Handling::RW,
     .unit = "|en|ms",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(20),
     .max = R(100)},
    {.name = "STATEINPSIM",
     .validity = Rule::Then(modules::kStatusInputFitted, "STATEINPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|SIM. STATUS IN|de|SIMUL.STATUSEING|fr|SIM. ENTREE AUX.|it|SIM.INGRES.STATO",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = kOffOn},
    {.name = "STATEINPSIMVAL",
     .validity = Rule::Then(modules::kStatusInputFitted, "STATEINPASSIGN != 0 and STATEINPSIM == 1"),
     .classes = kDeviceParameter,
     .label = "|en|VAL.SIM.STAT.IN|de|WERT SIM.ST.EING|fr|VAL.SIM ENT.ETAT|it|SIMUL.INGR.STATO",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kLowHighEntries},
    {.name = "STATERELOUTPASSIGN",
     .validity = modules::kStatusOutputFitted,
     .classes = kDeviceParameter,
     .label = "|en|ASSIGN STATUS|de|ZUORDNUNG STATUS|fr|AFFECT.SORT.ETAT|it|ASSEGNAZ. STATO",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 22,
     .entries = io::kStatusOutputAssignEntries},
    {.name = "STATERELOUTPVALON",
     .validity = Rule::Then(modules::kStatusOutputFitted, "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17"),
     .classes = kDeviceParameter,
     .label = "|en|ON-VALUE|de|EINSCHALTPUNKT|fr|POINT ENCLENCH|it|VALORE ECCITAZ.",
     .handling = Handling::RW,
     .unitRule = &io::kSwitchOnUnit,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(-1e21),
     .max = R(1e21)},
    {.name = "STATERELOUTPVALOFF",
     .validity = Rule::Then(modules::kStatusOutputFitted, "STATERELOUTPASSIGN >= 7 and STATERELOUTPASSIGN <= 17"),
     .classes = kDeviceParameter,
     .label = "|en|OFF-VALUE|de|AUSSCHALTPUNKT|fr|POINT DECLENCH|it|VALORE DISECCIT.",
     .handling = Handling::RW,
     .unitRule = &io::kSwitchOffUnit,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(-1e21),
     .max = R(1e21)},
    {.name = "STATERELOUTPTIMECONST",
     .validity = Rule::Then(modules::kStatusOutputFitted, "STATERELOUTPASSIGN >= 6 and STATERELOUTPASSIGN <= 17"),
     .classes = kDeviceParameter,
     .label = "|en|TIME CONSTANT|de|ZEITKONSTANTE|fr|CONSTANTE TEMPS|it|COSTANTE TEMPO",
     .handling = Handling::RW,
     .unit = "|en|s",
     .type = Type::Float,
     .display = "5.2f",
     .edit = "5.2f",
     .min = R(0),
     .max = R(100)},
    {.name = "STATERELOUTPNOMINALSTATE",
     .validity = Rule::Then(modules::kStatusOutputFitted, "STATERELOUTPASSIGN != 0"),
     .classes = kDynamicDeviceValue,
     .label = "|en|ACTUAL STATUS|de|ISTZUST.STATUS|fr|ET. SORTIE ETAT|it|USCITA STATO V.N",
     .handling = Handling::R,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kConductiveEntries},
    {.name = "STATERELOUTPSIMMODE",
     .validity = Rule::Then(modules::kStatusOutputFitted, "STATERELOUTPASSIGN != 0"),
     .classes = kDeviceParameter,
     .label = "|en|SIM.SWITCH POINT|de|SIMUL.SCHALTPKT|fr|SIM.POINT COMMUT|it|SIMULAZ. COMMUT.",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = kOffOn},
    {.name = "STATERELOUTPSIMVAL",
     .validity = Rule::Then(modules::kStatusOutputFitted, "STATERELOUTPASSIGN != 0 and STATERELOUTPSIMMODE == 1"),
     .classes = kDeviceParameter,
     .label = "|en|VAL.SIM.SWIT.PNT|de|WERT SIM.SCHALTP|fr|VAL.SIM.SWIT.PNT|it|VAL.SIM.SWIT.PNT",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kConductiveEntries},
};

// The first current output, one row per variable. The second current output has the same
// variables with "2" after their names; its rows are derived from these (SecondCurrentOutputRow).
inline constexpr VariableRow kCurrentOutput1Rows[] = {
    {.name = "CURROUTPASSIGN",
     .validity = "TRUE",
     .classes = kDeviceParameter,
     .label = "|en|ASSIGN CURRENT|de|ZUORDNUNG STROM|fr|AFFECT.SOR.COUR.|it|ASSEGN. CORRENTE",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 11,
     .entries = io::kCurrentAssignEntries},
    {.name = "CURROUTPSPAN",
     .validity = "CURROUTPASSIGN != 0",
     .classes = kDeviceParameter,
     .label = "|en|CURRENT SPAN|de|STROMBEREICH|fr|GAMME COURANT|it|CAMPO USC.CORREN",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 9,
     .entries = io::kCurrentSpanEntries},
    {.name = "CURROUTPASSIGNEDVAL04MA",
     .validity = "CURROUTPASSIGN == 7 or CURROUTPASSIGN == 9 or CURROUTPASSIGN == 11",
     .classes = kDeviceParameter,
     .label = "|en|VALUE 4mA|de|WERT 4mA|fr|VALEUR 4mA|it|VALORE 4mA",
     .handling = Handling::RW,
     .unitRule = &io::kCurrentOutput1Unit,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(-1e21),
     .max = R(1e21)},
    {.name = "CURROUTPASSIGNEDVAL20MA",
     .validity = "CURROUTPASSIGN != 0",
     .classes = kDeviceParameter,
     .label = "|en|VALUE 20mA|de|WERT 20mA|fr|VALEUR 20mA|it|VALORE 20mA",
     .handling = Handling::RW,
     .unitRule = &io::kCurrentOutput1Unit,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(-1e21),
     .max = R(1e21)},
    {.name = "CURROUTPTIMECONST",
     .validity = "CURROUTPASSIGN != 0",
     .classes = kDeviceParameter,
     .label = "|en|TIME CONSTANT|de|ZEITKONSTANTE|fr|CONSTANTE TEMPS|it|COSTANTE TEMPO",
     .handling = Handling::RW,
     .unit = "|en|s",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(0.01),
     .max = R(100)},
    {.name = "CURROUTPFAILSAFEMODE",
     .validity = "CURROUTPASSIGN != 0",
     .classes = kDeviceParameter,
     .label = "|en|FAILSAFE MODE|de|FEHLERVERHALTEN|fr|MODE DEFAUT|it|MODO SICUREZZA",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 3,
     .entries = io::kCurrentFailsafeEntries},
    {.name = "CURROUTPNOMINALCURR",
     .validity = "CURROUTPASSIGN != 0",
     .classes = kDynamicDeviceValue,
     .label = "|en|ACTUAL CURRENT|de|ISTWERT STROM|fr|COURANT NOM.|it|CORRENTE NOMIN.",
     .handling = Handling::R,
     .unit = "|en|mA",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(0),
     .max = R(1e21)},
    {.name = "CURROUTPSIMMODE",
     .validity = "CURROUTPASSIGN != 0",
     .classes = kDeviceParameter,
     .label = "|en|SIMULATION CURR.|de|SIMULATION STROM|fr|SIMUL.COURANT|it|SIMULAZ.CORRENTE",
     .handling = Handling::RW,
     .actions = {.postEdit = kGiveUpdateNotice},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = kOffOn},
    {.name = "CURROUTPSIMVAL",
     .validity = "CURROUTPASSIGN != 0 and CURROUTPSIMMODE == 1",
     .classes = kDeviceParameter,
     .label = "|de|WERT SIMUL.STROM|fr|VALEUR.COUR.SIM.|it|VALORE SIM.CORR.|en|VALUE SIM.CURR.",
     .handling = Handling::RW,
     .unit = "|en|mA",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(4),
     .max = R(25)},
    {.name = "CURROUTPADJSEL",
     .validity = "CURROUTPASSIGN != 0 and (HMISTATELOCKING == 2 or HMISTATELOCKING == 3)",
     .classes = kDeviceParameter,
     .label = "|en|CURRENT ADJUST|de|STROMABGLEICH|fr|ADJUST.COURANT|it|REGOLAZ.CORRENTE",
     .handling = Handling::RW,
     .actions = {.postEdit = io::kTrimCurrentOutput1},
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 2,
     .entries = io::kCurrentAdjustEntries},
    {.name = "CURROUTPADJVAL",
     .validity = "CURROUTPASSIGN != 0 and CURROUTPADJSEL != 0 and (HMISTATELOCKING == 2 or HMISTATELOCKING == 3)",
     .classes = kDeviceParameter,
     .label = "|en|VAL.CURR.ADJUST|de|WERT ABGLEICH|fr|AJUST.VALEUR|it|VALORE REGOLAZ.",
     .handling = Handling::RW,
     .unit = "|en|mA",
     .type = Type::Float,
     .display = "7.6f",
     .edit = "7.6f",
     .min = R(4),
     .max = R(25)},
    {.name = "CURROUTPMEASURINGMODE",
     .validity = "CURROUTPASSIGN != 0 and HMISTATELOCKING == 3",
     .classes = kDeviceParameter,
     .label = "|en|CURRENT OUTPUT|de|STROMAUSGANG|fr|SORTIE COURANT|it|USCITA CORRENTE",
     .handling = Handling::RW,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 1,
     .entries = io::kStandardSymmetryEntries},
};

// What a row of the second current output changes beyond the derived name and validity; an
// empty field keeps the first output's value. One row per row of kCurrentOutput1Rows, in order.
struct SecondOutputChange {
    // Checked at compile time against the name SecondCurrentOutputRow derives. A row of this table
    // out of step with kCurrentOutput1Rows then fails the build instead of changing the wrong
    // variable.
    std::string_view name;  // the variable it is made for: the row is checked against it
    // 0 keeps the first output's maxEnum; no row of the second output needs a maximum of 0.
    int32_t maxEnum = 0;
    // Empty keeps the first output's entries; only CURROUTPSPAN2 sets its own.
    std::span<const Entry> entries{};
    // Held as an optional, not compared with null: a sanitizer build cannot compare the address
    // of a constant object at compile time.
    std::optional<const UnitRule*> unitRule{};
    // Empty keeps the first output's post-edit list; only CURROUTPADJSEL2 replaces it, with
    // kTrimCurrentOutput2.
    Names postEdit{};
};
// clang-format off
inline constexpr SecondOutputChange kCurrentOutput2Changes[] = {
    {.name = "CURROUTPASSIGN2"},
    {.name = "CURROUTPSPAN2", .maxEnum = 8, .entries = io::kCurrentSpan2Entries},
    {.name = "CURROUTPASSIGNEDVAL04MA2", .unitRule = &io::kCurrentOutput2Unit},
    {.name = "CURROUTPASSIGNEDVAL20MA2", .unitRule = &io::kCurrentOutput2Unit},
    {.name = "CURROUTPTIMECONST2"},
    {.name = "CURROUTPFAILSAFEMODE2"},
    {.name = "CURROUTPNOMINALCURR2"},
    {.name = "CURROUTPSIMMODE2"},
    {.name = "CURROUTPSIMVAL2"},
    {.name = "CURROUTPADJSEL2", .postEdit = io::kTrimCurrentOutput2},
    {.name = "CURROUTPADJVAL2"},
    {.name = "CURROUTPMEASURINGMODE2"},
};
// clang-format on
static_assert(std::size(kCurrentOutput2Changes) == std::size(kCurrentOutput1Rows));

namespace io {
// The first output's variables are those whose names begin with this; the second's add "2".
inline constexpr std::string_view kCurrentOutput1Prefix = "CURROUTP";

// `text` with "2" after every name of a first-output variable in it.
constexpr void WriteForSecondOutput(TextWriter& w, std::string_view text) {
    // ASCII ranges written out keep the test usable in constant evaluation and independent of any
    // locale. A name is a run of letters, digits and underscores.
    auto isNameChar = [](char c) {
        // Digits count as name characters, so a number such as "0" is a run of its own; it never
        // starts with the prefix and is copied unchanged.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    // i is advanced inside the body, by one character or by a whole name, so the loop has no
    // increment.
    for (size_t i = 0; i < text.size();) {
        // end walks to the first character after the run of name characters starting at i.
        size_t end = i;
        while (end < text.size() && isNameChar(text[end])) ++end;
        // An empty run means text[i] is a space, an operator or a parenthesis; it is copied alone
        // and the scan goes on.
        if (end == i) {
            w << text.substr(i, 1);
            ++i;
            continue;
        }
        // The whole run is taken, so "CURROUTPASSIGN == 7 or HMISTATELOCKING == 3" splits into
        // CURROUTPASSIGN, spaces, "==", 7, "or", HMISTATELOCKING and so on.
        std::string_view name = text.substr(i, end - i);
        // Every name is written unchanged first, so the suffix can only follow it and other names
        // pass through as they are.
        w << name;
        // Only names with the first output's prefix get the suffix: "CURROUTPASSIGN != 0 and
        // (HMISTATELOCKING == 2 or HMISTATELOCKING == 3)" becomes "CURROUTPASSIGN2 != 0 and
        // (HMISTATELOCKING == 2 or HMISTATELOCKING == 3)". The input must be first-output text,
        // since a name that already ends in "2" would get another.
        if (name.starts_with(kCurrentOutput1Prefix)) w << "2";
        // Skips past the name just written; the next pass starts at the character that ended it.
        i = end;
    }
}
// The row index is a template argument, so each row has its own writer function that kComposed can
// take as a template argument.
template <size_t i>
constexpr void WriteSecondOutputName(TextWriter& w) {
    // A variable name is one run of name characters, so this writes it with "2" appended:
    // CURROUTPSPAN gives CURROUTPSPAN2.
    WriteForSecondOutput(w, kCurrentOutput1Rows[i].name);
}
// Same per-row writer as the name above, for the row's validity text.
template <size_t i>
constexpr void WriteSecondOutputCondition(TextWriter& w) {
    // Only the validity's text is rewritten; a validity whose shape is True never reaches this
    // writer, because SecondCurrentOutputRow takes the module rule alone for it.
    WriteForSecondOutput(w, kCurrentOutput1Rows[i].validity.text());
}
}  // namespace io

// The second current output's row in place i: the first output's row, named and conditioned for
// the second output's variables, valid only while its module is fitted, with its changes applied.
template <size_t i>
consteval VariableRow SecondCurrentOutputRow() {
    // Both tables are indexed by the same i; the static_assert on their sizes keeps every i in
    // range of both.
    const VariableRow& first = kCurrentOutput1Rows[i];
    // The change for the same place; its name is compared with the derived name a few lines down.
    const SecondOutputChange& change = kCurrentOutput2Changes[i];
    // Starts as a full copy, so any field not set below, such as the label, type, unit text,
    // limits and formats, is the first output's.
    VariableRow row = first;
    // The derived name replaces the copied one; for i = 0 the row becomes CURROUTPASSIGN2.
    row.name = kComposed<io::WriteSecondOutputName<i>>;
    // A throw reached during constant evaluation makes the call not a constant, so a misplaced
    // change stops the compile here instead of producing a wrong row.
    if (row.name != change.name) throw "the changes of the second current output are out of place";
    // CURROUTPASSIGN's "TRUE" validity becomes the module rule alone. Every other row becomes the
    // module rule followed by its rewritten condition, the same Rule::Then form the
    // pulse/frequency rows use. CURROUTPSIMVAL, for example, gets "CURROUTPASSIGN2 != 0 and
    // CURROUTPSIMMODE2 == 1".
    row.validity =
        first.validity.shape() == Rule::Shape::True
            ? modules::kSecondCurrentOutputFitted
            : Rule::Then(modules::kSecondCurrentOutputFitted, kComposedText<io::WriteSecondOutputCondition<i>>.data());
    // For CURROUTPSPAN2 this turns the copied 9 into 8; every other row keeps the first output's
    // maximum.
    if (change.maxEnum != 0) row.maxEnum = change.maxEnum;
    // Swapped in together with maxEnum only for the span, so its entries and maximum change as
    // one.
    if (!change.entries.empty()) row.entries = change.entries;
    // Tested with has_value, never against null: the two scale-value rows get kCurrentOutput2Unit,
    // whose module condition hides their unit while the second output is not fitted.
    if (change.unitRule.has_value()) row.unitRule = *change.unitRule;
    // Only CURROUTPADJSEL2 replaces its post-edit list. The other rows keep the first output's
    // actions, such as kGiveUpdateNotice, unchanged.
    if (!change.postEdit.empty()) row.actions.postEdit = change.postEdit;
    // Returned by value into the array of second-output rows built below.
    return row;
}

// Both current outputs in creation order: each variable of the first followed by its counterpart.
inline constexpr auto kCurrentOutputRows = []<size_t... i>(std::index_sequence<i...>) {
    // The pack holds one index per first-output row: twelve here.
    constexpr size_t n = sizeof...(i);
    // Each i is a constant of the pack, so SecondCurrentOutputRow<i> is instantiated once per row.
    // All of them are evaluated while the catalogue is compiled.
    const std::array<VariableRow, n> second = {SecondCurrentOutputRow<i>()...};
    // Twice as many rows, since each first-output variable is followed by its counterpart.
    std::array<VariableRow, 2 * n> rows{};
    // Interleaving is what fixes the creation order: rows 0 and 1 are CURROUTPASSIGN and
    // CURROUTPASSIGN2, rows 2 and 3 CURROUTPSPAN and CURROUTPSPAN2, and so on up to row 23.
    for (size_t k = 0; k < n; ++k) {
        // The first output's row is copied as it stands.
        rows[2 * k] = kCurrentOutput1Rows[k];
        // The derived row goes right after it, at the odd index.
        rows[2 * k + 1] = second[k];
    }
    // The result is kCurrentOutputRows, one of the groups of the variable catalogue, so this
    // interleaved order is the order in which the host sees the variables created.
    return rows;
}
(std::make_index_sequence<std::size(kCurrentOutput1Rows)>());

}  // namespace kvx::vars
