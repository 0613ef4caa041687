// "velquarion_lag", the global recursive lag forecaster: one boosted regressor trained on the
// lag-feature rows of every series of a frame, forecasting one step at a time with each forecast
// feeding the next step's features. Holds its settings (target mode, recency weighting, backend),
// the fitted state, and the fit, prediction and metadata operations. Used by the Python lag
// forecaster class, the backtester and the forecasters that wrap an inner lag forecaster.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/booster/model.h"
#include "core/booster/training_config.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/lag/feature_config.h"
#include "core/forecasting/lag/feature_rows.h"
#include "core/forecasting/result.h"
#include "json/value.h"

namespace velquarion {

inline constexpr std::string_view kLagForecasterName = "velquarion_lag";

// What the booster learns: the level, the change from the previous observation, or the change
// from the observation `season_length` rows back (positions count rows, not calendar time).
struct LagTargetMode {
  enum class Kind : std::uint8_t { Level, DeltaFromLast, SeasonalDelta };
  Kind kind = Kind::Level;
  std::uint64_t season_length = 0;  // SeasonalDelta only

  static LagTargetMode level() { return {Kind::Level, 0}; }
  static LagTargetMode delta_from_last() { return {Kind::DeltaFromLast, 0}; }
  static LagTargetMode seasonal_delta(std::uint64_t season_length) { return {Kind::SeasonalDelta, season_length}; }

  friend bool operator==(const LagTargetMode&, const LagTargetMode&) = default;
};
// "level", "delta_from_last", "seasonal_delta_{}".
std::string lag_target_mode_text(const LagTargetMode& mode);

// Unweighted rows, or weights 2^(−age / half_life) normalised to mean 1 (age in rows after the
// row's own, within its series).
struct SampleWeightMode {
  enum class Kind : std::uint8_t { Uniform, ExponentialRecency };
  Kind kind = Kind::Uniform;
  std::uint64_t half_life = 0;  // ExponentialRecency only

  friend bool operator==(const SampleWeightMode&, const SampleWeightMode&) = default;
};
// "uniform", "exponential_recency_half_life_{}".
std::string sample_weight_mode_text(const SampleWeightMode& mode);

struct LagModelConfig {
  LagFeatureLayout lag_config;
  TrainingConfig booster_config;  // never changed by a fit, which works on a copy
  LagTargetMode target_mode;
  SampleWeightMode sample_weight_mode;
  BackendSelection backend;  // resolved once, for the dense-layer operation
};

struct FittedLagState {
  Model model;
  ForecastFrame training_frame;   // its frequency steps the forecasts
  SeriesHistories series_history;  // every row of each series, in frame order: the start of every forecast
  std::uint64_t training_rows = 0;
};

// Settings fixed at construction; a successful fit replaces the whole fitted state, a failed one
// leaves it as it was. Prediction and metadata only read it, from any number of threads.
struct GlobalLagForecaster {
  LagModelConfig config;
  std::optional<FittedLagState> fitted;
};

// Checks in order: the season length, the half-life, the backend (resolved for the dense-layer
// operation), the lag features.
Result<GlobalLagForecaster, CoreError> build_lag_model_config(LagFeatureConfig lag_config, TrainingConfig booster_config,
                                                              LagTargetMode target_mode,
                                                              std::optional<std::uint64_t> recency_half_life,
                                                              std::string_view backend);

Result<void, CoreError> lag_forecaster_fit(GlobalLagForecaster& forecaster, const ForecastFrame& frame);
inline std::string_view lag_forecaster_name(const GlobalLagForecaster&) { return kLagForecasterName; }
// Seven keys, and "native_model_metadata", "series_count" and "training_rows" once fitted.
JsonValue lag_forecaster_metadata(const GlobalLagForecaster& forecaster);

// One forecast per series and step 1..horizon after each series' last observation. Series-major
// (a pool task per series) when the selected backend is "cpu", else step-major (one batch
// prediction per step); both give the same bits on the CPU.
Result<ForecastResult, CoreError> lag_forecaster_predict(const GlobalLagForecaster& forecaster, std::uint64_t horizon);
Result<ForecastResult, CoreError> lag_forecaster_predict_with_known_future(const GlobalLagForecaster& forecaster,
                                                                           std::uint64_t horizon,
                                                                           const KnownFutureCovariates* known);

// No weights for Uniform; otherwise one per row, in row order, averaging 1.
Result<std::optional<std::vector<double>>, CoreError> recency_sample_weights(const LagTrainingRows& rows,
                                                                             const SeriesHistories& histories,
                                                                             const SampleWeightMode& mode);

}  // namespace velquarion
