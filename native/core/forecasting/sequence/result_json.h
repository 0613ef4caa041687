// The JSON results of the sequence functions: the validation summary, the state-space and
// reference-path outputs, the blend result, the group error summaries and the out-of-fold rows.
// Records are written from their tables, keys in declared order; a float that is not finite,
// and an absent optional one, is written as null.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/forecasting/sequence/records.h"
#include "core/forecasting/sequence/records_json.h"
#include "json/json.h"

namespace velquarion {

// One series of `sequence_validate_value`: keys in byte order.
struct SequenceSeriesSummary {
  std::uint64_t known_prefix_rows = 0;
  std::vector<std::string> prediction_row_ids;
  std::string series_id;
};

struct SequenceValidationSummary {
  std::vector<SequenceSeriesSummary> series;
};

template <>
struct JsonRecord<SequenceSeriesSummary> {
  static constexpr std::string_view name = "SequenceSeriesSummary";
  static constexpr auto fields = std::tuple{
      json_field("known_prefix_rows", &SequenceSeriesSummary::known_prefix_rows),
      json_field("prediction_row_ids", &SequenceSeriesSummary::prediction_row_ids),
      json_field("series_id", &SequenceSeriesSummary::series_id),
  };
};

template <>
struct JsonRecord<SequenceValidationSummary> {
  static constexpr std::string_view name = "SequenceValidationSummary";
  static constexpr auto fields = std::tuple{json_field("series", &SequenceValidationSummary::series)};
};

template <>
struct JsonRecord<SequenceStatePoint> {
  static constexpr std::string_view name = "SequenceStatePoint";
  static constexpr auto fields = std::tuple{
      json_field("row_id", &SequenceStatePoint::row_id),
      json_field("position", &SequenceStatePoint::position),
      json_field("observed", &SequenceStatePoint::observed),
      json_field("predicted_axis", &SequenceStatePoint::predicted_axis),
      json_field("predicted_rate", &SequenceStatePoint::predicted_rate),
      json_field("predicted_signal", &SequenceStatePoint::predicted_signal),
      json_field("covariance", &SequenceStatePoint::covariance),
      json_field("innovation", &SequenceStatePoint::innovation),
      json_field("innovation_variance", &SequenceStatePoint::innovation_variance),
  };
};

template <>
struct JsonRecord<SequenceStateSpaceResult> {
  static constexpr std::string_view name = "SequenceStateSpaceResult";
  static constexpr auto fields = std::tuple{
      json_field("points", &SequenceStateSpaceResult::points),
      json_field("log_likelihood", &SequenceStateSpaceResult::log_likelihood),
  };
};

template <>
struct JsonRecord<ReferencePathPoint> {
  static constexpr std::string_view name = "ReferencePathPoint";
  static constexpr auto fields = std::tuple{
      json_field("row_id", &ReferencePathPoint::row_id),
      json_field("position", &ReferencePathPoint::position),
      json_field("axis", &ReferencePathPoint::axis),
      json_field("signal", &ReferencePathPoint::signal),
  };
};

template <>
struct JsonRecord<ReferencePathResult> {
  static constexpr std::string_view name = "ReferencePathResult";
  static constexpr auto fields = std::tuple{
      json_field("points", &ReferencePathResult::points),
      json_field("score", &ReferencePathResult::score),
  };
};

template <>
struct JsonRecord<SequenceGroupErrorSummary> {
  static constexpr std::string_view name = "SequenceGroupErrorSummary";
  static constexpr auto fields = std::tuple{
      json_field("count", &SequenceGroupErrorSummary::count),
      json_field("rmse", &SequenceGroupErrorSummary::rmse),
      json_field("mae", &SequenceGroupErrorSummary::mae),
  };
};

// {"predictions": [...], "weights": {...}}: each blended row with its keys in byte order
// (row_id, series_id, value), the weights by name in byte order.
std::string sequence_blend_result_json(const std::vector<SequenceCandidatePrediction>& predictions,
                                       const SequenceBlendWeights& weights);

}  // namespace velquarion
