// Rectifier cross-validation: the window, the baseline regressor on the series prefixes, and the
// recursive baselines of every late origin.
#include "core/forecasting/direct/rectifier_baselines.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pool.h"
#include "core/booster/fit.h"
#include "core/data/feature_schema.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/frequency.h"

namespace velquarion {
namespace {

// Makes the recursive forecasts whose errors the rectifiers learn from. The shortest series
// determines a single holdout window, one regressor is trained on all series without their last
// rows, and the recursion is then run from each late origin, one task per series. Each series gets
// a flat grid of origins by steps that starts as NaN, the mark that RectifierBaselines::at reads
// as absent.
Result<Model, CoreError> fit_baseline_regressor(const ForecastFrame& frame, const HorizonSeriesSet& series,
                                                const LagFeatureLayout& layout, const TrainingConfig& booster_config,
                                                std::uint64_t window, std::string_view backend) {
  std::vector<ForecastRow> prefix;
  for (const auto* rows : series.rows) {
    // Checked before the subtraction from rows->end(), which would otherwise leave the vector.
    if (rows->size() < window) {
      return std::unexpected(core_invalid("rectified recursive validation window exceeds a series history"));
    }
    prefix.insert(prefix.end(), rows->begin(), rows->end() - static_cast<std::ptrdiff_t>(window));
  }
  const ForecastFrame prefix_frame = VQ_TRY(validate_forecast_frame(std::move(prefix), frame.frequency, frame.metadata));
  LagTrainingRows rows = VQ_TRY(build_lag_feature_rows(layout, prefix_frame));
  if (rows.size() == 0) {
    return std::unexpected(core_invalid("rectified recursive training prefix produced no lag-feature rows"));
  }
  Dataset dataset = VQ_TRY(matrix_from_values(rows.size(), rows.columns, std::move(rows.features)));
  dataset = VQ_TRY(dataset_with_schema(std::move(dataset), numeric_feature_schema(layout.feature_names)));
  const TrainingPlan plan = VQ_TRY(resolve_training_backend(booster_config, backend));
  return booster_fit_regressor(plan, dataset, rows.targets, std::nullopt);
}

// The baselines of one series: origins from n − W − 1 on, each step a recursion from the observed
// rows up to the origin. A recursion that runs out of history stops; its later steps stay absent.
Result<std::vector<double>, CoreError> series_baselines(const HorizonSeriesSet& series, std::size_t s,
                                                        const LagFeatureLayout& layout, const Model& model,
                                                        std::size_t first_origin, std::uint64_t horizons) {
  const auto& rows = *series.rows[s];
  const auto& id = *series.ids[s];
  const std::size_t n = rows.size();
  std::vector<double> values((n - first_origin) * horizons, std::numeric_limits<double>::quiet_NaN());
  std::vector<double> history;
  std::vector<double> row;
  for (std::size_t a = first_origin; a < n; ++a) {
    // Each origin starts again from observed values; the forecasts appended for the previous
    // origin are dropped.
    history.assign(series.targets[s].begin(), series.targets[s].begin() + static_cast<std::ptrdiff_t>(a + 1));
    // Steps beyond the last observation have no label to compare with. With 30 rows, origin 28
    // gets step 1 only and origin 29 none.
    for (std::uint64_t p = 1; p <= horizons && a + p <= n - 1; ++p) {
      const Timestamp step = VQ_TRY(advance_timestamp(series.frequency, rows[a].timestamp, p));
      // The origin's covariates are held for every step, as build_horizon_rows does, since later
      // ones would not be known at the origin.
      const bool built = VQ_TRY(build_lag_feature_row(layout, id, history, &rows[a].covariates, step, nullptr, row));
      if (!built) break;
      const double value = evaluate_horizon_model(model, row);
      // An infinite value would enter the lags of the following steps, and a NaN would later pass
      // for an absent baseline.
      if (!std::isfinite(value)) {
        return std::unexpected(
            core_invalid("rectified recursive baseline produced a non-finite forecast for series {} at {}", id, step));
      }
      values[(a - first_origin) * horizons + (p - 1)] = value;
      // The next step sees the forecast in place of the observation, so errors build up over the
      // steps as they do in a real recursive forecast.
      history.push_back(value);
    }
  }
  return values;
}

}  // namespace

Result<std::uint64_t, CoreError> rectifier_validation_window(std::uint64_t shortest, std::uint64_t required_rows,
                                                             std::uint64_t fit_horizon) {
  if (shortest < required_rows) {
    return std::unexpected(core_invalid(
        "rectified recursive cross-validation requires at least {} training rows per series before its holdout",
        required_rows));
  }
  // A fifth of the shortest series, at most 28 rows: 100 rows give 20 and 300 give 28. Below 5
  // rows the division would give 0, hence the 1.
  const std::uint64_t base_window = shortest < 5 ? 1 : std::min<std::uint64_t>(shortest / 5, 28);
  const std::uint64_t spare = shortest - required_rows;
  if (spare < fit_horizon) {
    return std::unexpected(core_invalid(
        "rectified recursive fitting requires a holdout of at least {} rows while retaining {} training rows; "
        "shortest series has {} rows",
        fit_horizon, required_rows, shortest));
  }
  // The window covers at least the fit horizon, so the last step still has an origin, and leaves
  // required_rows for training. With 100 rows, 15 required and horizon 7 it is min(85, max(20, 7))
  // = 20; with 20 rows, 18 required and horizon 2 the spare rows cap it at 2.
  return std::min(spare, std::max(base_window, fit_horizon));
}

Result<RectifierBaselines, CoreError> cross_validate_rectifier_baselines(const ForecastFrame& frame,
                                                                         const HorizonSeriesSet& series,
                                                                         const LagFeatureLayout& layout,
                                                                         const TrainingConfig& booster_config,
                                                                         std::uint64_t fit_horizon,
                                                                         std::string_view backend) {
  // A training row needs its lag history and the target itself, hence one more. The largest value
  // is kept as it is, because adding 1 would wrap it to 0 and let any series pass.
  const std::uint64_t required_rows =
      layout.required_history == std::numeric_limits<std::uint64_t>::max() ? layout.required_history
                                                                           : layout.required_history + 1;
  const std::uint64_t window = VQ_TRY(rectifier_validation_window(series.shortest(), required_rows, fit_horizon));
  const Model model = VQ_TRY(fit_baseline_regressor(frame, series, layout, booster_config, window, backend));
  RectifierBaselines out;
  out.horizons = static_cast<std::size_t>(fit_horizon);
  out.validation_window = window;
  // The first origin is the last row that the baseline model was trained on: 30 rows and a window
  // of 6 give origin 23, which forecasts rows 24 to 29. The window leaves at least one row of the
  // shortest series, so the subtraction cannot wrap.
  for (const auto* rows : series.rows) out.first_origin.push_back(rows->size() - static_cast<std::size_t>(window) - 1);
  out.values = VQ_TRY(try_parallel_map(series.series_count(), [&](std::size_t s) {
    return series_baselines(series, s, layout, model, out.first_origin[s], fit_horizon);
  }));
  return out;
}

}  // namespace velquarion
