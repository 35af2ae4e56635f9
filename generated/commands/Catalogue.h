// The command, item-array and collection catalogues as the dispatchers see them: item names in
// creation order and one procedure per item.
#pragma once

#include <array>
#include <string_view>

#include "host/Commands.h"

namespace kvx::cmds {

// A name's position here is its place in creation order, and removing one shifts every later name.
// If these names feed a NameIndex they must stay unique, since its consteval constructor rejects a
// duplicate at compile time.
inline constexpr std::array<std::string_view, 21> kCommandNames = {
    "read_unique_identifier",
    "read_pv_current_and_percent_range",
    "write_polling_address",
    "read_unique_identifier_with_tag",
    "read_message",
    "read_tag_descriptor_date",
    "read_pv_output_info",
    "read_final_assembly_number",
    "write_message",
    "write_tag_descriptor_date",
    "write_final_assembly_number",
    "reset_configuration_change_flag",
    "read_additional_transmitter_status",
    "read_member_of_array",
    "write_member_of_array",
    "read_member_of_array_2",
    "write_member_of_array_2",
    "read_member_of_array_3",
    "write_member_of_array_3",
    "read_member_of_array_4",
    "write_member_of_array_4",
};

// Eight item-array names in creation order; reordering them changes the position each name has.
inline constexpr std::array<std::string_view, 8> kArrayNames = {
    "arrVarParams1SubIdx1",
    "arrVarParams1SubIdx2",
    "arrVarParams1SubIdx3",
    "arrVarParams1SubIdx4",
    "arrVarParams2SubIdx1",
    "transmitter_variables",
    "dynamic_variables",
    "loop_warning_variables",
};

// Eight collection names; they are case-sensitive whole strings, so DTMData matches only that
// exact spelling.
inline constexpr std::array<std::string_view, 8> kCollectionNames = {
    "off_collection",
    "massflow_collection",
    "volumeflow_collection",
    "density_collection",
    "temperature_collection",
    "testpoint_collection",
    "totsum_collection",
    "DTMData",
};

// Each procedure takes a position, the kernel and model by reference and the current object, and
// returns an object of the same type, so a caller can pass the result on wherever the input was
// expected.
Ref<DDHartCommand> CommandProcedure(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDHartCommand>& obj);
Ref<DDItemArray> ArrayProcedure(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDItemArray>& obj);
Ref<DDNamedCollection> CollectionProcedure(size_t index, Kernel& kernel, ComponentModel& model,
                                           const Ref<DDNamedCollection>& obj);

}  // namespace kvx::cmds
