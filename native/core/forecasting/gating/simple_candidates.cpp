// Simple forecast candidates and blends.
#include "core/forecasting/gating/simple_candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/interrupt.h"
#include "common/numbers.h"
#include "common/stoppable_sort.h"
#include "common/text.h"

namespace velquarion {
namespace {

// Computes single-value forecasts from a history by trend, season or calendar position, and
// combines forecasts or candidate scores into blends. The trend path checks its input, turns the
// mode text into a formula, and evaluates that formula once, or a second time at a smaller scale
// if the first result is not finite. The ensemble ranks scores with the same total order as the
// gating rules and leaves the final normalisation to gating_weights. No state is kept between
// calls, and rejected input comes back as an error value.
constexpr std::string_view kCycleDriftPrefix = "seasonal_cycle_drift_";

bool all_finite(std::span<const double> values) {
  return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

// A trend mode read from its text: the formula and, for the cycle drift, its percentage.
struct TrendMode {
  // Last has no mode text of its own; read_trend_mode chooses it when a cycle drift lacks two
  // whole seasons of history.
  enum class Kind { Drift, HalfDrift, SeasonalDrift, CycleDrift, Last } kind = Kind::Drift;
  double percent = 0.0;
};

// Expects s to be at least 1, which trend_candidate checks before calling.
std::expected<TrendMode, CoreError> read_trend_mode(std::string_view mode, std::size_t n, std::uint64_t s) {
  using Kind = TrendMode::Kind;
  if (mode == "drift") return TrendMode{Kind::Drift};
  if (mode == "half_drift") return TrendMode{Kind::HalfDrift};
  if (mode == "seasonal_drift") return TrendMode{Kind::SeasonalDrift};
  // The bare prefix with nothing after it is refused as unsupported. The season test inside
  // compares s with n / 2 instead of doubling s, so a huge season length cannot wrap around.
  if (mode.starts_with(kCycleDriftPrefix) && mode.size() > kCycleDriftPrefix.size()) {
    // Without two whole seasons the suffix is not read.
    if (s == 1 || s > n / 2) return TrendMode{Kind::Last};
    // Reads the text after the last underscore, so "seasonal_cycle_drift_50" gives 50. The prefix
    // itself ends in an underscore, so rfind finds one.
    const auto percent = parse_f64(mode.substr(mode.rfind('_') + 1));
    if (!percent) return std::unexpected(core_invalid("unsupported trend candidate mode '{}'", mode));
    return TrendMode{Kind::CycleDrift, *percent};
  }
  return std::unexpected(core_invalid("unsupported trend candidate mode '{}'", mode));
}

// The forecast over the history times `scale`, an exact power of two: the forecast is linear in the
// values, so a scaled pass gives the scaled forecast bit for bit while its steps stay in range.
double trend_forecast(std::span<const double> history, double h, std::uint64_t s, const TrendMode& mode, double scale) {
  const std::size_t n = history.size();
  const double last = history[n - 1] * scale;
  // Needs at least two values, or the division is by zero; trend_candidate returns early for a
  // single one. Each end is scaled before the subtraction, because scaling the difference
  // afterwards would come too late to stop an overflow.
  const double slope = (last - history[0] * scale) / static_cast<double>(n - 1);
  switch (mode.kind) {
    // For history 10, 12, 16 and h = 2 the slope is (16 - 10) / 2 = 3, so drift gives 22 and half
    // drift gives 19.
    case TrendMode::Kind::Drift: return last + slope * h;
    case TrendMode::Kind::HalfDrift: return last + h * 0.5 * slope;
    case TrendMode::Kind::SeasonalDrift:
      // The base is the value s places before the end, whatever h is; h moves only the slope part.
      // A season of 1, or one longer than the history, falls back to plain drift.
      return s != 1 && n >= s ? history[n - s] * scale + slope * h : last + slope * h;
    case TrendMode::Kind::CycleDrift: {
      // Index n - 2 * s is in range because read_trend_mode returns CycleDrift only when s is at
      // most n / 2. For 10, 20, 14, 26 with s = 2, 50 percent and h = 1, the result is 14 + 0.5 *
      // (14 - 10) / 2 = 15.
      const double season_start = history[n - s] * scale;
      return season_start + (mode.percent / 100.0) * h * (season_start - history[n - 2 * s] * scale) /
                                static_cast<double>(s);
    }
    case TrendMode::Kind::Last: return last;
  }
  return last;
}

}  // namespace

std::expected<double, CoreError> trend_candidate(std::span<const double> history, std::uint64_t step,
                                                 std::uint64_t season_length, std::string_view mode) {
  if (history.empty()) return std::unexpected(core_invalid("trend candidate requires non-empty history"));
  if (step == 0) return std::unexpected(core_invalid("trend candidate step must be positive"));
  if (season_length == 0) return std::unexpected(core_invalid("trend candidate season_length must be positive"));
  if (!all_finite(history)) return std::unexpected(core_invalid("trend candidate history values must be finite"));
  // A one-value history returns that value before the mode is read, so the mode text is not
  // checked in this case.
  if (history.size() == 1) return history[0];
  const TrendMode read = VQ_TRY(read_trend_mode(mode, history.size(), season_length));
  const auto h = static_cast<double>(step);
  double forecast = trend_forecast(history, h, season_length, read, 1.0);
  // Finite values can overflow on the way to a forecast that fits (x[n-1] - x[0] from -1e308 to
  // 1e308, or h times a season's change before the division by s): form it again scaled down.
  if (!std::isfinite(forecast)) {
    // Both factors are powers of two and exact inverses. Five values rising evenly from -1e308 to
    // 1e308 overflow in the difference, yet the slope is 5e307 and the forecast for step 1,
    // 1.5e308, fits in a double.
    constexpr double kDown = 0x1p-80;
    constexpr double kUp = 0x1p80;
    const double scaled = trend_forecast(history, h, season_length, read, kDown);
    // Scales back up only if the result stays finite. A NaN fails this comparison too, so the
    // forecast stays non-finite and is refused below.
    if (std::fabs(scaled) <= std::numeric_limits<double>::max() * kDown) forecast = scaled * kUp;
  }
  if (!std::isfinite(forecast)) return std::unexpected(core_invalid("trend candidate forecast must be finite"));
  return forecast;
}

std::expected<double, CoreError> seasonal_naive_candidate(std::span<const double> history, std::uint64_t season_length) {
  if (history.empty()) return std::unexpected(core_invalid("seasonal naive candidate requires non-empty history"));
  if (season_length == 0) {
    return std::unexpected(core_invalid("seasonal naive candidate season_length must be positive"));
  }
  const std::size_t n = history.size();
  // With 10 values and a season of 7 this takes index 3; a season longer than the history takes
  // the last value. Only the chosen value is checked for finiteness, unlike the other candidates,
  // which check the whole history.
  const double forecast = season_length <= n ? history[n - season_length] : history[n - 1];
  if (!std::isfinite(forecast)) return std::unexpected(core_invalid("seasonal naive candidate forecast must be finite"));
  return forecast;
}

std::expected<double, CoreError> calendar_profile_candidate(std::span<const double> history,
                                                            std::span<const std::uint32_t> day_indexes,
                                                            std::uint32_t target_day_of_month, std::string_view mode,
                                                            std::optional<std::uint64_t> elapsed_phase_period) {
  if (history.empty()) return std::unexpected(core_invalid("calendar profile candidate requires non-empty history"));
  // Required in both modes, although elapsed_phase does not read the day indexes.
  if (day_indexes.size() != history.size()) {
    return std::unexpected(core_invalid("calendar profile candidate history values and day indexes must align"));
  }
  if (!all_finite(history)) {
    return std::unexpected(core_invalid("calendar profile candidate history values must be finite"));
  }
  const std::size_t n = history.size();
  // Used when no value matches the target: the value seven places before the end, or the last one
  // in a shorter history.
  const double fallback = n >= 7 ? history[n - 7] : history[n - 1];
  double sum = 0.0;
  std::size_t count = 0;
  if (mode == "day_of_month") {
    for (std::size_t i = 0; i < n; ++i) {
      if (day_indexes[i] == target_day_of_month) {
        sum += history[i];
        ++count;
      }
    }
  } else if (mode == "elapsed_phase") {
    if (!elapsed_phase_period) {
      return std::unexpected(core_invalid("elapsed phase calendar profile requires a phase period"));
    }
    const std::uint64_t period = *elapsed_phase_period;
    if (period < 2) return std::unexpected(core_invalid("elapsed phase calendar profile period must be at least 2"));
    // The phase is that of the first position after the history. With 10 values and a period of 4
    // it is 2, so indexes 2 and 6 are averaged. A period longer than the history matches nothing
    // and leaves the fallback.
    const std::uint64_t phase = n % period;
    for (std::size_t i = 0; i < n; ++i) {
      if (i % period == phase) {
        sum += history[i];
        ++count;
      }
    }
  } else {
    return std::unexpected(core_invalid("unsupported calendar profile candidate mode '{}'", mode));
  }
  const double forecast = count == 0 ? fallback : sum / static_cast<double>(count);
  if (!std::isfinite(forecast)) {
    return std::unexpected(core_invalid("calendar profile candidate forecast must be finite"));
  }
  return forecast;
}

// Does not check the weight; weighted_blend_candidate does so once before its loop, and a direct
// caller has to keep it between 0 and 1. Primary 10 and secondary 20 at weight 0.25 give 17.5.
std::expected<double, CoreError> weighted_blend_step(double primary, double secondary, double primary_weight) {
  if (!std::isfinite(primary) || !std::isfinite(secondary)) {
    return std::unexpected(core_invalid("weighted blend forecast values must be finite"));
  }
  return secondary * (1.0 - primary_weight) + primary * primary_weight;
}

std::expected<std::vector<double>, CoreError> weighted_blend_candidate(std::span<const double> primary,
                                                                       std::span<const double> secondary,
                                                                       double primary_weight) {
  if (primary.size() != secondary.size()) {
    return std::unexpected(core_invalid("weighted blend forecast inputs must have equal length"));
  }
  if (!std::isfinite(primary_weight) || primary_weight < 0.0 || primary_weight > 1.0) {
    return std::unexpected(core_invalid("weighted blend forecast weight must be finite and between 0 and 1"));
  }
  std::vector<double> out;
  out.reserve(primary.size());
  for (std::size_t i = 0; i < primary.size(); ++i) {
    // The first non-finite pair ends the call with its error, so no partial blend is returned.
    out.push_back(VQ_TRY(weighted_blend_step(primary[i], secondary[i], primary_weight)));
  }
  return out;
}

std::expected<GatingSelection, CoreError> validation_weighted_ensemble(const CandidateScores& scores) {
  if (scores.empty()) return std::unexpected(core_invalid("validation ensemble requires at least one candidate score"));
  std::vector<std::pair<const std::string*, double>> ranked;
  // A dict of millions of candidates takes a second to check and rank: both look for a stop.
  PacedLook look;
  for (const auto& [name, score] : scores) {
    VQ_TRY_VOID(look());
    if (trim_unicode_whitespace(name).empty()) {
      return std::unexpected(core_invalid("validation ensemble candidate names must be non-empty"));
    }
    if (!std::isfinite(score) || score < 0.0) {
      return std::unexpected(core_invalid("validation ensemble score for '{}' must be finite and non-negative", name));
    }
    // Stores the address of the map's key instead of copying the name; it stays valid because
    // scores outlives ranked.
    ranked.emplace_back(&name, score);
  }
  // Entries come in name order, so a stable sort by score breaks ties by name.
  VQ_TRY_VOID(stoppable_stable_sort(ranked, [](const auto& a, const auto& b) {
    return total_order_key(a.second) < total_order_key(b.second);
  }));
  // The cut comes before the weighting, so candidates past the fourth place get no entry at all,
  // even when they tie with the fourth.
  if (ranked.size() > 4) ranked.resize(4);
  const double best = ranked.front().second;
  GatingSelection out;
  // A best score of zero would make the ratio below 0 / 0. Zero scores share the weight equally
  // instead and the rest are dropped: 0, 0 and 2 give 0.5, 0.5 and no entry for the third.
  if (best == 0.0) {
    const auto zeros = std::ranges::count_if(ranked, [](const auto& entry) { return entry.second == 0.0; });
    for (const auto& [name, score] : ranked) {
      if (score == 0.0) out.emplace(*name, 1.0 / static_cast<double>(zeros));
    }
    return out;
  }
  for (const auto& [name, score] : ranked) {
    // Scores 1 and 2 give squared ratios 1 and 0.25, normalised to 0.8 and 0.2. Dividing by the
    // score relative to the best keeps the ratio at most 1, whereas squaring 1 / score could
    // overflow for a tiny score such as 1e-200.
    const double ratio = best / score;
    out.emplace(*name, ratio * ratio);
  }
  return gating_weights(out);
}

}  // namespace velquarion
