// The menu and refresh-relation catalogues as the dispatchers see them: item names in creation
// order, taken from the rows, and one procedure per item kind that interprets the item's row.
#pragma once

#include <array>
#include <string_view>

#include "catalogue/presentation/Menus.h"
#include "catalogue/presentation/Relations.h"
#include "host/Presentation.h"

namespace kvx::pres {

template <size_t N, class Row>
consteval std::array<std::string_view, N> NamesOf(const Row (&rows)[N]) {
    std::array<std::string_view, N> names{};
    for (size_t i = 0; i < N; ++i) names[i] = rows[i].name;
    return names;
}

inline constexpr auto kMenuNames = NamesOf(kMenus);
inline constexpr auto kRelationNames = NamesOf(kRelations);
static_assert(kMenuNames.size() == 46);
static_assert(kRelationNames.size() == 32);

// Every relation is named after its trigger.
consteval bool RelationsNamedAfterTriggers() {
    for (const RelationRow& r : kRelations)
        if (r.name.size() != r.trigger.size() + 8 || !r.name.starts_with(r.trigger) || !r.name.ends_with("_Refresh"))
            return false;
    return true;
}
static_assert(RelationsNamedAfterTriggers());

Ref<DDMenu> MenuProcedure(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDMenu>& obj);
Ref<DDRefreshRelation> RelationProcedure(size_t index, Kernel& kernel, ComponentModel& model,
                                         const Ref<DDRefreshRelation>& obj);

}  // namespace kvx::pres
