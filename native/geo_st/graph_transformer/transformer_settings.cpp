#include "geo_st/graph_transformer/transformer_settings.h"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "common/memory.h"
#include "geo_st/graph_transformer/scalar_tape.h"

namespace velquarion {
namespace {

constexpr std::array<std::string_view, 5> kPythonNames = {
    "heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
    "spatial_shift_graphon_moe"};

bool config_is_valid(const PaperGraphTransformerConfig& c) {
  return c.lookback > 1 && c.hidden_size >= 1 && c.attention_heads >= 1 && c.hidden_size >= c.attention_heads &&
         c.hidden_size % c.attention_heads == 0 && c.experts >= 1 && c.graph_order >= 1 && c.recent_window >= 1 &&
         c.periodicity >= 1 &&
         (c.profile != GraphTransformerProfile::LongShortFusion || c.lookback >= c.recent_window) && c.epochs >= 1 &&
         std::isfinite(c.learning_rate) && c.learning_rate > 0.0 && std::isfinite(c.weight_decay) &&
         c.weight_decay >= 0.0 && c.batch_size >= 1 && c.batch_size <= 32;
}

}  // namespace

std::optional<GraphTransformerProfile> graph_transformer_profile_from_python_name(std::string_view name) {
  for (std::size_t i = 0; i < kPythonNames.size(); ++i) {
    if (kPythonNames[i] == name) return static_cast<GraphTransformerProfile>(i);
  }
  return std::nullopt;
}

std::string_view graph_transformer_profile_python_name(GraphTransformerProfile profile) {
  return kPythonNames[static_cast<std::size_t>(profile)];
}

LayoutSizes config_layout_sizes(const PaperGraphTransformerConfig& config, std::uint64_t nodes,
                                std::uint64_t horizon) {
  return {nodes, config.hidden_size, horizon, config.experts, config.graph_order, config.periodicity, config.lookback};
}

GeoStResult<PaperGraphTransformerForecaster> paper_transformer_new(PaperGraphTransformerConfig config) {
  if (!config_is_valid(config)) {
    return std::unexpected(geo_st_invalid_frame("invalid paper graph transformer configuration"));
  }
  // The parameters a single node and step already need are checked here, so that a setting no fit
  // could hold is refused before a frame is read: a fit holds each with its two moments and its
  // gradient, and records each on every forward pass (a tape node and its adjoint).
  const auto layout = VQ_TRY(checked_parameter_layout(config_layout_sizes(config, 1, 1)));
  constexpr std::size_t kFitBytesPerParameter = 4 * sizeof(double) + sizeof(ScalarNode) + sizeof(double);
  if (!values_fit_in_memory(layout.total(), kFitBytesPerParameter)) {
    return std::unexpected(geo_st_invalid_frame(fmt::format(
        "graph transformer state of {} parameters for hidden_size {}, experts {}, graph_order {}, periodicity {} and "
        "lookback {} does not fit in memory",
        layout.total(), config.hidden_size, config.experts, config.graph_order, config.periodicity, config.lookback)));
  }
  PaperGraphTransformerForecaster forecaster;
  forecaster.config = std::move(config);
  return forecaster;
}

}  // namespace velquarion
