// The plain records of the competition metrics: the sMAPE / MASE / OWA summary and the rows of the
// weighted root mean squared scaled error by series and by aggregation level. Their JSON forms are
// written by the Python forecasting functions that return them.
#pragma once

#include <optional>
#include <string>

namespace velquarion {

// The ratios and OWA are absent when no baseline was given.
struct CompetitionMetrics {
  double smape = 0.0;
  double mase = 0.0;
  std::optional<double> smape_ratio_to_baseline;
  std::optional<double> mase_ratio_to_baseline;
  std::optional<double> owa;

  friend bool operator==(const CompetitionMetrics&, const CompetitionMetrics&) = default;
};

struct SeriesWrmsseRow {
  std::string series_id;
  double weight = 0.0;
  double normalized_weight = 0.0;
  double scale = 0.0;
  double rmsse = 0.0;
  double contribution = 0.0;

  friend bool operator==(const SeriesWrmsseRow&, const SeriesWrmsseRow&) = default;
};

struct LevelWrmsseRow {
  std::string level;
  double level_weight = 0.0;
  double wrmsse = 0.0;
  double contribution = 0.0;

  friend bool operator==(const LevelWrmsseRow&, const LevelWrmsseRow&) = default;
};

}  // namespace velquarion
