// Horizon training rows: the per-horizon training sets of the direct and rectified-recursive
// forecasters (one row per series and forecast origin, labelled with the observation h steps on, or
// with that observation minus an out-of-sample baseline), the once-per-fit history check, and the
// fit of one boosted regressor per horizon, concurrent on the CPU backend.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/booster/model.h"
#include "core/booster/training_config.h"
#include "core/data/dataset.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/lag/feature_config.h"
#include "core/forecasting/lag/feature_rows.h"
#include "json/value.h"

namespace velquarion {

inline constexpr std::string_view kDirectForecasterName = "velquarion_direct";
inline constexpr std::string_view kRectifiedForecasterName = "velquarion_rectified_recursive";

// A frame's series, grouped once per fit and checked once, so that every origin's row is built from
// a prefix of `targets` without re-checking the history. Series in ascending id order.
struct HorizonSeriesSet {
  ForecastFrequency frequency = ForecastFrequency::Daily;
  SeriesHistories histories;
  std::vector<const std::string*> ids;
  std::vector<const std::vector<ForecastRow>*> rows;
  std::vector<std::vector<double>> targets;

  std::size_t series_count() const { return ids.size(); }
  std::size_t shortest() const;
  std::size_t longest() const;
};

// Fails with "history for series {} must be strictly sorted by timestamp" for an unsorted series.
Result<HorizonSeriesSet, CoreError> prepare_horizon_series(const ForecastFrame& frame);

// Out-of-sample baselines of every horizon for the rows of every series: a value for row a and
// step p is the recursive forecast of row a + p from origin a. Only origins from each series'
// n − W − 1 on are stored; every other (row, step) is absent.
struct RectifierBaselines {
  std::size_t horizons = 0;
  std::uint64_t validation_window = 0;
  std::vector<std::size_t> first_origin;    // per series
  std::vector<std::vector<double>> values;  // per series: [(a − first) * horizons + p − 1], NaN when absent

  std::optional<double> at(std::size_t series, std::size_t row, std::uint64_t step) const;
};

struct HorizonTrainingSet {
  Dataset dataset;
  std::vector<double> targets;
};

Result<HorizonTrainingSet, CoreError> build_direct_horizon_rows(const HorizonSeriesSet& series,
                                                                const LagFeatureLayout& layout, std::uint64_t h);
Result<HorizonTrainingSet, CoreError> build_rectifier_horizon_rows(const HorizonSeriesSet& series,
                                                                   const LagFeatureLayout& layout, std::uint64_t h,
                                                                   const RectifierBaselines& baselines);
// Row-major features of `targets.size()` rows; no row at all fails.
Result<HorizonTrainingSet, CoreError> finish_horizon_training_set(std::vector<double> features,
                                                                  std::vector<double> targets,
                                                                  const std::vector<std::string>& feature_names);

// The shortest series must feed the lag features at fit horizon H.
Result<void, CoreError> check_horizon_lag_history(const HorizonSeriesSet& series, const LagFeatureLayout& layout,
                                                  std::uint64_t fit_horizon, std::string_view model_name);

struct HorizonFitContext {
  const HorizonSeriesSet& series;
  const LagFeatureLayout& layout;
  const TrainingConfig& booster_config;
  std::string_view backend;                         // the selected backend's name
  const RectifierBaselines* baselines = nullptr;    // the rectifier variant only
};

struct HorizonModel {
  Model model;
  std::uint64_t training_rows = 0;
};

struct HorizonModels {
  std::vector<Model> models;                   // horizon h at index h − 1
  std::vector<std::uint64_t> training_rows;    // same order
};

Result<HorizonModel, CoreError> fit_direct_horizon_model(const HorizonFitContext& context, std::uint64_t h);
Result<HorizonModel, CoreError> fit_rectified_horizon_model(const HorizonFitContext& context, std::uint64_t h);

// Horizons 1..H: concurrently on "cpu" (the lowest failing horizon is reported), else one after
// another, stopping at the first failure.
Result<std::vector<HorizonModel>, CoreError> collect_direct_horizon_models(const HorizonFitContext& context,
                                                                           std::uint64_t fit_horizon);
Result<std::vector<HorizonModel>, CoreError> collect_rectified_horizon_models(const HorizonFitContext& context,
                                                                              std::uint64_t fit_horizon);
HorizonModels unzip_models_and_row_counts(std::vector<HorizonModel> models);

// The booster's own single-row order (the initial value first, then each scaled tree value), so
// row-by-row and batch predictions give the same bits.
double evaluate_horizon_model(const Model& model, std::span<const double> row);

// The metadata members the horizon forecasters share: backend, booster_config, feature_names,
// lag_config, model and strategy, plus fitted_horizon and training_rows_by_horizon when fitted.
JsonValue horizon_forecaster_metadata(const BackendSelection& backend, const TrainingConfig& booster_config,
                                      const LagFeatureLayout& layout, std::string_view model_name,
                                      std::string_view strategy, const std::vector<std::uint64_t>* training_rows);

// "{} requires observed finite targets; ..." for a not-a-number target, then "{} requires a
// regular ForecastFrame; ..." for a frame that allows irregular history.
Result<void, CoreError> check_learned_forecaster_frame(const ForecastFrame& frame, std::string_view model_name);

}  // namespace velquarion
