/*
 * Turns a fitted forecaster into forecasts: it runs the network over lookback windows of the
 * stored normalised history and scales the results back with the target mean and scale. Single
 * windows all go through forecast_window, which the multi-step forecast calls block after block on
 * its own growing history and the historical fits call once per past row. Owner filtering, scoring
 * and conformal intervals are built on the multi-step forecast. The forecaster is read and never
 * changed, so a failed or interrupted call leaves it as it was. Fitted state and window length are
 * checked before a window is cut, because the window offsets are unsigned subtractions.
 */
#include "geo_st/graph_transformer/transformer_predict.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "accelerator/graph_programs.h"
#include "common/interrupt.h"
#include "geo_st/graph_transformer/frozen_patches.h"
#include "geo_st/readout_support.h"

namespace velquarion {
namespace {

// For these profiles the network output is taken as a change from the last row of the window, so
// callers must add that row back before undoing the normalisation. LongShortFusion output is
// already a level.
bool differenced(GraphTransformerProfile profile) { return profile != GraphTransformerProfile::LongShortFusion; }

// Callers dereference trainable_state and adjacency without further checks once this has passed.
GeoStResult<void> require_fitted(const PaperGraphTransformerForecaster& f) {
  if (!f.trainable_state || !f.adjacency) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  return {};
}

// A record restored from JSON is not known to hold a full window or aligned time features.
GeoStResult<void> require_window(const PaperGraphTransformerForecaster& f) {
  // With fewer rows than the lookback, history.size() - L would wrap around to a huge offset.
  if (f.history.size() < f.config.lookback ||
      (f.history_time_features && f.history_time_features->size() < f.history.size())) {
    return std::unexpected(geo_st_invalid_frame(
        "paper graph transformer artifact holds fewer history or time-feature rows than its lookback"));
  }
  return {};
}

// The view runs from origin to the end of the rows and borrows them, so it must be used before
// anything is appended to them.
std::optional<std::span<const std::vector<double>>> features_from(const std::optional<GeoStRows>& rows,
                                                                  std::size_t origin) {
  if (!rows) return std::nullopt;
  return std::span(*rows).subspan(origin);
}

GeoStError calibration_error(const char* message) { return geo_st_invalid_frame(message); }

}  // namespace

// Returns rows indexed by step and then node, the reverse of the network's predictions[n][h].
// Values stay in the normalised scale, and differenced profiles still lack their base row.
GeoStResult<GeoStRows> forecast_window(const TrainableGraphTransformerState& state, GraphTransformerProfile profile,
                                       std::span<const std::vector<double>> window, const CsrAdjacency& adjacency,
                                       std::uint64_t origin, const ComputeBackendSelection& backend,
                                       std::optional<std::span<const std::vector<double>>> time_features,
                                       const HopDistances* hops) {
  NetworkInput input;
  input.profile = profile;
  input.window = window;
  input.adjacency = &adjacency;
  input.hop_distances = hops;
  input.origin = origin;
  const bool fusion = profile == GraphTransformerProfile::LongShortFusion;
  // Other profiles take their values straight from the tape whichever backend is selected.
  const bool accelerated = fusion && backend.selected != "cpu";
  FrozenPatches patches;
  if (fusion) {
    patches = VQ_TRY(frozen_patch_representations(state, window, window.size(), &backend));
    // The input only points at the local patches, which therefore have to live until the forward
    // pass has returned.
    input.frozen_patches = &patches;
    input.time_features = time_features;
    input.record_only = accelerated;
  }
  const auto out = VQ_TRY(graph_transformer_forward(state, input));
  GeoStRows rows(state.horizons, std::vector<double>(state.nodes));
  if (!accelerated) {
    for (std::uint64_t h = 0; h < state.horizons; ++h) {
      for (std::uint64_t n = 0; n < state.nodes; ++n) rows[h][n] = out.tape.value(out.predictions[n][h]);
    }
    return rows;
  }
  const auto arrays = VQ_TRY(tape_to_scalar_graph_arrays(out.tape));
  // In the accelerated case the tape serves as a recorded graph: the backend computes its values,
  // and the predictions are then used as indices into that result.
  auto values = evaluate_scalar_graph(backend.accelerator_selection(), arrays.initial_values, arrays.opcodes,
                                      arrays.left, arrays.right);
  if (!values) return std::unexpected(geo_st_invalid_backend(values.error().message()));
  for (std::uint64_t h = 0; h < state.horizons; ++h) {
    for (std::uint64_t n = 0; n < state.nodes; ++n) rows[h][n] = (*values)[out.predictions[n][h]];
  }
  return rows;
}

// Moves every column one period on and wraps it into the unit interval. With a periodicity of 4,
// 0.75 becomes 1.0 and wraps to 0, the start of the next cycle. The periodicity must not be zero.
std::vector<double> advance_time_of_day(std::vector<double> row, std::uint64_t periodicity) {
  const double step = 1.0 / static_cast<double>(periodicity);
  for (double& v : row) {
    v += step;
    v -= std::floor(v);  // the Euclidean remainder modulo 1
  }
  return row;
}

// Forecasts past the fitted horizon by feeding its own output back in as history. With a fitted
// horizon of 4 and 10 steps asked for, the blocks take 4, 4 and 2 rows, and the later ones see
// earlier predictions in their window.
GeoStResult<GeoStRows> paper_transformer_predict(const PaperGraphTransformerForecaster& f, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(geo_st_invalid_frame("prediction horizon must be positive"));
  VQ_TRY_VOID(require_fitted(f));
  VQ_TRY_VOID(require_window(f));
  const auto& state = *f.trainable_state;
  VQ_TRY_VOID(check_forecast_rows_fit(horizon, state.nodes, f.history.size()));
  // The graph is the same for every window, so the hop distances are computed once and shared.
  const auto hops = VQ_TRY(csr_hop_distances(*f.adjacency, state.nodes));
  const std::uint64_t L = f.config.lookback;
  GeoStRows history = f.history;
  std::optional<GeoStRows> features = f.history_time_features;
  GeoStRows output;
  output.reserve(horizon);
  while (output.size() < horizon) {
    VQ_TRY_VOID(check_interrupt());
    // The window is always the last L rows, and the same offset cuts the time features. The origin
    // grows with each block, so the network is told the window's position in the extended history.
    const std::size_t origin = history.size() - L;
    auto rows = VQ_TRY(forecast_window(state, f.config.profile, std::span(history).subspan(origin), *f.adjacency,
                                       origin, f.config.backend, features_from(features, origin), &hops));
    // Copied before the loop appends to history: every step of a block is a change from the last
    // row before that block, not from the step preceding it.
    const std::vector<double> base = history.back();
    const std::uint64_t take = std::min<std::uint64_t>({horizon - output.size(), f.horizon, rows.size()});
    // A block that adds no rows would repeat forever, so the loop ends and the result may be
    // shorter than asked for.
    if (take == 0) break;
    for (std::uint64_t k = 0; k < take; ++k) {
      auto row = std::move(rows[k]);
      if (differenced(f.config.profile)) {
        const std::size_t width = std::min(row.size(), base.size());
        row.resize(width);
        for (std::size_t n = 0; n < width; ++n) row[n] += base[n];
      }
      output.push_back(row);
      history.push_back(std::move(row));
      if (features) features->push_back(advance_time_of_day(features->back(), f.config.periodicity));
    }
  }
  // Scaling waits until all blocks are done because the rows fed back as history must stay
  // normalised.
  for (auto& row : output) {
    for (double& v : row) v = v * f.target_scale + f.target_mean;
  }
  return output;
}

// Keeps only the columns of owned nodes, in their original order. A mask of 1, 0, 1 turns the row
// 5, 6, 7 into 5, 7.
GeoStResult<GeoStRows> paper_transformer_predict_owned(const PaperGraphTransformerForecaster& f,
                                                       std::uint64_t horizon) {
  auto rows = VQ_TRY(paper_transformer_predict(f, horizon));
  if (f.owner_mask.size() != f.node_ids.size()) {
    return std::unexpected(geo_st_invalid_frame("artifact is missing the required owner mask; refit this model"));
  }
  for (auto& row : rows) {
    std::size_t kept = 0;
    for (std::size_t n = 0; n < row.size() && n < f.owner_mask.size(); ++n) {
      // kept never passes n, so compacting in place overwrites no value that is still to be read.
      if (f.owner_mask[n]) row[kept++] = row[n];
    }
    row.resize(kept);
  }
  return rows;
}

// The point forecast itself serves as the median; no quantile is estimated here.
GeoStResult<GeoStRows> paper_transformer_predict_median(const PaperGraphTransformerForecaster& f,
                                                        std::uint64_t horizon) {
  return paper_transformer_predict(f, horizon);
}

// The number of actual rows sets the horizon, and the error is in the target's original units
// because the forecast is already scaled back.
GeoStResult<double> paper_transformer_score(const PaperGraphTransformerForecaster& f, const GeoStRows& actual) {
  if (actual.empty()) return std::unexpected(geo_st_invalid_frame("actual horizon cannot be empty"));
  const auto predicted = VQ_TRY(paper_transformer_predict(f, actual.size()));
  constexpr std::string_view kWidth = "prediction and actual rows must have the same width";
  // The forecast can stop early, so its row count is checked before the rows are compared.
  if (predicted.size() != actual.size()) return std::unexpected(geo_st_invalid_frame(std::string(kWidth)));
  return forecast_rmse(predicted, actual, kWidth);
}

// Gives one-step-ahead fits for the stored history, paired with the index of the first fitted row.
// With a lookback of 3 and 5 rows, rows 3 and 4 are fitted from windows 0 to 2 and 1 to 3, and the
// index is 3.
GeoStResult<std::pair<std::uint64_t, GeoStRows>> paper_transformer_historical_fits(
    const PaperGraphTransformerForecaster& f) {
  VQ_TRY_VOID(require_fitted(f));
  const std::uint64_t L = f.config.lookback;
  // Tested before require_window so that a history no longer than the lookback gives an empty
  // result and not an error.
  if (f.history.size() <= L) return std::pair{L, GeoStRows{}};
  VQ_TRY_VOID(require_window(f));
  const auto& state = *f.trainable_state;
  const auto hops = VQ_TRY(csr_hop_distances(*f.adjacency, state.nodes));
  GeoStRows fitted;
  fitted.reserve(f.history.size() - L);
  for (std::size_t p = L; p < f.history.size(); ++p) {
    VQ_TRY_VOID(check_interrupt());
    const std::size_t origin = p - L;
    std::optional<std::span<const std::vector<double>>> features;
    if (f.history_time_features) features = std::span(*f.history_time_features).subspan(origin, L);
    auto rows = VQ_TRY(forecast_window(state, f.config.profile, std::span(f.history).subspan(origin, L),
                                       *f.adjacency, origin, f.config.backend, features, &hops));
    if (rows.empty()) return std::unexpected(geo_st_invalid_frame("LSTTN historical fit returned no horizon"));
    auto& row = rows.front();
    // The base is the stored row and not an earlier fit, so errors do not build up from one row to
    // the next.
    const auto& previous = f.history[p - 1];
    const std::size_t width = std::min(row.size(), previous.size());
    row.resize(width);
    for (std::size_t n = 0; n < width; ++n) {
      const double value = differenced(f.config.profile) ? row[n] + previous[n] : row[n];
      row[n] = value * f.target_scale + f.target_mean;
    }
    fitted.push_back(std::move(row));
  }
  return std::pair{L, std::move(fitted)};
}

// Builds symmetric intervals from held-out absolute errors. Calibration arrays are indexed by
// origin, step and node; the errors of all origins and nodes are pooled, giving one radius per
// forecast step that every node shares.
GeoStResult<GraphTransformerConformalForecast> calibrate_conformal_intervals(
    std::span<const GeoStRows> calibration_actual, std::span<const GeoStRows> calibration_median,
    const GeoStRows& forecast_median, double alpha) {
  // Written as a negated range test so that a NaN alpha is rejected too.
  if (forecast_median.empty() || calibration_actual.size() != calibration_median.size() ||
      calibration_actual.empty() || !(alpha > 0.0 && alpha < 1.0)) {
    return std::unexpected(calibration_error(
        "conformal calibration requires matching non-empty held-out actual and median arrays with alpha in (0, 1)"));
  }
  const std::size_t N = forecast_median.front().size();
  const bool usable = N != 0 && std::ranges::all_of(forecast_median, [&](const auto& row) {
                        return row.size() == N && std::ranges::all_of(row, [](double v) { return std::isfinite(v); });
                      });
  if (!usable) {
    return std::unexpected(calibration_error("forecast median must be a finite non-empty horizon by node matrix"));
  }
  const std::size_t steps = forecast_median.size();
  const auto shaped = [&](const GeoStRows& rows) {
    return rows.size() == steps && std::ranges::all_of(rows, [&](const auto& row) { return row.size() == N; });
  };
  GraphTransformerConformalForecast out;
  out.median = forecast_median;
  out.lower = forecast_median;
  out.upper = forecast_median;
  std::vector<double> scores;
  scores.reserve(calibration_actual.size() * N);
  for (std::size_t g = 0; g < steps; ++g) {
    scores.clear();
    for (std::size_t o = 0; o < calibration_actual.size(); ++o) {
      // The shape has to be confirmed before the indexing below, which does no bounds checks.
      if (!shaped(calibration_actual[o]) || !shaped(calibration_median[o])) {
        return std::unexpected(calibration_error("calibration arrays must have shape [origins, forecast_horizon, nodes]"));
      }
      for (std::size_t n = 0; n < N; ++n) {
        const double a = calibration_actual[o][g][n], m = calibration_median[o][g][n];
        if (!std::isfinite(a) || !std::isfinite(m)) {
          return std::unexpected(calibration_error("calibration actual and median values must be finite"));
        }
        scores.push_back(std::abs(a - m));
      }
    }
    std::sort(scores.begin(), scores.end());
    const std::uint64_t M = scores.size();
    // With 19 scores and alpha 0.2 the rank is 20 times 0.8, or 16, so the radius is the 16th
    // smallest score. With 4 scores and alpha 0.1 it is 4.5 rounded up to 5, beyond the last
    // score, and the clamp below takes the largest.
    const double rank = std::ceil(static_cast<double>(M + 1) * (1.0 - alpha));
    // Converting a double outside the integer's range is undefined, so both ends are handled
    // before the cast.
    const std::uint64_t k = rank <= 0.0 ? 0 : rank >= 18446744073709551615.0 ? ~std::uint64_t{0}
                                                                           : static_cast<std::uint64_t>(rank);
    // The rank counts from 1 and the index from 0. M is at least 1 here, since there is at least
    // one origin and one node, so M - 1 cannot wrap.
    const double radius = scores[std::min<std::uint64_t>(M - 1, std::max<std::uint64_t>(k, 1) - 1)];
    // This share is measured on the calibration scores themselves, with ties at the radius counted
    // as covered. In the 19-score case without ties it is 16/19.
    const auto covered = std::ranges::count_if(scores, [&](double s) { return s <= radius; });
    out.radius_by_horizon.push_back(radius);
    out.calibration_coverage_by_horizon.push_back(static_cast<double>(covered) / static_cast<double>(M));
    out.calibration_count_by_horizon.push_back(M);
    for (std::size_t n = 0; n < N; ++n) {
      out.lower[g][n] = forecast_median[g][n] - radius;
      out.upper[g][n] = forecast_median[g][n] + radius;
      // Finite calibration values whose residual passes the float range leave no interval to give.
      if (!std::isfinite(out.lower[g][n]) || !std::isfinite(out.upper[g][n])) {
        return std::unexpected(geo_st_invalid_frame(
            fmt::format("the conformal interval of step {} is not finite: its radius is {}", g + 1, radius)));
      }
    }
  }
  return out;
}

GeoStResult<GraphTransformerConformalForecast> paper_transformer_predict_conformal(
    const PaperGraphTransformerForecaster& f, std::uint64_t horizon, std::span<const GeoStRows> calibration_actual,
    std::span<const GeoStRows> calibration_median, double alpha) {
  // The median, lower and upper value of every node at every step.
  if (f.trainable_state) {
    // The size check allows for three matrices and runs before the costly forecast. An unfitted
    // forecaster skips it and gets its error from the prediction call.
    VQ_TRY_VOID(check_forecast_rows_fit(horizon, f.trainable_state->nodes, f.history.size(), 3));
  }
  const auto median = VQ_TRY(paper_transformer_predict(f, horizon));
  return calibrate_conformal_intervals(calibration_actual, calibration_median, median, alpha);
}

}  // namespace velquarion
