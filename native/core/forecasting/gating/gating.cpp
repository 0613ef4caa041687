// Validation gating: the settings checks, the scope fallback, the baseline and hard-winner rules,
// the inverse-score blend and its projection onto bounded weights.
#include "core/forecasting/gating/gating.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/text.h"

namespace velquarion {

// Turns validation score rows into expert weights for one scope. A config is checked once when it
// is built; selection then finds the rows of the requested scope or of a wider one, ranks them
// from lowest score up, and returns either one expert at weight 1 or a blend of inverse scores.
// The baseline rule runs first, the hard-winner rule second, and the blend is reached only when
// neither has settled on a single expert. Blend weights are normalised before they are projected
// onto the bounds, so a single winner is not subject to those bounds.
ValidationScore validation_score_overall(std::string_view expert, std::string_view metric, double value) {
  return ValidationScore{std::string(expert), std::nullopt, std::nullopt, std::string(metric), value};
}

ValidationScore validation_score_for_series(std::string_view expert, std::string_view series_id,
                                            std::string_view metric, double value) {
  return ValidationScore{std::string(expert), std::string(series_id), std::nullopt, std::string(metric), value};
}

ValidationScore validation_score_for_horizon(std::string_view expert, std::uint64_t horizon,
                                             std::string_view metric, double value) {
  return ValidationScore{std::string(expert), std::nullopt, horizon, std::string(metric), value};
}

// Flipping the lower 63 bits of a negative double makes larger magnitudes give smaller integers,
// so -2.0 sorts below -1.0. -0.0 becomes -1, just under +0.0 at 0. Since NaN gets a key too, sorts
// by this key keep a consistent order where a plain < on doubles would not.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  if (bits < 0) bits ^= std::numeric_limits<std::int64_t>::max();
  return bits;
}

std::expected<void, CoreError> validate_gating_fraction(std::string_view name, double value) {
  if (std::isfinite(value) && value >= 0.0 && value <= 1.0) return {};
  return std::unexpected(core_invalid("gating {} must be finite and between 0 and 1", name));
}

// Checks the options before building anything, so a config comes back only when they all hold. The
// score rows are stored without a look at their values; ranking and blending meet them as given.
std::expected<GatingConfig, CoreError> new_gating_config(std::string metric, std::vector<ValidationScore> scores,
                                                         GatingOptions options) {
  if (trim_unicode_whitespace(metric).empty()) return std::unexpected(core_invalid("gating metric must be non-empty"));
  if (!std::isfinite(options.error_floor) || !(options.error_floor > 0.0)) {
    return std::unexpected(core_invalid("gating error_floor must be finite and positive"));
  }
  // An absent top_k compares unequal to 0 and passes, meaning no limit; only an explicit 0 is
  // refused.
  if (options.top_k == std::uint64_t{0}) {
    return std::unexpected(core_invalid("gating top_k must be positive when provided"));
  }
  if (options.hard_winner_relative_gain) {
    VQ_TRY_VOID(validate_gating_fraction("hard_winner_relative_gain", *options.hard_winner_relative_gain));
  }
  if (options.weight_bounds) {
    // Checks the bounds on their own. Whether they fit the number of blended experts is known only
    // at selection, where project_onto_bounds tests it.
    const auto [low, high] = *options.weight_bounds;
    const bool sound = std::isfinite(low) && std::isfinite(high) && high > 0.0 && low >= 0.0 && low <= high &&
                       high <= 1.0;
    if (!sound) return std::unexpected(core_invalid("gating weight bounds must satisfy 0 <= min <= max <= 1"));
  }
  if (options.baseline && trim_unicode_whitespace(*options.baseline).empty()) {
    return std::unexpected(core_invalid("gating baseline must be non-empty"));
  }
  if (options.baseline_displacement_gain) {
    VQ_TRY_VOID(validate_gating_fraction("baseline_displacement_gain", *options.baseline_displacement_gain));
    // The reverse is allowed: a baseline without a displacement gain is stored, but selection
    // applies the baseline rule only when both are present.
    if (!options.baseline) return std::unexpected(core_invalid("baseline_displacement_gain requires a baseline"));
  }
  GatingConfig config;
  config.metric = std::move(metric);
  config.scores = std::move(scores);
  config.top_k = options.top_k;
  config.hard_winner_relative_gain = options.hard_winner_relative_gain;
  if (options.weight_bounds) {
    config.min_blend_weight = options.weight_bounds->first;
    config.max_blend_weight = options.weight_bounds->second;
  }
  config.baseline_displacement_gain = options.baseline_displacement_gain;
  config.baseline = std::move(options.baseline);
  config.error_floor = options.error_floor;
  return config;
}

namespace {

// Gain of challenger c over reference r; a reference at or below 0 cannot be beaten by a positive score.
double relative_gain(double challenger, double reference) {
  if (reference <= 0.0) return challenger <= 0.0 ? 0.0 : -std::numeric_limits<double>::infinity();
  // A challenger at 8 against a reference of 10 gains 0.2, and one at 12 gains 0 after the clamp.
  // An infinite reference makes the quotient NaN, which counts as no gain.
  const double gain = (reference - challenger) / reference;
  if (std::isnan(gain)) return 0.0;
  return std::max(gain, 0.0);
}

// An absent series or horizon matches only rows where it is absent too, so a global request does
// not pick up per-series rows. The pointers refer into config.scores and last only as long as that
// vector stays unchanged.
std::vector<const ValidationScore*> scope_rows(const GatingConfig& config, const std::optional<std::string>& series,
                                               std::optional<std::uint64_t> horizon) {
  std::vector<const ValidationScore*> rows;
  for (const auto& score : config.scores) {
    if (score.metric == config.metric && score.series_id == series && score.horizon == horizon) rows.push_back(&score);
  }
  return rows;
}

GatingSelection single(const std::string& expert) { return GatingSelection{{expert, 1.0}}; }

std::expected<GatingSelection, CoreError> project_onto_bounds(GatingSelection weights, double low, double high) {
  const auto n = static_cast<double>(weights.size());
  // No solution exists when all experts at the minimum exceed 1, such as four at 0.3, or all at
  // the maximum fall short of it. The slack absorbs rounding in bounds such as 1/3 for three
  // experts.
  if (low * n > 1.000000000001 || n * high < 0.999999999999) {
    return std::unexpected(core_invalid("gating weight bounds cannot satisfy the number of selected experts"));
  }
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  // At shift lo each weight clamps to the maximum and at hi each clamps to the minimum, so the sum
  // of 1 lies between them. The sum never rises as the shift grows, which is what lets the
  // bisection work.
  for (const auto& [name, w] : weights) {
    lo = std::min(lo, w - high);
    hi = std::max(hi, w - low);
  }
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double mid = (lo + hi) * 0.5;
    double sum = 0.0;
    for (const auto& [name, w] : weights) sum += std::clamp(w - mid, low, high);
    if (sum > 1.0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const double shift = (lo + hi) * 0.5;
  double total = 0.0;
  for (auto& [name, w] : weights) {
    w = std::min(high, std::max(low, w - shift));
    total += w;
  }
  // Whatever rounding leaves over is handed out in name order, each weight taking only the room it
  // has before its bound, so the total is corrected without breaking the limits.
  double residual = 1.0 - total;
  if (residual > 0.0) {
    for (auto& [name, w] : weights) {
      double add = std::min(residual, high - w);
      if (std::isnan(add)) add = residual;
      w += add;
      residual -= add;
      if (residual <= 1e-15) break;
    }
  } else if (residual < 0.0) {
    for (auto& [name, w] : weights) {
      double cut = std::min(-residual, w - low);
      if (std::isnan(cut)) cut = -residual;
      w -= cut;
      residual += cut;
      if (residual >= -1e-15) break;
    }
  }
  if (std::abs(residual) > 1e-12) {
    return std::unexpected(core_invalid("gating bounded weights could not be projected onto the probability simplex"));
  }
  return weights;
}

}  // namespace

std::expected<GatingSelection, CoreError> select_gating_candidate(const GatingConfig& config,
                                                                  std::optional<std::string_view> series_id,
                                                                  std::optional<std::uint64_t> horizon) {
  const std::optional<std::string> series = series_id ? std::optional<std::string>(*series_id) : std::nullopt;
  auto rows = scope_rows(config, series, horizon);
  // Scopes widen in a fixed order: exact, same horizon over all series, same series over all
  // horizons, then global. The first scope with a row is used alone; rows of different scopes are
  // not mixed.
  if (rows.empty() && series) rows = scope_rows(config, std::nullopt, horizon);
  if (rows.empty() && horizon) rows = scope_rows(config, series, std::nullopt);
  if (rows.empty()) rows = scope_rows(config, std::nullopt, std::nullopt);
  if (rows.empty()) {
    return std::unexpected(core_invalid("no validation scores found for gating metric '{}'", config.metric));
  }
  std::ranges::stable_sort(rows, [](const ValidationScore* a, const ValidationScore* b) {
    const auto ka = total_order_key(a->value);
    const auto kb = total_order_key(b->value);
    if (ka != kb) return ka < kb;
    return a->expert < b->expert;
  });
  const ValidationScore& best = *rows.front();

  if (config.baseline && config.baseline_displacement_gain) {
    // Rows are already ranked, so this finds the baseline's best row. A baseline missing from the
    // chosen scope is an error, even if another scope scores it.
    const auto baseline = std::ranges::find_if(rows, [&](const auto* row) { return row->expert == *config.baseline; });
    if (baseline == rows.end()) {
      return std::unexpected(core_invalid("gating baseline '{}' has no validation score for metric '{}'",
                                          *config.baseline, config.metric));
    }
    if (*baseline == rows.front()) return single(*config.baseline);
    // With a required gain of 0.03, a best score of 9.8 against a baseline of 10 gains 0.02 and
    // the baseline stays. At 9.5 the gain is 0.05 and the later rules decide, so the baseline may
    // still share in a blend.
    if (*config.baseline_displacement_gain > relative_gain(best.value, (*baseline)->value)) {
      return single(*config.baseline);
    }
  }
  if (config.hard_winner_relative_gain) {
    // The size test must come first, as rows[1] does not exist for a lone row. A gain equal to the
    // threshold is enough to win outright.
    if (rows.size() == 1 || relative_gain(best.value, rows[1]->value) >= *config.hard_winner_relative_gain) {
      return single(best.expert);
    }
  }
  const std::size_t kept = config.top_k ? static_cast<std::size_t>(std::min<std::uint64_t>(*config.top_k, rows.size()))
                                        : rows.size();
  GatingSelection raw;
  for (std::size_t i = 0; i < kept; ++i) {
    // The floor keeps a zero score from dividing by zero. Scores 2 and 4 give 0.5 and 0.25,
    // normalised to 2/3 and 1/3. An expert with several kept rows ends with the weight of the last
    // one.
    raw.insert_or_assign(rows[i]->expert, 1.0 / std::fmax(rows[i]->value, config.error_floor));
  }
  auto weights = VQ_TRY(gating_weights(raw));
  if (!config.min_blend_weight || !config.max_blend_weight) return weights;
  // A blend left with one expert fails here if the maximum is below 1, since that expert alone
  // cannot reach a sum of 1.
  return project_onto_bounds(std::move(weights), *config.min_blend_weight, *config.max_blend_weight);
}

std::expected<GatingSelection, CoreError> gating_weights(const GatingSelection& raw) {
  if (raw.empty()) return std::unexpected(core_invalid("gating produced no positive expert weights"));
  double largest = 0.0;
  for (const auto& [name, w] : raw) {
    if (trim_unicode_whitespace(name).empty() || !std::isfinite(w) || w < 0.0) {
      return std::unexpected(core_invalid("gating weights must have non-empty expert names and finite non-negative values"));
    }
    largest = std::max(largest, w);
  }
  if (largest <= 0.0) return std::unexpected(core_invalid("gating produced no positive expert weights"));
  double sum = 0.0;
  // Dividing by the largest weight first keeps the sum in range: two weights of 1e308 would add up
  // to infinity, while here they add up to 2 and give 0.5 each.
  for (const auto& [name, w] : raw) sum += w / largest;
  if (!std::isfinite(sum) || !(sum > 0.0)) return std::unexpected(core_invalid("gating weights could not be normalized"));
  GatingSelection out;
  for (const auto& [name, w] : raw) out.emplace(name, (w / largest) / sum);
  return out;
}

JsonValue validation_score_to_json(const ValidationScore& score) {
  JsonValue out = JsonValue::object();
  out.set("expert", score.expert);
  out.set("series_id", score.series_id ? JsonValue(*score.series_id) : JsonValue(nullptr));
  out.set("horizon", score.horizon ? JsonValue(*score.horizon) : JsonValue(nullptr));
  out.set("metric", score.metric);
  // JSON has no NaN or infinity, so such a value is written as null.
  out.set("value", std::isfinite(score.value) ? JsonValue(score.value) : JsonValue(nullptr));
  return out;
}

}  // namespace velquarion
