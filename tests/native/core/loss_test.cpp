// The regression losses' initial predictions, Huber pieces, log targets, and the weighted quantiles
// and value orders they read.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "core/loss/regression_loss.h"
#include "core/numeric/quantile.h"
#include "core/tree/builder/kernels.h"

namespace velquarion {
namespace {

template <class T>
std::string error_of(const Result<T, CoreError>& result) {
  return result.has_value() ? std::string("ok") : result.error().message();
}

TEST(Loss, InitialPredictionPerLoss) {
  const std::vector<double> y = {1.0, 2.0, 10.0};
  const std::vector<double> w = {1.0, 1.0, 2.0};
  struct Case {
    const char* why;
    LossConfig loss;
    std::optional<std::span<const double>> weights;
    double expected;
  };
  const std::vector<Case> cases = {
      {"L2 mean", L2Loss{}, std::nullopt, 13.0 / 3},
      {"L2 weighted mean", L2Loss{}, w, 23.0 / 4},
      {"LogL2 takes its targets as given", LogL2LossConfig{1.0}, std::nullopt, 13.0 / 3},
      {"L1 median", L1Loss{}, std::nullopt, 2.0},
      {"L1 weighted median", L1Loss{}, w, 2.0},
      {"Huber mean", HuberLossConfig{1.0}, w, 23.0 / 4},
      {"Quantile 0.9", QuantileLossConfig{0.9}, std::nullopt, 10.0},
      {"Quantile 0.1", QuantileLossConfig{0.1}, std::nullopt, 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(initial_prediction(c.loss, y, c.weights).value(), c.expected) << c.why;

  const std::vector<double> zero = {0.0, 0.0, 0.0};
  EXPECT_EQ(initial_prediction(L2Loss{}, y, zero).value(), 0.0) << "a zero weight sum gives 0";
  EXPECT_EQ(initial_prediction(HuberLossConfig{1.0}, y, zero).value(), 0.0);
  EXPECT_EQ(initial_prediction(L2Loss{}, {}, std::nullopt).value(), 0.0);
  EXPECT_EQ(weighted_median({}, std::nullopt), 0.0);
}

// Finite inputs whose sums pass the float range still start at their mean: targets (and weights)
// scaled down by a power of two give the plain formula's bits on the scaled inputs, scaled back.
TEST(Loss, InitialMeanOfSumsPastTheFloatRange) {
  const double big = 1e308;
  const std::vector<double> y = {big, 0.5 * big, big};
  const std::vector<double> quarter = {big / 4, 0.5 * big / 4, big / 4};
  for (const LossConfig& loss : {LossConfig{L2Loss{}}, LossConfig{HuberLossConfig{1.0}}}) {
    EXPECT_EQ(initial_prediction(loss, y, std::nullopt).value(), initial_prediction(loss, quarter, std::nullopt).value() * 4);
  }
  const std::vector<double> targets = {1.0, 2.0, 6.0};
  const std::vector<double> heavy = {big, big / 2, big};
  const std::vector<double> scaled = {big / 4, big / 8, big / 4};
  EXPECT_EQ(initial_prediction(L2Loss{}, targets, heavy).value(), initial_prediction(L2Loss{}, targets, scaled).value())
      << "weights whose total overflows keep their ratios";
  const std::vector<double> bigs = {big, big}, twos = {2.0, 2.0};
  EXPECT_EQ(initial_prediction(L2Loss{}, bigs, twos).value(), big)
      << "weighted targets whose sum overflows enter by their shares";
}

TEST(Loss, InitialPredictionChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> y = {1.0, 2.0, 3.0};
  const std::vector<double> two = {1.0, 1.0};
  const std::vector<double> negative = {1.0, -1.0, 1.0};
  EXPECT_EQ(error_of(initial_prediction(L2Loss{}, std::vector<double>{nan}, two)), "objective targets must be finite");
  EXPECT_EQ(error_of(squared_loss_initial_value(y, two)), "objective weight length 2 does not match 3 targets");
  EXPECT_EQ(error_of(squared_loss_initial_value(y, negative)), "objective weights must be finite and non-negative");
  EXPECT_EQ(error_of(quantile_loss_initial_value(0.5, y, two)), "objective weight length 2 does not match 3 targets");
  EXPECT_EQ(error_of(initial_prediction(QuantileLossConfig{1.0}, y, std::nullopt)),
            "quantile alpha must be finite and in (0, 1)");
  EXPECT_EQ(error_of(initial_prediction(QuantileLossConfig{nan}, y, std::nullopt)),
            "quantile alpha must be finite and in (0, 1)");
}

// The pseudo-residuals and weighted quantiles are the tree learner's kernels; these are the losses'
// worked examples through them.
TEST(Loss, PseudoResidualsAndWeightedQuantiles) {
  std::vector<double> g(3);
  loss_gradient(g, std::vector<double>{3.0, -0.5, -7.0}, std::vector<double>{0.0, 0.0, 0.0}, HuberLossConfig{1.0});
  EXPECT_EQ(g, (std::vector<double>{1.0, -0.5, -1.0}));
  loss_gradient(g, std::vector<double>{1.0, 2.0, 0.0}, std::vector<double>{1.0, 1.0, 1.0}, QuantileLossConfig{0.9});
  EXPECT_EQ(g, (std::vector<double>{0.9 - 1.0, 0.9, 0.9 - 1.0}));
  loss_gradient(g, std::vector<double>{1.0, 2.0, 0.0}, std::vector<double>{3.0, 1.0, 1.0}, L1Loss{});
  EXPECT_EQ(g, (std::vector<double>{-2.0, 1.0, -1.0})) << "L1 fits the residual, not its sign";

  const std::vector<double> ones = {1.0, 1.0, 1.0};
  EXPECT_EQ(weighted_quantile(std::vector<double>{3, 1, 2}, ones, 0.5), 2.0);
  EXPECT_EQ(weighted_quantile(std::vector<double>{3, 1, 2}, ones, 0.0), 1.0);
  EXPECT_EQ(weighted_quantile(std::vector<double>{3, NAN, 2}, std::vector<double>{0.0, 1.0, 1.0}, 0.5), 2.0)
      << "zero weights and NaN values are ignored";
  EXPECT_EQ(weighted_quantile(std::vector<double>{3, 2}, std::vector<double>{0.0, 0.0}, 0.5), 0.0);
}

// Lists whose order has traps: ties, −0 beside +0, values that share high bits or low bits, lengths
// either side of the point where the order switches to radix passes.
std::vector<std::pair<const char*, std::vector<double>>> ordering_cases() {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  std::vector<std::pair<const char*, std::vector<double>>> cases;
  const auto make = [&](const char* why, std::size_t n, auto value) {
    std::vector<double> v(n);
    for (double& x : v) x = value();
    cases.emplace_back(why, std::move(v));
  };
  make("empty", 0, [&] { return 0.0; });
  make("short normal", 37, [&] { return normal(rng); });
  make("long normal", 5000, [&] { return normal(rng); });
  make("longer than one chunk, with ties", 70000, [&] { return std::round(normal(rng) * 1000.0); });
  // Clamped residuals: runs of one value that reach over several chunks, the rest in a narrow range.
  make("long runs across chunks", 50000, [&] { return std::clamp(normal(rng), -0.5, 0.5); });
  // Positive powers of two: the lowest digit of every top half is the same.
  make("long, a digit shared by all", 30000, [&] { return std::ldexp(1.0, static_cast<int>(rng() % 600) - 300); });
  make("two values", 3000, [&] { return normal(rng) > 0.8 ? 0.9 : -0.1; });
  make("signed zeros and ties", 2000, [&] {
    const double x = std::round(normal(rng) * 2.0);
    return x == 0.0 && normal(rng) > 0.0 ? -0.0 : x;
  });
  make("mostly zeros of either sign", 900, [&] {
    const double x = std::round(normal(rng) * 0.4);
    return x == 0.0 && normal(rng) > 0.0 ? -0.0 : x;
  });
  make("wide exponents", 1500, [&] { return std::ldexp(normal(rng), static_cast<int>(rng() % 600) - 300); });
  make("one value", 700, [&] { return 3.25; });
  // Values apart only in their low bits, with ties among them: the sort's passes cannot tell them.
  make("apart only in the low bits", 40000,
       [&] { return std::ldexp(1.0 + std::ldexp(static_cast<double>(rng() % 3000), -40), static_cast<int>(rng() % 2)); });
  // One run of shared top halves over several chunks: ties at 1 but for a few values just above it
  // whose indices put them far into the run, past the chunk where the run starts.
  std::size_t at = 0;
  make("out of place only far into a long run", 30000, [&] {
    const std::size_t i = at++;
    if (i % 3 == 0) return normal(rng);
    return i >= 20000 && i < 20010 ? 1.0 + std::ldexp(1.0, -40) : 1.0;
  });
  return cases;
}

TEST(Loss, StableValueOrderIsTheComparisonSortsOrder) {
  for (const auto& [why, values] : ordering_cases()) {
    std::vector<std::uint32_t> expected(values.size());
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return values[a] < values[b]; });
    std::vector<std::uint32_t> order;
    stable_value_order(values, order);
    EXPECT_EQ(order, expected) << why;
  }
}

TEST(Loss, WeightedQuantileIsTheRunningSumOfTheStableOrder) {
  // The definition: the kept pairs sorted stably, the total and the running sum added in that order.
  const auto reference = [](const std::vector<double>& v, const std::vector<double>& w, double level) {
    std::vector<std::pair<double, double>> pairs;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (std::isfinite(v[i]) && std::isfinite(w[i]) && w[i] > 0.0) pairs.emplace_back(v[i], w[i]);
    }
    if (pairs.empty()) return 0.0;
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double total = 0.0;
    for (const auto& p : pairs) total += p.second;
    double running = 0.0;
    for (const auto& [value, weight] : pairs) {
      running += weight;
      if (running >= level * total) return value;
    }
    return v.back();
  };
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> uniform(0.5, 2.0);
  for (const auto& [why, values] : ordering_cases()) {
    if (values.empty()) continue;
    std::vector<double> ones(values.size(), 1.0);
    std::vector<double> mixed(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) mixed[i] = i % 5 == 0 ? 0.0 : uniform(rng);
    // Weights other than 1 whose sums are exact, so that running sums meet the level exactly.
    std::vector<double> exact(values.size());
    constexpr double kExactWeights[] = {1.0, 0.5, 2.0, 0.25, 3.0};
    for (std::size_t i = 0; i < values.size(); ++i) exact[i] = kExactWeights[(i * 7) % 5];
    for (const double level : {0.0, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 0.999, 1.0}) {
      for (const auto& [weighting, weights] : {std::pair{"unit", &ones}, {"mixed", &mixed}, {"exact", &exact}}) {
        const double got = weighted_quantile(values, *weights, level);
        const double want = reference(values, *weights, level);
        // Bits, so that −0 and +0 differ.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
            << why << ", level " << level << ", " << weighting << " weights";
      }
    }
  }
}

TEST(Loss, HuberAndLogTargets) {
  EXPECT_EQ(huber_gradient(1.0, 0.0, 3.0), 1.0);
  EXPECT_EQ(huber_gradient(1.0, 0.0, -3.0), -1.0);
  EXPECT_EQ(huber_gradient(1.0, 0.0, 0.25), 0.25);
  EXPECT_TRUE(std::isnan(huber_gradient(1.0, std::numeric_limits<double>::quiet_NaN(), 0.0)));

  EXPECT_EQ(huber_robust_weights(std::vector<double>{0, 0, 0, 4}, 1.0), (std::vector<double>{1, 1, 1, 0.5}))
      << "zero median: the root mean square 2 is the scale";
  EXPECT_EQ(huber_robust_weights(std::vector<double>{0, 0}, 1.0), (std::vector<double>{1, 1}));
  // |r| = 1, 1, 10: median 1, scale 1.4826, t = 1.4826.
  const auto weights = huber_robust_weights(std::vector<double>{1, -1, 10, INFINITY}, 1.0);
  EXPECT_EQ(weights[0], 1.0);
  EXPECT_DOUBLE_EQ(weights[2], 0.14826);
  EXPECT_EQ(weights[3], 1.0) << "non-finite residuals weigh 1";

  const auto logs = log_l2_targets(std::vector<double>{0.0, -0.5, std::exp(2.0) - 1.0}, 1.0);
  EXPECT_EQ(logs[0], 0.0);
  EXPECT_EQ(logs[1], std::log(0.5));
  EXPECT_DOUBLE_EQ(logs[2], 2.0);
}

}  // namespace
}  // namespace velquarion
