// Construction, the fit's 24 steps and the small steps (see forecaster.h).
#include "market/forecaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "market/predict.h"

namespace velquarion {

namespace {

// Fits the forecaster: market_fit turns both targets into log histories, takes lane levels and
// deviations from them, and derives the scales, weekly and calendar terms, relationships, heads
// and calibration. Relationships are learned twice, because the embeddings are trained on the
// first pass and then feed the second. Results gather in a local state that replaces the caller's
// only after check_market_state_finite accepts it, so a failed fit leaves the earlier state in
// place. The small steps expect [time][lane] rows of matching shape.
constexpr double kTiny = 1e-12;

// No rows means no lanes, so the lane loops in the small steps do not run and never divide by a
// row count of zero.
std::size_t lane_count(const GeoStRows& rows) { return rows.empty() ? 0 : rows.front().size(); }

double clamped_slope(double sxy, double sxx, double bound) {
  // A column that does not vary has sxx = 0 and gets slope 0 instead of a division by zero. The
  // negated test also sends a NaN sxx here, which is why calendar_slope tests for non-finite sums
  // before it calls.
  if (!(sxx > kTiny)) return 0.0;
  return std::clamp(sxy / sxx, -bound, bound);
}

// Σ (x − x̄)(y − ȳ) / Σ (x − x̄)² over the given pairs, in order.
double calendar_slope(std::span<const double> x, std::span<const double> y, double mean_x, double mean_y) {
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - mean_x) * (x[i] - mean_x);
    sxy += (x[i] - mean_x) * (y[i] - mean_y);
  }
  // An overflowed sum has no representable slope: NaN, which the state check refuses, rather than
  // the 0 that a division by infinity would give.
  if (!std::isfinite(sxx) || !std::isfinite(sxy)) return std::numeric_limits<double>::quiet_NaN();
  // The bound keeps a weight within ±0.25. With x = {0, 1} and y = {0, 0.1}, sxx is 0.5 and sxy is
  // 0.05, so the slope is 0.1; with y = {0, 1} the slope 1 is cut to 0.25.
  return clamped_slope(sxy, sxx, 0.25);
}

// An empty span gives 0/0, which is NaN, so callers need at least one value. The primary calendar
// fit returns before this point when it has fewer than two usable rows.
double mean_of(std::span<const double> values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

GeoStResult<void> non_finite(std::string_view field) {
  return std::unexpected(
      geo_st_invalid_frame(fmt::format("fitted market state holds a non-finite number in `{}`", field)));
}

bool finite_all(std::span<const double> values) {
  return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}
bool finite_rows(const GeoStRows& rows) {
  return std::ranges::all_of(rows, [](const auto& row) { return finite_all(row); });
}

bool heads_finite(const std::optional<JointMarketHeads>& heads) {
  // Heads are optional in the state, so their absence counts as finite.
  if (!heads) return true;
  return finite_all(heads->primary_huber) && finite_all(heads->secondary_huber) &&
         finite_rows(heads->primary_quantiles) && finite_rows(heads->secondary_quantiles);
}

bool calibration_finite(const std::optional<ExpertShiftCalibration>& c) {
  if (!c) return true;
  // Each kind of evidence is optional by itself, and a missing one passes.
  const auto ok = [](const std::optional<ShiftEvidence>& e) { return !e || finite_all(*e); };
  return ok(c->market) && ok(c->local_or_mix) && ok(c->no_shift);
}

}  // namespace

GeoStResult<MarketStructureForecaster> market_forecaster_new(MarketStructureConfig config) {
  VQ_TRY_VOID(validate_market_config(config));
  // Validation has already resolved the backend once but dropped the result, so it is resolved
  // again here to obtain the selection.
  auto selection = VQ_TRY(resolve_market_accelerator(config.backend));
  // The selected name replaces the requested one, so a later fit validates and runs with the
  // backend chosen here.
  config.backend = std::move(selection.selected);
  MarketStructureForecaster forecaster;
  forecaster.config = std::move(config);
  return forecaster;
}

// The result holds the addresses of the weekly tables, the embeddings and the links. Both
// arguments must outlive it, and the state must not be moved or refitted while it is in use.
MarketStructure market_structure_of(const MarketStructureForecaster& state, const MarketLinks& links) {
  const MarketStructureConfig& config = state.config;
  return {.primary_means = state.primary_means,
          .secondary_means = state.secondary_means,
          .weekly_primary = &state.weekly_primary,
          .weekly_secondary = &state.weekly_secondary,
          .primary_calendar_weights = state.primary_calendar_weights,
          .secondary_calendar_weights = state.secondary_calendar_weights,
          .cross_target_couplings = state.cross_target_couplings,
          .links = &links,
          .embeddings = &state.neural_embeddings,
          .graph_strength = config.graph_strength,
          .local_strength = config.local_strength};
}

GeoStResult<void> market_fit(MarketStructureForecaster& forecaster, const MarketPanelFrame& frame) {
  // This refers into the caller's state, whose content is replaced by the move at the end of the
  // fit, so nothing after that move may rely on it.
  const MarketStructureConfig& config = forecaster.config;
  VQ_TRY_VOID(validate_market_frame(frame));
  // The configuration is a public field that may have changed since construction, so it is checked
  // again before it drives the fit.
  VQ_TRY_VOID(validate_market_config(config));
  const std::size_t rows = frame.timestamps.size();
  const std::size_t lanes = frame.lane_ids.size();
  MarketStructureForecaster s;
  s.config = config;

  s.primary_history.assign(rows, std::vector<double>(lanes, 0.0));
  s.primary_observed.assign(rows, std::vector<bool>(lanes, false));
  s.secondary_history.assign(rows, std::vector<double>(lanes, 0.0));
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t l = 0; l < lanes; ++l) {
      const double p = frame.primary[t][l];
      // NaN marks a missing primary value. Its history cell stays 0.0, which is also the log of an
      // observed 1.0, so only the mask tells the two apart and later steps must consult it.
      if (!std::isnan(p)) {
        s.primary_observed[t][l] = true;
        s.primary_history[t][l] = std::log(p);
      }
      // The added 1 lets a zero be logged: 0 becomes 0, and 9 becomes log 10, about 2.303. The
      // secondary target has no mask, so each cell counts as observed.
      s.secondary_history[t][l] = std::log(frame.secondary[t][l] + 1.0);
    }
  }

  // Built once and shared by the level and scale estimates of every lane.
  const MarketGroupPools pools = market_group_pools(frame, s.primary_history, s.primary_observed);
  s.primary_means.reserve(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    // The levels must be complete before the deviations and the pooled scales are computed, as
    // both read primary_means. An error for one lane ends the whole fit.
    s.primary_means.push_back(VQ_TRY(pooled_lane_level(l, s.primary_history, s.primary_observed, frame, pools)));
  }
  s.secondary_means.assign(lanes, 0.0);
  for (std::size_t l = 0; l < lanes; ++l) {
    double sum = 0.0;
    for (std::size_t t = 0; t < rows; ++t) sum += s.secondary_history[t][l];
    s.secondary_means[l] = sum / static_cast<double>(rows);
  }
  const GeoStRows primary_deviations = market_primary_deviations(s.primary_history, s.primary_observed, s.primary_means);
  GeoStRows secondary_deviations(rows, std::vector<double>(lanes, 0.0));
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t l = 0; l < lanes; ++l) secondary_deviations[t][l] = s.secondary_history[t][l] - s.secondary_means[l];
  }
  s.primary_scales.reserve(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    s.primary_scales.push_back(
        VQ_TRY(pooled_lane_scale(l, s.primary_history, s.primary_observed, s.primary_means, frame, pools)));
  }
  // This needs the scales first, since a lane without observations takes its radius from its
  // scale.
  s.primary_interval_radii = fit_primary_interval_radii(primary_deviations, s.primary_observed, s.primary_scales);
  // The calibration works from the frame and configuration alone, not from the state built so far.
  // When it is switched off, the multiplier is the neutral 1.0.
  s.interval_calibration_multiplier = config.calibrate_intervals ? VQ_TRY(calibrate_interval_multiplier(frame, config))
                                                                 : 1.0;
  s.secondary_scales = fit_secondary_scales(secondary_deviations);
  s.weekly_primary = fit_weekly_primary(primary_deviations, s.primary_observed, frame.timestamps);
  s.weekly_secondary = fit_weekly_secondary(secondary_deviations, frame.timestamps);
  s.primary_calendar_weights = fit_primary_calendar_weights(primary_deviations, s.primary_observed, frame.calendar);
  s.secondary_calendar_weights = fit_secondary_calendar_weights(secondary_deviations, frame.calendar);
  s.mix_coefficients = fit_mix_coefficients(primary_deviations, frame.mix);
  s.cross_target_couplings = fit_cross_target_couplings(primary_deviations, secondary_deviations);

  // No embeddings exist yet, so the first pass is given a null pointer. Its result only feeds the
  // embedding fit and is not stored.
  const auto first_pass = VQ_TRY(learn_market_relationships(frame, primary_deviations, s.primary_observed,
                                                            config.correlation_floor, config.top_k, nullptr));
  // With zero epochs the embeddings stay empty, and the second pass then gets a null pointer and
  // the same arguments as the first.
  if (config.neural_epochs != 0) {
    s.neural_embeddings = VQ_TRY(fit_market_graph_kernel(frame, s.primary_means, s.secondary_means, first_pass,
                                                         config.neural_hidden_dim, config.neural_epochs,
                                                         config.backend));
  }
  // This second pass gives the stored relationships. It must follow the embedding fit, and the
  // links, heads and shift calibration below must follow it.
  s.relationships = VQ_TRY(learn_market_relationships(frame, primary_deviations, s.primary_observed,
                                                      config.correlation_floor, config.top_k,
                                                      s.neural_embeddings.empty() ? nullptr : &s.neural_embeddings));
  const MarketLinks links = resolve_market_links(s.relationships, frame.lane_ids);
  // The structure points into both `s` and the local `links`, so it may be used only within this
  // call and before `s` is moved away.
  const MarketStructure structure = market_structure_of(s, links);
  s.joint_heads =
      VQ_TRY(fit_joint_market_heads(frame, s.primary_history, s.primary_observed, s.secondary_history, structure, config));
  s.expert_shift_calibration =
      fit_expert_shift_calibration(frame, s.primary_history, s.primary_observed,
                                   {.primary_means = s.primary_means,
                                    .primary_scales = s.primary_scales,
                                    .weekly_primary = &s.weekly_primary,
                                    .primary_calendar_weights = s.primary_calendar_weights,
                                    .mix_coefficients = s.mix_coefficients,
                                    .links = &links,
                                    .graph_strength = config.graph_strength});
  if (s.relationships.size() != lanes) {
    return std::unexpected(geo_st_invalid_frame("failed to learn a relationship set for every lane"));
  }

  s.lane_ids = frame.lane_ids;
  s.origin_ids = frame.origin_ids;
  s.destination_ids = frame.destination_ids;
  s.coordinates = frame.coordinates;
  s.hierarchy_groups = frame.hierarchy_groups;
  s.timestamps = frame.timestamps;
  s.frequency = frame.frequency;
  s.target_names = frame.target_names;
  s.expert_labels = frame.expert_labels;
  // front() and back() need at least one calendar row.
  s.calendar_width = frame.calendar.front().size();
  s.last_calendar = frame.calendar.back();
  if (frame.mix) {
    s.last_mix.emplace();
    // A mix cell is a list, and only its first entry is kept, the same entry that
    // fit_mix_coefficients uses.
    for (const auto& cell : frame.mix->back()) s.last_mix->push_back(cell.front());
  }
  // This is the last step that can fail, and it must stay ahead of the move so that a state with a
  // NaN or infinity is never installed.
  VQ_TRY_VOID(check_market_state_finite(s));
  forecaster = std::move(s);
  return {};
}

GeoStResult<void> check_market_state_finite(const MarketStructureForecaster& s) {
  for (const auto& c : s.coordinates) {
    if (!finite_all(c)) return non_finite("coordinates");
  }
  for (const auto& list : s.relationships) {
    for (const auto& r : list) {
      if (!std::isfinite(r.weight) || !finite_all(r.periodic_weights)) return non_finite("relationships");
    }
  }
  // The spans view the state without copying it. The single multiplier is seen as a span of length
  // 1, so it takes the same path as the vectors and keeps its place in the reporting order.
  const std::pair<std::string_view, std::span<const double>> lists[] = {
      {"primary_means", s.primary_means},
      {"secondary_means", s.secondary_means},
      {"primary_scales", s.primary_scales},
      {"primary_interval_radii", s.primary_interval_radii},
      {"interval_calibration_multiplier", std::span<const double>(&s.interval_calibration_multiplier, 1)},
      {"secondary_scales", s.secondary_scales},
  };
  for (const auto& [name, values] : lists) {
    if (!finite_all(values)) return non_finite(name);
  }
  if (!finite_rows(s.weekly_primary)) return non_finite("weekly_primary");
  if (!finite_rows(s.weekly_secondary)) return non_finite("weekly_secondary");
  if (!finite_all(s.primary_calendar_weights)) return non_finite("primary_calendar_weights");
  if (!finite_all(s.secondary_calendar_weights)) return non_finite("secondary_calendar_weights");
  if (!finite_rows(s.primary_history)) return non_finite("primary_history");
  if (!finite_rows(s.secondary_history)) return non_finite("secondary_history");
  if (!finite_all(s.last_calendar)) return non_finite("last_calendar");
  if (!finite_all(s.mix_coefficients)) return non_finite("mix_coefficients");
  if (!finite_all(s.cross_target_couplings)) return non_finite("cross_target_couplings");
  if (s.last_mix && !finite_all(*s.last_mix)) return non_finite("last_mix");
  for (const auto& row : s.neural_embeddings) {
    // Embedding values are floats, so finite_all, which takes doubles, cannot view them.
    if (!std::ranges::all_of(row, [](float v) { return std::isfinite(v); })) return non_finite("neural_embeddings");
  }
  if (!heads_finite(s.joint_heads)) return non_finite("joint_heads");
  if (!calibration_finite(s.expert_shift_calibration)) return non_finite("expert_shift_calibration");
  return {};
}

GeoStResult<std::string> market_relationships_json(const MarketStructureForecaster& forecaster) {
  // Empty lane ids stand for an unfitted state: construction leaves them empty, and market_fit
  // installs them together with the rest of its results.
  if (forecaster.lane_ids.empty()) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  return market_relationship_lists_json(forecaster.relationships);
}

GeoStRows market_primary_deviations(const GeoStRows& history, const MarketMaskRows& observed,
                                    std::span<const double> means) {
  // Unobserved cells keep this 0, so a step that ignores the mask sees them as lying exactly on
  // the lane's mean.
  GeoStRows out(history.size(), std::vector<double>(means.size(), 0.0));
  for (std::size_t t = 0; t < history.size(); ++t) {
    // Rows may be wider than `means`, in which case the extra lanes are ignored; a shorter row
    // would be read past its end.
    VQ_ASSERT(t < observed.size() && history[t].size() >= means.size() && observed[t].size() >= means.size(),
              "market history row {} shorter than {} lanes", t, means.size());
    for (std::size_t l = 0; l < means.size(); ++l) {
      if (observed[t][l]) out[t][l] = history[t][l] - means[l];
    }
  }
  return out;
}

std::vector<double> fit_primary_interval_radii(const GeoStRows& deviations, const MarketMaskRows& observed,
                                               std::span<const double> scales) {
  std::vector<double> radii(scales.size());
  std::vector<double> values;
  for (std::size_t l = 0; l < scales.size(); ++l) {
    values.clear();
    for (std::size_t t = 0; t < deviations.size(); ++t) {
      if (observed[t][l]) values.push_back(std::abs(deviations[t][l]));
    }
    const std::size_t n = values.size();
    if (n == 0) {
      // With no observed deviation to rank, the radius is a fixed multiple of the lane's scale: a
      // scale of 0.2 gives 0.25631.
      radii[l] = 1.28155 * scales[l];
      continue;
    }
    std::ranges::sort(values);
    // Integer arithmetic for the rank ceil(0.8 (n + 1)), less 1 for a zero-based index. For n = 9
    // it is 44 / 5 - 1 = 7, the eighth smallest value. For n = 3 it is 20 / 5 - 1 = 3, past the
    // end, so the cap picks index 2, the largest.
    const std::size_t position = std::min(n - 1, (4 * n + 4 + 4) / 5 - 1);
    // The floor keeps the radius above zero for a lane whose ranked deviation is 0.
    radii[l] = std::max(values[position], 1e-6);
  }
  return radii;
}

std::vector<double> fit_secondary_scales(const GeoStRows& deviations) {
  const std::size_t lanes = lane_count(deviations);
  std::vector<double> scales(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    double sum = 0.0;
    for (const auto& row : deviations) sum += row[l] * row[l];
    // This is the root mean square about 0, divided by the full row count: the deviations arrive
    // already centred on the lane mean. Deviations of 0.1 and -0.1 give 0.1.
    const double scale = std::sqrt(sum / static_cast<double>(deviations.size()));
    // A constant lane gets 1e-6 instead of 0, and so does a NaN. An infinite scale passes through
    // and is refused by the final state check.
    scales[l] = (std::isnan(scale) || scale < 1e-6) ? 1e-6 : scale;
  }
  return scales;
}

namespace {

// Averages the deviations by period and lane into a 7-row table. A null `observed` means that
// every cell counts, as for the secondary target.
GeoStRows weekly_means(const GeoStRows& deviations, const MarketMaskRows* observed,
                       std::span<const std::int64_t> timestamps) {
  const std::size_t lanes = lane_count(deviations);
  GeoStRows sums(7, std::vector<double>(lanes, 0.0));
  std::vector<std::vector<std::size_t>> counts(7, std::vector<std::size_t>(lanes, 0));
  // Stopping at the shorter input keeps both indexes in range.
  const std::size_t rows = std::min(deviations.size(), timestamps.size());
  for (std::size_t t = 0; t < rows; ++t) {
    // The period indexes the 7-row tables directly, so it must lie in 0..6.
    const std::size_t d = market_period(timestamps[t]);
    for (std::size_t l = 0; l < lanes; ++l) {
      if (observed != nullptr && !(*observed)[t][l]) continue;
      sums[d][l] += deviations[t][l];
      ++counts[d][l];
    }
  }
  for (std::size_t d = 0; d < 7; ++d) {
    for (std::size_t l = 0; l < lanes; ++l) {
      // A period without a counted cell gets 0, meaning no shift from the lane mean, and avoids
      // 0/0. Two cells of 0.2 and 0.4 give 0.3.
      sums[d][l] = counts[d][l] == 0 ? 0.0 : sums[d][l] / static_cast<double>(counts[d][l]);
    }
  }
  return sums;
}

}  // namespace

GeoStRows fit_weekly_primary(const GeoStRows& deviations, const MarketMaskRows& observed,
                             std::span<const std::int64_t> timestamps) {
  return weekly_means(deviations, &observed, timestamps);
}

GeoStRows fit_weekly_secondary(const GeoStRows& deviations, std::span<const std::int64_t> timestamps) {
  return weekly_means(deviations, nullptr, timestamps);
}

std::vector<double> fit_primary_calendar_weights(const GeoStRows& deviations, const MarketMaskRows& observed,
                                                 const GeoStRows& calendar) {
  const std::size_t width = calendar.empty() ? 0 : calendar.front().size();
  if (width == 0) return {};
  // Each time row is reduced to one mean over its observed lanes, so the lanes share one weight
  // per calendar column. The row numbers are kept because rows without observations are dropped,
  // and x must still pair with the right y.
  std::vector<std::size_t> rows_with_mean;
  std::vector<double> y;
  for (std::size_t t = 0; t < deviations.size(); ++t) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t l = 0; l < deviations[t].size(); ++l) {
      if (!observed[t][l]) continue;
      sum += deviations[t][l];
      ++n;
    }
    if (n == 0) continue;
    rows_with_mean.push_back(t);
    y.push_back(sum / static_cast<double>(n));
  }
  std::vector<double> weights(width, 0.0);
  // One point has no spread to fit a slope on, so the weights stay 0 but keep the calendar's
  // width.
  if (y.size() < 2) return weights;
  const double mean_y = mean_of(y);
  std::vector<double> x(y.size());
  for (std::size_t k = 0; k < width; ++k) {
    for (std::size_t i = 0; i < rows_with_mean.size(); ++i) x[i] = calendar[rows_with_mean[i]][k];
    // Each column is fitted by itself against the same y, without holding the other columns fixed.
    weights[k] = calendar_slope(x, y, mean_of(x), mean_y);
  }
  return weights;
}

std::vector<double> fit_secondary_calendar_weights(const GeoStRows& deviations, const GeoStRows& calendar) {
  const std::size_t width = calendar.empty() ? 0 : calendar.front().size();
  if (width == 0) return {};
  std::vector<double> y;
  y.reserve(deviations.size());
  // No mask applies here, so no row is dropped and row t of the calendar pairs directly with y[t].
  for (const auto& row : deviations) y.push_back(mean_of(row));
  const double mean_y = mean_of(y);
  std::vector<double> weights(width, 0.0);
  std::vector<double> x(y.size());
  for (std::size_t k = 0; k < width; ++k) {
    for (std::size_t t = 0; t < y.size(); ++t) x[t] = calendar[t][k];
    weights[k] = calendar_slope(x, y, mean_of(x), mean_y);
  }
  return weights;
}

std::vector<double> fit_mix_coefficients(const GeoStRows& deviations, const std::optional<MarketMix>& mix) {
  const std::size_t lanes = lane_count(deviations);
  std::vector<double> coefficients(lanes, 0.0);
  // Without a mix there is still one coefficient per lane, each 0, so the vector's length does not
  // depend on the mix.
  if (!mix) return coefficients;
  for (std::size_t l = 0; l < lanes; ++l) {
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t t = 0; t < deviations.size(); ++t) {
      const double m = (*mix)[t][l].front();
      s1 += deviations[t][l] * m;
      s2 += m * m;
    }
    // A least-squares slope through the origin, with no intercept and no bound. Deviations {0.1,
    // 0.2} with mix {0.5, 1.0} give 0.25 / 1.25 = 0.2. A mix that is 0 throughout gives 0 instead
    // of 0/0.
    coefficients[l] = s2 > kTiny ? s1 / s2 : 0.0;
  }
  return coefficients;
}

std::vector<double> fit_cross_target_couplings(const GeoStRows& primary_deviations,
                                               const GeoStRows& secondary_deviations) {
  const std::size_t lanes = lane_count(primary_deviations);
  const std::size_t rows = primary_deviations.size();
  std::vector<double> couplings(lanes, 0.0);
  for (std::size_t l = 0; l < lanes; ++l) {
    double sum_a = 0.0;
    double sum_b = 0.0;
    for (std::size_t t = 0; t < rows; ++t) {
      sum_a += primary_deviations[t][l];
      sum_b += secondary_deviations[t][l];
    }
    // The deviations are centred again because the primary ones hold zeros for unobserved cells
    // and are taken from a separately estimated level, so their mean need not be 0.
    const double mean_a = sum_a / static_cast<double>(rows);
    const double mean_b = sum_b / static_cast<double>(rows);
    double saa = 0.0, sbb = 0.0, sab = 0.0;
    for (std::size_t t = 0; t < rows; ++t) {
      const double a = primary_deviations[t][l] - mean_a;
      const double b = secondary_deviations[t][l] - mean_b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
    }
    // The coupling is 0.02 times the correlation of the two deviations, so a correlation of -0.5
    // gives -0.01. The clamp absorbs rounding that would push it just past the limit. If either
    // series is almost constant, the correlation is undefined and the coupling stays 0.
    if (saa > kTiny && sbb > kTiny) couplings[l] = std::clamp(0.02 * sab / std::sqrt(saa * sbb), -0.02, 0.02);
  }
  return couplings;
}

}  // namespace velquarion
