// Hierarchy pooling of the lanes' log primary levels and scales (a lane shrinks toward the first
// of its groups that holds observations, with 8 pseudo-observations), and the calibration of the
// expert shift labels into one mean evidence profile per shift kind.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "market/heads.h"

namespace velquarion {

// The log primary values of a group's observed lanes, row after row, lane after lane, with their
// mean and population deviation taken once (every lane of the group reads them).
struct MarketGroupPool {
  std::vector<double> values;
  double mean = 0.0;
  double deviation = 0.0;
};
MarketGroupPool market_group_pool(std::vector<double> values);

using MarketGroupPools = std::map<std::string, MarketGroupPool, std::less<>>;

MarketGroupPools market_group_pools(const MarketPanelFrame& frame, const GeoStRows& primary_history,
                                    const MarketMaskRows& primary_observed);

GeoStResult<double> pooled_lane_level(std::size_t lane, const GeoStRows& primary_history,
                                      const MarketMaskRows& primary_observed, const MarketPanelFrame& frame,
                                      const MarketGroupPools& pools);
GeoStResult<double> pooled_lane_scale(std::size_t lane, const GeoStRows& primary_history,
                                      const MarketMaskRows& primary_observed, std::span<const double> primary_means,
                                      const MarketPanelFrame& frame, const MarketGroupPools& pools);

using ShiftEvidence = std::array<double, 3>;  // relationship evidence, structural residual, mix evidence

struct ExpertShiftCalibration {
  std::optional<ShiftEvidence> market;
  std::optional<ShiftEvidence> local_or_mix;
  std::optional<ShiftEvidence> no_shift;

  friend bool operator==(const ExpertShiftCalibration&, const ExpertShiftCalibration&) = default;
};

template <>
struct JsonRecord<ExpertShiftCalibration> {
  using Evidence = JsonOptionalCodec<MarketFixedNumbersCodec<3>>;
  static constexpr std::string_view name = "ExpertShiftCalibration";
  static constexpr auto fields = std::tuple{
      json_field("market", &ExpertShiftCalibration::market).template with_codec<Evidence>(),
      json_field("local_or_mix", &ExpertShiftCalibration::local_or_mix).template with_codec<Evidence>(),
      json_field("no_shift", &ExpertShiftCalibration::no_shift).template with_codec<Evidence>(),
  };
};

// One list of triples per shift kind, in kind order.
ExpertShiftCalibration summarize_shift_evidence(const std::array<std::vector<ShiftEvidence>, 3>& evidence);

// What the calibration reads of the fit besides the frame and the histories.
struct ShiftCalibrationInputs {
  std::span<const double> primary_means;
  std::span<const double> primary_scales;
  const GeoStRows* weekly_primary = nullptr;
  std::span<const double> primary_calendar_weights;
  std::span<const double> mix_coefficients;
  const MarketLinks* links = nullptr;
  double graph_strength = 0.0;
};

std::optional<ExpertShiftCalibration> fit_expert_shift_calibration(const MarketPanelFrame& frame,
                                                                   const GeoStRows& primary_history,
                                                                   const MarketMaskRows& primary_observed,
                                                                   const ShiftCalibrationInputs& inputs);

}  // namespace velquarion
