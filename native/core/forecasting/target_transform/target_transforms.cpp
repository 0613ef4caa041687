// The local standard scaler and log1p wrappers: transformed fit frames and mapped-back results.
#include "core/forecasting/target_transform/target_transforms.h"

#include <cmath>
#include <vector>

#include "core/forecasting/frame_construction.h"
#include "core/forecasting/target_transform/row_transforms.h"

namespace velquarion {
namespace {

// Trains an inner forecaster on transformed targets and hands back its results on the original
// scale. Both fits refuse NaN targets, build a new frame with the same frequency and metadata, and
// pass it to the inner forecaster. Both predicts then rewrite the inner result in place, put the
// wrapper's name on it and reassemble it with forecast_result_details. The scaler carries
// per-series statistics from fit to predict, so fit must come first; log1p inverts each value
// without stored state.
Result<void, CoreError> check_observed_targets(const ForecastFrame& frame, std::string_view name) {
  for (const auto& row : frame.rows) {
    if (std::isnan(row.target)) {
      return std::unexpected(core_invalid(
          "{} requires observed finite targets; drop missing target rows or use a model that supports "
          "allow_missing_targets",
          name));
    }
  }
  return {};
}

JsonValue or_null(const std::optional<JsonValue>& value) { return value ? *value : JsonValue(nullptr); }

// JSON has no NaN or infinity, so such numbers are written as null.
JsonValue number_or_null(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr); }

// The detail's component decomposition is kept on the inner (transformed) scale, marked as such.
std::optional<JsonValue> marked_components(const std::optional<JsonValue>& components, std::string_view tag) {
  if (!components) return std::nullopt;
  JsonValue out = JsonValue::object();
  out.set("scale", "inner_transformed_target");
  out.set("target_transform", tag);
  out.set("value", *components);
  return out;
}

// Maps a log1p-scale value back, with 0 as the floor: -0.2 gives about -0.181 and becomes 0.
// std::max returns its first argument when the comparison is false, so a NaN survives it and needs
// the separate test.
double clamped_expm1(double value) {
  const double out = std::max(std::expm1(value), 0.0);
  return std::isnan(out) ? 0.0 : out;
}

}  // namespace

LocalStandardScalerForecaster::LocalStandardScalerForecaster(std::unique_ptr<Forecaster> inner, std::string name,
                                                             double min_scale)
    : inner_(std::move(inner)), name_(std::move(name)), min_scale_(min_scale) {}

Result<void, CoreError> LocalStandardScalerForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(check_observed_targets(frame, name_));
  std::map<std::string, LocalScaleStats, std::less<>> stats;
  std::vector<ForecastRow> scaled;
  scaled.reserve(frame.rows.size());
  // Rows are appended group by group, so the scaled list follows the grouping and not necessarily
  // the order of the frame's rows.
  for (const auto& [id, rows] : group_rows_by_series(frame.rows)) {
    if (rows.empty()) return std::unexpected(core_invalid("local standard scaler requires at least one row per series"));
    const auto n = static_cast<double>(rows.size());
    double sum = 0.0;
    for (const auto& row : rows) sum += row.target;
    const double mean = sum / n;
    double squares = 0.0;
    for (const auto& row : rows) squares += (row.target - mean) * (row.target - mean);
    // The deviation divides by n, not n - 1, so a single row gives 0 and not 0/0. Targets 2, 4, 6
    // have mean 4 and scale sqrt(8/3), about 1.633. A constant series has deviation 0 and falls
    // back to min_scale_.
    const double scale = std::fmax(std::sqrt(squares / n), min_scale_);
    // Catches sums or squares that overflow. The mean needs its own test because std::fmax ignores
    // a NaN deviation and would return min_scale_.
    if (!std::isfinite(mean) || !std::isfinite(scale)) {
      return std::unexpected(core_invalid("local standard scaler produced non-finite stats"));
    }
    stats.emplace(id, LocalScaleStats{mean, scale});
    for (const auto& row : rows) {
      // Only the target is scaled; the covariates reach the inner forecaster in their own units.
      ForecastRow copy = row;
      copy.target = (row.target - mean) / scale;
      scaled.push_back(std::move(copy));
    }
  }
  const ForecastFrame scaled_frame = VQ_TRY(validate_forecast_frame(std::move(scaled), frame.frequency, frame.metadata));
  VQ_TRY_VOID(inner_->fit(scaled_frame));
  stats_ = std::move(stats);
  return {};
}

Result<ForecastResult, CoreError> LocalStandardScalerForecaster::predict(std::uint64_t horizon) const {
  ForecastResult inner = VQ_TRY(inner_->predict(horizon));
  // Fails for a series that was absent from the last successful fit, which before any fit means
  // every series.
  const auto stats_of = [&](const std::string& id) -> Result<LocalScaleStats, CoreError> {
    const auto found = stats_.find(id);
    if (found == stats_.end()) return std::unexpected(core_invalid("missing local scale stats for series {}", id));
    return found->second;
  };
  for (auto& p : inner.predictions) {
    const LocalScaleStats s = VQ_TRY(stats_of(p.series_id));
    // Inverse of the scaling in fit: with mean 4 and scale 1.633, a forecast of 1.2247 becomes
    // about 6.
    p.mean = p.mean * s.scale + s.mean;
    p.model = name_;
  }
  for (auto& interval : inner.intervals) {
    const LocalScaleStats s = VQ_TRY(stats_of(interval.series_id));
    // The scale is never negative, so the bounds keep their order.
    interval.lower = s.mean + s.scale * interval.lower;
    interval.upper = s.mean + s.scale * interval.upper;
    interval.model = name_;
  }
  for (auto& detail : inner.details) {
    const LocalScaleStats s = VQ_TRY(stats_of(detail.series_id));
    if (detail.base_mean) detail.base_mean = *detail.base_mean * s.scale + s.mean;
    // A correction is an offset added to the base, so it takes the scale but not the mean; adding
    // the mean here as well would count it twice in base plus correction.
    if (detail.spatial_correction) detail.spatial_correction = *detail.spatial_correction * s.scale;
    // A variance is in squared units: with scale 2, 0.5 becomes 2.
    if (detail.kriging_variance) detail.kriging_variance = *detail.kriging_variance * s.scale * s.scale;
    JsonValue metadata = JsonValue::object();
    metadata.set("inner_metadata", or_null(detail.metadata));
    // Must be read before detail.model is overwritten below, or the inner model's name would be
    // lost.
    metadata.set("inner_model", detail.model);
    metadata.set("target_transform", "local_standard_scaler");
    detail.component_decomposition = marked_components(detail.component_decomposition, "local_standard_scaler");
    detail.metadata = std::move(metadata);
    detail.model = name_;
  }
  return forecast_result_details(std::move(inner.predictions), std::move(inner.intervals), std::move(inner.details));
}

JsonValue LocalStandardScalerForecaster::metadata() const {
  JsonValue stats = JsonValue::object();
  // The map iterates in ascending id order, so equal statistics are emitted in the same order;
  // before the first fit the object is empty and series_count is 0.
  for (const auto& [id, s] : stats_) {
    JsonValue entry = JsonValue::object();
    entry.set("mean", number_or_null(s.mean));
    entry.set("scale", number_or_null(s.scale));
    stats.set(id, std::move(entry));
  }
  JsonValue transform = JsonValue::object();
  transform.set("min_scale", number_or_null(min_scale_));
  transform.set("series_count", static_cast<std::uint64_t>(stats_.size()));
  transform.set("stats", std::move(stats));
  transform.set("transform", "local_standard_scaler");
  JsonValue out = JsonValue::object();
  out.set("inner", inner_->metadata());
  out.set("model", name_);
  out.set("target_transform", std::move(transform));
  return out;
}

Log1pTransformForecaster::Log1pTransformForecaster(std::unique_ptr<Forecaster> inner, std::string name)
    : inner_(std::move(inner)), name_(std::move(name)) {}

Result<void, CoreError> Log1pTransformForecaster::fit(const ForecastFrame& frame) {
  // The row transform lets NaN through, since NaN < 0 is false, so missing targets have to be
  // refused here.
  VQ_TRY_VOID(check_observed_targets(frame, name_));
  auto transformed = VQ_TRY(build_log1p_transformed_row_list(frame.rows));
  const ForecastFrame log_frame = VQ_TRY(validate_forecast_frame(std::move(transformed), frame.frequency, frame.metadata));
  return inner_->fit(log_frame);
}

Result<ForecastResult, CoreError> Log1pTransformForecaster::predict(std::uint64_t horizon) const {
  ForecastResult inner = VQ_TRY(inner_->predict(horizon));
  for (auto& p : inner.predictions) {
    // A plain inverse without bias correction: a log-scale mean of 1 becomes about 1.718.
    p.mean = clamped_expm1(p.mean);
    p.model = name_;
  }
  for (auto& interval : inner.intervals) {
    // The clamped inverse is nondecreasing, so ordered bounds stay ordered, though two negative
    // bounds both collapse to 0.
    interval.lower = clamped_expm1(interval.lower);
    interval.upper = clamped_expm1(interval.upper);
    interval.model = name_;
  }
  for (auto& detail : inner.details) {
    // An offset on the log scale has no fixed size on the target scale; it depends on the base it
    // is added to, so it can't be converted alone.
    if (detail.spatial_correction && !detail.base_mean) {
      return std::unexpected(core_invalid("cannot invert log1p spatial correction without base_mean for series {} at {}",
                                          detail.series_id, detail.timestamp));
    }
    if (detail.base_mean) {
      const double base = clamped_expm1(*detail.base_mean);
      if (detail.spatial_correction) {
        // Inverts the corrected total and subtracts the inverted base, so that base plus
        // correction still gives the total. Base 1 and correction 0.5 give 3.482 - 1.718, about
        // 1.763. This needs the log-scale base, so base_mean is replaced only afterwards.
        detail.spatial_correction = clamped_expm1(*detail.base_mean + *detail.spatial_correction) - base;
      }
      detail.base_mean = base;
    }
    JsonValue metadata = JsonValue::object();
    // The variance stays on the log scale and is kept only in the metadata; it has to be copied
    // before the reset below clears the field.
    metadata.set("inner_kriging_variance",
                 detail.kriging_variance ? number_or_null(*detail.kriging_variance) : JsonValue(nullptr));
    metadata.set("inner_metadata", or_null(detail.metadata));
    metadata.set("inner_model", detail.model);
    metadata.set("target_transform", "log1p");
    detail.kriging_variance.reset();
    detail.component_decomposition = marked_components(detail.component_decomposition, "log1p");
    detail.metadata = std::move(metadata);
    detail.model = name_;
  }
  return forecast_result_details(std::move(inner.predictions), std::move(inner.intervals), std::move(inner.details));
}

JsonValue Log1pTransformForecaster::metadata() const {
  JsonValue transform = JsonValue::object();
  transform.set("inverse", "expm1_clamped_nonnegative");
  transform.set("transform", "log1p");
  JsonValue out = JsonValue::object();
  out.set("inner", inner_->metadata());
  out.set("model", name_);
  out.set("target_transform", std::move(transform));
  return out;
}

}  // namespace velquarion
