// The replacement rule and key-list ordering of the split search.
#include "core/tree/builder/records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/error.h"

namespace velquarion {
namespace {

bool is_two_d(const Split& split) {
  return split.get_if<Diagonal2DSplit>() != nullptr || split.get_if<Gaussian2DSplit>() != nullptr;
}

// Wraps the length into one period, so an interval that crosses the period's end is measured
// correctly: start 0.9, end 0.2, period 1 gives fmod -0.7, then 0.3. Ends a whole number of
// periods apart give 0.
double interval_width(const PeriodicIntervalSplit& s) {
  const double width = std::fmod(s.end - s.start, s.period);
  return width < 0.0 ? width + std::abs(s.period) : width;
}

// Total order of floats as an integer key (negative values reversed).
std::int64_t total_order_key(double x) {
  std::int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // Flipping every bit but the sign makes larger negative magnitudes smaller keys; -0.0 becomes
  // -1, just below +0.0 at 0. NaNs get a fixed place too, so the sort's comparison stays
  // consistent.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

FeatureCodes SplitSearchContext::feature_codes(std::size_t feature) const {
  VQ_ASSERT(feature < feature_bins.size() && feature_bins[feature], "codes of feature {} without bins", feature);
  if (const FeatureCodes own = column_codes(*feature_bins[feature]); !own.empty()) return own;
  const std::size_t cols = feature_bins.size();
  // The matrix is row-major, so a feature's codes start at its own index and lie `cols` apart:
  // feature 2 of 5 reads entries 2, 7, 12.
  if (!narrow_codes.empty()) return FeatureCodes(narrow_codes.data() + feature, narrow_codes.size() / cols, cols);
  VQ_ASSERT(!binned_codes.empty(), "feature {} without codes", feature);
  return FeatureCodes(binned_codes.data() + feature, binned_codes.size() / cols, cols);
}

void sort_keyed_rows(std::vector<KeyedRow>& keys) {
  std::sort(keys.begin(), keys.end(), [](const KeyedRow& a, const KeyedRow& b) {
    const std::int64_t ka = total_order_key(a.key);
    const std::int64_t kb = total_order_key(b.key);
    // std::sort is not stable; the row tie-break makes the result independent of the input order.
    return ka != kb ? ka < kb : a.row < b.row;
  });
}

bool challenger_wins(const Split& challenger, double gain, const Split& best, double best_gain) {
  if (is_two_d(challenger) && !is_two_d(best)) {
    // Against a best gain of 2.0 a 2-D split needs more than 2.2. The reverse case takes the
    // ordinary margin below, so the order of offers matters: axis 1.0 survives a later 2-D 1.05,
    // yet loses if offered second.
    return gain > best_gain + 0.1 * std::max(std::abs(best_gain), 1e-12);
  }
  if (gain > best_gain + kChallengerMargin) return true;
  if (std::abs(gain - best_gain) <= kChallengerMargin) {
    const auto* c = challenger.get_if<PeriodicIntervalSplit>();
    const auto* b = best.get_if<PeriodicIntervalSplit>();
    // The narrower interval can win even with a gain lower by up to the margin. Other near ties
    // keep the incumbent, hence the earlier candidate.
    if (c != nullptr && b != nullptr) return interval_width(*b) - 1e-12 > interval_width(*c);
  }
  return false;
}

void keep_better_candidate(std::optional<SplitCandidate>& best, std::optional<SplitCandidate> challenger) {
  if (!challenger || std::isnan(challenger->gain)) return;
  if (!best || challenger_wins(challenger->split, challenger->gain, best->split, best->gain)) {
    best = std::move(challenger);
  }
}

// Must stay in step with keep_better_candidate, so that equal splits and gains offered in the same
// order yield the same choice.
void keep_better_light_candidate(std::optional<LightSplit>& best, std::optional<LightSplit> challenger) {
  if (!challenger || std::isnan(challenger->gain)) return;
  if (!best || challenger_wins(challenger->split, challenger->gain, best->split, best->gain)) {
    best = std::move(challenger);
  }
}

}  // namespace velquarion
