// The automatic forecaster's fit, step by step; nothing is stored before the last step.
#include "core/forecasting/auto/fit.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/pool.h"
#include "common/text.h"
#include "core/forecasting/auto/candidate_factory.h"
#include "core/forecasting/auto/candidate_plan.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/frame_construction.h"

namespace velquarion {

namespace {

// Every series keeps at least this many training rows at every origin.
constexpr std::uint64_t kTrainingReserve = 4;
// The cap binds only the default window: with 100 rows m / 5 gives 20 and the window becomes 8,
// while a configured validation_window may be larger.
constexpr std::uint64_t kDefaultWindowCap = 8;

}  // namespace

// `m` is the length of the shortest series. With m = 20 and nothing configured, room is 16, the
// window is min(4, 16, 8) = 4 and at most 16 / 4 = 4 origins fit; the earliest of four then trains
// on 20 - 16 = 4 rows, exactly the reserve.
Result<std::pair<std::uint64_t, std::uint64_t>, CoreError> auto_validation_shape(const AutoForecastConfig& config,
                                                                                std::uint64_t m) {
  // This check has to come before the subtraction below, which is unsigned and would wrap for a
  // shorter series. Past it, room is at least 1.
  if (m <= kTrainingReserve) {
    return std::unexpected(core_invalid(
        "auto forecast requires more than {} rows per series for a real holdout; minimum history is {}",
        kTrainingReserve, m));
  }
  const std::uint64_t room = m - kTrainingReserve;
  // The default cannot be 0: the smallest m that gets here is 5, and 5 / 5 = 1 with a room of 1.
  std::uint64_t window = std::min({m / 5, room, kDefaultWindowCap});
  if (config.validation_window) {
    window = *config.validation_window;
    if (window > room) {
      return std::unexpected(core_invalid(
          "auto forecast validation_window must be <= {} to retain {} training rows per series; got {}", room,
          kTrainingReserve, window));
    }
  }
  // Only a configured window can be 0 here. It has to be refused before the division that follows.
  if (window == 0) return std::unexpected(core_invalid("auto forecast validation_window must be positive"));
  const std::uint64_t count = config.validation_origin_count;
  const std::uint64_t allowed = room / window;
  // Keeping count within room / window means that all holdouts together, count × window rows,
  // leave the reserve untouched in the shortest series and so in every longer one.
  if (count > allowed) {
    return std::unexpected(
        core_invalid("auto forecast validation_origin_count must be <= {} for validation_window={} while retaining {} "
                     "training rows per series; got {}",
                     allowed, window, kTrainingReserve, count));
  }
  if (count == 0) return std::unexpected(core_invalid("auto forecast validation_origin_count must be positive"));
  return std::make_pair(window, count);
}

// With 20 rows, a window of 4 and 3 origins, the cuts are 12, 8 and 4: training covers the first
// 8, 12 and 16 rows, and the holdouts are the 4 rows after each. Training grows from origin to
// origin, and the holdouts adjoin without overlapping. Each series is cut from its own end, so
// series of different lengths train on different numbers of rows.
Result<std::vector<AutoValidationOrigin>, CoreError> build_auto_validation_origins(const ForecastFrame& frame,
                                                                                  std::uint64_t window,
                                                                                  std::uint64_t count) {
  const auto series = group_rows_by_series(frame.rows);
  std::vector<AutoValidationOrigin> origins;
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint64_t cut = 0;  // rows held back from the end: (count − k) windows
    if (__builtin_mul_overflow(count - k, window, &cut)) {
      return std::unexpected(core_invalid("not enough history for auto forecast rolling validation"));
    }
    std::vector<ForecastRow> training;
    AutoValidationOrigin origin;
    for (const auto& [id, rows] : series) {
      if (rows.size() < cut) return std::unexpected(core_invalid("not enough history for auto forecast rolling validation"));
      const std::size_t end = rows.size() - cut;
      if (end == 0) return std::unexpected(core_invalid("not enough history for auto forecast validation"));
      // The holdout that starts at `end` stays inside the series, because count - k is at least 1
      // and so at least one whole window was cut off.
      training.insert(training.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(end));
      origin.holdout.insert(origin.holdout.end(), rows.begin() + static_cast<std::ptrdiff_t>(end),
                            rows.begin() + static_cast<std::ptrdiff_t>(end + window));
    }
    // Each origin gets its own copy of the metadata, since the source frame is read again for the
    // next origin.
    origin.training = VQ_TRY(validate_forecast_frame(std::move(training), frame.frequency,
                                                     clone_forecast_frame_metadata(frame.metadata)));
    origins.push_back(std::move(origin));
  }
  // A count of 0 ends here, so a caller may take the first origin of a successful result without
  // checking.
  if (origins.empty()) return std::unexpected(core_invalid("no auto forecast validation splits"));
  return origins;
}

// The table is taken by value and handed back unchanged when it passes, so a caller that still
// needs its rows passes a copy.
Result<std::vector<ValidationScore>, CoreError> validate_validation_score_table(std::vector<ValidationScore> rows) {
  if (rows.empty()) return std::unexpected(core_invalid("validation score table requires at least one score"));
  // The keys are views into the texts of `rows`, so the rows must not be changed or moved while
  // the loop runs.
  std::set<std::tuple<std::string_view, std::optional<std::string_view>, std::optional<std::uint64_t>, std::string_view>>
      seen;
  for (const ValidationScore& row : rows) {
    if (trim_unicode_whitespace(row.expert).empty()) {
      return std::unexpected(core_invalid("validation score experts must be non-empty"));
    }
    if (trim_unicode_whitespace(row.metric).empty()) {
      return std::unexpected(core_invalid("validation score metrics must be non-empty"));
    }
    // The finiteness test is needed beside the sign test, because a NaN is not less than 0 and
    // would pass the latter.
    if (!std::isfinite(row.value) || row.value < 0.0) {
      return std::unexpected(core_invalid("validation scores must be finite and non-negative"));
    }
    // An absent horizon does not equal 0 and passes; only a horizon that is present and 0 is
    // refused.
    if (row.horizon == 0u) return std::unexpected(core_invalid("validation score horizons must be positive"));
    std::optional<std::string_view> series;
    if (row.series_id) series = *row.series_id;
    // An absent series or horizon is a key value of its own, so one expert's overall row, its row
    // for horizon 1 and its row for a series can stand side by side under the same metric.
    if (!seen.emplace(row.expert, series, row.horizon, row.metric).second) {
      return std::unexpected(core_invalid("duplicate validation score entry"));
    }
  }
  return rows;
}

// The keys run from 1 to `window`, the steps the holdouts could score. A prediction past the
// window finds no entry here and needs another selection.
Result<std::map<std::uint64_t, AutoWeights>, CoreError> select_auto_members_by_horizon(const GatingConfig& gating,
                                                                                       std::uint64_t window) {
  std::map<std::uint64_t, AutoWeights> out;
  for (std::uint64_t h = 1; h <= window; ++h) out.emplace(h, VQ_TRY(select_gating_candidate(gating, std::nullopt, h)));
  return out;
}

Result<std::map<std::string, AutoWeights, std::less<>>, CoreError> select_auto_members_by_series(
    const GatingConfig& gating, const ForecastFrame& frame, std::uint64_t window, std::uint64_t origins) {
  std::map<std::string, AutoWeights, std::less<>> out;
  std::uint64_t points = 0;
  // An overflowing product counts as enough, since its true value lies above any 64-bit minimum;
  // `points` is read only when the product fitted.
  const bool enough = __builtin_mul_overflow(window, origins, &points) || points >= kSeriesWeightMinValidationPoints;
  if (!has_named_series(frame) || !enough) return out;
  for (std::string& id : series_ids_of_frame(frame)) {
    // The id is lent as a view here, so the move into the map has to wait until the selection is
    // done.
    AutoWeights selection = VQ_TRY(select_gating_candidate(gating, std::string_view(id), std::nullopt));
    out.emplace(std::move(id), std::move(selection));
  }
  return out;
}

// A global choice of a and b with a horizon choice of b and c gives a, b, c: c must be refitted
// although the global selection leaves it out. Weights are not looked at, so a name listed with
// weight 0 is kept too.
std::vector<std::string> merge_auto_member_names(const AutoWeights& global,
                                                 const std::map<std::uint64_t, AutoWeights>& by_horizon,
                                                 const std::map<std::string, AutoWeights, std::less<>>& by_series) {
  std::set<std::string, std::less<>> names;
  const auto add = [&](const AutoWeights& selection) {
    for (const auto& [name, weight] : selection) names.insert(name);
  };
  add(global);
  for (const auto& [h, selection] : by_horizon) add(selection);
  for (const auto& [id, selection] : by_series) add(selection);
  return {names.begin(), names.end()};
}

// The members are fitted with the same planned settings their candidates were scored with, but on
// the whole frame, holdout rows included.
Result<AutoRefitMembers, CoreError> refit_auto_members(const std::vector<std::string>& names,
                                                       const AutoForecastConfig& settings, const ForecastFrame& frame) {
  auto fitted = VQ_TRY(try_parallel_map(names.size(), [&](std::size_t i) -> Result<AutoFittedMember, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    return build_auto_candidate(settings, frame, i, names[i]);
  }));
  // The result follows the index each task was given, so member order does not depend on which
  // task ended first.
  std::sort(fitted.begin(), fitted.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  AutoRefitMembers out;
  for (AutoFittedMember& member : fitted) {
    // The name is copied as the key here and moved away by the next statement, so these two must
    // keep their order.
    out.member_metadata.emplace(member.name, std::move(member.metadata));
    out.members.push_back(AutoForecastMember{std::move(member.name), std::move(member.forecaster)});
  }
  return out;
}

// The scores lead to the gating config, the gating config to the three selections, and the
// selections to the names that are refitted. Any error returns early and leaves an earlier fit in
// place.
Result<void, CoreError> auto_forecast_fit(AutoForecaster& forecaster, const ForecastFrame& frame) {
  const AutoForecastConfig& config = forecaster.config;
  VQ_TRY_VOID(check_learned_forecaster_frame(frame, kAutoForecastName));
  if (frame.rows.empty()) return std::unexpected(core_invalid("auto forecast requires at least one series for validation"));
  const auto [window, count] = VQ_TRY(auto_validation_shape(config, min_series_length(frame.rows)));
  // Zeros keep the flag set; one negative or NaN target clears it, since NaN >= 0.0 is false.
  const bool nonnegative =
      std::all_of(frame.rows.begin(), frame.rows.end(), [](const ForecastRow& row) { return row.target >= 0.0; });
  const std::vector<AutoValidationOrigin> origins = VQ_TRY(build_auto_validation_origins(frame, window, count));
  // The first origin has the shortest training, and its rows are part of every later origin's
  // training. Planning on them keeps all holdout rows out of the choice of settings.
  const AutoForecastConfig settings = build_auto_candidate_plan(config, origins.front().training.rows, window);

  // The context only refers to the frame, the settings and the origins, so these locals must
  // outlive the evaluation.
  const AutoEvaluationContext context{frame, settings, origins, nonnegative};
  std::vector<ValidationScore> scores = VQ_TRY(evaluate_auto_candidates_parallel(context));
  if (scores.empty()) return std::unexpected(core_invalid("no auto forecast model candidate could be validated"));
  // A candidate that was screened out leaves no rows. The baseline and its displacement gain are
  // therefore set together, and only when the lag forecaster has scores.
  const bool has_baseline = std::any_of(scores.begin(), scores.end(),
                                        [](const ValidationScore& s) { return s.expert == kLagForecasterName; });
  GatingOptions options;
  options.top_k = 2;
  options.hard_winner_relative_gain = config.hard_winner_relative_gain;
  options.weight_bounds = std::make_pair(config.min_blend_weight, config.max_blend_weight);
  options.error_floor = 1e-9;
  if (has_baseline) {
    options.baseline = std::string(kLagForecasterName);
    options.baseline_displacement_gain = config.baseline_displacement_gain;
  }
  // The validation gets a copy of the scores, because the originals are moved into the fit at the
  // end.
  const GatingConfig gating =
      VQ_TRY(new_gating_config(std::string(forecast_objective_name(config.objective)),
                               VQ_TRY(validate_validation_score_table(scores)), std::move(options)));

  AutoWeights global = VQ_TRY(select_gating_candidate(gating, std::nullopt, std::nullopt));
  auto by_horizon = VQ_TRY(select_auto_members_by_horizon(gating, window));
  auto by_series = VQ_TRY(select_auto_members_by_series(gating, frame, window, count));
  const std::vector<std::string> names = merge_auto_member_names(global, by_horizon, by_series);
  AutoRefitMembers refit = VQ_TRY(refit_auto_members(names, settings, frame));

  // Nothing after this point can return an error. The moves are also safe only here, since merging
  // the names read all three selections. The lag config kept is the planned one from `settings`,
  // which may differ from the one in the forecaster's config.
  forecaster.fitted = AutoForecastFit{std::move(refit.members),
                                      settings.lag_config,
                                      std::move(scores),
                                      std::move(global),
                                      std::move(by_horizon),
                                      std::move(by_series),
                                      window,
                                      count,
                                      std::move(refit.member_metadata),
                                      nonnegative};
  return {};
}

}  // namespace velquarion
