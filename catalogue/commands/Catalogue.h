// The command, item-array and collection catalogues as the dispatchers see them: item names in
// creation order, taken from the catalogue rows, and one procedure per item.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "catalogue/commands/Arrays.h"
#include "catalogue/commands/Collections.h"
#include "catalogue/commands/Commands.h"
#include "host/Commands.h"

namespace kvx::cmds {

inline constexpr auto kCommandNames = NamesOf(kCommands);
inline constexpr auto kArrayNames = NamesOf(kArrays);
inline constexpr auto kCollectionNames = NamesOf(kCollections);

// The procedures take the item's position in creation order; each fills `obj` and returns it.
Ref<DDHartCommand> CommandProcedure(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDHartCommand>& obj);
Ref<DDItemArray> ArrayProcedure(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDItemArray>& obj);
Ref<DDNamedCollection> CollectionProcedure(size_t index, Kernel& kernel, ComponentModel& model,
                                           const Ref<DDNamedCollection>& obj);

// The diagnostics text of a reference at `at` that failed for `reason`.
std::string SourceMessage(const SourcePosition& at, std::string_view reason);

}  // namespace kvx::cmds
