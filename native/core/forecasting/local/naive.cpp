// The naive family's fits, per-series steps and metadata (see naive.h).
#include "core/forecasting/local/naive.h"

#include <limits>
#include <vector>

namespace velquarion {

namespace {

// Each history in id order must hold `required` rows.
Result<void, CoreError> require_history(const FittedLocalState& state, std::string_view model, std::uint64_t required,
                                        std::string_view requirement) {
  // The map's order decides which short series is reported: the first one ends the check, so the
  // error names a single id even when several series are too short. A required count of 0 passes
  // every series, which is why the predict steps test a zero setting again.
  for (const auto& [id, rows] : state.history_by_series) {
    if (rows.size() < required) return std::unexpected(minimum_history_error(id, rows.size(), model, required, requirement));
  }
  return {};
}

// Observed histories with anchors from every row of the frame given to fit.
Result<FittedLocalState, CoreError> observed_state(const ForecastFrame& frame, std::string_view model) {
  ForecastFrame observed = VQ_TRY(frame_with_observed_targets(frame, model));
  // The second argument is the rows of the original frame, not of the observed copy. Passing the
  // observed rows instead would pull a series' anchor back to its last observed target whenever
  // the frame ends with unobserved ones.
  return build_fitted_local_state(std::move(observed), frame.rows);
}

// For the seasonal models, which find a season position by counting rows. The regularity check
// must come before the copy is used, because a missing row would shift each later value to a wrong
// position.
Result<FittedLocalState, CoreError> regular_state(const ForecastFrame& frame, std::string_view model) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, model));
  return build_fitted_local_state(VQ_TRY(copy_forecast_frame(frame)), frame.rows);
}

// Picks the timestamp that the forecast steps count from. Anchors prefers the anchor stored at fit
// and falls back to the last history row; LastHistoryRow ignores the stored anchors.
enum class AnchorRule { Anchors, LastHistoryRow };

// The predict path over the histories; make_step(targets) -> Result<callable(h) -> mean>.
template <class MakeStep>
Result<ForecastResult, CoreError> predict_local(const std::optional<FittedLocalState>& fitted, std::uint64_t horizon,
                                                std::string_view model, AnchorRule anchor_rule, MakeStep&& make_step) {
  // The horizon is tested before the fitted state, so a zero horizon on an unfitted model reports
  // the horizon.
  if (horizon == 0) return std::unexpected(core_invalid("{}", kHorizonMustBePositive));
  if (!fitted) return std::unexpected(core_invalid("{}", kMustBeFittedBeforePredict));
  // Gives the map's series an index, which the callbacks below use. The entries point at ids and
  // rows instead of owning them, so the fitted state must stay unchanged during the call.
  const auto entries = collect_series_entries(fitted->history_by_series);
  // An empty history has no anchor of its own; its step reports it.
  const auto anchor_of = [&](std::size_t i) -> Timestamp {
    const auto& rows = *entries[i].second;
    if (anchor_rule == AnchorRule::Anchors) {
      if (auto it = fitted->anchor_timestamp_by_series.find(*entries[i].first); it != fitted->anchor_timestamp_by_series.end()) {
        return it->second;
      }
    }
    // Calling back() on an empty vector is undefined, so an empty history gets a default timestamp
    // as a placeholder.
    return rows.empty() ? Timestamp{} : rows.back().timestamp;
  };
  // Two callbacks share the index i: the first yields the id and anchor of a series, the second
  // builds its step or its error.
  return predict_panel(
      model, fitted->frame.frequency, horizon, entries.size(),
      [&](std::size_t i) { return std::pair<std::string_view, Timestamp>(*entries[i].first, anchor_of(i)); },
      [&](std::size_t i) {
        const auto& rows = *entries[i].second;
        using StepResult = decltype(make_step(rows));
        // The error is wrapped in make_step's own result type because both returns of the lambda
        // must deduce the same type. This test also lets a make_step call rows.back() without
        // checking.
        if (rows.empty()) return StepResult(std::unexpected(core_invalid("empty series history")));
        return make_step(rows);
      });
}

// A step that cycles through one mean per season position.
struct CyclicStep {
  std::vector<double> means;
  // h counts from 1. With four means, h = 1 reads means[0], h = 4 reads means[3] and h = 5 wraps
  // to means[0]. The means must not be empty, or the modulo divides by zero; the makers below
  // refuse a zero season first.
  double operator()(std::uint64_t h) const { return means[(h - 1) % means.size()]; }
};

// Used at predict time. The settings and the fitted state are public fields, so predict can meet a
// combination that fit did not check.
CoreError short_history_error(std::uint64_t required) {
  return core_invalid("series history is shorter than the {} rows its forecast reads", required);
}

}  // namespace

Result<SeasonalNaiveForecaster, CoreError> new_seasonal_naive_settings(std::uint64_t season_length) {
  if (season_length == 0) return std::unexpected(core_invalid("season_length must be positive"));
  SeasonalNaiveForecaster model;
  model.season_length = season_length;
  return model;
}

Result<WindowAverageForecaster, CoreError> window_average_forecaster_new(std::uint64_t window_size) {
  if (window_size == 0) return std::unexpected(core_invalid("window_size must be positive"));
  WindowAverageForecaster model;
  model.window_size = window_size;
  return model;
}

Result<SeasonalWindowAverageForecaster, CoreError> seasonal_window_average_forecaster_new(std::uint64_t season_length,
                                                                                         std::uint64_t window_count) {
  if (season_length == 0) return std::unexpected(core_invalid("season_length must be positive"));
  if (window_count == 0) return std::unexpected(core_invalid("seasonal window_count must be positive"));
  SeasonalWindowAverageForecaster model;
  model.season_length = season_length;
  model.window_count = window_count;
  return model;
}

Result<void, CoreError> NaiveForecaster::fit(const ForecastFrame& frame) {
  // On an error VQ_TRY returns before the assignment, so a failed refit leaves the earlier state
  // in place. No minimum history is asked for here; predict_local reports an empty one.
  fitted = VQ_TRY(observed_state(frame, name()));
  return {};
}

Result<ForecastResult, CoreError> NaiveForecaster::predict(std::uint64_t horizon) const {
  return predict_local(fitted, horizon, name(), AnchorRule::Anchors, [](const std::vector<ForecastRow>& rows) {
    return Result<ConstantStep, CoreError>(ConstantStep{rows.back().target});
  });
}

JsonValue NaiveForecaster::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("model", name());
  return out;
}

Result<void, CoreError> SeasonalNaiveForecaster::fit(const ForecastFrame& frame) {
  FittedLocalState state = VQ_TRY(regular_state(frame, name()));
  // Checked on a local state, which moves into the member only once it passes, so a failed fit
  // keeps the previous one.
  VQ_TRY_VOID(require_history(state, name(), season_length, "one complete requested season"));
  fitted = std::move(state);
  return {};
}

Result<ForecastResult, CoreError> SeasonalNaiveForecaster::predict(std::uint64_t horizon) const {
  const std::uint64_t m = season_length;
  return predict_local(fitted, horizon, name(), AnchorRule::LastHistoryRow,
                       [m](const std::vector<ForecastRow>& rows) -> Result<CyclicStep, CoreError> {
                         if (m == 0 || rows.size() < m) return std::unexpected(short_history_error(m));
                         CyclicStep step;
                         step.means.reserve(m);
                         // The test above keeps this unsigned subtraction from wrapping. With 10
                         // rows and m = 4 it copies rows 6 to 9; step 1 stands for row 10 and
                         // reads row 6, one season earlier.
                         for (std::size_t j = rows.size() - m; j < rows.size(); ++j) step.means.push_back(rows[j].target);
                         return step;
                       });
}

JsonValue SeasonalNaiveForecaster::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("model", name());
  out.set("season_length", season_length);
  return out;
}

Result<void, CoreError> WindowAverageForecaster::fit(const ForecastFrame& frame) {
  FittedLocalState state = VQ_TRY(observed_state(frame, name()));
  // The window counts observed rows, so it can reach further back in time than window_size periods
  // when targets are missing.
  VQ_TRY_VOID(require_history(state, name(), window_size, "the requested averaging window"));
  fitted = std::move(state);
  return {};
}

Result<ForecastResult, CoreError> WindowAverageForecaster::predict(std::uint64_t horizon) const {
  const std::uint64_t w = window_size;
  return predict_local(fitted, horizon, name(), AnchorRule::Anchors,
                       [w](const std::vector<ForecastRow>& rows) -> Result<ConstantStep, CoreError> {
                         if (w == 0 || rows.size() < w) return std::unexpected(short_history_error(w));
                         double sum = 0.0;
                         // Sums the newest w rows: for targets 2, 4, 6, 11 and w = 3 the forecast
                         // is (4 + 6 + 11) / 3 = 7.
                         for (std::size_t j = rows.size() - w; j < rows.size(); ++j) sum += rows[j].target;
                         return ConstantStep{sum / static_cast<double>(w)};
                       });
}

JsonValue WindowAverageForecaster::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("model", name());
  out.set("window_size", window_size);
  return out;
}

Result<void, CoreError> SeasonalWindowAverageForecaster::fit(const ForecastFrame& frame) {
  FittedLocalState state = VQ_TRY(regular_state(frame, name()));
  // Tests the product by division before it is formed, since a wrapped product would let short
  // histories pass. A zero window_count skips the division and gives a requirement of 0; predict
  // refuses that setting.
  if (window_count != 0 && season_length > std::numeric_limits<std::uint64_t>::max() / window_count) {
    return std::unexpected(core_invalid("seasonal window history requirement overflowed usize"));
  }
  VQ_TRY_VOID(require_history(state, name(), season_length * window_count,
                              "the requested number of complete seasonal windows"));
  fitted = std::move(state);
  return {};
}

Result<ForecastResult, CoreError> SeasonalWindowAverageForecaster::predict(std::uint64_t horizon) const {
  const std::uint64_t m = season_length;
  const std::uint64_t k = window_count;
  return predict_local(fitted, horizon, name(), AnchorRule::LastHistoryRow,
                       [m, k](const std::vector<ForecastRow>& rows) -> Result<CyclicStep, CoreError> {
                         // fit guarantees m × k rows, so the product cannot overflow here.
                         if (m == 0 || k == 0 || m > rows.size() / k) return std::unexpected(short_history_error(m));
                         const std::size_t n = rows.size();
                         CyclicStep step;
                         step.means.reserve(m);
                         for (std::size_t position = 0; position < m; ++position) {
                           double sum = 0.0;
                           // Walks back from the end one season at a time. With n = 10, m = 4 and
                           // k = 2, position 0 averages rows 6 and 2, and position 3 averages rows
                           // 9 and 5. The lowest index is n − k × m, so older rows are ignored and
                           // a partial first season does no harm.
                           for (std::size_t j = 1; j <= k; ++j) sum += rows[n + position - j * m].target;
                           step.means.push_back(sum / static_cast<double>(k));
                         }
                         return step;
                       });
}

JsonValue SeasonalWindowAverageForecaster::metadata() const {
  // Reports the settings alone, so the result is the same before and after a fit.
  JsonValue out = JsonValue::object();
  out.set("model", name());
  out.set("season_length", season_length);
  out.set("window_count", window_count);
  return out;
}

}  // namespace velquarion
