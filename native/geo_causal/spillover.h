// Spillover diagnostics: the weight entries that join treated and control units, their
// great-circle distances, the weight exposure of each side and the adjacency warning, with the
// JSON form the Python function returns. The estimator and the design summary take only the
// warnings, through the cheap form `cpu_spillover_warnings`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_causal/panel.h"
#include "geo_causal/panel_index.h"
#include "json/json.h"

namespace velquarion {

inline constexpr std::string_view kSpilloverAdjacencyWarning =
    "treated and control units are adjacent under spatial weights; spillover may bias causal estimates";

struct SpilloverDiagnostics {
  std::vector<SpatialWeightEntry> adjacent_treated_control_pairs;
  std::optional<double> min_treated_control_distance;  // kilometres
  std::optional<double> mean_treated_control_distance;
  double treated_weight_exposure = -0.0;
  double control_weight_exposure = -0.0;
  std::vector<std::string> warnings;
};

// The diagnostics for the listed treated units (duplicates count once as a set, but list their
// points again); the backend name is resolved for pairwise distances (absent means "auto").
GeoCausalResult<SpilloverDiagnostics> spillover_diagnostics(const GeoCausalPanel& panel,
                                                            std::span<const std::string> treated_units,
                                                            std::optional<std::string_view> backend);

// The diagnostics of the units the rows flag as treated.
GeoCausalResult<SpilloverDiagnostics> geo_causal_spillover_entry(const GeoCausalPanel& panel,
                                                                 std::optional<std::string_view> backend);

// Pretty, two-space indentation; each pair as [from_unit, to_unit, weight].
std::string spillover_diagnostics_json(const SpilloverDiagnostics& diagnostics);

// The warnings spillover_diagnostics gives on the CPU, without computing a distance: the pairs,
// and the finiteness test that is the CPU distance kernel's only failure.
GeoCausalResult<std::vector<std::string>> cpu_spillover_warnings(const IndexedPanel& index, const UnitMask& treated);
GeoCausalResult<std::vector<std::string>> cpu_spillover_warnings(const GeoCausalPanel& panel,
                                                                 std::span<const std::string> treated_units);

// A weight entry in its JSON form, the array [from_unit, to_unit, weight].
struct SpatialWeightEntryArrayCodec {
  using value_type = SpatialWeightEntry;
  using Tuple = std::tuple<std::string, std::string, double>;
  static void write(JsonWriter& w, const SpatialWeightEntry& entry) {
    JsonCodec<Tuple>::write(w, Tuple{entry.from_unit, entry.to_unit, entry.weight});
  }
  template <class R>
  static JsonStatus read(R& r, SpatialWeightEntry& out) {
    Tuple items;
    VQ_TRY_VOID(JsonCodec<Tuple>::read(r, items));
    out = {std::move(std::get<0>(items)), std::move(std::get<1>(items)), std::get<2>(items)};
    return {};
  }
  static JsonStatus from_value(const JsonValue& v, SpatialWeightEntry& out) {
    Tuple items;
    VQ_TRY_VOID(JsonCodec<Tuple>::from_value(v, items));
    out = {std::move(std::get<0>(items)), std::move(std::get<1>(items)), std::get<2>(items)};
    return {};
  }
};

template <>
struct JsonRecord<SpilloverDiagnostics> {
  static constexpr std::string_view name = "SpilloverDiagnostics";
  static constexpr auto fields = std::tuple{
      json_field("adjacent_treated_control_pairs", &SpilloverDiagnostics::adjacent_treated_control_pairs)
          .with_codec<JsonListCodec<SpatialWeightEntryArrayCodec, std::vector<SpatialWeightEntry>>>(),
      json_field("min_treated_control_distance", &SpilloverDiagnostics::min_treated_control_distance),
      json_field("mean_treated_control_distance", &SpilloverDiagnostics::mean_treated_control_distance),
      json_field("treated_weight_exposure", &SpilloverDiagnostics::treated_weight_exposure),
      json_field("control_weight_exposure", &SpilloverDiagnostics::control_weight_exposure),
      json_field("warnings", &SpilloverDiagnostics::warnings),
  };
};

}  // namespace velquarion
