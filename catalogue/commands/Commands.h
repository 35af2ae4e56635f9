// The 21 HART commands: number, operation, transactions with their request and reply fields in
// wire order, and response codes. The rows' order is the creation and dispatch order.
#pragma once

#include "catalogue/commands/ResponseCodes.h"
#include "catalogue/commands/Rows.h"

namespace kvx::cmds {

// ---------------------------------------------------------------------------------------------
// Fields of the universal and common-practice commands (replies after the status pair).

inline constexpr std::span<const Field> kNoFields{};

// clang-format off
inline constexpr Field kUniqueIdentifier[] = {
    Const(254),
    Var("manufacturer_id"),
    Var("device_type"),
    Var("request_preambles"),
    Var("universal_revision"),
    Var("transmitter_revision"),
    Var("software_revision"),
    Var("hardware_revision", 0xF8),       // bits 7 to 3 of one byte ...
    Var("physical_signaling_code", 0x07), // ... and bits 2 to 0 of the same byte
    Var("device_flags"),
    Var("device_id"),
};

// The loop current and percent of range: members of the primary variable's collection.
inline constexpr Field kPvCurrentAndPercentOfRange[] = {
    Member("dynamic_variables", 1, "ANALOG_VALUE", {kUniversalSource, 694, 94}),
    Member("dynamic_variables", 1, "PERCENT_RANGE", {kUniversalSource, 694, 131}),
};

// These single-variable lists are shared between a read reply and the matching write. For example,
// kMessage is the reply of command 12 and both the request and the reply of command 17, so editing
// a list changes every command that uses it.
inline constexpr Field kPollingAddress[] = {Var("polling_address")};
inline constexpr Field kTag[] = {Var("tag")};
inline constexpr Field kMessage[] = {Var("message")};
// The fields go on the wire in this order, in command 13's reply and in both halves of command 18.
inline constexpr Field kTagDescriptorDate[] = {Var("tag"), Var("descriptor"), Var("date")};
inline constexpr Field kFinalAssemblyNumber[] = {Var("final_assembly_number")};
// clang-format on

// clang-format off
inline constexpr Field kPvOutputInfo[] = {
    Var("ALARMSELECTCODEDUMMY"),
    Var("transfer_function"),
    Info("dummy_unit"),
    Var("UPPERRANGEVALDUMMY"),
    Var("LOWERRANGEVALDUMMY"),
    Var("CURROUTPTIMECONST"),
    Var("write_protect"),
    Var("private_label_distributor"),
};

// These are the 23 fields of command 48's reply. With the status pair that CommandProcedure puts
// in front, that reply holds 25 fields: response_code, device_status, then xmtr_specific_status_0
// through _22.
inline constexpr Field kAdditionalTransmitterStatus[] = {
    Var("xmtr_specific_status_0"),
    Var("xmtr_specific_status_1"),
    Var("xmtr_specific_status_2"),
    Var("xmtr_specific_status_3"),
    Var("xmtr_specific_status_4"),
    Var("xmtr_specific_status_5"),
    Var("xmtr_specific_status_6"),
    Var("xmtr_specific_status_7"),
    Var("xmtr_specific_status_8"),
    Var("xmtr_specific_status_9"),
    Var("xmtr_specific_status_10"),
    Var("xmtr_specific_status_11"),
    Var("xmtr_specific_status_12"),
    Var("xmtr_specific_status_13"),
    Var("xmtr_specific_status_14"),
    Var("xmtr_specific_status_15"),
    Var("xmtr_specific_status_16"),
    Var("xmtr_specific_status_17"),
    Var("xmtr_specific_status_18"),
    Var("xmtr_specific_status_19"),
    Var("xmtr_specific_status_20"),
    Var("xmtr_specific_status_21"),
    Var("xmtr_specific_status_22"),
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// The parameter-access family (174 to 181). A device parameter is addressed by its index, held
// in the transaction's index variable, and the transaction's sub-index; the value field is the
// element of the transaction's item array that the index variable selects when the host asks.

struct ReadAccess {
    // The index variable, then the sub-index as a constant, for example 1 for command 174.
    std::array<Field, 2> request;
    // The index variable again, then varSubIdx, dummy_unit and the value element.
    std::array<Field, 4> reply;
};

// A write's request carries the unit and value after the index and sub-index, and its reply has
// the same shape as a read's reply.
struct WriteAccess {
    std::array<Field, 4> request;
    std::array<Field, 4> reply;
};

// Both index fields name the same variable, and the value field is resolved when the procedure
// runs: the variable's current value selects the element of the item array. For kRead174, if
// varIdx11 holds 3, the value refers to element 3 of arrVarParams1SubIdx1. If no such element
// exists, the field gets no reference and the error is reported at replyValue.
consteval ReadAccess Read(std::string_view indexVariable, int16_t subIndex, std::string_view array,
                          SourcePosition replyValue) {
    return {
        {InfoIndex(indexVariable), Const(subIndex)},
        {InfoIndex(indexVariable), Info("varSubIdx"), Info("dummy_unit"), Element(array, indexVariable, replyValue)}};
}

// The request and reply value fields are separate references, so each is reported at its own
// position.
consteval WriteAccess Write(std::string_view indexVariable, int16_t subIndex, std::string_view array,
                            SourcePosition requestValue, SourcePosition replyValue) {
    return {
        {InfoIndex(indexVariable), Const(subIndex), Info("dummy_unit"), Element(array, indexVariable, requestValue)},
        {InfoIndex(indexVariable), Info("varSubIdx"), Info("dummy_unit"), Element(array, indexVariable, replyValue)}};
}

// Tx serves ReadAccess and WriteAccess alike, since both have request and reply arrays. Each
// transaction is made from the access's arrays, which is why the accesses are named constants.
template <class Access>
constexpr Transaction Tx(int32_t number, const Access& access) {
    return {number, access.request, access.reply};
}

// Where the value fields' array references stand in the device's description file.
constexpr SourcePosition InDevice(int16_t line, int16_t column) { return {kDeviceSource, line, column}; }

// clang-format off
//                                        index var   sub  item array               value field at
inline constexpr ReadAccess kRead174 = Read("varIdx11", 1, "arrVarParams1SubIdx1", InDevice(1712, 13));
// Command 175 writes the parameter that 174 reads, through the same index variable, sub-index and
// array. A failed request lookup is reported as the device source name, then ":1730, 13" (line
// padded to four places, column to three), then the reason.
inline constexpr WriteAccess kWrite175 =
    Write("varIdx11", 1, "arrVarParams1SubIdx1", InDevice(1730, 13), InDevice(1741, 13));
// Commands 176 and 177 address the second parameter array through varIdx21, still at sub-index 1.
inline constexpr ReadAccess kRead176 = Read("varIdx21", 1, "arrVarParams2SubIdx1", InDevice(1756, 13));
inline constexpr WriteAccess kWrite177 =
    Write("varIdx21", 1, "arrVarParams2SubIdx1", InDevice(1774, 13), InDevice(1785, 13));
inline constexpr ReadAccess kRead178 = Read("varIdx12", 2, "arrVarParams1SubIdx2", InDevice(1800, 13));
inline constexpr WriteAccess kWrite179 =
    Write("varIdx12", 2, "arrVarParams1SubIdx2", InDevice(1818, 13), InDevice(1829, 13));
// Each sub-index has its own index variable and array. Setting varIdx13 therefore leaves the
// sub-index 4 lookup unchanged.
inline constexpr ReadAccess kRead180Sub3 = Read("varIdx13", 3, "arrVarParams1SubIdx3", InDevice(1846, 17));
inline constexpr ReadAccess kRead180Sub4 = Read("varIdx14", 4, "arrVarParams1SubIdx4", InDevice(1859, 17));
inline constexpr WriteAccess kWrite181Sub3 =
    Write("varIdx13", 3, "arrVarParams1SubIdx3", InDevice(1878, 17), InDevice(1889, 17));
inline constexpr WriteAccess kWrite181Sub4 =
    Write("varIdx14", 4, "arrVarParams1SubIdx4", InDevice(1903, 17), InDevice(1914, 17));
// clang-format on

// ---------------------------------------------------------------------------------------------
// kTx<n>: the transactions of command n, in ascending transaction number.

// clang-format off
inline constexpr Transaction kTx0[] = {{0, kNoFields, kUniqueIdentifier}};
// When the procedure runs, it finds element 1 of dynamic_variables, then the member by name. If
// element 1 is missing, the error is reported twice at the same position.
inline constexpr Transaction kTx2[] = {{0, kNoFields, kPvCurrentAndPercentOfRange}};
// One list serves as both request and reply: the polling address is sent and returned.
inline constexpr Transaction kTx6[] = {{0, kPollingAddress, kPollingAddress}};
// The tag is sent, and the reply has the same fields as command 0.
inline constexpr Transaction kTx11[] = {{0, kTag, kUniqueIdentifier}};
inline constexpr Transaction kTx12[] = {{0, kNoFields, kMessage}};
inline constexpr Transaction kTx13[] = {{0, kNoFields, kTagDescriptorDate}};
inline constexpr Transaction kTx15[] = {{0, kNoFields, kPvOutputInfo}};
inline constexpr Transaction kTx16[] = {{0, kNoFields, kFinalAssemblyNumber}};
inline constexpr Transaction kTx17[] = {{0, kMessage, kMessage}};
inline constexpr Transaction kTx18[] = {{0, kTagDescriptorDate, kTagDescriptorDate}};
inline constexpr Transaction kTx19[] = {{0, kFinalAssemblyNumber, kFinalAssemblyNumber}};
// Neither side has fields, but the reply still gets the status pair, so it holds two fields.
inline constexpr Transaction kTx38[] = {{0, kNoFields, kNoFields}};
inline constexpr Transaction kTx48[] = {{0, kNoFields, kAdditionalTransmitterStatus}};
// Each parameter-access command from 174 to 179 has a single transaction, numbered 0.
inline constexpr Transaction kTx174[] = {Tx(0, kRead174)};
inline constexpr Transaction kTx175[] = {Tx(0, kWrite175)};
inline constexpr Transaction kTx176[] = {Tx(0, kRead176)};
inline constexpr Transaction kTx177[] = {Tx(0, kWrite177)};
inline constexpr Transaction kTx178[] = {Tx(0, kRead178)};
inline constexpr Transaction kTx179[] = {Tx(0, kWrite179)};
// Transactions 1 and 2 cover sub-indices 3 and 4, and CommandProcedure adds them in this order.
inline constexpr Transaction kTx180[] = {Tx(1, kRead180Sub3), Tx(2, kRead180Sub4)};
inline constexpr Transaction kTx181[] = {Tx(1, kWrite181Sub3), Tx(2, kWrite181Sub4)};
// clang-format on

// ---------------------------------------------------------------------------------------------
// The commands, in creation order (the order in which the host's command list receives them).

// clang-format off
inline constexpr CommandRow kCommands[] = {
    // name                                  no.  operation    transactions  response codes
    {"read_unique_identifier",                 0, Op::Read,    kTx0,    Codes(kStandard, {0, 6, 16})},
    {"read_pv_current_and_percent_range",      2, Op::Read,    kTx2,    Codes(kReadPv, {0, 6, 8, 16})},
    {"write_polling_address",                  6, Op::Write,   kTx6,    Codes(kStandard, {0, 2, 5, 6, 7, 16})},
    {"read_unique_identifier_with_tag",       11, Op::Command, kTx11,   Codes(kStandard, {0, 5, 6, 16})},
    {"read_message",                          12, Op::Read,    kTx12,   Codes(kStandard, {0, 6, 16})},
    {"read_tag_descriptor_date",              13, Op::Read,    kTx13,   Codes(kStandard, {0, 6, 16})},
    {"read_pv_output_info",                   15, Op::Read,    kTx15,   Codes(kStandard, {0, 6, 16})},
    {"read_final_assembly_number",            16, Op::Read,    kTx16,   Codes(kStandard, {0, 6, 16})},
    {"write_message",                         17, Op::Write,   kTx17,   Codes(kStandard, {0, 5, 6, 7, 16})},
    {"write_tag_descriptor_date",             18, Op::Write,   kTx18,   Codes(kStandard, {0, 5, 6, 7, 16})},
    {"write_final_assembly_number",           19, Op::Write,   kTx19,   Codes(kStandard, {0, 5, 6, 7, 16})},
    {"reset_configuration_change_flag",       38, Op::Command, kTx38,   Codes(kStandard, {0, 6, 7, 16})},
    {"read_additional_transmitter_status",    48, Op::Read,    kTx48,   Codes(kAdditionalStatus, {0, 6, 8, 16})},
    {"read_member_of_array",                 174, Op::Read,    kTx174,  Codes(kParameterAccess, {0, 2, 5, 6})},
    {"write_member_of_array",                175, Op::Write,   kTx175,  Codes(kParameterAccess, {0, 2, 3, 4, 5, 6, 7})},
    {"read_member_of_array_2",               176, Op::Read,    kTx176,  Codes(kParameterAccess, {0, 2, 5, 6})},
    {"write_member_of_array_2",              177, Op::Write,   kTx177,  Codes(kParameterAccess, {0, 2, 3, 4, 5, 6, 7})},
    {"read_member_of_array_3",               178, Op::Read,    kTx178,  Codes(kParameterAccess, {0, 2, 5, 6})},
    {"write_member_of_array_3",              179, Op::Write,   kTx179,  Codes(kParameterAccess, {0, 2, 3, 4, 5, 6, 7})},
    {"read_member_of_array_4",               180, Op::Read,    kTx180,  Codes(kParameterAccess, {0, 2, 5, 6})},
    {"write_member_of_array_4",              181, Op::Write,   kTx181,  Codes(kParameterAccess, {0, 2, 3, 4, 5, 6, 7})},
};
// clang-format on

}  // namespace kvx::cmds
