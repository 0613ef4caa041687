// The records of the sequence toolkit: series of rows ordered by position with a known-target
// prefix, the reference signal they are tracked against, the tracking and decoding settings with
// their defaults, candidate predictions for blending, and the out-of-fold fold and meta-training
// row. Read from JSON by records_json.h; checked and used by the toolkit's operations in this
// folder (validation, state_space, reference_path, blending, oof).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velquarion {

struct SequenceRow {
  std::string row_id;
  double position = 0.0;
  std::optional<double> target;
  // Only the first row's value is used: the starting axis of tracking.
  std::optional<double> reference_axis;
  // Checked for finiteness, read by no operation.
  std::optional<double> reference_signal;
  std::optional<double> auxiliary_rate;

  friend bool operator==(const SequenceRow&, const SequenceRow&) = default;
};

struct SequenceSeries {
  std::string series_id;
  std::vector<SequenceRow> rows;
};

struct SequenceFrame {
  std::vector<SequenceSeries> series;
};

// Point i of the curve is (axis[i], signal[i]).
struct ReferenceSignal {
  std::vector<double> axis;
  std::vector<double> signal;
};

struct SequenceStateSpaceConfig {
  double initial_axis_variance = 1.0;
  double initial_rate_variance = 1.0;
  double axis_process_variance = 0.001;
  double rate_process_variance = 0.001;
  double signal_observation_variance = 0.01;
  // Absent: auxiliary rates are ignored.
  std::optional<double> rate_observation_variance;
  double sigma_point_alpha = 0.001;
  double sigma_point_beta = 2.0;
  double sigma_point_kappa = 0.0;

  friend bool operator==(const SequenceStateSpaceConfig&, const SequenceStateSpaceConfig&) = default;
};

struct ReferencePathConfig {
  double emission_scale = 1.0;
  double student_t_df = 4.0;
  double transition_penalty = 0.01;
  double smoothness_penalty = 0.0;
  // Absent: no start term.
  std::optional<double> start_axis;
  double start_penalty = 0.0;

  friend bool operator==(const ReferencePathConfig&, const ReferencePathConfig&) = default;
};

// One predicted (or, in a list of actuals, observed) value of one row of one series.
struct SequenceCandidatePrediction {
  std::string series_id;
  std::string row_id;
  double value = 0.0;

  friend bool operator==(const SequenceCandidatePrediction&, const SequenceCandidatePrediction&) = default;
};

struct SequenceCandidate {
  std::string name;
  std::vector<SequenceCandidatePrediction> predictions;
};

struct SequenceGroupPrediction {
  std::string group_id;
  std::string row_id;
  double actual = 0.0;
  double prediction = 0.0;
};

struct SequenceOofFold {
  std::string validation_group_id;
  std::vector<std::string> train_group_ids;
  // series_id names the group, value holds the actual.
  std::vector<SequenceCandidatePrediction> actuals;
  std::vector<SequenceCandidate> candidates;
};

struct SequenceOofCandidateRow {
  std::string group_id;
  std::string row_id;
  double actual = 0.0;
  std::map<std::string, double> candidate_predictions;
  std::vector<std::string> train_group_ids;

  friend bool operator==(const SequenceOofCandidateRow&, const SequenceOofCandidateRow&) = default;
};

// Candidate name → blend weight, in byte order of the names.
using SequenceBlendWeights = std::map<std::string, double>;

// The state of one reported row of tracking: where on the reference axis the series is, its rate
// along the axis, and the 2×2 covariance [[P_aa, P_ar], [P_ra, P_rr]].
struct SequenceStatePoint {
  std::string row_id;
  double position = 0.0;
  std::optional<double> observed;
  double predicted_axis = 0.0;
  double predicted_rate = 0.0;
  double predicted_signal = 0.0;
  std::array<std::array<double, 2>, 2> covariance{};
  // Present exactly on rows with a signal update.
  std::optional<double> innovation;
  std::optional<double> innovation_variance;
};

struct SequenceStateSpaceResult {
  std::vector<SequenceStatePoint> points;
  double log_likelihood = 0.0;
};

struct ReferencePathPoint {
  std::string row_id;
  double position = 0.0;
  double axis = 0.0;
  double signal = 0.0;
};

struct ReferencePathResult {
  std::vector<ReferencePathPoint> points;
  // The Viterbi path's total cost; 0.0 for the posterior mean.
  double score = 0.0;
};

struct SequenceGroupErrorSummary {
  std::uint64_t count = 0;
  double rmse = 0.0;
  double mae = 0.0;

  friend bool operator==(const SequenceGroupErrorSummary&, const SequenceGroupErrorSummary&) = default;
};

}  // namespace velquarion
