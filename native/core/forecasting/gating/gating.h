// Validation gating: validation score rows of competing forecasters ("experts") turned into one
// winner or a bounded weighted blend per scope (global, per horizon, per series). Used by the
// automatic forecaster, the candidate choice rules and the validation-weighted ensemble.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "json/value.h"

namespace velquarion {

// One score row; lower is better. An absent series id or horizon means "over all of them".
struct ValidationScore {
  std::string expert;
  std::optional<std::string> series_id;
  std::optional<std::uint64_t> horizon;
  std::string metric;
  double value = 0.0;

  friend bool operator==(const ValidationScore&, const ValidationScore&) = default;
};

ValidationScore validation_score_overall(std::string_view expert, std::string_view metric, double value);
ValidationScore validation_score_for_series(std::string_view expert, std::string_view series_id,
                                            std::string_view metric, double value);
ValidationScore validation_score_for_horizon(std::string_view expert, std::uint64_t horizon,
                                             std::string_view metric, double value);

struct GatingOptions {
  std::optional<std::uint64_t> top_k;
  std::optional<double> hard_winner_relative_gain;
  std::optional<std::pair<double, double>> weight_bounds;  // (min, max) of every blend weight
  std::optional<double> baseline_displacement_gain;
  std::optional<std::string> baseline;
  double error_floor = 1e-9;
};

struct GatingConfig {
  std::string metric;
  std::vector<ValidationScore> scores;
  std::optional<std::uint64_t> top_k;
  std::optional<double> hard_winner_relative_gain;
  std::optional<double> min_blend_weight;
  std::optional<double> max_blend_weight;
  std::optional<double> baseline_displacement_gain;
  std::optional<std::string> baseline;
  double error_floor = 1e-9;
};

// Expert name -> weight, in byte order of the names; weights sum to 1.
using GatingSelection = std::map<std::string, double, std::less<>>;

std::expected<GatingConfig, CoreError> new_gating_config(std::string metric, std::vector<ValidationScore> scores,
                                                         GatingOptions options);

std::expected<GatingSelection, CoreError> select_gating_candidate(const GatingConfig& config,
                                                                  std::optional<std::string_view> series_id,
                                                                  std::optional<std::uint64_t> horizon);

// Raw non-negative weights normalised to sum 1 (zero weights stay in the map).
std::expected<GatingSelection, CoreError> gating_weights(const GatingSelection& raw);

std::expected<void, CoreError> validate_gating_fraction(std::string_view name, double value);

JsonValue validation_score_to_json(const ValidationScore& score);

// The IEEE total order of doubles as a signed integer key (−NaN < −inf < … < inf < NaN), shared by
// the rankings of the gating and candidate rules.
std::int64_t total_order_key(double value);

}  // namespace velquarion
