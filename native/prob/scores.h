// Scores of probabilistic forecasts: pinball loss, interval coverage and width, Brier score, CRPS
// from quantiles, weighted interval score and PIT bins, with their JSON form. Called by the Python
// score functions and by the flow head's metrics. Only the per-row differences may leave the CPU.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "prob/checks.h"

namespace velquarion::prob {

// One central interval: its miss rate and one bound pair per observation.
struct CentralInterval {
  double alpha = 0.0;
  std::vector<double> lower;
  std::vector<double> upper;
};

struct PitBins {
  std::vector<double> edges;          // bins + 1, k / bins
  std::vector<std::uint64_t> counts;  // bins
};

struct IntervalScores {
  double coverage = 0.0;
  double width = 0.0;
};

// The largest PIT bin count: edges and counts are allocated at once.
inline constexpr std::uint64_t kMaxPitBins = std::uint64_t{1} << 24;

using OptionalWeights = std::optional<std::span<const double>>;

ProbResult<double> prob_pinball_loss(std::span<const double> actual, std::span<const double> prediction,
                                     double quantile, const std::optional<std::string>& backend,
                                     OptionalWeights sample_weight);

ProbResult<IntervalScores> prob_interval_scores(std::span<const double> actual, std::span<const double> lower,
                                                std::span<const double> upper, const std::optional<std::string>& backend,
                                                OptionalWeights sample_weight);

ProbResult<double> prob_interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                          std::span<const double> upper, const std::optional<std::string>& backend,
                                          OptionalWeights sample_weight);

ProbResult<double> prob_mean_interval_width(std::span<const double> lower, std::span<const double> upper,
                                            const std::optional<std::string>& backend, OptionalWeights sample_weight);

ProbResult<double> prob_brier_score(std::span<const double> targets, std::span<const double> probabilities,
                                    const std::optional<std::string>& backend, OptionalWeights sample_weight);

ProbResult<double> prob_crps_approximation(std::span<const double> actual, std::span<const double> quantiles,
                                           std::span<const std::vector<double>> predictions,
                                           const std::optional<std::string>& backend);

ProbResult<double> prob_weighted_interval_score(std::span<const double> actual, std::span<const double> median,
                                                std::span<const CentralInterval> intervals,
                                                const std::optional<std::string>& backend);

ProbResult<PitBins> prob_pit_bins(std::span<const double> actual, std::span<const double> quantiles,
                                  std::span<const std::vector<double>> predictions, std::uint64_t bins,
                                  const std::optional<std::string>& backend);

// {"edges":[…],"counts":[…]}, compact.
std::string prob_pit_bins_json(const PitBins& bins);

}  // namespace velquarion::prob
