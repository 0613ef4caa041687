// Hierarchy pooling and the expert shift calibration (see pooling.h).
#include "market/pooling.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velquarion {

namespace {

// The weight of the group mean, in observations: a lane with 8 values of its own counts exactly as
// much as its group.
constexpr double kGroupPseudoObservations = 8.0;

struct OwnValues {
  std::size_t count = 0;
  double sum = 0.0;
};

// Returns count and sum rather than a mean, so a lane without observations yields 0 and 0 and the
// caller decides what to do instead of dividing by zero.
OwnValues own_values(std::size_t lane, const GeoStRows& history, const MarketMaskRows& observed) {
  OwnValues out;
  const std::size_t rows = std::min(history.size(), observed.size());
  for (std::size_t t = 0; t < rows; ++t) {
    if (!observed[t][lane]) continue;
    ++out.count;
    out.sum += history[t][lane];
  }
  return out;
}

// The pool of the first of the lane's group names that has one.
const MarketGroupPool* first_pool(std::size_t lane, const MarketPanelFrame& frame, const MarketGroupPools& pools) {
  // The order of the group names is their priority. A name without observations has no pool and is
  // passed over for the next one.
  for (const auto& name : frame.hierarchy_groups[lane]) {
    const auto found = pools.find(name);
    if (found != pools.end()) return &found->second;
  }
  return nullptr;
}

}  // namespace

// Needs at least one value, because an empty list would give 0 / 0. The deviation divides by n,
// not n − 1: the values 1 and 3 give mean 2 and deviation 1, and a single value gives deviation 0.
MarketGroupPool market_group_pool(std::vector<double> values) {
  MarketGroupPool pool{.values = std::move(values)};
  double sum = 0.0;
  for (double v : pool.values) sum += v;
  pool.mean = sum / static_cast<double>(pool.values.size());
  double spread = 0.0;
  for (double g : pool.values) spread += (g - pool.mean) * (g - pool.mean);
  pool.deviation = std::sqrt(spread / static_cast<double>(pool.values.size()));
  return pool;
}

// A lane in several groups adds its observations to each of them. Values are appended by row, then
// lane, which fixes the order of the later floating-point sums.
MarketGroupPools market_group_pools(const MarketPanelFrame& frame, const GeoStRows& primary_history,
                                    const MarketMaskRows& primary_observed) {
  std::map<std::string, std::vector<double>, std::less<>> values;
  const std::size_t rows = std::min(primary_history.size(), primary_observed.size());
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t l = 0; l < frame.lane_ids.size(); ++l) {
      if (!primary_observed[t][l]) continue;
      for (const auto& name : frame.hierarchy_groups[l]) {
        // A list is created only when a value is about to be added, so every pool has the nonempty
        // input that `market_group_pool` needs.
        auto found = values.find(name);
        if (found == values.end()) found = values.emplace(name, std::vector<double>{}).first;
        found->second.push_back(primary_history[t][l]);
      }
    }
  }
  MarketGroupPools pools;
  for (auto& [name, pooled] : values) pools.emplace(name, market_group_pool(std::move(pooled)));
  return pools;
}

// Blends the lane's own mean with that of its first group that has a pool. Without a pool the own
// mean is used as it is, and a lane with neither is an error.
GeoStResult<double> pooled_lane_level(std::size_t lane, const GeoStRows& primary_history,
                                      const MarketMaskRows& primary_observed, const MarketPanelFrame& frame,
                                      const MarketGroupPools& pools) {
  const OwnValues own = own_values(lane, primary_history, primary_observed);
  const double n = static_cast<double>(own.count);
  if (const auto* pool = first_pool(lane, frame, pools)) {
    const double group_mean = pool->mean;
    // The 0 is a placeholder that avoids 0 / 0. It is multiplied by n = 0 below, so an unobserved
    // lane gets the group mean.
    const double own_mean = own.count > 0 ? own.sum / n : 0.0;
    // With 8 own values of mean 3 and a group mean of 1, the level is (8 × 1 + 8 × 3) / 16 = 2.
    // With 24 own values it is 2.5, closer to the lane's own mean.
    return (kGroupPseudoObservations * group_mean + n * own_mean) / (n + kGroupPseudoObservations);
  }
  if (own.count > 0) return own.sum / n;
  return std::unexpected(geo_st_invalid_frame(
      fmt::format("lane '{}' has no observed primary values in any supplied hierarchy group", frame.lane_ids[lane])));
}

// Unlike the level, the scale is not blended. A single observation is enough to use the lane's own
// root mean square residual around `primary_means[lane]`, and the group's deviation serves only
// lanes with none.
GeoStResult<double> pooled_lane_scale(std::size_t lane, const GeoStRows& primary_history,
                                      const MarketMaskRows& primary_observed, std::span<const double> primary_means,
                                      const MarketPanelFrame& frame, const MarketGroupPools& pools) {
  const std::size_t rows = std::min(primary_history.size(), primary_observed.size());
  std::size_t n = 0;
  double squares = 0.0;
  for (std::size_t t = 0; t < rows; ++t) {
    if (!primary_observed[t][lane]) continue;
    const double r = primary_history[t][lane] - primary_means[lane];
    ++n;
    squares += r * r;
  }
  // The floor keeps the scale positive when all values equal the mean.
  if (n > 0) return std::max(std::sqrt(squares / static_cast<double>(n)), 1e-6);
  if (const auto* pool = first_pool(lane, frame, pools)) {
    return std::max(pool->deviation, 1e-6);
  }
  return std::unexpected(geo_st_invalid_frame(
      fmt::format("lane '{}' has no hierarchy observations for uncertainty", frame.lane_ids[lane])));
}

// Averages each kind's triples component by component. {1, 0, 0} and {3, 2, 0} give {2, 1, 0}, and
// a kind with fewer than two triples gets no profile.
ExpertShiftCalibration summarize_shift_evidence(const std::array<std::vector<ShiftEvidence>, 3>& evidence) {
  const auto profile = [](const std::vector<ShiftEvidence>& triples) -> std::optional<ShiftEvidence> {
    if (triples.size() < 2) return std::nullopt;
    ShiftEvidence sum{};
    for (const auto& e : triples) {
      for (std::size_t k = 0; k < 3; ++k) sum[k] += e[k];
    }
    for (double& v : sum) v /= static_cast<double>(triples.size());
    return sum;
  };
  return {profile(evidence[0]), profile(evidence[1]), profile(evidence[2])};
}

// Turns each usable label into three nonnegative numbers in units of the lane's scale and averages
// them per shift kind. An empty result means that no calibration is available; it is not reported
// as an error.
std::optional<ExpertShiftCalibration> fit_expert_shift_calibration(const MarketPanelFrame& frame,
                                                                   const GeoStRows& primary_history,
                                                                   const MarketMaskRows& primary_observed,
                                                                   const ShiftCalibrationInputs& inputs) {
  if (frame.lane_ids.empty()) return std::nullopt;
  std::array<std::vector<ShiftEvidence>, 3> evidence;
  for (const auto& label : frame.expert_labels) {
    const auto lane = std::ranges::find(frame.lane_ids, label.lane_id);
    const auto row = std::ranges::find(frame.timestamps, label.timestamp);
    // A label that matches no lane or row abandons the whole calibration, whereas a label on an
    // unobserved cell is merely skipped below.
    if (lane == frame.lane_ids.end() || row == frame.timestamps.end()) return std::nullopt;
    const auto l = static_cast<std::size_t>(lane - frame.lane_ids.begin());
    const auto t = static_cast<std::size_t>(row - frame.timestamps.begin());
    if (!primary_observed[t][l]) continue;
    const double x = primary_history[t][l];
    // The signal is taken from the labelled row itself, not from the row before it as in the
    // one-step forecast.
    const double signal =
        relationship_signal(*inputs.links, l, primary_history[t], inputs.primary_means, label.timestamp);
    const double calendar = market_dot(frame.calendar[t], inputs.primary_calendar_weights);
    const double base = inputs.primary_means[l] + (*inputs.weekly_primary)[market_period(label.timestamp)][l];
    // Only the first mix feature counts, the same one that the heads use.
    const double mix = frame.mix ? std::abs(inputs.mix_coefficients[l] * (*frame.mix)[t][l].front()) : 0.0;
    // Guards the three divisions below against a scale of zero.
    const double s = std::max(inputs.primary_scales[l], 1e-8);
    // The enum value is the list index, so the order of `ShiftKind` must match the order in which
    // `summarize_shift_evidence` returns its profiles. A signal of −0.4 with scale 0.2 gives
    // relationship evidence 2, as the sign is dropped.
    evidence[static_cast<std::size_t>(label.shift)].push_back(
        {std::abs(signal) / s, std::abs(x - (base + calendar + inputs.graph_strength * signal)) / s, mix / s});
  }
  ExpertShiftCalibration out = summarize_shift_evidence(evidence);
  // At least two kinds need a profile, since one alone leaves nothing to compare it with. As each
  // profile takes two triples, fewer than four usable labels can't produce a calibration.
  const int profiles = int{out.market.has_value()} + int{out.local_or_mix.has_value()} + int{out.no_shift.has_value()};
  if (profiles < 2) return std::nullopt;
  return out;
}

}  // namespace velquarion
