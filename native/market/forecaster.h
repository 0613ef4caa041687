// The market structure forecaster: its configuration and fitted state, construction with the
// backend resolved, the fit's steps in their fixed order and the small steps it computes itself.
// A fit builds a fresh state aside and installs it only when every step succeeded and every
// number of it is finite.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "market/pooling.h"

namespace velquarion {

struct MarketStructureForecaster {
  MarketStructureConfig config;  // its `backend` holds the selected backend's name
  std::vector<std::string> lane_ids;
  std::vector<std::string> origin_ids;
  std::vector<std::string> destination_ids;
  std::vector<LaneCoordinates> coordinates;
  std::vector<std::vector<std::string>> hierarchy_groups;
  std::vector<std::int64_t> timestamps;
  std::string frequency;
  MarketRelationshipLists relationships;
  std::vector<std::string> target_names;
  std::vector<double> primary_means;
  std::vector<double> secondary_means;
  std::vector<double> primary_scales;
  std::vector<double> primary_interval_radii;
  double interval_calibration_multiplier = 1.0;
  std::vector<double> secondary_scales;
  GeoStRows weekly_primary;
  GeoStRows weekly_secondary;
  std::vector<double> primary_calendar_weights;
  std::vector<double> secondary_calendar_weights;
  GeoStRows primary_history;
  MarketMaskRows primary_observed;
  GeoStRows secondary_history;
  std::uint64_t calendar_width = 0;
  std::vector<double> last_calendar;
  std::vector<double> mix_coefficients;
  std::vector<double> cross_target_couplings;
  std::optional<std::vector<double>> last_mix;
  MarketEmbeddings neural_embeddings;
  std::optional<JointMarketHeads> joint_heads;
  std::optional<ExpertShiftCalibration> expert_shift_calibration;
  std::vector<ExpertEventLabel> expert_labels;

  friend bool operator==(const MarketStructureForecaster&, const MarketStructureForecaster&) = default;
};

GeoStResult<MarketStructureForecaster> market_forecaster_new(MarketStructureConfig config);
GeoStResult<void> market_fit(MarketStructureForecaster& forecaster, const MarketPanelFrame& frame);

// The structure the heads and the forecasts read, over the state and its resolved links.
MarketStructure market_structure_of(const MarketStructureForecaster& forecaster, const MarketLinks& links);

// NotFit before a fit, else the relationship lists as one compact JSON array.
GeoStResult<std::string> market_relationships_json(const MarketStructureForecaster& forecaster);

// The primary history less each lane's mean where observed, 0 elsewhere: what the relationship
// passes correlate, in a fit and again when a saved state's relationships are checked.
GeoStRows market_primary_deviations(const GeoStRows& history, const MarketMaskRows& observed,
                                    std::span<const double> means);

// The small steps of the fit, over [time][lane] rows.
std::vector<double> fit_primary_interval_radii(const GeoStRows& deviations, const MarketMaskRows& observed,
                                               std::span<const double> scales);
std::vector<double> fit_secondary_scales(const GeoStRows& deviations);
GeoStRows fit_weekly_primary(const GeoStRows& deviations, const MarketMaskRows& observed,
                             std::span<const std::int64_t> timestamps);
GeoStRows fit_weekly_secondary(const GeoStRows& deviations, std::span<const std::int64_t> timestamps);
std::vector<double> fit_primary_calendar_weights(const GeoStRows& deviations, const MarketMaskRows& observed,
                                                 const GeoStRows& calendar);
std::vector<double> fit_secondary_calendar_weights(const GeoStRows& deviations, const GeoStRows& calendar);
std::vector<double> fit_mix_coefficients(const GeoStRows& deviations, const std::optional<MarketMix>& mix);
std::vector<double> fit_cross_target_couplings(const GeoStRows& primary_deviations,
                                               const GeoStRows& secondary_deviations);

// The first state field, in field order, that holds a non-finite number; refused as an invalid frame.
GeoStResult<void> check_market_state_finite(const MarketStructureForecaster& forecaster);

}  // namespace velquarion
