// Small builders for the sequence toolkit tests: rows, series and the three-point reference
// signal axis [0, 1, 2] / signal [0, 10, 30] that the lookup cases use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/sequence/records.h"

namespace velquarion::sequence_test {

inline SequenceRow row(std::string id, double position, std::optional<double> target = std::nullopt) {
  SequenceRow r;
  r.row_id = std::move(id);
  r.position = position;
  r.target = target;
  return r;
}

inline SequenceSeries series(std::vector<SequenceRow> rows, std::string id = "s") {
  return SequenceSeries{std::move(id), std::move(rows)};
}

// Targets for the known prefix, then `predicted` rows without target, at positions 0, 1, 2, ...
inline SequenceSeries prefix_series(const std::vector<double>& targets, std::size_t predicted) {
  std::vector<SequenceRow> rows;
  for (std::size_t i = 0; i < targets.size(); ++i) rows.push_back(row(std::string("r").append(std::to_string(i)), double(i), targets[i]));
  for (std::size_t i = 0; i < predicted; ++i) {
    const std::size_t p = targets.size() + i;
    rows.push_back(row(std::string("r").append(std::to_string(p)), double(p)));
  }
  return series(std::move(rows));
}

inline ReferenceSignal three_point_reference() { return ReferenceSignal{{0, 1, 2}, {0, 10, 30}}; }

template <class T>
std::string error_of(const Result<T, CoreError>& result) {
  return result.has_value() ? std::string("ok") : result.error().message();
}

}  // namespace velquarion::sequence_test
