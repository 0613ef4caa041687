// What every probabilistic operation shares: the input checks (finite lists, paired lists, quantile
// prediction rows, alpha, sample weights), the wrapping of backend failures as invalid input, the
// per-score backend choice, and the pairwise parallel sum whose bits do not depend on the thread
// count. Used by the scores, the conformal quantiles, the calibration report, the flow head and the
// diffusion scenarios.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "common/errors.h"
#include "common/pool.h"

namespace velquarion::prob {

template <class T>
using ProbResult = Result<T, CoreError>;

// Work leaves the CPU only from this many items on.
inline constexpr std::uint64_t kAcceleratedMinimum = 16384;

ProbResult<void> check_finite_values(std::span<const double> values, std::string_view name);

// Both finite (a, then b), equal lengths, not both empty.
ProbResult<void> check_paired_values(std::span<const double> a, std::span<const double> b, std::string_view a_name,
                                     std::string_view b_name);

// Row count, levels, each row's width and values, then actual.
ProbResult<void> check_quantile_predictions(std::span<const double> actual, std::span<const double> quantiles,
                                            std::span<const std::vector<double>> predictions);

ProbResult<void> check_alpha(double alpha);

ProbResult<void> check_ordered_bounds(std::span<const double> lower, std::span<const double> upper);

// The weights paired with `first`, none negative, a positive serial total: that total.
ProbResult<double> check_sample_weights(std::span<const double> first, std::string_view first_name,
                                        std::span<const double> weights);

// A backend failure as this family's invalid input, its display text as the message.
CoreError backend_failure(const AcceleratorError& error);

// The affine-scoring selection of a score; an absent name is "cpu".
ProbResult<BackendSelection> score_backend(const std::optional<std::string>& backend);

// Whether `workload` items leave the CPU on `selection` (the workload decision's executed backend).
bool score_accelerated(const BackendSelection& selection, std::uint64_t workload);

// Whether a step of a × b × c items runs on `selection`: not the CPU, and at least the minimum
// (an overflowing product counts as large).
bool work_leaves_cpu(const BackendSelection& selection, std::uint64_t a, std::uint64_t b, std::uint64_t c = 1);

// x[i] − y[i] for every i through the affine kernel: rows (x, y), means 0, weights (1, −1).
ProbResult<std::vector<double>> kernel_differences(const BackendSelection& selection, std::span<const double> x,
                                                   std::span<const double> y);

// a × b, the largest value when it overflows.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// The sum of term(i) over [0, n): halves split down to a fixed leaf, each leaf summed left to right
// from zero, the two halves added. The split depends on n alone, so the bits do not depend on the
// thread count. T needs T{} (zero) and +.
inline constexpr std::size_t kSumLeaf = 4096;

template <class T, class Term>
T pairwise_sum_range(std::size_t begin, std::size_t end, const Term& term) {
  if (end - begin <= kSumLeaf) {
    T sum{};
    for (std::size_t i = begin; i < end; ++i) sum = sum + term(i);
    return sum;
  }
  const std::size_t middle = begin + (end - begin) / 2;
  auto [left, right] = join([&] { return pairwise_sum_range<T>(begin, middle, term); },
                            [&] { return pairwise_sum_range<T>(middle, end, term); });
  return left + right;
}

template <class T, class Term>
T pairwise_sum(std::size_t n, const Term& term) {
  return pairwise_sum_range<T>(0, n, term);
}

}  // namespace velquarion::prob
