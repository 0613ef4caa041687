// The JSON forms of the sequence toolkit's input records, read by the Python `sequence_*`
// functions: one table per record, fields in declared order (also the order of each record's
// array form). The readers check the shape only; the toolkit checks the values. Optional numbers
// read null or an absent key as none and still take their place, as null, in the array form.
// The out-of-fold meta-training row is also written from its table, in the form its reader
// accepts back.
#pragma once

#include <string_view>
#include <tuple>

#include "core/forecasting/sequence/records.h"
#include "json/json.h"

namespace velquarion {

// Binds the JSON keys of the input records to their C++ members, so that reading and writing them
// needs no hand-written code per record. Each JsonRecord specialisation gives a record name and a
// tuple that pairs a key with a member pointer. Records nest: a series carries its rows, so
// reading a series relies on the row table as well as its own. The tables are compile-time
// constants, with no state and no order of calls.
template <>
struct JsonRecord<SequenceRow> {
  static constexpr std::string_view name = "SequenceRow";
  // In the array form a field is known by its place alone. A row without a target still holds null
  // in third place, so that reference_axis stays fourth; inserting a field before the end would
  // shift the meaning of those after it.
  static constexpr auto fields = std::tuple{
      json_field("row_id", &SequenceRow::row_id),
      json_field("position", &SequenceRow::position),
      json_field("target", &SequenceRow::target),
      json_field("reference_axis", &SequenceRow::reference_axis),
      json_field("reference_signal", &SequenceRow::reference_signal),
      json_field("auxiliary_rate", &SequenceRow::auxiliary_rate),
  };
};

// The rows keep the order of the input, which matters: the filters take the step between
// neighbouring rows from the difference of their positions.
template <>
struct JsonRecord<SequenceSeries> {
  static constexpr std::string_view name = "SequenceSeries";
  static constexpr auto fields = std::tuple{
      json_field("series_id", &SequenceSeries::series_id),
      json_field("rows", &SequenceSeries::rows),
  };
};

template <>
struct JsonRecord<SequenceFrame> {
  static constexpr std::string_view name = "SequenceFrame";
  static constexpr auto fields = std::tuple{json_field("series", &SequenceFrame::series)};
};

// The two arrays are parallel: signal[k] is the curve's value at axis[k]. The decoders and filters
// index them together and take the first and last axis values as the bounds of the range.
template <>
struct JsonRecord<ReferenceSignal> {
  static constexpr std::string_view name = "ReferenceSignal";
  static constexpr auto fields = std::tuple{
      json_field("axis", &ReferenceSignal::axis),
      json_field("signal", &ReferenceSignal::signal),
  };
};

template <>
struct JsonRecord<SequenceStateSpaceConfig> {
  static constexpr std::string_view name = "SequenceStateSpaceConfig";
  // rate_observation_variance is the switch for the rate update: when it is none, the filter
  // ignores the auxiliary_rate of the rows. The three sigma_point settings are validated for the
  // extended filter too, though it does not use them.
  static constexpr auto fields = std::tuple{
      json_field("initial_axis_variance", &SequenceStateSpaceConfig::initial_axis_variance),
      json_field("initial_rate_variance", &SequenceStateSpaceConfig::initial_rate_variance),
      json_field("axis_process_variance", &SequenceStateSpaceConfig::axis_process_variance),
      json_field("rate_process_variance", &SequenceStateSpaceConfig::rate_process_variance),
      json_field("signal_observation_variance", &SequenceStateSpaceConfig::signal_observation_variance),
      json_field("rate_observation_variance", &SequenceStateSpaceConfig::rate_observation_variance),
      json_field("sigma_point_alpha", &SequenceStateSpaceConfig::sigma_point_alpha),
      json_field("sigma_point_beta", &SequenceStateSpaceConfig::sigma_point_beta),
      json_field("sigma_point_kappa", &SequenceStateSpaceConfig::sigma_point_kappa),
  };
};

template <>
struct JsonRecord<ReferencePathConfig> {
  static constexpr std::string_view name = "ReferencePathConfig";
  // start_penalty has an effect only together with start_axis; when start_axis is none the
  // decoders charge no start cost.
  static constexpr auto fields = std::tuple{
      json_field("emission_scale", &ReferencePathConfig::emission_scale),
      json_field("student_t_df", &ReferencePathConfig::student_t_df),
      json_field("transition_penalty", &ReferencePathConfig::transition_penalty),
      json_field("smoothness_penalty", &ReferencePathConfig::smoothness_penalty),
      json_field("start_axis", &ReferencePathConfig::start_axis),
      json_field("start_penalty", &ReferencePathConfig::start_penalty),
  };
};

// This order serves the input. The blend result writes the same record by hand with row_id first,
// so a field added here does not appear there by itself.
template <>
struct JsonRecord<SequenceCandidatePrediction> {
  static constexpr std::string_view name = "SequenceCandidatePrediction";
  static constexpr auto fields = std::tuple{
      json_field("series_id", &SequenceCandidatePrediction::series_id),
      json_field("row_id", &SequenceCandidatePrediction::row_id),
      json_field("value", &SequenceCandidatePrediction::value),
  };
};

template <>
struct JsonRecord<SequenceCandidate> {
  static constexpr std::string_view name = "SequenceCandidate";
  static constexpr auto fields = std::tuple{
      json_field("name", &SequenceCandidate::name),
      json_field("predictions", &SequenceCandidate::predictions),
  };
};

template <>
struct JsonRecord<SequenceGroupPrediction> {
  static constexpr std::string_view name = "SequenceGroupPrediction";
  static constexpr auto fields = std::tuple{
      json_field("group_id", &SequenceGroupPrediction::group_id),
      json_field("row_id", &SequenceGroupPrediction::row_id),
      json_field("actual", &SequenceGroupPrediction::actual),
      json_field("prediction", &SequenceGroupPrediction::prediction),
  };
};

template <>
struct JsonRecord<SequenceOofFold> {
  static constexpr std::string_view name = "SequenceOofFold";
  static constexpr auto fields = std::tuple{
      json_field("validation_group_id", &SequenceOofFold::validation_group_id),
      json_field("train_group_ids", &SequenceOofFold::train_group_ids),
      json_field("actuals", &SequenceOofFold::actuals),
      json_field("candidates", &SequenceOofFold::candidates),
  };
};

// Reading and writing share this table, so a renamed key or a changed order alters both sides at
// once, and rows stored earlier in the old form may no longer be read.
template <>
struct JsonRecord<SequenceOofCandidateRow> {
  static constexpr std::string_view name = "SequenceOofCandidateRow";
  static constexpr auto fields = std::tuple{
      json_field("group_id", &SequenceOofCandidateRow::group_id),
      json_field("row_id", &SequenceOofCandidateRow::row_id),
      json_field("actual", &SequenceOofCandidateRow::actual),
      json_field("candidate_predictions", &SequenceOofCandidateRow::candidate_predictions),
      json_field("train_group_ids", &SequenceOofCandidateRow::train_group_ids),
  };
};

}  // namespace velquarion
