// The JSON forms of the rank-portfolio results that the ranking and portfolio functions return:
// scored assets, decisions, the portfolio summary, hit rates, the one-text report and the
// calibrated rank probabilities. Keys stand in the order the functions promise (mostly byte
// order); a float that is not finite is written as null.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/metrics/rank_portfolio.h"
#include "json/json.h"

namespace velquarion {

// The report of `rank_portfolio_summary_value`; "decision_return" repeats the portfolio's net return.
struct RankPortfolioReport {
  // The members stand in the byte order of their JSON keys, unlike RankPortfolioSummary, which
  // starts with the assets. Code that fills this struct by position must follow this order; the
  // order of the written keys comes from the field tuple in its JsonRecord further down.
  std::uint64_t asset_count = 0;
  std::vector<RankScoredAsset> assets;
  double decision_return = 0.0;
  std::vector<PortfolioDecision> decisions;
  // Together with decision_return this gives both terms of the decision loss, w × mean_rps −
  // decision_return: with w = 0.5, a mean of 0.2 and a return of 0.03 the loss is 0.07.
  double mean_rps = 0.0;
  PortfolioSummary portfolio;
  RankHitRates rank_hit_rates;
};

// Ties each side to its JSON text, the same words that portfolio_side_name gives. It stands before
// the PortfolioDecision record because a specialization must be declared before the first use that
// would instantiate the template.
template <>
struct JsonEnum<PortfolioSide> {
  static constexpr std::string_view name = "PortfolioSide";
  // The array takes its length from its entries, so a new PortfolioSide needs just one more line
  // here; without it that side would have no text.
  static constexpr std::array variants = {
      json_variant_name("long", PortfolioSide::Long),
      json_variant_name("short", PortfolioSide::Short),
  };
};

// Each key is bound to its member by a member pointer, so reordering the struct leaves the JSON
// alone, while reordering this tuple changes it. Renaming a member does not rename its key, which
// is a separate string.
template <>
struct JsonRecord<RankScoredAsset> {
  static constexpr std::string_view name = "RankScoredAsset";
  // Byte order puts series_id last although the struct declares it first, and
  // predicted_rank_bucket before predicted_return because "ra" sorts before "re".
  static constexpr auto fields = std::tuple{
      json_field("actual_return", &RankScoredAsset::actual_return),
      json_field("observed_rank_bucket", &RankScoredAsset::observed_rank_bucket),
      json_field("predicted_rank_bucket", &RankScoredAsset::predicted_rank_bucket),
      json_field("predicted_return", &RankScoredAsset::predicted_return),
      json_field("rank_probabilities", &RankScoredAsset::rank_probabilities),
      json_field("rps", &RankScoredAsset::rps),
      json_field("series_id", &RankScoredAsset::series_id),
  };
};

template <>
struct JsonRecord<PortfolioDecision> {
  static constexpr std::string_view name = "PortfolioDecision";
  // The side member is an enum, and its text comes from the JsonEnum specialization above; the
  // other members are plain strings and floats.
  static constexpr auto fields = std::tuple{
      json_field("actual_return", &PortfolioDecision::actual_return),
      json_field("predicted_return", &PortfolioDecision::predicted_return),
      json_field("series_id", &PortfolioDecision::series_id),
      json_field("side", &PortfolioDecision::side),
      json_field("weight", &PortfolioDecision::weight),
  };
};

template <>
struct JsonRecord<PortfolioSummary> {
  static constexpr std::string_view name = "PortfolioSummary";
  // Byte order interleaves the counts with the returns and exposures, so the long and short
  // figures do not sit side by side as they do in the struct.
  static constexpr auto fields = std::tuple{
      json_field("gross_exposure", &PortfolioSummary::gross_exposure),
      json_field("long_count", &PortfolioSummary::long_count),
      json_field("long_return", &PortfolioSummary::long_return),
      json_field("net_exposure", &PortfolioSummary::net_exposure),
      json_field("net_return", &PortfolioSummary::net_return),
      json_field("short_count", &PortfolioSummary::short_count),
      json_field("short_return", &PortfolioSummary::short_return),
  };
};

template <>
struct JsonRecord<RankHitRates> {
  static constexpr std::string_view name = "RankHitRates";
  // The two rates over buckets come after the directional pair here, the reverse of the struct's
  // order; a new key belongs at its sorted place, not at the end.
  static constexpr auto fields = std::tuple{
      json_field("asset_count", &RankHitRates::asset_count),
      json_field("directional_extreme_count", &RankHitRates::directional_extreme_count),
      json_field("directional_extreme_rate", &RankHitRates::directional_extreme_rate),
      json_field("exact_bucket_rate", &RankHitRates::exact_bucket_rate),
      json_field("within_one_bucket_rate", &RankHitRates::within_one_bucket_rate),
  };
};

// The nested values take their form from the records above: assets from RankScoredAsset, decisions
// from PortfolioDecision, and so on. A key changed in one of those therefore changes this report
// too.
template <>
struct JsonRecord<RankPortfolioReport> {
  static constexpr std::string_view name = "RankPortfolioReport";
  static constexpr auto fields = std::tuple{
      json_field("asset_count", &RankPortfolioReport::asset_count),
      json_field("assets", &RankPortfolioReport::assets),
      json_field("decision_return", &RankPortfolioReport::decision_return),
      json_field("decisions", &RankPortfolioReport::decisions),
      json_field("mean_rps", &RankPortfolioReport::mean_rps),
      json_field("portfolio", &RankPortfolioReport::portfolio),
      json_field("rank_hit_rates", &RankPortfolioReport::rank_hit_rates),
  };
};

template <>
struct JsonRecord<RankProbabilityCalibrationMetadata> {
  // This name is shorter than the C++ type's, so a search for the type name will not find it; the
  // two are independent strings.
  static constexpr std::string_view name = "RankCalibrationMetadata";
  // These keys follow the struct's declaration order, not byte order: method comes before
  // bucket_count. Sorting them like the records above would change the written text.
  static constexpr auto fields = std::tuple{
      json_field("method", &RankProbabilityCalibrationMetadata::method),
      json_field("bucket_count", &RankProbabilityCalibrationMetadata::bucket_count),
      json_field("validation_support", &RankProbabilityCalibrationMetadata::validation_support),
      json_field("dirichlet_prior", &RankProbabilityCalibrationMetadata::dirichlet_prior),
      json_field("shrinkage_to_confusion", &RankProbabilityCalibrationMetadata::shrinkage_to_confusion),
      json_field("fallback", &RankProbabilityCalibrationMetadata::fallback),
  };
};

template <>
struct JsonRecord<RankProbabilityCalibration> {
  static constexpr std::string_view name = "CalibratedRankProbabilities";
  // Declaration order again, with metadata last although it would sort first. The probabilities
  // become an array of arrays whose outer index is the predicted bucket, so 3 buckets give 3 rows
  // of 3 numbers.
  static constexpr auto fields = std::tuple{
      json_field("probabilities", &RankProbabilityCalibration::probabilities),
      json_field("shrinkage", &RankProbabilityCalibration::shrinkage),
      json_field("metadata", &RankProbabilityCalibration::metadata),
  };
};

}  // namespace velquarion
