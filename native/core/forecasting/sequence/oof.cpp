// Out-of-fold rows and group error summaries. Identifiers are tested for blankness trimmed and
// compared untrimmed, byte by byte.
#include "core/forecasting/sequence/oof.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "core/forecasting/sequence/blending.h"
#include "core/forecasting/sequence/validation.h"

namespace velquarion {
namespace {

CoreError leakage_error(std::string_view group) {
  return core_invalid("leakage check failed: validation group '{}' appears in its training groups", group);
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

Result<std::vector<SequenceOofCandidateRow>, CoreError> sequence_oof_rows(const SequenceOofFold& fold) {
  if (sequence_id_is_blank(fold.validation_group_id)) {
    return std::unexpected(core_invalid("OOF validation_group_id must be non-empty"));
  }
  if (fold.train_group_ids.empty()) return std::unexpected(core_invalid("OOF train_group_ids must be nonempty"));
  if (std::any_of(fold.train_group_ids.begin(), fold.train_group_ids.end(), sequence_id_is_blank)) {
    return std::unexpected(core_invalid("OOF train_group_ids must be non-empty"));
  }
  if (contains(fold.train_group_ids, fold.validation_group_id)) {
    return std::unexpected(leakage_error(fold.validation_group_id));
  }
  if (fold.candidates.empty()) {
    return std::unexpected(core_invalid("OOF candidate generation requires at least one candidate"));
  }
  const CandidatePredictionMap actual = VQ_TRY(candidate_prediction_map(fold.actuals));
  for (const auto& [key, value] : actual) {
    if (key.first != fold.validation_group_id) {
      return std::unexpected(core_invalid("OOF actual series_id '{}' does not match validation group '{}'", key.first,
                                          fold.validation_group_id));
    }
  }
  std::set<std::string_view> names;
  std::vector<CandidatePredictionMap> predicted;
  predicted.reserve(fold.candidates.size());
  for (const SequenceCandidate& candidate : fold.candidates) {
    if (sequence_id_is_blank(candidate.name)) return std::unexpected(core_invalid("OOF candidate names must be non-empty"));
    if (!names.insert(candidate.name).second) {
      return std::unexpected(core_invalid("duplicate OOF candidate name '{}'", candidate.name));
    }
    predicted.push_back(VQ_TRY(candidate_prediction_map(candidate.predictions)));
    if (!same_rows(predicted.back(), actual)) {
      return std::unexpected(core_invalid("OOF candidate '{}' is not aligned to validation actual rows", candidate.name));
    }
  }
  std::vector<SequenceOofCandidateRow> rows;
  rows.reserve(actual.size());
  std::vector<CandidatePredictionMap::const_iterator> cursor;
  for (const CandidatePredictionMap& map : predicted) cursor.push_back(map.begin());
  for (const auto& [key, value] : actual) {
    SequenceOofCandidateRow row{fold.validation_group_id, std::string(key.second), value, {}, fold.train_group_ids};
    for (std::size_t c = 0; c < fold.candidates.size(); ++c) {
      row.candidate_predictions.emplace(fold.candidates[c].name, (cursor[c]++)->second);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<void, CoreError> validate_oof_meta_training_rows(const std::vector<SequenceOofCandidateRow>& rows) {
  if (rows.empty()) return std::unexpected(core_invalid("OOF meta-training rows must be nonempty"));
  for (const SequenceOofCandidateRow& row : rows) {
    if (sequence_id_is_blank(row.group_id) || sequence_id_is_blank(row.row_id)) {
      return std::unexpected(core_invalid("OOF group_id and row_id must be non-empty"));
    }
    const bool finite = std::isfinite(row.actual) &&
                        std::all_of(row.candidate_predictions.begin(), row.candidate_predictions.end(),
                                    [](const auto& entry) { return std::isfinite(entry.second); });
    if (!finite) return std::unexpected(core_invalid("OOF actuals and candidate predictions must be finite"));
    if (contains(row.train_group_ids, row.group_id)) return std::unexpected(leakage_error(row.group_id));
  }
  return {};
}

Result<std::map<std::string, SequenceGroupErrorSummary>, CoreError> sequence_group_error_summary(
    const std::vector<SequenceGroupPrediction>& rows) {
  if (rows.empty()) return std::unexpected(core_invalid("group predictions must be nonempty"));
  struct Sums {
    std::uint64_t count = 0;
    double squares = 0.0;
    double absolute = 0.0;
    double largest = 0.0;
  };
  std::map<std::string, Sums> groups;
  for (const SequenceGroupPrediction& row : rows) {
    if (sequence_id_is_blank(row.group_id) || sequence_id_is_blank(row.row_id)) {
      return std::unexpected(core_invalid("group prediction ids must be non-empty"));
    }
    if (!std::isfinite(row.actual) || !std::isfinite(row.prediction)) {
      return std::unexpected(core_invalid("group prediction actuals and predictions must be finite"));
    }
    Sums& sums = groups[row.group_id];
    sums.count += 1;
    const double e = row.actual - row.prediction;
    sums.squares += e * e;
    sums.absolute += std::abs(e);
    sums.largest = std::max(sums.largest, std::abs(e));
  }
  std::map<std::string, SequenceGroupErrorSummary> out;
  for (const auto& [group, sums] : groups) {
    const double n = static_cast<double>(sums.count);
    double rmse = std::sqrt(sums.squares / n);
    double mae = sums.absolute / n;
    if ((!std::isfinite(sums.squares) || !std::isfinite(sums.absolute)) && std::isfinite(sums.largest)) {
      // Finite errors whose squares or sum overflow: sum them relative to the largest, which is exact
      // enough and leaves every ordinary group's figures as the plain formulas give them.
      double scaled_squares = 0.0, scaled_absolute = 0.0;
      for (const SequenceGroupPrediction& row : rows) {
        if (row.group_id != group) continue;
        const double r = (row.actual - row.prediction) / sums.largest;
        scaled_squares += r * r;
        scaled_absolute += std::abs(r);
      }
      if (!std::isfinite(sums.squares)) rmse = sums.largest * std::sqrt(scaled_squares / n);
      if (!std::isfinite(sums.absolute)) mae = sums.largest * (scaled_absolute / n);
    }
    out.emplace(group, SequenceGroupErrorSummary{sums.count, rmse, mae});
  }
  return out;
}

}  // namespace velquarion
