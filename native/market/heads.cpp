// The relationship signal, the structural forecast, the feature rows and the head training (see
// heads.h).
#include "market/heads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

namespace velquarion {

namespace {

// The heads' weights side by side: weight j of every head at [j × H, (j + 1) × H), heads in the
// order primary Huber, secondary Huber, then primary and secondary pinball per level. One pass over
// a row gives every head's prediction (each still summed in index order), and since the heads share
// no weights, predicting all of them before updating any changes no bit.
class HeadBank {
 public:
  // Weights start at zero. With 6 heads, the weight of feature 2 for head 1 sits at 2 × 6 + 1 =
  // 13.
  HeadBank(std::size_t heads, std::size_t width)
      : heads_(heads), width_(width), weights_(heads * width, 0.0), predicted_(heads), gradient_(heads) {}

  // The result views an internal buffer that the next call overwrites. A row shorter than the
  // width contributes just the terms it has, as if the rest were zero.
  std::span<double> predictions(std::span<const double> x) {
    std::ranges::fill(predicted_, 0.0);
    const std::size_t n = std::min(width_, x.size());
    for (std::size_t j = 0; j < n; ++j) {
      const double* w = weights_.data() + j * heads_;
      for (std::size_t h = 0; h < heads_; ++h) predicted_[h] += w[h] * x[j];
    }
    return predicted_;
  }
  // The caller writes one loss derivative per head here before calling `step`. The buffer is not
  // cleared in between, so a head left unwritten would reuse its gradient from the previous
  // sample.
  std::span<double> gradients() { return gradient_; }

  // w ← w − η (g x + 1e-5 sgn w), sgn(±0) = ±1 and sgn(NaN) = NaN, for every head at once.
  void step(std::span<const double> x, double rate) {
    const std::size_t n = std::min(width_, x.size());
    for (std::size_t j = 0; j < n; ++j) {
      double* w = weights_.data() + j * heads_;
      for (std::size_t h = 0; h < heads_; ++h) {
        // The old value is read once, so the penalty's sign comes from the weight before the
        // update. The 1e-5 term is an L1 penalty that pulls weights toward zero. Because a weight
        // of +0 counts as positive, it moves by −rate × 1e-5 even when its gradient is 0.
        const double v = w[h];
        const double sign = v == v ? std::copysign(1.0, v) : v;
        w[h] = v - rate * (gradient_[h] * x[j] + 1e-5 * sign);
      }
    }
  }

  // Gathers one head's weights from the interleaved storage into a vector in feature order, the
  // layout that `market_dot` can apply to a feature row.
  std::vector<double> head(std::size_t h) const {
    std::vector<double> out(width_);
    for (std::size_t j = 0; j < width_; ++j) out[j] = weights_[j * heads_ + h];
    return out;
  }

 private:
  std::size_t heads_;
  std::size_t width_;
  std::vector<double> weights_;
  std::vector<double> predicted_;
  std::vector<double> gradient_;
};

// Uses the same condition that lets a sample into the training loop. Without such a pair no step
// would run and every head would stay at zero.
bool has_one_step_pair(const MarketMaskRows& observed, std::size_t lanes) {
  for (std::size_t t = 1; t < observed.size(); ++t) {
    for (std::size_t l = 0; l < lanes; ++l) {
      if (observed[t][l] && observed[t - 1][l]) return true;
    }
  }
  return false;
}

}  // namespace

// Lists are taken in lane order, and `offsets` counts only the links that were kept. Lists that
// keep 2, 0 and 3 links give offsets 0, 2, 2, 5, so a lane without links has an empty range.
MarketLinks resolve_market_links(const MarketRelationshipLists& relationships, std::span<const std::string> lane_ids) {
  std::map<std::string_view, std::size_t> first_index;
  for (std::size_t i = 0; i < lane_ids.size(); ++i) first_index.try_emplace(lane_ids[i], i);
  MarketLinks out;
  out.offsets.reserve(relationships.size() + 1);
  out.offsets.push_back(0);
  for (const auto& list : relationships) {
    for (const auto& r : list) {
      const auto found = first_index.find(r.target_lane_id);
      if (found == first_index.end()) continue;
      MarketLink link{.target = found->second};
      // A period without its own factor falls back to 1. A weight of 0.5 with the single factor
      // 1.2 gives 0.6 for period 0 and 0.5 for periods 1 to 6.
      for (std::size_t d = 0; d < 7; ++d) {
        const double factor = d < r.periodic_weights.size() ? r.periodic_weights[d] : 1.0;
        link.coefficient[d] = factor * r.weight;
      }
      out.links.push_back(link);
    }
    out.offsets.push_back(out.links.size());
  }
  return out;
}

double relationship_signal(const MarketLinks& links, std::size_t lane, std::span<const double> values,
                           std::span<const double> means, std::int64_t timestamp) {
  // A lane beyond the resolved lists has no relationships and gets a zero signal. The test also
  // covers empty `offsets`, where reading the range would go out of bounds.
  if (lane + 1 >= links.offsets.size()) return 0.0;
  // Negative time stamps wrap around: −1 falls in period 6, so the index stays within the seven
  // coefficients.
  const std::size_t d = market_period(timestamp);
  double signal = 0.0;
  for (std::size_t i = links.offsets[lane]; i < links.offsets[lane + 1]; ++i) {
    const MarketLink& link = links.links[i];
    // Targets are indices into the lane list used at resolution, so `values` and `means` must
    // cover those same lanes in the same order.
    VQ_ASSERT(link.target < values.size() && link.target < means.size(), "market link to lane {} outside {} values",
              link.target, values.size());
    signal += (values[link.target] - means[link.target]) * link.coefficient[d];
  }
  return signal;
}

// Surplus entries of the longer span are ignored, so an empty weight vector simply contributes 0.
double market_dot(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) sum += a[j] * b[j];
  return sum;
}

// Positions are a contract: each head stores its weights by index, and training reads the two
// signals back as `row[2]` and `row[4]`. Moving a feature would change what already fitted heads
// compute.
void joint_head_feature_row(std::vector<double>& row, const MarketStructure& structure, std::size_t lane,
                            std::span<const double> primary, std::span<const double> secondary,
                            std::int64_t timestamp, std::span<const double> calendar,
                            std::optional<std::span<const double>> mix) {
  const MarketStructure& s = structure;
  row.clear();
  row.push_back(1.0);
  row.push_back(primary[lane] - s.primary_means[lane]);
  row.push_back(relationship_signal(*s.links, lane, primary, s.primary_means, timestamp));
  row.push_back(secondary[lane] - s.secondary_means[lane]);
  row.push_back(relationship_signal(*s.links, lane, secondary, s.secondary_means, timestamp));
  // Without mix data the slot is still filled, with 0, so the calendar and embedding features keep
  // their positions.
  row.push_back(mix ? (*mix)[lane] : 0.0);
  row.insert(row.end(), calendar.begin(), calendar.end());
  // A lane without an embedding row gets a shorter feature row. The heads then sum over the common
  // length, which acts like an embedding of zeros.
  if (lane < s.embeddings->size()) {
    for (float v : (*s.embeddings)[lane]) row.push_back(static_cast<double>(v));
  }
}

// The previous deviation from the mean is carried over in part. With weekly effect 0.1, mean 2.0,
// previous value 2.4, local strength 0.5, signal 0.2, graph strength 0.3 and no calendar effect,
// the forecast is 0.1 + 2.0 + 0.2 + 0.06 = 2.36.
double structural_primary(const MarketStructure& s, std::size_t lane, std::size_t period, double previous,
                          double signal, std::span<const double> calendar) {
  const double mean = s.primary_means[lane];
  return (*s.weekly_primary)[period][lane] + mean + s.local_strength * (previous - mean) + s.graph_strength * signal +
         market_dot(s.primary_calendar_weights, calendar);
}

// Has the same form as the primary forecast, plus a coupling term: the primary's previous
// deviation from its own mean, scaled by the lane's coefficient. `signal` must therefore be the
// secondary one, while `previous_primary` is the primary value itself.
double structural_secondary(const MarketStructure& s, std::size_t lane, std::size_t period, double previous,
                            double previous_primary, double signal, std::span<const double> calendar) {
  const double mean = s.secondary_means[lane];
  return (*s.weekly_secondary)[period][lane] + mean + s.local_strength * (previous - mean) +
         s.graph_strength * signal + market_dot(s.secondary_calendar_weights, calendar) +
         (previous_primary - s.primary_means[lane]) * s.cross_target_couplings[lane];
}

// The heads learn what the structural forecast leaves over, not the targets themselves. Samples
// are visited by epoch, then row, then lane, with an update after each one, so changing the loop
// order changes the fitted weights.
GeoStResult<JointMarketHeads> fit_joint_market_heads(const MarketPanelFrame& frame, const GeoStRows& primary_history,
                                                     const MarketMaskRows& primary_observed,
                                                     const GeoStRows& secondary_history,
                                                     const MarketStructure& structure,
                                                     const MarketStructureConfig& config) {
  const std::size_t rows = primary_history.size();
  const std::size_t lanes = frame.lane_ids.size();
  if (rows < 2 || lanes == 0 || !has_one_step_pair(primary_observed, lanes)) {
    return std::unexpected(geo_st_invalid_frame("market joint heads require at least one observed one-step training target"));
  }
  VQ_ASSERT(primary_observed.size() >= rows && secondary_history.size() >= rows && frame.calendar.size() >= rows &&
                frame.timestamps.size() >= rows,
            "market head inputs shorter than {} rows", rows);
  const std::size_t width = frame.calendar.empty() ? 0 : frame.calendar.front().size();
  const std::size_t embedded = structure.embeddings->empty() ? 0 : structure.embeddings->front().size();
  // The 6 is the count of fixed features that `joint_head_feature_row` writes before the calendar
  // and the embedding. With 3 calendar features and embeddings of length 4, the width is 13.
  const std::size_t p = 6 + width + embedded;
  const std::size_t nq = config.quantile_levels.size();
  // Two Huber heads come first, then a primary and a secondary head per level. Two levels make 6
  // heads, and the gradient writes and the final extraction below rely on this numbering.
  HeadBank bank(2 + 2 * nq, p);
  // The first mix feature of every lane and row, taken once rather than per epoch.
  std::vector<double> first_mix;
  if (frame.mix) {
    // Stored row after row, so the lanes of time t form one contiguous stretch that can be passed
    // on as a span.
    first_mix.resize(rows * lanes);
    for (std::size_t t = 0; t < rows; ++t) {
      for (std::size_t l = 0; l < lanes; ++l) {
        const auto& cell = (*frame.mix)[t][l];
        VQ_ASSERT(!cell.empty(), "market mix cell ({}, {}) is empty", t, l);
        first_mix[t * lanes + l] = cell.front();
      }
    }
  }
  const double rate = config.head_learning_rate;
  std::vector<double> x;
  x.reserve(p);
  for (std::uint64_t epoch = 0; epoch < config.head_epochs; ++epoch) {
    // Polled once per epoch. An error returned here ends the fit and the partly trained weights
    // are dropped.
    VQ_TRY_VOID(check_interrupt());
    for (std::size_t t = 1; t < rows; ++t) {
      std::optional<std::span<const double>> mix;
      // Mix, calendar and period come from the target row t, whereas the lane values come from row
      // t − 1.
      if (frame.mix) mix = std::span<const double>(first_mix).subspan(t * lanes, lanes);
      const std::int64_t tau = frame.timestamps[t];
      const std::size_t d = market_period(tau);
      const auto& calendar = frame.calendar[t];
      const auto& p_prev = primary_history[t - 1];
      const auto& s_prev = secondary_history[t - 1];
      for (std::size_t l = 0; l < lanes; ++l) {
        // The primary must be observed at both ends: at t as the training target and at t − 1 as
        // the input. This checks lane l only; the signals read the other lanes' history values at
        // t − 1 without consulting the mask.
        if (!primary_observed[t][l] || !primary_observed[t - 1][l]) continue;
        joint_head_feature_row(x, structure, l, p_prev, s_prev, tau, calendar, mix);
        // The signals are reused from the feature row instead of being summed again, so the row
        // has to be built before these two residuals.
        const double y_p = primary_history[t][l] - structural_primary(structure, l, d, p_prev[l], x[2], calendar);
        const double y_s =
            secondary_history[t][l] - structural_secondary(structure, l, d, s_prev[l], p_prev[l], x[4], calendar);
        const auto predicted = bank.predictions(x);
        const auto gradient = bank.gradients();
        // The Huber derivative is the error, capped in size at `huber_delta`. With a delta of 1, a
        // prediction of 3.5 for a residual of 1.0 gives 1.0 instead of 2.5, which limits the pull
        // of outliers. The delta must not be negative, as `std::clamp` needs ordered bounds.
        gradient[0] = std::clamp(predicted[0] - y_p, -config.huber_delta, config.huber_delta);
        gradient[1] = std::clamp(predicted[1] - y_s, -config.huber_delta, config.huber_delta);
        // The pinball derivative depends only on the side of the target. For level 0.9, a
        // prediction at or below the target gets −0.9 and is pushed up strongly, while one above
        // it gets 0.1 and is pushed down slightly, so it settles where about 90% of the residuals
        // lie below.
        for (std::size_t k = 0; k < nq; ++k) {
          const double q = config.quantile_levels[k];
          gradient[2 + 2 * k] = predicted[2 + 2 * k] <= y_p ? -q : 1.0 - q;
          gradient[3 + 2 * k] = predicted[3 + 2 * k] <= y_s ? -q : 1.0 - q;
        }
        bank.step(x, rate);
      }
    }
  }
  JointMarketHeads heads{
      .primary_huber = bank.head(0), .secondary_huber = bank.head(1), .primary_quantiles = {}, .secondary_quantiles = {}};
  // Separates the interleaved pairs, so entry k of both lists belongs to
  // `config.quantile_levels[k]`.
  for (std::size_t k = 0; k < nq; ++k) {
    heads.primary_quantiles.push_back(bank.head(2 + 2 * k));
    heads.secondary_quantiles.push_back(bank.head(3 + 2 * k));
  }
  return heads;
}

}  // namespace velquarion
