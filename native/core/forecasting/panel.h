// What the classical forecasters share: the fitted local state (a frame copy with each series'
// rows and anchor), the preparation of a training frame and its start-of-fit checks, the per-series
// histories, the validation windows of the automatic variants, the parallel per-series fit and
// predict paths, the grid-point selection rule and the prediction key.
//
// Per-series work runs on the pool's ordered fallible maps: results come back in series order and
// of several failing series the one with the smallest id is reported, so every result is the same
// with any pool size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/errors.h"
#include "common/pool.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/result.h"
#include "json/value.h"

namespace velquarion {

inline constexpr std::string_view kHorizonMustBePositive = "forecast horizon must be positive";
inline constexpr std::string_view kMustBeFittedBeforePredict = "forecaster must be fitted before predict";

// The fitted state of the naive family: the history frame, each series' rows in frame order and
// each series' anchor (the last timestamp among the anchor rows).
struct FittedLocalState {
  ForecastFrame frame;
  std::map<std::string, std::vector<ForecastRow>> history_by_series;
  std::map<std::string, Timestamp> anchor_timestamp_by_series;

  friend bool operator==(const FittedLocalState&, const FittedLocalState&) = default;
};

// The frame without its missing-target rows (unchanged when none is missing); allow_irregular is
// set and allow_missing_targets cleared on a reduced frame, which is validated again.
Result<ForecastFrame, CoreError> frame_with_observed_targets(const ForecastFrame& frame, std::string_view model);
// A copy of the frame that looks for a stop as its rows are copied: a fit keeps its frame, and
// ten million rows take seconds to copy.
Result<ForecastFrame, CoreError> copy_forecast_frame(const ForecastFrame& frame);
// Takes the history frame by value: a caller done with its frame moves it in. Looks for a stop
// between rows as it groups them.
Result<FittedLocalState, CoreError> build_fitted_local_state(ForecastFrame history_frame,
                                                             std::span<const ForecastRow> anchor_rows);

// A validated frame of ready rows with no column names, no covariate roles and every allow flag
// off, as the one-call series utilities build it.
Result<ForecastFrame, CoreError> forecast_frame_with_default_metadata(std::vector<ForecastRow> rows,
                                                                     ForecastFrequency frequency);

// The start-of-fit checks, each naming the model.
Result<void, CoreError> require_observed_targets(const ForecastFrame& frame, std::string_view model);
Result<void, CoreError> require_regular_frame(const ForecastFrame& frame, std::string_view model);
// Observed targets, then a regular frame.
Result<void, CoreError> require_observed_regular_frame(const ForecastFrame& frame, std::string_view model);
CoreError minimum_history_error(std::string_view series_id, std::size_t rows, std::string_view model,
                                std::uint64_t required, std::string_view requirement);

// Every series ends at the timestamp of the first series (in row order).
Result<void, CoreError> check_common_panel_cutoff(const ForecastFrame& frame, std::string_view model);

// One series of a frame as the estimating models read it.
struct SeriesHistory {
  std::string series_id;
  std::vector<double> targets;  // in row order
  Timestamp last_timestamp;     // of the series' last row in row order
};
// Ascending byte order of the ids; one pass over the rows, looking for a stop as it goes.
Result<std::vector<SeriesHistory>, CoreError> series_histories(const ForecastFrame& frame);

// The holdout length shared by every series (0: score in-sample).
Result<std::uint64_t, CoreError> panel_validation_window(std::span<const SeriesHistory> histories,
                                                         std::uint64_t minimum_rows, std::string_view model);
// The holdout length of one series.
Result<std::uint64_t, CoreError> series_validation_window(std::string_view series_id, std::uint64_t rows,
                                                          std::uint64_t minimum_training_rows,
                                                          std::optional<std::uint64_t> requested,
                                                          std::string_view model);

// series id, U+001F, the timestamp as "%Y-%m-%dT%H:%M:%S", U+001F, the horizon.
std::string prediction_key(std::string_view series_id, const Timestamp& timestamp, std::uint64_t horizon);

// The index of the smallest key (lexicographic; a complete tie keeps the earlier candidate). Keys
// are checked finite by the callers; a NaN met here is a fault.
std::size_t select_grid_point(std::span<const std::vector<double>> keys);

// A number for a metadata object: null when not finite.
JsonValue json_number(double value);
JsonValue json_optional_number(const std::optional<double>& value);
JsonValue json_optional_count(const std::optional<std::uint64_t>& value);

// The (id, value) entries of a map keyed by series id, in ascending id order.
template <class V>
std::vector<std::pair<const std::string*, const V*>> collect_series_entries(const std::map<std::string, V>& map) {
  std::vector<std::pair<const std::string*, const V*>> entries;
  entries.reserve(map.size());
  for (const auto& [id, value] : map) entries.emplace_back(&id, &value);
  return entries;
}

// A per-series model map with the training frame; the state of every estimating model.
template <class Fit>
struct FittedSeriesModels {
  ForecastFrame frame;
  std::map<std::string, Fit> series;
};

// Fits every history in parallel with fit_one(history) -> Result<Fit>; the failure of the smallest
// series id ends the fit.
template <class Fit, class FitOne>
Result<std::map<std::string, Fit>, CoreError> fit_histories(std::span<const SeriesHistory> histories, FitOne&& fit_one) {
  auto fits = VQ_TRY(try_parallel_map(histories.size(), [&](std::size_t i) -> Result<Fit, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    return fit_one(histories[i]);
  }));
  std::map<std::string, Fit> series;
  for (std::size_t i = 0; i < histories.size(); ++i) series.emplace_hint(series.end(), histories[i].series_id, std::move(fits[i]));
  return series;
}

template <class Fit, class FitOne>
Result<FittedSeriesModels<Fit>, CoreError> fit_series_models(const ForecastFrame& frame, FitOne&& fit_one) {
  const std::vector<SeriesHistory> histories = VQ_TRY(series_histories(frame));
  auto series = VQ_TRY(fit_histories<Fit>(histories, fit_one));
  return FittedSeriesModels<Fit>{VQ_TRY(copy_forecast_frame(frame)), std::move(series)};
}

// The predict of an automatic forecaster: its fitted inner model under the automatic name; an
// unfitted one fails before the horizon is looked at.
template <class Inner>
Result<ForecastResult, CoreError> predict_fitted_inner(const std::optional<Inner>& inner, std::uint64_t horizon,
                                                       std::string_view model) {
  if (!inner) return std::unexpected(core_invalid("{}", kMustBeFittedBeforePredict));
  return inner->predict_as(horizon, model);
}

// A step that repeats one mean.
struct ConstantStep {
  double mean = 0.0;
  double operator()(std::uint64_t) const { return mean; }
};

namespace panel_detail {
// Whether series × horizon predictions, their texts of up to `text_bytes` bytes, a step value each
// and the result's assembly fit, or the invalid-input error of a forecast too large to hold.
Result<void, CoreError> check_prediction_size(std::size_t series, std::uint64_t horizon, std::size_t text_bytes);
// Room for series × horizon predictions, or an invalid-input error (never an allocation fault).
Result<void, CoreError> size_prediction_list(std::vector<ForecastPrediction>& out, std::size_t series,
                                             std::uint64_t horizon);
}  // namespace panel_detail

// Where per-series work runs: on the pool, or series after series on the calling thread.
enum class PanelWork { Parallel, Sequential };

// [f(0), …, f(n − 1)] in series order, the failure of the smallest index ending the call.
template <class F, class X = std::invoke_result_t<F&, std::size_t>>
Result<std::vector<typename X::value_type>, CoreError> map_series(PanelWork work, std::size_t series_count, F&& f) {
  using Value = typename X::value_type;
  if (work == PanelWork::Parallel) {
    return try_parallel_map(series_count, [&](std::size_t i) -> Result<Value, CoreError> {
      VQ_TRY_VOID(check_interrupt());
      return f(i);
    });
  }
  std::vector<Value> out;
  out.reserve(series_count);
  for (std::size_t i = 0; i < series_count; ++i) {
    VQ_TRY_VOID(check_interrupt());
    out.push_back(VQ_TRY(f(i)));
  }
  return out;
}

// The shared predict path after the horizon and fitted checks. For series i, series_at(i) gives
// (id, anchor) and stepper_at(i) -> Result<callable> gives a callable that returns the mean of
// step h, called for h = 1 … horizon in order. Each series' step is built and its last step dated
// first (the smallest failing series ends the call), then the list is sized once and filled.
template <class SeriesAt, class StepperAt>
Result<ForecastResult, CoreError> predict_panel(std::string_view model, ForecastFrequency frequency,
                                                std::uint64_t horizon, std::size_t series_count, SeriesAt&& series_at,
                                                StepperAt&& stepper_at, PanelWork work = PanelWork::Parallel) {
  // Every series' last step is dated first; when all can be, the whole forecast is sized before a
  // step is built, else the series' own failures below report it (dated before their steps are
  // built, so a horizon that cannot be dated sizes nothing).
  bool dated = true;
  std::size_t text_bytes = model.size();
  for (std::size_t i = 0; i < series_count && dated; ++i) {
    const auto [id, anchor] = series_at(i);
    dated = advance_timestamp(frequency, anchor, horizon).has_value();
    text_bytes = std::max(text_bytes, id.size());
  }
  if (dated) VQ_TRY_VOID(panel_detail::check_prediction_size(series_count, horizon, text_bytes));
  auto steps = VQ_TRY(map_series(work, series_count, [&](std::size_t i) {
    if (!dated) {
      using Step = decltype(stepper_at(i));
      if (auto last = advance_timestamp(frequency, series_at(i).second, horizon); !last) {
        return Step(std::unexpected(std::move(last).error()));
      }
    }
    auto step = stepper_at(i);
    if (step) {
      if (auto last = advance_timestamp(frequency, series_at(i).second, horizon); !last) {
        return decltype(step)(std::unexpected(std::move(last).error()));
      }
    }
    return step;
  }));
  std::vector<ForecastPrediction> predictions;
  VQ_TRY_VOID(panel_detail::size_prediction_list(predictions, series_count, horizon));
  VQ_TRY(map_series(work, series_count, [&](std::size_t i) -> Result<std::monostate, CoreError> {
    const auto [id, anchor] = series_at(i);
    auto& step = steps[i];
    ForecastPrediction* out = predictions.data() + i * horizon;
    for (std::uint64_t h = 1; h <= horizon; ++h, ++out) {
      VQ_TRY_VOID(check_interrupt());
      out->series_id = id;
      out->timestamp = VQ_TRY(advance_timestamp(frequency, anchor, h));
      out->horizon = h;
      out->model = model;
      out->mean = step(h);
    }
    return std::monostate{};
  }));
  return forecast_result_from_predictions(std::move(predictions));
}

// predict_panel over a per-series model map whose fits carry `last_timestamp`; make_stepper(fit)
// returns the step callable.
template <class Fit, class MakeStepper>
Result<ForecastResult, CoreError> predict_fitted_series_models(const std::optional<FittedSeriesModels<Fit>>& fitted,
                                                               std::uint64_t horizon, std::string_view model,
                                                               MakeStepper&& make_stepper) {
  if (horizon == 0) return std::unexpected(core_invalid("{}", kHorizonMustBePositive));
  if (!fitted) return std::unexpected(core_invalid("{}", kMustBeFittedBeforePredict));
  const auto entries = collect_series_entries(fitted->series);
  return predict_panel(
      model, fitted->frame.frequency, horizon, entries.size(),
      [&](std::size_t i) { return std::pair<std::string_view, Timestamp>(*entries[i].first, entries[i].second->last_timestamp); },
      [&](std::size_t i) -> Result<decltype(make_stepper(*entries[i].second)), CoreError> {
        return make_stepper(*entries[i].second);
      });
}

}  // namespace velquarion
