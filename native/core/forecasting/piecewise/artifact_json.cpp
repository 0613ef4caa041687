// Writing and reading the piecewise-linear seasonal artifact.
#include "core/forecasting/piecewise/artifact_json.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "common/numbers.h"
#include "common/text.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/piecewise/design.h"

namespace velquarion {
namespace {

// The place of the first non-finite number, written as a path ("fitted.series[a].residuals[3]").
class FiniteCheck {
 public:
  void value(const std::string& place, double v) {
    if (!first_ && !std::isfinite(v)) first_ = place;
  }
  void list(const std::string& place, const std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size() && !first_; ++i) value(fmt::format("{}[{}]", place, i), values[i]);
  }
  // A missing value (written as null) where the frame allows one, as a fit's history frame keeps
  // its missing periods.
  void frame(const std::string& place, const ForecastFrame& frame) {
    const auto& allows = frame.metadata;
    for (std::size_t i = 0; i < frame.rows.size() && !first_; ++i) {
      const auto& row = frame.rows[i];
      if (!forecast_value_saveable(row.target, allows.allow_missing_targets))
        first_ = fmt::format("{}.rows[{}].target", place, i);
      for (const auto& [name, v] : row.covariates)
        if (!first_ && !forecast_value_saveable(v, allows.allow_missing_covariates))
          first_ = fmt::format("{}.rows[{}].covariates[{}]", place, i, name);
    }
  }
  const std::optional<std::string>& first() const { return first_; }

 private:
  std::optional<std::string> first_;
};

std::optional<std::string> first_non_finite(const PiecewiseLinearSeasonalForecaster& forecaster) {
  FiniteCheck check;
  // The other numbers of the configuration are held finite by its rules.
  if (forecaster.config.cap) check.value("config.cap", *forecaster.config.cap);
  if (!forecaster.fitted) return check.first();
  const auto& state = *forecaster.fitted;
  check.frame("fitted.frame", state.frame);
  for (const auto& [id, series] : state.series) {
    const std::string place = fmt::format("fitted.series[{}]", id);
    check.value(place + ".last_elapsed_days", series.last_elapsed_days);
    check.list(place + ".changepoints", series.changepoints);
    check.list(place + ".coefficients", series.coefficients);
    for (std::size_t i = 0; i < series.coefficient_covariance.size(); ++i)
      check.list(fmt::format("{}.coefficient_covariance[{}]", place, i), series.coefficient_covariance[i]);
    check.list(place + ".residuals", series.residuals);
    check.value(place + ".transformed_residual_scale", series.transformed_residual_scale);
    check.value(place + ".trend_delta_scale", series.trend_delta_scale);
    for (const auto& [name, stats] : series.regressor_stats) {
      check.value(fmt::format("{}.regressor_stats[{}].mean", place, name), stats.mean);
      check.value(fmt::format("{}.regressor_stats[{}].scale", place, name), stats.scale);
    }
  }
  if (state.history_frame) check.frame("fitted.history_frame", *state.history_frame);
  return check.first();
}

// A fit places changepoints at the configured timestamps, or by the automatic rule over the
// series' rows of the fit's frame: the stored days are those, to the bit.
std::expected<void, CoreError> check_changepoints(const PiecewiseLinearSeasonalConfig& config, std::string_view id,
                                                  const FittedPiecewiseLinearSeasonalSeries& series,
                                                  std::span<const Timestamp> times) {
  std::vector<double> elapsed;
  elapsed.reserve(times.size());
  for (const Timestamp& t : times) elapsed.push_back(piecewise_elapsed_days(times.front(), t));
  const auto expected = config.changepoint_timestamps.empty()
                            ? std::expected<std::vector<double>, CoreError>(auto_changepoint_days(elapsed, config))
                            : explicit_changepoint_days(config.changepoint_timestamps, series.start_timestamp,
                                                        series.last_timestamp, id);
  if (!expected || *expected != series.changepoints)
    return std::unexpected(core_invalid(
        "piecewise linear seasonal artifact series {} has changepoints other than its rows and config.{} place",
        debug_quote(id), config.changepoint_timestamps.empty() ? "changepoints" : "changepoint_timestamps"));
  return {};
}

// The fitted state must be what a fit under the stored configuration makes: one coefficient per
// design column (and a square covariance of that size when kept), and rows only of fitted series.
std::expected<void, CoreError> check_fitted_state(const PiecewiseLinearSeasonalConfig& config,
                                                  const FittedPiecewiseLinearSeasonalState& state) {
  for (const auto& [id, series] : state.series) {
    const auto layout = VQ_TRY(piecewise_design_layout(config, series.changepoints.size()));
    const std::size_t p = layout.columns;
    if (series.coefficients.size() != p || series.feature_count != p)
      return std::unexpected(core_invalid(
          "piecewise linear seasonal artifact series {} has {} coefficients and feature_count {}, but its design under "
          "the config and its changepoints has {} columns",
          debug_quote(id), series.coefficients.size(), series.feature_count, p));
    const bool square = std::ranges::all_of(series.coefficient_covariance,
                                            [&](const std::vector<double>& row) { return row.size() == p; });
    if (!series.coefficient_covariance.empty() && (series.coefficient_covariance.size() != p || !square))
      return std::unexpected(core_invalid(
          "piecewise linear seasonal artifact series {} has a coefficient_covariance that is not {} x {}",
          debug_quote(id), p, p));
    // A fit keeps a covariance whenever the settings ask for the coefficients' term of an interval.
    if (series.coefficient_covariance.empty() && piecewise_wants_covariance(config))
      return std::unexpected(core_invalid(
          "piecewise linear seasonal artifact series {} has no coefficient_covariance, which a fit under its config "
          "keeps (interval_levels, quantile_levels or uncertainty_samples asked for, coefficient_uncertainty_scale "
          "above 0)",
          debug_quote(id)));
    // A standardised regressor is divided by its scale: the fit standardises only a deviation above 1e-12.
    for (const auto& [name, stats] : series.regressor_stats)
      if (stats.standardized && !(stats.scale > 1e-12))
        return std::unexpected(core_invalid(
            "piecewise linear seasonal artifact series {} has regressor_stats {} standardized by the scale {}, which "
            "is not above 1e-12",
            debug_quote(id), debug_quote(name), format_plain_f64(stats.scale)));
    for (std::size_t i = 0; i < series.coefficient_covariance.size(); ++i)
      if (series.coefficient_covariance[i][i] < 0.0)
        return std::unexpected(core_invalid(
            "piecewise linear seasonal artifact series {} has a coefficient_covariance with the negative variance {} "
            "at [{}][{}]",
            debug_quote(id), format_plain_f64(series.coefficient_covariance[i][i]), i, i));
  }
  const auto check_rows = [&](const ForecastFrame& frame, std::string_view place) -> std::expected<void, CoreError> {
    for (const ForecastRow& row : frame.rows)
      if (!state.series.contains(row.series_id))
        return std::unexpected(core_invalid("piecewise linear seasonal artifact {} has rows of series {} without fitted state",
                                            place, debug_quote(row.series_id)));
    return {};
  };
  VQ_TRY_VOID(check_rows(state.frame, "frame"));
  if (state.history_frame) {
    VQ_TRY_VOID(check_rows(*state.history_frame, "history_frame"));
    // The fit keeps the frame it was given and its observed rows under the same settings; leaving
    // missing targets out makes the rows' steps irregular and none of them missing.
    const ForecastFrame& given = *state.history_frame;
    ForecastFrameMetadata observed = given.metadata;
    if (std::ranges::any_of(given.rows, [](const ForecastRow& row) { return std::isnan(row.target); })) {
      observed.allow_irregular = true;
      observed.allow_missing_targets = false;
    }
    if (state.frame.frequency != given.frequency || state.frame.metadata != observed)
      return std::unexpected(core_invalid(
          "piecewise linear seasonal artifact fitted.frame has other settings (frequency, metadata) than the frame "
          "fitted.history_frame it was observed from"));
  }
  // A regular frame a fit keeps has its rows one step apart; an edited frequency would move every
  // forecast timestamp of a state no fit makes.
  const auto check_spacing = [](const ForecastFrame& frame, std::string_view place) -> std::expected<void, CoreError> {
    if (frame.metadata.allow_irregular) return {};
    if (auto spaced = check_forecast_row_spacing(frame.rows, frame.frequency); !spaced)
      return std::unexpected(core_invalid(
          "piecewise linear seasonal artifact fitted.{} rows do not match its frequency while allow_irregular is false: {}",
          place, spaced.error().message()));
    return {};
  };
  VQ_TRY_VOID(check_spacing(state.frame, "frame"));
  if (state.history_frame) VQ_TRY_VOID(check_spacing(*state.history_frame, "history_frame"));
  // Each fitted series spans its own rows of the frame, one residual per row, and is anchored
  // (when anchors are kept) on a row of the fit's input, never before its last fitted one.
  struct Span {
    std::size_t rows = 0;
    Timestamp first, last;
    std::vector<Timestamp> times;  // in the frame's order, as the fit reads them
  };
  std::map<std::string_view, Span> spans;
  for (const ForecastRow& row : state.frame.rows) {
    auto [entry, inserted] = spans.try_emplace(row.series_id, Span{0, row.timestamp, row.timestamp, {}});
    Span& span = entry->second;
    ++span.rows;
    span.times.push_back(row.timestamp);
    span.first = std::min(span.first, row.timestamp);
    span.last = std::max(span.last, row.timestamp);
  }
  for (const auto& [id, series] : state.series) {
    const auto span = spans.find(id);
    if (span == spans.end())
      return std::unexpected(core_invalid("piecewise linear seasonal artifact series {} has no rows in the frame",
                                          debug_quote(id)));
    if (series.start_timestamp != span->second.first || series.last_timestamp != span->second.last)
      return std::unexpected(core_invalid(
          "piecewise linear seasonal artifact series {} has a start_timestamp or last_timestamp other than its rows'",
          debug_quote(id)));
    if (series.residuals.size() != span->second.rows)
      return std::unexpected(core_invalid("piecewise linear seasonal artifact series {} has {} residuals for {} rows",
                                          debug_quote(id), series.residuals.size(), span->second.rows));
    VQ_TRY_VOID(check_changepoints(config, id, series, span->second.times));
    if (state.anchor_timestamp_by_series.empty()) continue;
    const auto anchor = state.anchor_timestamp_by_series.find(id);
    if (anchor == state.anchor_timestamp_by_series.end() || anchor->second < series.last_timestamp)
      return std::unexpected(core_invalid(
          "piecewise linear seasonal artifact anchor_timestamp_by_series has no anchor at or after the last row of series {}",
          debug_quote(id)));
  }
  for (const auto& [id, anchor] : state.anchor_timestamp_by_series)
    if (!state.series.contains(id))
      return std::unexpected(core_invalid(
          "piecewise linear seasonal artifact anchor_timestamp_by_series names series {} without fitted state",
          debug_quote(id)));
  return {};
}

}  // namespace

std::expected<std::string, CoreError> serialize_piecewise_artifact(const PiecewiseLinearSeasonalForecaster& forecaster) {
  if (const auto place = first_non_finite(forecaster))
    return std::unexpected(
        core_invalid("failed to serialize piecewise linear seasonal artifact: {} must be finite", *place));
  if (auto valid = piecewise_config_validate(forecaster.config); !valid)
    return std::unexpected(core_invalid("failed to serialize piecewise linear seasonal artifact: {}", valid.error().message()));
  PiecewiseLinearSeasonalArtifact artifact{std::string(kPiecewiseArtifactKind), kPiecewiseArtifactSchemaVersion, forecaster};
  return write_json(artifact, JsonStyle::Compact);
}

std::expected<PiecewiseLinearSeasonalForecaster, CoreError> load_piecewise_artifact_json(std::string_view text) {
  auto artifact = read_json<PiecewiseLinearSeasonalArtifact>(text);
  if (!artifact)
    return std::unexpected(core_invalid("failed to parse piecewise linear seasonal artifact: {}", artifact.error().display()));
  if (artifact->kind != kPiecewiseArtifactKind)
    return std::unexpected(core_invalid("unsupported piecewise linear seasonal artifact kind {}", debug_quote(artifact->kind)));
  if (artifact->schema_version != kPiecewiseArtifactSchemaVersion)
    return std::unexpected(
        core_invalid("unsupported piecewise linear seasonal artifact schema_version {}", artifact->schema_version));
  VQ_TRY_VOID(piecewise_config_validate(artifact->model.config));
  if (artifact->model.fitted) VQ_TRY_VOID(check_fitted_state(artifact->model.config, *artifact->model.fitted));
  return std::move(artifact->model);
}

}  // namespace velquarion
