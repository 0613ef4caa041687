// The joint market heads: linear corrections of the one-step structural forecast, one Huber head
// and one pinball head per quantile level for each target, over one shared feature row per lane
// and step; trained by sequential SGD from zeros, so a fit is bit-reproducible. Also the
// relationship signal and the structural one-step forecast that training, prediction and the
// shift calibration share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "market/config.h"
#include "market/relationships.h"

namespace velquarion {

struct JointMarketHeads {
  std::vector<double> primary_huber;
  std::vector<double> secondary_huber;
  std::vector<std::vector<double>> primary_quantiles;
  std::vector<std::vector<double>> secondary_quantiles;

  friend bool operator==(const JointMarketHeads&, const JointMarketHeads&) = default;
};

template <>
struct JsonRecord<JointMarketHeads> {
  static constexpr std::string_view name = "JointMarketHeads";
  static constexpr auto fields = std::tuple{
      json_field("primary_huber", &JointMarketHeads::primary_huber),
      json_field("secondary_huber", &JointMarketHeads::secondary_huber),
      json_field("primary_quantiles", &JointMarketHeads::primary_quantiles),
      json_field("secondary_quantiles", &JointMarketHeads::secondary_quantiles),
  };
};

// The relationships with their target ids resolved to lane indices once (the first lane with that
// id; a relationship naming no lane is dropped), each carrying (period factor × weight) per period.
struct MarketLink {
  std::size_t target = 0;
  std::array<double, 7> coefficient{};
};
struct MarketLinks {
  std::vector<std::size_t> offsets;  // lane l's links at [offsets[l], offsets[l + 1])
  std::vector<MarketLink> links;
};

MarketLinks resolve_market_links(const MarketRelationshipLists& relationships, std::span<const std::string> lane_ids);

// Σ over l's relationships of (v[j] − μ[j]) × (f × weight), in list order.
double relationship_signal(const MarketLinks& links, std::size_t lane, std::span<const double> values,
                           std::span<const double> means, std::int64_t timestamp);

// What the structural forecast and the feature rows read of a fitted (or fitting) state.
struct MarketStructure {
  std::span<const double> primary_means;
  std::span<const double> secondary_means;
  const GeoStRows* weekly_primary = nullptr;
  const GeoStRows* weekly_secondary = nullptr;
  std::span<const double> primary_calendar_weights;
  std::span<const double> secondary_calendar_weights;
  std::span<const double> cross_target_couplings;
  const MarketLinks* links = nullptr;
  const MarketEmbeddings* embeddings = nullptr;
  double graph_strength = 0.0;
  double local_strength = 0.0;
};

// Lane l's feature row into `row` (cleared first): intercept, primary deviation, primary signal,
// secondary deviation, secondary signal, mix value, the calendar row, the embedding row.
void joint_head_feature_row(std::vector<double>& row, const MarketStructure& structure, std::size_t lane,
                            std::span<const double> primary, std::span<const double> secondary,
                            std::int64_t timestamp, std::span<const double> calendar,
                            std::optional<std::span<const double>> mix);

// The one-step structural forecasts of lane l from its previous log values, given the two
// relationship signals (features 2 and 4 of the row) and the calendar row.
double structural_primary(const MarketStructure& s, std::size_t lane, std::size_t period, double previous,
                          double signal, std::span<const double> calendar);
double structural_secondary(const MarketStructure& s, std::size_t lane, std::size_t period, double previous,
                            double previous_primary, double signal, std::span<const double> calendar);

// Σ over the common length, in index order.
double market_dot(std::span<const double> a, std::span<const double> b);

GeoStResult<JointMarketHeads> fit_joint_market_heads(const MarketPanelFrame& frame, const GeoStRows& primary_history,
                                                     const MarketMaskRows& primary_observed,
                                                     const GeoStRows& secondary_history,
                                                     const MarketStructure& structure,
                                                     const MarketStructureConfig& config);

}  // namespace velquarion
