// The shape of one refresh relation of the catalogue: its name, the one variable whose change
// starts it, and the variables the host reads again, in order.
#pragma once

#include <span>
#include <string_view>

namespace kvx::pres {

struct RelationRow {
    std::string_view name;  // the trigger's name followed by "_Refresh"
    std::string_view trigger;
    std::span<const std::string_view> updates;
};

}  // namespace kvx::pres
