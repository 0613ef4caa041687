// Blend weights and the blend. Rows are matched by their ordered key lists, so after the
// alignment checks every map of a blend holds the same rows in the same order and the loops
// walk them side by side.
#include "core/forecasting/sequence/blending.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/interrupt.h"
#include "common/stoppable_sort.h"
#include "core/forecasting/sequence/validation.h"

namespace velquarion {
namespace {

constexpr int kConstrainedSteps = 200;
constexpr double kConstrainedStepSize = 0.05;
constexpr double kMinimumMeanSquaredError = 1e-12;

// The map's values in row-key order.
std::vector<double> values_in_row_order(const CandidatePredictionMap& map) {
  std::vector<double> values;
  values.reserve(map.size());
  for (const auto& [key, value] : map) values.push_back(value);
  return values;
}

double sum_from_negative_zero(const SequenceBlendWeights& weights) {
  double sum = -0.0;
  for (const auto& [name, weight] : weights) sum += weight;
  return sum;
}

}  // namespace

bool same_rows(const CandidatePredictionMap& a, const CandidatePredictionMap& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return x.first == y.first; });
}

// The map is one sort of the rows rather than a tree insert per row. The rows are checked in list
// order as if inserted one by one: the first row failing its own checks is found by a scan, the
// first repeated row among the rows before it by the sort (the second row, in list order, of
// each group of equal keys), and whichever comes first is the failure.
Result<CandidatePredictionMap, CoreError> candidate_prediction_map(
    const std::vector<SequenceCandidatePrediction>& predictions) {
  if (predictions.empty()) return std::unexpected(core_invalid("candidate predictions must be nonempty"));
  std::size_t checked = predictions.size();
  std::optional<CoreError> row_failure;
  PacedLook look;
  for (std::size_t i = 0; i < predictions.size() && !row_failure; ++i) {
    VQ_TRY_VOID(look());
    const SequenceCandidatePrediction& p = predictions[i];
    if (sequence_id_is_blank(p.series_id) || sequence_id_is_blank(p.row_id)) {
      row_failure = core_invalid("candidate prediction ids must be non-empty");
    } else if (!std::isfinite(p.value)) {
      row_failure = core_invalid("candidate prediction values must be finite");
    }
    if (row_failure) checked = i;
  }
  const auto key_of = [&](std::size_t i) { return SequenceRowKey{predictions[i].series_id, predictions[i].row_id}; };
  std::vector<std::size_t> order(checked);
  for (std::size_t i = 0; i < checked; ++i) order[i] = i;
  // A million rows' string keys take a second to sort: the sort and the passes look for a stop.
  VQ_TRY_VOID(stoppable_stable_sort(order, [&](std::size_t a, std::size_t b) { return key_of(a) < key_of(b); }));
  std::size_t first_repeat = checked;
  for (std::size_t k = 1; k < order.size(); ++k) {
    VQ_TRY_VOID(look());
    if (key_of(order[k]) == key_of(order[k - 1]) && (k < 2 || key_of(order[k - 2]) != key_of(order[k]))) {
      first_repeat = std::min(first_repeat, order[k]);
    }
  }
  if (first_repeat < checked) return std::unexpected(core_invalid("duplicate candidate prediction row"));
  if (row_failure) return std::unexpected(std::move(*row_failure));
  CandidatePredictionMap map;
  map.reserve(order.size());
  for (const std::size_t i : order) {
    VQ_TRY_VOID(look());
    map.emplace_back(key_of(i), predictions[i].value);
  }
  return map;
}

Result<void, CoreError> validate_blend_weights(const SequenceBlendWeights& weights) {
  if (weights.empty()) return std::unexpected(core_invalid("sequence blend weights must be nonempty"));
  double sum = -0.0;
  for (const auto& [name, weight] : weights) {
    if (sequence_id_is_blank(name)) return std::unexpected(core_invalid("sequence blend candidate names must be non-empty"));
    if (!std::isfinite(weight) || weight < 0.0) {
      return std::unexpected(core_invalid("sequence blend weights must be finite and non-negative"));
    }
    sum += weight;
  }
  if (!(sum > 0.0)) return std::unexpected(core_invalid("sequence blend requires at least one positive weight"));
  return {};
}

Result<SequenceBlendWeights, CoreError> normalize_blend_weights(SequenceBlendWeights weights) {
  VQ_TRY_VOID(validate_blend_weights(weights));
  const double sum = sum_from_negative_zero(weights);
  for (auto& [name, weight] : weights) weight /= sum;
  return weights;
}

Result<SequenceBlendWeights, CoreError> validate_fixed_blend_weights(SequenceBlendWeights weights) {
  VQ_TRY_VOID(validate_blend_weights(weights));
  return weights;
}

Result<SequenceBlendWeights, CoreError> sequence_validation_derived_weights(
    const std::vector<SequenceCandidate>& candidates, const std::vector<SequenceCandidatePrediction>& actuals) {
  const CandidatePredictionMap actual = VQ_TRY(candidate_prediction_map(actuals));
  SequenceBlendWeights weights;
  for (const SequenceCandidate& candidate : candidates) {
    const CandidatePredictionMap predicted = VQ_TRY(candidate_prediction_map(candidate.predictions));
    if (!same_rows(predicted, actual)) {
      return std::unexpected(core_invalid("candidate '{}' is not aligned to validation actual rows", candidate.name));
    }
    double sse = -0.0;
    auto a = actual.begin();
    for (const auto& [key, value] : predicted) {
      const double e = value - (a++)->second;
      sse += e * e;
    }
    const double mse = sse / static_cast<double>(predicted.size());
    weights[candidate.name] = 1.0 / std::max(mse, kMinimumMeanSquaredError);
  }
  return normalize_blend_weights(std::move(weights));
}

Result<std::map<std::string, CandidatePredictionMap>, CoreError> collect_candidate_prediction_maps(
    const std::vector<SequenceCandidate>& candidates) {
  std::vector<std::pair<std::string_view, CandidatePredictionMap>> pairs;
  pairs.reserve(candidates.size());
  for (const SequenceCandidate& candidate : candidates) {
    pairs.emplace_back(candidate.name, VQ_TRY(candidate_prediction_map(candidate.predictions)));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, CandidatePredictionMap> maps;
  for (auto& [name, map] : pairs) maps.insert_or_assign(std::string(name), std::move(map));
  return maps;
}

Result<SequenceBlendWeights, CoreError> sequence_constrained_nonnegative_weights(
    const std::vector<SequenceCandidate>& candidates, const std::vector<SequenceCandidatePrediction>& actuals) {
  SequenceBlendWeights weights = VQ_TRY(sequence_validation_derived_weights(candidates, actuals));
  const std::vector<double> actual = values_in_row_order(VQ_TRY(candidate_prediction_map(actuals)));
  const std::map<std::string, CandidatePredictionMap> maps = VQ_TRY(collect_candidate_prediction_maps(candidates));
  // Every candidate is aligned to the actuals, and the weight names are the candidate names:
  // the predictions as one row-ordered column per weight, in name order.
  std::vector<std::vector<double>> columns;
  columns.reserve(weights.size());
  for (const auto& [name, weight] : weights) columns.push_back(values_in_row_order(maps.at(name)));
  const std::size_t rows = actual.size();
  const double n = static_cast<double>(rows);
  std::vector<double> w(weights.size());
  std::vector<double> residual(rows);
  std::vector<double> gradient(weights.size());
  for (int step = 0; step < kConstrainedSteps; ++step) {
    std::size_t j = 0;
    for (const auto& [name, weight] : weights) w[j++] = weight;
    // Each row's blended prediction once per step, summed over the weights in name order.
    std::fill(residual.begin(), residual.end(), -0.0);
    // A step passes over every candidate's column twice: each column looks for a stop.
    for (std::size_t i = 0; i < w.size(); ++i) {
      VQ_TRY_VOID(check_interrupt());
      const std::vector<double>& column = columns[i];
      for (std::size_t k = 0; k < rows; ++k) residual[k] += w[i] * column[k];
    }
    for (std::size_t k = 0; k < rows; ++k) residual[k] = 2.0 * (residual[k] - actual[k]);
    for (std::size_t i = 0; i < w.size(); ++i) {
      VQ_TRY_VOID(check_interrupt());
      const std::vector<double>& column = columns[i];
      double sum = 0.0;
      for (std::size_t k = 0; k < rows; ++k) sum += residual[k] * column[k];
      gradient[i] = (1.0 / n) * sum;
    }
    j = 0;
    for (auto& [name, weight] : weights) {
      const double moved = weight - kConstrainedStepSize * gradient[j++];
      weight = std::isnan(moved) || moved < 0.0 ? 0.0 : moved;
    }
    weights = VQ_TRY(normalize_blend_weights(std::move(weights)));
  }
  return weights;
}

Result<std::vector<SequenceCandidatePrediction>, CoreError> sequence_blend(
    const SequenceBlendWeights& weights, const std::vector<SequenceCandidate>& candidates) {
  VQ_TRY_VOID(validate_blend_weights(weights));
  CandidatePredictionMap reference_rows;
  std::vector<double> blended;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const SequenceCandidate& candidate = candidates[c];
    const auto weight = weights.find(candidate.name);
    if (weight == weights.end()) {
      return std::unexpected(core_invalid("missing blend weight for candidate '{}'", candidate.name));
    }
    CandidatePredictionMap predicted = VQ_TRY(candidate_prediction_map(candidate.predictions));
    if (c == 0) {
      blended.assign(predicted.size(), 0.0);
    } else if (!same_rows(predicted, reference_rows)) {
      return std::unexpected(core_invalid("candidate '{}' is not aligned to ensemble rows", candidate.name));
    }
    std::size_t k = 0;
    for (const auto& [key, value] : predicted) {
      blended[k] = blended[k] + weight->second * value;
      ++k;
    }
    if (c == 0) reference_rows = std::move(predicted);
  }
  for (const auto& [name, weight] : weights) {
    const bool named = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const SequenceCandidate& candidate) { return candidate.name == name; });
    if (!named) return std::unexpected(core_invalid("blend weight references unknown candidate '{}'", name));
  }
  std::vector<SequenceCandidatePrediction> out;
  out.reserve(blended.size());
  std::size_t k = 0;
  for (const auto& [key, value] : reference_rows) {
    out.push_back(SequenceCandidatePrediction{std::string(key.first), std::string(key.second), blended[k++]});
  }
  return out;
}

}  // namespace velquarion
