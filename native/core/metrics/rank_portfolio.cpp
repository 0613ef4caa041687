// Rank buckets, hit rates, ranked probability scores, bucket calibration and the extreme-fifths
// long-short portfolio.
#include "core/metrics/rank_portfolio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "common/interrupt.h"
#include "common/memory.h"
#include "common/stoppable_sort.h"
#include "common/text.h"

namespace velquarion {
namespace {

// Maps a double to an integer whose signed order is the numeric order. Non-negative values keep
// their bits; for negative ones the shift yields all ones and the lower 63 bits are flipped, so
// that larger magnitudes sort lower. Negative zero becomes -1 and positive zero 0, which makes
// them distinct neighbours. Unlike operator<, this gives every bit pattern a place in one total
// order.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
}

// Used alone where the count only enters arithmetic, as in rank_buckets and rank_hit_rates;
// functions that allocate per bucket go through check_bucket_allocation.
Result<void, CoreError> check_bucket_count(std::uint64_t bucket_count) {
  if (bucket_count == 0) return std::unexpected(core_invalid("bucket_count must be positive"));
  return {};
}

// Where the count sizes an allocation it is bounded, so that an option cannot ask for an
// enormous table.
Result<void, CoreError> check_bucket_allocation(std::uint64_t bucket_count) {
  VQ_TRY_VOID(check_bucket_count(bucket_count));
  if (bucket_count > kMaxRankBucketCount) {
    return std::unexpected(core_invalid("bucket_count must be at most {}", kMaxRankBucketCount));
  }
  return {};
}

// An id made up of whitespace alone counts as blank, not just the empty string.
bool blank_id(const std::string& id) { return trim_unicode_whitespace(id).empty(); }

}  // namespace

std::string_view portfolio_side_name(PortfolioSide side) { return side == PortfolioSide::Long ? "long" : "short"; }

// Sorts row indices rather than values, then writes each bucket back at its original row, so the
// result lines up with the input. Buckets follow rank, not value: equal values keep input order
// and may fall on both sides of a boundary. An empty input gives an empty result, and the division
// by n is never reached.
Result<std::vector<std::uint64_t>, CoreError> rank_buckets(std::span<const double> values, std::uint64_t bucket_count) {
  VQ_TRY_VOID(check_bucket_count(bucket_count));
  for (double value : values) {
    if (!std::isfinite(value)) return std::unexpected(core_invalid("rank bucket values must be finite"));
  }
  const std::size_t n = values.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  VQ_TRY_VOID(stoppable_stable_sort(order, [&](std::size_t a, std::size_t b) {
    return total_order_key(values[a]) < total_order_key(values[b]);
  }));
  std::vector<std::uint64_t> buckets(n);
  for (std::size_t k = 0; k < n; ++k) {
    // k·B can exceed 64 bits for a large bucket count; the quotient is below B.
    const auto bucket = static_cast<std::uint64_t>(static_cast<unsigned __int128>(k) * bucket_count / n);
    buckets[order[k]] = std::min(bucket_count - 1, bucket);
  }
  return buckets;
}

// Pairs are (observed, predicted), and swapping them changes the extreme rate. With 5 buckets, (0,
// 0), (3, 4) and (2, 2) give an exact rate of 2/3, a within-one rate of 1 and, of the two extreme
// predictions, one hit, so 0.5. No pairs returns the default record, but only after the bucket
// count has been checked.
Result<RankHitRates, CoreError> rank_hit_rates(std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs,
                                               std::uint64_t bucket_count) {
  VQ_TRY_VOID(check_bucket_count(bucket_count));
  RankHitRates out;
  if (pairs.empty()) return out;
  std::uint64_t exact = 0, within_one = 0, extreme_hits = 0;
  for (const auto& [observed, predicted] : pairs) {
    if (observed >= bucket_count || predicted >= bucket_count) {
      return std::unexpected(core_invalid("observed and predicted buckets must be inside bucket_count"));
    }
    // The larger minus the smaller, because an unsigned difference the other way would wrap to a
    // huge distance.
    const std::uint64_t d = observed > predicted ? observed - predicted : predicted - observed;
    if (d == 0) ++exact;
    if (d <= 1) ++within_one;
    // The extremes are picked by the predicted bucket alone, so an asset observed at an end but
    // predicted in the middle is not counted. With a single bucket both tests match, yet the pair
    // counts once.
    if (predicted == 0 || predicted == bucket_count - 1) {
      ++out.directional_extreme_count;
      if (d == 0) ++extreme_hits;
    }
  }
  const double n = static_cast<double>(pairs.size());
  out.asset_count = pairs.size();
  out.exact_bucket_rate = static_cast<double>(exact) / n;
  out.within_one_bucket_rate = static_cast<double>(within_one) / n;
  // Without any extreme prediction the rate is reported as 0 rather than 0 / 0.
  out.directional_extreme_rate = out.directional_extreme_count == 0
                                     ? 0.0
                                     : static_cast<double>(extreme_hits) / static_cast<double>(out.directional_extreme_count);
  return out;
}

namespace {

Result<void, CoreError> check_rank_probabilities(std::span<const double> probabilities) {
  if (probabilities.empty()) return std::unexpected(core_invalid("probabilities must not be empty"));
  double sum = 0.0;
  for (double p : probabilities) {
    if (!std::isfinite(p) || p < 0.0) return std::unexpected(core_invalid("probabilities must be finite and non-negative"));
  }
  for (double p : probabilities) sum += p;
  // The tolerance allows for rounding in the sum. Finite entries whose sum overflows to infinity
  // are refused here as well.
  if (std::abs(sum - 1.0) > 1e-9) return std::unexpected(core_invalid("probabilities must sum to 1"));
  return {};
}

// The score of probabilities already checked, with the observed rank inside them.
double checked_rank_probability_score(std::span<const double> probabilities, std::uint64_t observed_rank) {
  const std::size_t k = probabilities.size();
  // A single rank leaves no cut to score, and the division by k - 1 below would be by zero.
  if (k == 1) return 0.0;
  double cumulative = 0.0;
  double score = 0.0;
  // Compares the running forecast total with a step that rises from 0 to 1 at the observed rank.
  // For {0.2, 0.5, 0.3} and observed rank 1 the terms are 0.2² and (0.7 - 1)², 0.13 in all, halved
  // to 0.065. The last rank is left out because both totals are 1 there.
  for (std::size_t i = 0; i + 1 < k; ++i) {
    cumulative += probabilities[i];
    const double observed = i < observed_rank ? 0.0 : 1.0;
    score += (cumulative - observed) * (cumulative - observed);
  }
  return score / static_cast<double>(k - 1);
}

}  // namespace

Result<double, CoreError> rank_probability_score(std::span<const double> probabilities, std::uint64_t observed_rank) {
  VQ_TRY_VOID(check_rank_probabilities(probabilities));
  if (observed_rank >= probabilities.size()) {
    return std::unexpected(core_invalid("observed_rank must be inside probabilities"));
  }
  return checked_rank_probability_score(probabilities, observed_rank);
}

// Only the row of the predicted bucket is checked and used, so a malformed row elsewhere in the
// table goes unnoticed until its bucket is asked for. The number of rows must still match.
Result<std::vector<double>, CoreError> calibrated_rank_bucket_probabilities(
    std::uint64_t predicted_bucket, std::uint64_t bucket_count, std::span<const std::vector<double>> calibration,
    double shrinkage) {
  VQ_TRY_VOID(check_bucket_allocation(bucket_count));
  if (predicted_bucket >= bucket_count) {
    return std::unexpected(core_invalid("predicted_bucket must be inside bucket_count"));
  }
  if (!std::isfinite(shrinkage) || shrinkage < 0.0 || shrinkage > 1.0) {
    return std::unexpected(core_invalid("shrinkage must be finite and between 0 and 1"));
  }
  if (calibration.size() != bucket_count) {
    return std::unexpected(core_invalid("calibration probability rows must match bucket_count"));
  }
  const std::vector<double>& row = calibration[predicted_bucket];
  if (row.size() != bucket_count) {
    return std::unexpected(core_invalid("calibration probability columns must match bucket_count"));
  }
  double sum = 0.0;
  for (double p : row) {
    if (!std::isfinite(p) || p < 0.0) {
      return std::unexpected(core_invalid("calibration probabilities must be finite and non-negative"));
    }
  }
  for (double p : row) sum += p;
  if (std::abs(sum - 1.0) > 1e-9) return std::unexpected(core_invalid("calibration probability rows must sum to 1"));
  const double uniform = 1.0 / static_cast<double>(bucket_count);
  std::vector<double> out(bucket_count);
  // Blends the row with equal shares: shrinkage 1 returns the row unchanged and 0 returns the
  // uniform distribution. With shrinkage 0.5 and three buckets, {0.7, 0.2, 0.1} becomes about
  // {0.517, 0.267, 0.217}. Both parts sum to 1, so the blend does too, up to rounding.
  for (std::size_t j = 0; j < bucket_count; ++j) out[j] = shrinkage * row[j] + (1.0 - shrinkage) * uniform;
  return out;
}

// Builds the table and shrinkage that calibrated_rank_bucket_probabilities takes. The support
// enters only the shrinkage and the metadata; it is not compared with the number of pairs given.
Result<RankProbabilityCalibration, CoreError> rank_probability_calibration(std::span<const std::uint64_t> actual,
                                                                            std::span<const std::uint64_t> predicted,
                                                                            std::uint64_t bucket_count,
                                                                            std::uint64_t validation_support) {
  VQ_TRY_VOID(check_bucket_allocation(bucket_count));
  if (actual.size() != predicted.size()) {
    return std::unexpected(core_invalid("actual and predicted bucket lists must have the same length"));
  }
  // Every cell starts at 1, so no outcome gets probability 0 and no row sums to 0. With two
  // buckets and three pairs predicted 0, actual 0, row 0 holds {4, 1} and becomes {0.8, 0.2},
  // while the untouched row 1 becomes {0.5, 0.5}.
  std::vector<std::vector<double>> counts(bucket_count, std::vector<double>(bucket_count, 1.0));
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] >= bucket_count || predicted[i] >= bucket_count) {
      return std::unexpected(core_invalid("actual and predicted buckets must be inside bucket_count"));
    }
    // Rows are predicted buckets and columns actual ones, the layout the lookup by predicted
    // bucket depends on.
    counts[predicted[i]][actual[i]] += 1.0;
  }
  for (auto& row : counts) {
    double sum = 0.0;
    for (double c : row) sum += c;
    for (double& c : row) c /= sum;
  }
  const bool supported = validation_support > 0;
  const double v = static_cast<double>(validation_support);
  // Grows towards 1 with the support and shrinks with the bucket count: 5 buckets and a support of
  // 100 give 100 / (100 + 100) = 0.5. Zero support gives 0, so only the uniform share remains when
  // the table is applied.
  const double shrinkage = supported ? v / (20.0 * static_cast<double>(bucket_count) + v) : 0.0;
  RankProbabilityCalibration out;
  out.probabilities = std::move(counts);
  out.shrinkage = shrinkage;
  out.metadata = RankProbabilityCalibrationMetadata{"dirichlet_confusion_with_uniform_shrinkage",
                                                    bucket_count,
                                                    validation_support,
                                                    1.0,
                                                    shrinkage,
                                                    supported ? "none" : "uniform_when_no_validation_support"};
  return out;
}

namespace {

// The scored assets and what their callers make of them, counted before the first is made: the
// records, and the JSON text of every figure twice (the text and the caller's copy of it).
Result<void, CoreError> check_scored_assets_fit(std::span<const RankPortfolioAssetRow> rows,
                                                std::uint64_t bucket_count) {
  VQ_TRY_VOID(check_bucket_allocation(bucket_count));
  ByteEstimate bytes;
  // Per asset: its id copied and quoted, its record and its figures and keys in the text.
  for (const RankPortfolioAssetRow& row : rows) {
    // The 2 inside the brackets is the pair of quotes around the id; the factor outside covers the
    // text and its copy.
    bytes.add(1, native_string_bytes(row.series_id.size()) + 2 * (row.series_id.size() + 2));
  }
  bytes.add(rows.size(), sizeof(RankScoredAsset) + kHeapBlockBytes + 2 * (5 * kJsonNumberBytes + 128))
      .add(static_cast<unsigned __int128>(rows.size()) * bucket_count, sizeof(double) + 2 * kJsonNumberBytes);
  if (!bytes.fits()) {
    return std::unexpected(core_invalid(
        "rank portfolio scored assets of {} asset rows x {} bucket probabilities are too large to hold in memory",
        rows.size(), bucket_count));
  }
  return {};
}

// Each asset's buckets, calibrated probabilities and score in row order, handed to `visit(i,
// observed, predicted, probabilities, rps)` as made (the probabilities to copy, if kept): a caller
// that keeps only the scores holds no asset's probabilities; one that keeps them all (`held`) has
// their size checked once the rows and buckets are.
template <class Visit>
Result<void, CoreError> visit_scored_assets(std::span<const RankPortfolioAssetRow> rows, std::uint64_t bucket_count,
                                            std::span<const std::vector<double>> calibration, double shrinkage,
                                            bool held, Visit&& visit) {
  // With no rows nothing is visited and not even the bucket count is checked; callers that must
  // refuse a zero count do so themselves.
  if (rows.empty()) return {};
  // Each id is trimmed to be checked: millions take a tenth of a second.
  PacedLook look;
  for (const RankPortfolioAssetRow& row : rows) {
    VQ_TRY_VOID(look());
    if (blank_id(row.series_id)) return std::unexpected(core_invalid("rank portfolio rank-scored asset ids must be non-empty"));
    if (!std::isfinite(row.actual_return) || !std::isfinite(row.predicted_return)) {
      return std::unexpected(core_invalid("rank portfolio rank-scored asset returns must be finite"));
    }
  }
  std::vector<double> actual(rows.size()), predicted(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    actual[i] = rows[i].actual_return;
    predicted[i] = rows[i].predicted_return;
  }
  // Both rankings are relative to the rows of this call, so adding or removing an asset can shift
  // the buckets of the others.
  const auto observed_buckets = VQ_TRY(rank_buckets(actual, bucket_count));
  const auto predicted_buckets = VQ_TRY(rank_buckets(predicted, bucket_count));
  // Comes after the ranking, so a zero bucket count or a stopped sort is reported first, but
  // before any per-asset result is handed out.
  if (held) VQ_TRY_VOID(check_scored_assets_fit(rows, bucket_count));
  // An asset's probabilities are its predicted bucket's: made and checked at the first asset in that
  // bucket (which fails where the row is refused) and read by the rest, at most bucket_count rows of
  // bucket_count values beside the caller's calibration.
  std::vector<std::vector<double>> made(std::min<std::uint64_t>(bucket_count, kMaxRankBucketCount));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Looks for an interrupt once per 4096 assets, first at the 4096th, to keep its cost out of
    // the loop.
    if (i % 4096 == 4095) VQ_TRY_VOID(check_interrupt());
    const std::uint64_t bucket = predicted_buckets[i];
    // A bucket beyond the table can only occur when bucket_count exceeds the maximum. The call
    // below then fails on that count, so the assignment never indexes out of range. An empty entry
    // marks a bucket not made yet, as a finished one holds at least one value.
    if (bucket >= made.size() || made[bucket].empty()) {
      auto probabilities = VQ_TRY(calibrated_rank_bucket_probabilities(bucket, bucket_count, calibration, shrinkage));
      VQ_TRY_VOID(check_rank_probabilities(probabilities));
      made[bucket] = std::move(probabilities);
    }
    const std::vector<double>& probabilities = made[bucket];
    // The unchecked form is enough: the probabilities were checked when made, and the observed
    // bucket is below bucket_count, which is their length.
    const double rps = checked_rank_probability_score(probabilities, observed_buckets[i]);
    visit(i, observed_buckets[i], bucket, probabilities, rps);
  }
  return {};
}

}  // namespace

Result<std::vector<RankScoredAsset>, CoreError> rank_scored_assets(std::span<const RankPortfolioAssetRow> rows,
                                                                   std::uint64_t bucket_count,
                                                                   std::span<const std::vector<double>> calibration,
                                                                   double shrinkage) {
  std::vector<RankScoredAsset> assets;
  VQ_TRY_VOID(visit_scored_assets(rows, bucket_count, calibration, shrinkage, true,
                                  [&](std::size_t i, std::uint64_t observed, std::uint64_t predicted,
                                      const std::vector<double>& probabilities, double rps) {
                                    // Reserved at the first visit rather than up front, because by
                                    // then the input and the memory estimate have passed; refused
                                    // input allocates nothing here.
                                    if (assets.empty()) assets.reserve(rows.size());
                                    assets.push_back(RankScoredAsset{rows[i].series_id, rows[i].actual_return,
                                                                     rows[i].predicted_return, observed, predicted,
                                                                     probabilities, rps});
                                  }));
  return assets;
}

// Shorts the lowest fifth by predicted return and buys the highest fifth, with equal weights
// within each side. Actual returns are carried along but play no part in the choice.
Result<std::vector<PortfolioDecision>, CoreError> extreme_portfolio_decisions(
    std::span<const RankPortfolioAssetRow> rows) {
  if (rows.empty()) return std::vector<PortfolioDecision>{};
  PacedLook look;
  for (const RankPortfolioAssetRow& row : rows) {
    VQ_TRY_VOID(look());
    if (blank_id(row.series_id)) return std::unexpected(core_invalid("rank portfolio portfolio asset ids must be non-empty"));
    if (!std::isfinite(row.actual_return) || !std::isfinite(row.predicted_return)) {
      return std::unexpected(core_invalid("rank portfolio portfolio asset returns must be finite"));
    }
  }
  std::vector<const RankPortfolioAssetRow*> order;
  order.reserve(rows.size());
  for (const RankPortfolioAssetRow& row : rows) order.push_back(&row);
  // Pointers are sorted so that no row is copied. Ties in predicted return are settled by id,
  // which keeps the selection independent of input order as long as ids differ.
  VQ_TRY_VOID(stoppable_stable_sort(order, [](const RankPortfolioAssetRow* a, const RankPortfolioAssetRow* b) {
    const auto ka = total_order_key(a->predicted_return), kb = total_order_key(b->predicted_return);
    return ka != kb ? ka < kb : a->series_id < b->series_id;
  }));
  const std::size_t n = order.size();
  // The fifth is rounded down but never below one asset. Twelve rows give 2 per side at weight
  // 0.25, so each side carries 0.5, gross exposure is 1 and net exposure 0. A single row is taken
  // on both sides, and its two weights cancel.
  const std::size_t k = std::max<std::size_t>(n / 5, 1);
  const double weight = 0.5 / static_cast<double>(k);
  std::vector<PortfolioDecision> decisions;
  decisions.reserve(2 * k);
  for (std::size_t i = 0; i < k; ++i) {
    const auto* row = order[i];
    decisions.push_back({row->series_id, PortfolioSide::Short, -weight, row->actual_return, row->predicted_return});
  }
  for (std::size_t i = 0; i < k; ++i) {
    const auto* row = order[n - 1 - i];
    decisions.push_back({row->series_id, PortfolioSide::Long, weight, row->actual_return, row->predicted_return});
  }
  // Puts the long side first and orders each side by id, so the output no longer shows the
  // predicted ranking.
  VQ_TRY_VOID(stoppable_stable_sort(decisions, [](const PortfolioDecision& a, const PortfolioDecision& b) {
    if (a.side != b.side) return a.side == PortfolioSide::Long;
    return a.series_id < b.series_id;
  }));
  return decisions;
}

// The side field decides which total a decision joins, whatever the sign of its weight. Weights
// are signed, so a short of -0.25 on an asset that returned -0.1 adds +0.025 to the short return.
Result<PortfolioSummary, CoreError> portfolio_summary(std::span<const PortfolioDecision> decisions) {
  PortfolioSummary out;
  for (const PortfolioDecision& d : decisions) {
    if (!std::isfinite(d.weight) || !std::isfinite(d.actual_return) || !std::isfinite(d.predicted_return)) {
      return std::unexpected(core_invalid("rank portfolio decision weights and returns must be finite"));
    }
    if (d.side == PortfolioSide::Short) {
      ++out.short_count;
      out.short_return += d.weight * d.actual_return;
    } else {
      ++out.long_count;
      out.long_return += d.weight * d.actual_return;
    }
    out.gross_exposure += std::abs(d.weight);
    out.net_exposure += d.weight;
  }
  // Both parts already carry their sign, so they are added, not subtracted. Finite inputs can
  // still overflow in these products and sums, which is why the decision loss tests the net return
  // again.
  out.net_return = out.short_return + out.long_return;
  return out;
}

// Scores the assets first and derives the mean and the hit rates from those records, while the
// decisions are made from the rows themselves. The first failing step ends the call, so its order
// also decides which error is reported.
Result<RankPortfolioSummary, CoreError> rank_portfolio_summary(std::span<const RankPortfolioAssetRow> rows,
                                                               std::uint64_t bucket_count,
                                                               std::span<const std::vector<double>> calibration,
                                                               double shrinkage) {
  RankPortfolioSummary out;
  out.assets = VQ_TRY(rank_scored_assets(rows, bucket_count, calibration, shrinkage));
  double rps_sum = 0.0;
  for (const RankScoredAsset& asset : out.assets) rps_sum += asset.rps;
  // No assets: 0 / 0, not a number, which the decision loss refuses.
  out.mean_rps = rps_sum / static_cast<double>(out.assets.size());
  out.asset_count = out.assets.size();
  out.decisions = VQ_TRY(extreme_portfolio_decisions(rows));
  out.portfolio = VQ_TRY(portfolio_summary(out.decisions));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  pairs.reserve(out.assets.size());
  for (const RankScoredAsset& asset : out.assets) pairs.emplace_back(asset.observed_rank_bucket, asset.predicted_rank_bucket);
  // Also refuses a zero bucket count when there are no rows, a case the scoring step lets through.
  out.rank_hit_rates = VQ_TRY(rank_hit_rates(pairs, bucket_count));
  return out;
}

// Lower is better. The result is the weighted mean score minus the net return: weight 0.01, mean
// score 0.2 and net return 0.03 give 0.002 - 0.03 = -0.028. The weight is checked before any row
// is read.
Result<double, CoreError> rank_portfolio_decision_loss(std::span<const RankPortfolioAssetRow> rows,
                                                       std::uint64_t bucket_count,
                                                       std::span<const std::vector<double>> calibration,
                                                       double shrinkage, double rps_tiebreak_weight) {
  if (!std::isfinite(rps_tiebreak_weight) || rps_tiebreak_weight < 0.0) {
    return std::unexpected(core_invalid("rank portfolio RPS tie-break weight must be finite and non-negative"));
  }
  // The report's figures without its assets: each asset's probabilities are scored and dropped, so
  // the loss holds no bucket_count values per asset. The checks and sums are the report's, in order.
  double rps_sum = 0.0;
  // Passing false skips the memory estimate, since the visitor keeps only a running sum.
  VQ_TRY_VOID(visit_scored_assets(rows, bucket_count, calibration, shrinkage, false,
                                  [&](std::size_t, std::uint64_t, std::uint64_t, const std::vector<double>&,
                                      double rps) { rps_sum += rps; }));
  const double mean_rps = rps_sum / static_cast<double>(rows.size());
  const auto decisions = VQ_TRY(extreme_portfolio_decisions(rows));
  const auto portfolio = VQ_TRY(portfolio_summary(decisions));
  // What the report's hit rates would refuse: its buckets are inside bucket_count by construction.
  VQ_TRY_VOID(check_bucket_count(bucket_count));
  if (!std::isfinite(portfolio.net_return)) {
    return std::unexpected(core_invalid("rank portfolio investment decision return must be finite"));
  }
  // Catches the 0 / 0 of an empty row list, so the loss has no value for zero assets. Even a
  // tie-break weight of 0 would not hide it, as 0 times NaN is NaN.
  if (!std::isfinite(mean_rps)) {
    return std::unexpected(core_invalid("rank portfolio rank probability score must be finite"));
  }
  return rps_tiebreak_weight * mean_rps - portfolio.net_return;
}

}  // namespace velquarion
