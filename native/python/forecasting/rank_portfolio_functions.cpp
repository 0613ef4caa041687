// The ranking and portfolio module functions: rank buckets, hit rates, scored assets and the rank
// probability calibration; the extreme long-short decisions, portfolio summaries, the one-text
// rank-portfolio report and its decision loss. Each converts its arguments with the lock held,
// runs one rank-portfolio operation with the lock released, and converts the result back.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/metrics/rank_portfolio.h"
#include "python/forecasting/forecast_json.h"
#include "core/metrics/rank_portfolio_json.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

// (asset id, actual return, predicted return)
using AssetTuple = std::tuple<std::string, double, double>;
// (side, weight, actual return, predicted return): a decision without its id.
using DecisionTuple = std::tuple<std::string, double, double, double>;
using Calibration = std::vector<std::vector<double>>;

// Takes the list by value so that the id strings can be moved into the rows; callers hand theirs
// over with std::move and must not read it afterwards. Row i comes from tuple i, duplicates stay,
// and an empty list gives an empty result.
std::vector<RankPortfolioAssetRow> asset_rows_from(std::vector<AssetTuple> tuples) {
  std::vector<RankPortfolioAssetRow> rows;
  rows.reserve(tuples.size());
  for (auto& [id, actual, predicted] : tuples) rows.push_back({std::move(id), actual, predicted});
  return rows;
}

// Sides are matched exactly, no trimming or case folding; the first bad row fails.
std::expected<std::vector<PortfolioDecision>, PyErr> portfolio_side_from_text(const std::vector<DecisionTuple>& tuples) {
  std::vector<PortfolioDecision> decisions;
  decisions.reserve(tuples.size());
  for (const auto& [side, weight, actual, predicted] : tuples) {
    // The input tuple carries no id, so only the weight, the two returns and the side are set, and
    // any other field keeps what default initialisation gives it.
    PortfolioDecision decision;
    decision.weight = weight;
    decision.actual_return = actual;
    decision.predicted_return = predicted;
    if (side == "long") {
      decision.side = PortfolioSide::Long;
    } else if (side == "short") {
      decision.side = PortfolioSide::Short;
    } else {
      // Returning here discards the decisions collected so far. With sides long, buy, short the
      // second row fails and the third is never looked at. The Python error is created while the
      // lock is still held, since this helper is called before the unlocked computation.
      return std::unexpected(value_error_from_static_text("side must be 'long' or 'short'"));
    }
    decisions.push_back(std::move(decision));
  }
  return decisions;
}

// Every value a float, the counts included; keys in byte order.
std::map<std::string, double> hit_rates_dict(const RankHitRates& rates) {
  // One map type holds rates and counts, hence the casts: an asset count of 12 reaches Python as
  // 12.0. A double represents whole numbers exactly up to 2 to the power 53.
  return {
      {"asset_count", static_cast<double>(rates.asset_count)},
      {"directional_extreme_count", static_cast<double>(rates.directional_extreme_count)},
      {"directional_extreme_rate", rates.directional_extreme_rate},
      {"exact_bucket_rate", rates.exact_bucket_rate},
      {"within_one_bucket_rate", rates.within_one_bucket_rate},
  };
}

// Follows the same convention as the hit rates, with both counts cast to double. The map orders
// its keys itself, so the order of the entries written here has no effect on the result.
std::map<std::string, double> portfolio_summary_dict(const PortfolioSummary& summary) {
  return {
      {"gross_exposure", summary.gross_exposure}, {"long_count", static_cast<double>(summary.long_count)},
      {"long_return", summary.long_return},       {"net_exposure", summary.net_exposure},
      {"net_return", summary.net_return},         {"short_count", static_cast<double>(summary.short_count)},
      {"short_return", summary.short_return},
  };
}

// Takes the summary by value so that the assets and decisions can be moved into the report. The
// decision return is read from the same portfolio that is also stored whole, so the two figures
// agree. Designated initialisers must follow the field order of the struct.
RankPortfolioReport portfolio_report(RankPortfolioSummary summary) {
  return RankPortfolioReport{
      .asset_count = summary.asset_count,
      .assets = std::move(summary.assets),
      .decision_return = summary.portfolio.net_return,
      .decisions = std::move(summary.decisions),
      .mean_rps = summary.mean_rps,
      .portfolio = summary.portfolio,
      .rank_hit_rates = summary.rank_hit_rates,
  };
}

}  // namespace

VQ_MODULE_FUNCTION(portfolio_summary_value, "(decisions)",
                   [](std::vector<DecisionTuple> decisions) -> std::expected<std::map<std::string, double>, PyErr> {
                     // Validation comes first, so a bad side is reported before any computation
                     // starts. An empty list passes it and reaches the summary as an empty vector.
                     const auto checked = VQ_TRY(portfolio_side_from_text(decisions));
                     const auto summary = VQ_TRY(unlocked_core_call([&] { return portfolio_summary(checked); }));
                     return portfolio_summary_dict(summary);
                   });

VQ_MODULE_FUNCTION(extreme_portfolio_decisions_value, "(asset_rows)",
                   [](std::vector<AssetTuple> asset_rows) -> std::expected<std::vector<PortfolioDecisionTuple>, PyErr> {
                     const auto rows = asset_rows_from(std::move(asset_rows));
                     const auto decisions =
                         VQ_TRY(unlocked_core_call([&] { return extreme_portfolio_decisions(rows); }));
                     // The decisions are converted to tuples only after the computation has
                     // returned, keeping their order. If the computation failed, VQ_TRY has
                     // already left with the error and this part is not reached.
                     std::vector<PortfolioDecisionTuple> tuples;
                     tuples.reserve(decisions.size());
                     for (const PortfolioDecision& decision : decisions) tuples.push_back(portfolio_decision_tuple(decision));
                     return tuples;
                   });

// The rows here are pairs of unsigned integers, not the id-and-returns tuples that other functions
// take under the same argument name. The default of 5 exists only in the text; the lambda itself
// needs a value.
VQ_MODULE_FUNCTION(rank_hit_rates_value, "(asset_rows, bucket_count=5)",
                   [](std::vector<std::pair<std::uint64_t, std::uint64_t>> asset_rows,
                      std::uint64_t bucket_count) -> std::expected<std::map<std::string, double>, PyErr> {
                     const auto rates =
                         VQ_TRY(unlocked_core_call([&] { return rank_hit_rates(asset_rows, bucket_count); }));
                     return hit_rates_dict(rates);
                   });

VQ_MODULE_FUNCTION(rank_buckets_value, "(values, bucket_count=5)",
                   [](std::vector<double> values, std::uint64_t bucket_count) {
                     return unlocked_core_call([&] { return rank_buckets(values, bucket_count); });
                   });

VQ_MODULE_FUNCTION(rank_scored_assets_value, "(asset_rows, bucket_count, calibration_probabilities, shrinkage)",
                   [](std::vector<AssetTuple> asset_rows, std::uint64_t bucket_count,
                      Calibration calibration_probabilities, double shrinkage) -> std::expected<std::string, PyErr> {
                     const auto rows = asset_rows_from(std::move(asset_rows));
                     const auto assets = VQ_TRY(unlocked_core_call([&] {
                       return rank_scored_assets(rows, bucket_count, calibration_probabilities, shrinkage);
                     }));
                     // The encoding is a second, separate unlocked step. The error check lies
                     // between the two, so a failed ranking returns its error with the lock held
                     // and nothing is encoded.
                     return without_gil([&] { return write_json(assets); });
                   });

VQ_MODULE_FUNCTION(rank_portfolio_summary_value, "(asset_rows, bucket_count, calibration_probabilities, shrinkage)",
                   [](std::vector<AssetTuple> asset_rows, std::uint64_t bucket_count,
                      Calibration calibration_probabilities, double shrinkage) -> std::expected<std::string, PyErr> {
                     const auto rows = asset_rows_from(std::move(asset_rows));
                     // The summary is deliberately not const: it is moved into the report below,
                     // and on a const object std::move would quietly copy the assets and decisions
                     // instead.
                     auto summary = VQ_TRY(unlocked_core_call([&] {
                       return rank_portfolio_summary(rows, bucket_count, calibration_probabilities, shrinkage);
                     }));
                     return without_gil([&] { return write_json(portfolio_report(std::move(summary))); });
                   });

VQ_MODULE_FUNCTION(
    rank_portfolio_decision_loss_value,
    "(asset_rows, bucket_count, calibration_probabilities, shrinkage, rps_tiebreak_weight)",
    [](std::vector<AssetTuple> asset_rows, std::uint64_t bucket_count, Calibration calibration_probabilities,
       double shrinkage, double rps_tiebreak_weight) {
      const auto rows = asset_rows_from(std::move(asset_rows));
      // The result of the core call is returned directly, error included, so no VQ_TRY and no
      // written return type are needed. The tie-break weight is passed on unchanged, after the
      // four arguments shared with the summary function.
      return unlocked_core_call([&] {
        return rank_portfolio_decision_loss(rows, bucket_count, calibration_probabilities, shrinkage,
                                            rps_tiebreak_weight);
      });
    });

VQ_MODULE_FUNCTION(rank_probability_calibration_value,
                   "(actual_buckets, predicted_buckets, bucket_count, validation_support)",
                   [](std::vector<std::uint64_t> actual_buckets, std::vector<std::uint64_t> predicted_buckets,
                      std::uint64_t bucket_count, std::uint64_t validation_support) -> std::expected<std::string, PyErr> {
                     const auto calibration = VQ_TRY(unlocked_core_call([&] {
                       return rank_probability_calibration(actual_buckets, predicted_buckets, bucket_count,
                                                           validation_support);
                     }));
                     // Here the text is built after the unlocked call has ended, so with the lock
                     // held, unlike the two functions above that encode through without_gil.
                     return calibrated_rank_probabilities_to_json(calibration);
                   });

}  // namespace velquarion::python
