// Small routines that several bindings share: the decision rows of the portfolio summary. The
// 2-D array readers are in numpy.h; lists of tuples are made by IntoPython of a vector of tuples.
#pragma once

#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include "python/pyerr.h"

namespace velquarion::python {

// A position of the portfolio summary: the three values of its input row and its side.
struct DecisionRow {
  double weight;
  double actual_return;
  double predicted_return;
  bool is_short;
};

// Input rows (side, weight, actual return, predicted return) in order. The side must be exactly
// "long" or "short" (case-sensitive, untrimmed); the first other side stops the collection with
// ValueError "side must be 'long' or 'short'".
std::expected<std::vector<DecisionRow>, PyErr> collect_decision_rows(
    std::vector<std::tuple<std::string, double, double, double>> rows);

}  // namespace velquarion::python
