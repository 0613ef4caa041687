// The saved state of a market forecaster: one record of 32 keys (the configuration first), every
// nested record in object or array form, read straight into the fields. After reading, a state
// with lanes must agree with itself (every per-lane list L long, the histories one row of L per
// time stamp, the heads one width, the relationships what a pass makes of the rest) before any
// report may index it.
#pragma once

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>

#include "market/reports.h"

namespace velquarion {

// What a fit sets freely in a market state: the relationships and lane statistics, the seasonal,
// calendar, mix and coupling weights, the embeddings and joint heads, the calibrations, the
// frame's lanes, timestamps, history and labels it keeps, and the two strengths, settings every
// forecast reads that nothing else records (a fit under other strengths makes a state of the same
// shape, its heads and shift calibration other free values). A lane's list of relationships may
// also lack any candidate of the lane tables, reverse lanes too: an expert prior that forbids a
// pair removes it, and priors are not recorded (a list that is then emptied has nothing to agree
// with). The timestamps must increase; the other settings, the lane ids, the frequency, the target
// names and the calendar width agree with the rest or are refused by name; the reference and the
// field-edit tests read this list.
inline constexpr auto kMarketStateFreeParameters = std::to_array<std::string_view>({
    "config.graph_strength", "config.local_strength", "origin_ids", "destination_ids", "coordinates",
    "hierarchy_groups", "relationships", "len(relationships[])", "timestamps", "primary_means", "secondary_means",
    "primary_scales", "primary_interval_radii", "interval_calibration_multiplier", "secondary_scales",
    "weekly_primary", "weekly_secondary", "primary_calendar_weights", "secondary_calendar_weights",
    "primary_history", "primary_observed", "secondary_history", "last_calendar", "mix_coefficients",
    "cross_target_couplings", "last_mix", "neural_embeddings", "joint_heads", "expert_shift_calibration",
    "expert_labels",
});

// The 32-bit numbers of the lane embeddings; one beyond the 32-bit range is refused, not rounded
// to an infinity that would be written back as null.
struct MarketEmbeddingValueCodec {
  using value_type = float;
  static constexpr double kLimit = 0x1.ffffffp+127;  // from here on the nearest 32-bit value is infinite

  static void write(JsonWriter& w, float value) { w.f32_value(value); }
  template <class R>
  static JsonStatus read(R& r, float& out) {
    const int c = r.skip_whitespace();
    if (c >= 0 && c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(r.peek_invalid_type("f32"));
    double wide = 0.0;
    VQ_TRY_VOID(r.read_f64(wide));
    if (!(std::abs(wide) < kLimit)) return std::unexpected(r.error("number out of range"));
    out = static_cast<float>(wide);
    return {};
  }
  static JsonStatus from_value(const JsonValue& v, float& out);
};

template <>
struct JsonRecord<MarketStructureConfig> {
  static constexpr std::string_view name = "MarketStructureConfig";
  static constexpr auto fields = std::tuple{
      json_field("backend", &MarketStructureConfig::backend).or_default([] { return std::string("cpu"); }),
      json_field("top_k", &MarketStructureConfig::top_k),
      json_field("neural_hidden_dim", &MarketStructureConfig::neural_hidden_dim),
      json_field("neural_epochs", &MarketStructureConfig::neural_epochs),
      json_field("head_epochs", &MarketStructureConfig::head_epochs),
      json_field("head_learning_rate", &MarketStructureConfig::head_learning_rate),
      json_field("huber_delta", &MarketStructureConfig::huber_delta),
      json_field("quantile_levels", &MarketStructureConfig::quantile_levels),
      json_field("graph_strength", &MarketStructureConfig::graph_strength),
      json_field("local_strength", &MarketStructureConfig::local_strength),
      json_field("correlation_floor", &MarketStructureConfig::correlation_floor),
      json_field("shift_zscore", &MarketStructureConfig::shift_zscore),
      json_field("calibrate_intervals", &MarketStructureConfig::calibrate_intervals),
  };
};

using MarketEmbeddingsCodec =
    JsonListCodec<JsonListCodec<MarketEmbeddingValueCodec, std::vector<float>>, MarketEmbeddings>;

template <>
struct JsonRecord<MarketStructureForecaster> {
  using F = MarketStructureForecaster;
  using CoordinatesCodec = JsonListCodec<MarketFixedNumbersCodec<4>, std::vector<LaneCoordinates>>;
  static constexpr std::string_view name = "MarketStructureForecaster";
  static constexpr auto fields = std::tuple{
      json_field("config", &F::config),
      json_field("lane_ids", &F::lane_ids),
      json_field("origin_ids", &F::origin_ids).or_default(),
      json_field("destination_ids", &F::destination_ids).or_default(),
      json_field("coordinates", &F::coordinates).or_default().template with_codec<CoordinatesCodec>(),
      json_field("hierarchy_groups", &F::hierarchy_groups),
      json_field("timestamps", &F::timestamps),
      json_field("frequency", &F::frequency),
      json_field("relationships", &F::relationships),
      json_field("target_names", &F::target_names),
      json_field("primary_means", &F::primary_means),
      json_field("secondary_means", &F::secondary_means),
      json_field("primary_scales", &F::primary_scales),
      json_field("primary_interval_radii", &F::primary_interval_radii),
      json_field("interval_calibration_multiplier", &F::interval_calibration_multiplier),
      json_field("secondary_scales", &F::secondary_scales),
      json_field("weekly_primary", &F::weekly_primary),
      json_field("weekly_secondary", &F::weekly_secondary),
      json_field("primary_calendar_weights", &F::primary_calendar_weights),
      json_field("secondary_calendar_weights", &F::secondary_calendar_weights),
      json_field("primary_history", &F::primary_history),
      json_field("primary_observed", &F::primary_observed),
      json_field("secondary_history", &F::secondary_history),
      json_field("calendar_width", &F::calendar_width),
      json_field("last_calendar", &F::last_calendar),
      json_field("mix_coefficients", &F::mix_coefficients),
      json_field("cross_target_couplings", &F::cross_target_couplings),
      json_field("last_mix", &F::last_mix),
      json_field("neural_embeddings", &F::neural_embeddings).template with_codec<MarketEmbeddingsCodec>(),
      json_field("joint_heads", &F::joint_heads),
      json_field("expert_shift_calibration", &F::expert_shift_calibration),
      json_field("expert_labels", &F::expert_labels),
  };
};

// The compact document; writing into memory cannot fail.
std::string market_to_json(const MarketStructureForecaster& forecaster);
// The forecaster read from `text`, refused as a serialization error when its form is wrong or,
// with lanes, when its lists disagree ("invalid market forecaster state: {}").
GeoStResult<MarketStructureForecaster> market_from_json(std::string_view text);
// The document written to `path` through a temporary sibling renamed over it (the previous file
// stays whole when writing fails), and read back from a file; a file failure is the Io kind.
GeoStResult<void> market_save(const MarketStructureForecaster& forecaster, const std::filesystem::path& path);
GeoStResult<MarketStructureForecaster> market_load(const std::filesystem::path& path);
// The agreement checks alone.
GeoStResult<void> check_market_state_shape(const MarketStructureForecaster& forecaster);

}  // namespace velquarion
