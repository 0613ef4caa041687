// Out-of-fold rows and group error summaries. Identifiers are tested for blankness trimmed and
// compared untrimmed, byte by byte.
#include "core/forecasting/sequence/oof.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/forecasting/sequence/blending.h"
#include "core/forecasting/sequence/validation.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "core/numeric/error_moments.h"

namespace velquarion {
namespace {

// Shared by the fold builder and the check of supplied rows, so both report leakage in the same
// words.
CoreError leakage_error(std::string_view group) {
  return core_invalid("leakage check failed: validation group '{}' appears in its training groups", group);
}

// A linear scan. The builder runs it once per fold, but validate_oof_meta_training_rows runs it
// once per row, so its cost there grows with rows times training groups.
bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Every row repeats the candidates and the training groups, so the result grows with their
// product: its records and JSON text (the text twice, with the caller's copy) are counted before the
// first row is made.
Result<void, CoreError> check_oof_rows_fit(const SequenceOofFold& fold, const CandidatePredictionMap& actual) {
  // A 5-character id counts as 2 * (5 + 3) = 16 bytes: two quotes and a separator around the text,
  // held twice.
  const auto text = [](std::size_t n) { return 2 * (n + 3); };  // quoted, with its separator
  // Holds what is the same for every row, so it is summed once and multiplied by the row count
  // below. The 128-bit type keeps long id lists from wrapping the sum.
  unsigned __int128 per_row = sizeof(SequenceOofCandidateRow) + kHeapBlockBytes +
                              native_string_bytes(fold.validation_group_id.size()) +
                              text(fold.validation_group_id.size()) + 2 * (kJsonNumberBytes + 96);
  for (const std::string& group : fold.train_group_ids) per_row += native_string_bytes(group.size()) + text(group.size());
  for (const SequenceCandidate& candidate : fold.candidates) {
    // Each row owns a map with one node per candidate, and the name is stored again in every one
    // of them.
    per_row += tree_node_bytes(sizeof(std::string) + sizeof(double)) + native_string_bytes(candidate.name.size()) +
               text(candidate.name.size()) + 2 * kJsonNumberBytes;
  }
  ByteEstimate bytes;
  // Row ids differ in length, so they are added one by one rather than through per_row.
  for (const auto& entry : actual) bytes.add(1, native_string_bytes(entry.first.second.size()) + text(entry.first.second.size()));
  // The product is what gets large: 1,000,000 actuals with 1,000 training groups of 5-character
  // ids need 16 GB for the training group text alone.
  bytes.add(actual.size(), per_row);
  if (bytes.fits()) return {};
  return std::unexpected(core_invalid(
      "OOF candidate rows of {} actuals x {} training groups and {} candidates are too large to hold in memory",
      actual.size(), fold.train_group_ids.size(), fold.candidates.size()));
}

}  // namespace

// Runs the cheap checks of ids and leakage before any prediction map is sorted, and builds rows
// only once all checks have passed. The maps hold views into the fold's strings, while the
// returned rows own copies and may outlive the fold.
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
  // With one series for all actuals, the row id alone identifies a row, and the fold's group id
  // can stand for key.first in the output. The candidates inherit this through same_rows.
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
    // A repeated name must fail here: the emplace into the row's map further down keeps the first
    // entry and would silently drop the second candidate's value.
    if (!names.insert(candidate.name).second) {
      return std::unexpected(core_invalid("duplicate OOF candidate name '{}'", candidate.name));
    }
    // One map per candidate in fold order, so index c below selects the same candidate in both
    // lists.
    predicted.push_back(VQ_TRY(candidate_prediction_map(candidate.predictions)));
    if (!same_rows(predicted.back(), actual)) {
      return std::unexpected(core_invalid("OOF candidate '{}' is not aligned to validation actual rows", candidate.name));
    }
  }
  VQ_TRY_VOID(check_oof_rows_fit(fold, actual));
  std::vector<SequenceOofCandidateRow> rows;
  rows.reserve(actual.size());
  // One cursor per candidate, each advanced exactly once per actual. Since same_rows held for
  // every map, the cursors stay on the current actual's key without a lookup. Actuals listed as
  // r2, r1 come out as r1, r2, each with its own predictions.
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
    // A row without candidate predictions passes this test, as all_of holds for an empty map.
    const bool finite = std::isfinite(row.actual) &&
                        std::all_of(row.candidate_predictions.begin(), row.candidate_predictions.end(),
                                    [](const auto& entry) { return std::isfinite(entry.second); });
    if (!finite) return std::unexpected(core_invalid("OOF actuals and candidate predictions must be finite"));
    if (contains(row.train_group_ids, row.group_id)) return std::unexpected(leakage_error(row.group_id));
  }
  return {};
}

// Groups the rows first, then reduces each group to its figures. A group exists only once a row is
// added to it, so no mean is taken over zero errors.
Result<std::map<std::string, SequenceGroupErrorSummary>, CoreError> sequence_group_error_summary(
    const std::vector<SequenceGroupPrediction>& rows) {
  if (rows.empty()) return std::unexpected(core_invalid("group predictions must be nonempty"));
  // (actual, prediction) per group: an error past the float range is taken again from halves.
  std::map<std::string, std::vector<std::pair<double, double>>> groups;
  PacedLook look;
  for (const SequenceGroupPrediction& row : rows) {
    VQ_TRY_VOID(look());
    if (sequence_id_is_blank(row.group_id) || sequence_id_is_blank(row.row_id)) {
      return std::unexpected(core_invalid("group prediction ids must be non-empty"));
    }
    if (!std::isfinite(row.actual) || !std::isfinite(row.prediction)) {
      return std::unexpected(core_invalid("group prediction actuals and predictions must be finite"));
    }
    groups[row.group_id].emplace_back(row.actual, row.prediction);
  }
  std::map<std::string, SequenceGroupErrorSummary> out;
  std::vector<double> errors;
  for (const auto& [group, pairs] : groups) {
    VQ_TRY_VOID(look());
    errors.resize(pairs.size());
    bool overflowed = false;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      errors[i] = pairs[i].first - pairs[i].second;
      // The inputs were checked to be finite, so a non-finite difference can only be an overflow.
      // The flag stays set while the loop goes on.
      overflowed = overflowed || !std::isfinite(errors[i]);
    }
    // Finite values up to twice the float range apart: their halves' figures, doubled, are
    // finite whenever the group's figure itself is (errors 2e308 and 0 have an MAE of 1e308).
    if (overflowed) {
      // The whole group is halved, not just the overflowing rows, so a single factor of 2 restores
      // both figures. Other groups keep their exact differences.
      for (std::size_t i = 0; i < pairs.size(); ++i) errors[i] = pairs[i].first / 2 - pairs[i].second / 2;
    }
    ErrorMoments moments = error_moments(errors);
    // Both figures scale linearly with the errors. For errors 2e308 and 0 the halves 1e308 and 0
    // give a root mean square of about 7.07e307, doubled to 1.41e308.
    if (overflowed) {
      moments.root_mean_square *= 2;
      moments.mean_absolute *= 2;
    }
    out.emplace(group, SequenceGroupErrorSummary{pairs.size(), moments.root_mean_square, moments.mean_absolute});
  }
  return out;
}

}  // namespace velquarion
