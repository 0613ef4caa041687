// The classical experts of the expert bank: fourteen kinds of fully configured classical
// forecaster, each with its kind name, tie-break rank, the training rows it needs per series to be
// scored, the forecaster it builds and its JSON description; and the two default expert lists
// (the bank of `AutoStatsBank` and the automatic forecaster's bank candidate).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/forecaster.h"
#include "json/value.h"

namespace velquarion {

// Each kind's name and tie-break rank stand in one table by tag; equality compares every parameter
// (floats with ==, so a not-a-number parameter never equals anything).
namespace classical_experts {

// A kind without parameters, told apart by its tag (its place in the variant).
template <int Tag>
struct Fixed {
  friend bool operator==(const Fixed&, const Fixed&) = default;
};

using Naive = Fixed<0>;
struct SeasonalNaive {
  std::uint64_t season_length = 1;
  friend bool operator==(const SeasonalNaive&, const SeasonalNaive&) = default;
};
struct WindowAverage {
  std::uint64_t window_size = 1;
  friend bool operator==(const WindowAverage&, const WindowAverage&) = default;
};
struct SeasonalWindowAverage {
  std::uint64_t season_length = 1;
  std::uint64_t window_count = 1;
  friend bool operator==(const SeasonalWindowAverage&, const SeasonalWindowAverage&) = default;
};
struct Theta {
  double theta = 2.0;
  double alpha = 0.2;
  friend bool operator==(const Theta&, const Theta&) = default;
};
struct OptimizedTheta {
  std::optional<std::uint64_t> season_length;
  friend bool operator==(const OptimizedTheta&, const OptimizedTheta&) = default;
};
struct Ets {
  double alpha = 0.3;
  double beta = 0.1;
  friend bool operator==(const Ets&, const Ets&) = default;
};
struct SeasonalEts {
  double alpha = 0.3;
  double beta = 0.1;
  double gamma = 0.1;
  std::uint64_t season_length = 2;
  friend bool operator==(const SeasonalEts&, const SeasonalEts&) = default;
};
struct AutoEts {
  std::uint64_t season_length = 2;
  friend bool operator==(const AutoEts&, const AutoEts&) = default;
};
struct AutoArima {
  std::uint64_t max_p = 2;
  std::uint64_t max_d = 1;
  friend bool operator==(const AutoArima&, const AutoArima&) = default;
};
using LocalLevelKalman = Fixed<10>;
using Kalman = Fixed<11>;
using AutoLocalLevelKalman = Fixed<12>;
using AutoKalman = Fixed<13>;

}  // namespace classical_experts

// The variant's alternatives are in tag order.
using ClassicalExpert =
    std::variant<classical_experts::Naive, classical_experts::SeasonalNaive, classical_experts::WindowAverage,
                 classical_experts::SeasonalWindowAverage, classical_experts::Theta, classical_experts::OptimizedTheta,
                 classical_experts::Ets, classical_experts::SeasonalEts, classical_experts::AutoEts,
                 classical_experts::AutoArima, classical_experts::LocalLevelKalman, classical_experts::Kalman,
                 classical_experts::AutoLocalLevelKalman, classical_experts::AutoKalman>;

std::string_view classical_expert_kind(const ClassicalExpert& expert);
std::uint32_t classical_expert_rank(const ClassicalExpert& expert);

// The training rows every series needs for the expert to be scored; none when the count does not
// fit 64 bits (the expert is then never scored).
std::optional<std::uint64_t> required_training_rows(const ClassicalExpert& expert);

// The unfitted forecaster with the kind's fixed settings, after the kind's own checks.
Result<std::unique_ptr<Forecaster>, CoreError> classical_expert_forecaster(const ClassicalExpert& expert);

// {"mode": kind, ...the kind's parameters}.
JsonValue classical_expert_metadata(const ClassicalExpert& expert);

// Thirteen experts, and seven seasonal ones after them when season_length > 1. The automatic
// forecaster's list differs only in the first theta expert's alpha (0.3 instead of 0.2).
std::vector<ClassicalExpert> default_classical_experts(std::uint64_t season_length);
std::vector<ClassicalExpert> auto_classical_experts(std::uint64_t season_length);

}  // namespace velquarion
