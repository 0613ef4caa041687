// The free parameters the nine standalone records share, beside their reader (artifacts.h), in a
// header of its own: the module tables that list them also include the spatial family, whose
// names meet those of the standalone model headers.
#pragma once

#include <array>
#include <string_view>

namespace velquarion {

// What a fit keeps freely in a standalone record beside its nested encoder or table and booster
// model (whose own lists apply under `encoder`, `table` and `model`): the graph it was fitted on,
// read again at every prediction. Every other field agrees with the rest or is refused by name;
// the reference and the field-edit tests read this list.
inline constexpr auto kStandaloneKeptGraphFreeParameters =
    std::to_array<std::string_view>({"edges", "len(edges)", "node_types"});

}  // namespace velquarion
