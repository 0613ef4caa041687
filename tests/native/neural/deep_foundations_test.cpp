// The deep model foundations: the hashes and buckets, the weight table, the initial networks, the
// two trainers, the effective weights and the scorers' shape errors and CPU threshold.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accelerator/operations.h"
#include "deep_support.h"
#include "neural/deep/foundations.h"

namespace velquarion::testing {
namespace {

using namespace velquarion::deep;

// Pins the numeric building blocks by exact values, and holds trainers and scorers against plain
// recomputation, repeated runs and other backends. Inputs come from a closed sine formula, so
// repeated calls give the same bits and many checks can demand equality instead of a tolerance.
// plain_descent is the reference loop that the fit of each CPU kernel must reproduce. The scorer
// test reads device_buffers() around calls to tell whether work reached the device, so a baseline
// reading has to be taken before the call it judges. Selections are dereferenced unchecked, so the
// named backend must resolve.
BackendSelection selection_for(const char* name) {
  return *select_backend_for_operation(name, AcceleratorOperation::Dense);
}

// The angle depends on the flat position r * width + c, so at one width a shorter matrix is a
// prefix of a longer one. All values are finite and lie in [-1, 1].
Rows wave_rows(std::size_t n, std::size_t width) {
  Rows rows(n, std::vector<double>(width));
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < width; ++c) rows[r][c] = std::sin(0.7 * static_cast<double>(r * width + c) + 0.3);
  }
  return rows;
}

TEST(DeepFoundations, HashesBucketsAndUnitInterval) {
  constexpr std::uint64_t kStart = 0x14650fb0739d0383ULL;
  EXPECT_EQ(deep_byte_hash(""), kStart);
  // The result is the 64-bit hash scaled by 2^-64: the leading hex digits 0x1465 give 5221 /
  // 65536, about 0.0797.
  EXPECT_DOUBLE_EQ(hash_key_to_unit_interval(""), static_cast<double>(kStart) * 0x1.0p-64);
  EXPECT_NEAR(hash_key_to_unit_interval(""), 0.0797, 1e-4);
  // Two equal bytes: one distinct value, so the two steps end with XOR 1.
  const std::uint64_t step = ((kStart ^ 'a') * 0x100000001b3ULL ^ 'a') * 0x100000001b3ULL;
  EXPECT_EQ(deep_byte_hash("aa"), step ^ 1);
  EXPECT_EQ(deep_byte_hash("ab") ^ deep_byte_hash("ab"), 0u);
  // Both strings hold two distinct bytes, so the closing XOR is the same and the difference comes
  // from the order in which the bytes are mixed.
  EXPECT_NE(deep_byte_hash("ab"), deep_byte_hash("ba"));

  // The hash covers the name alone; the width stands as plain text in the middle field.
  EXPECT_EQ(deep_schema_hash("event", 3), fmt::format("event:3:{}", deep_byte_hash("event")));
  EXPECT_EQ(deep_schema_hash("event", 4), fmt::format("event:4:{}", deep_byte_hash("event")));

  for (const char* target : {"a", "b", "c"}) {
    // Counts 0 and 1 need their own answer, because the general formula takes the hash modulo
    // count - 1. Count 2 gives hash % 1 + 1 = 1.
    EXPECT_EQ(deep_hash_bucket("s", target, 0), 0u);
    EXPECT_EQ(deep_hash_bucket("s", target, 1), 0u);
    EXPECT_EQ(deep_hash_bucket("s", target, 2), 1u);
    const std::uint64_t bucket = deep_hash_bucket("s", target, 64);
    // The remainder runs from 0 to 62, so with 64 buckets the result is 1 to 63 and bucket 0 stays
    // free.
    EXPECT_EQ(bucket, deep_byte_hash(fmt::format("s->{}", target)) % 63 + 1);
  }
}

TEST(DeepFoundations, UniformRowsShareOneStream) {
  const Rows table = random_uniform_rows(2, 3, 42, 0.5);
  const Rows flat = random_uniform_rows(1, 6, 42, 0.5);
  ASSERT_EQ(table.size(), 2u);
  for (std::size_t i = 0; i < 6; ++i) {
    // Value 4 of the stream must land at table[1][1]: rows are filled one after another from one
    // generator, not seeded row by row.
    EXPECT_EQ(table[i / 3][i % 3], flat[0][i]);
    EXPECT_GE(flat[0][i], -0.5);
    EXPECT_LT(flat[0][i], 0.5);
  }
  const std::uint64_t s = 0x14057b7ef767814fULL;  // the state after one step from seed 0
  // The shift keeps 53 bits, which a double holds exactly. Here the fraction is about 0.0782,
  // which maps to -0.8436 in [-1, 1) and, times the bound 2.0, to about -1.687.
  EXPECT_EQ(random_uniform_rows(1, 1, 0, 2.0)[0][0], (static_cast<double>(s >> 11) * 0x1.0p-53 * 2.0 - 1.0) * 2.0);
}

TEST(DeepFoundations, InitialNetworks) {
  const DeepMlpFit one = initial_deep_network(1, 0.25);
  ASSERT_EQ(one.hidden_weights.size(), 2u);
  // A single input still gets two hidden units.
  EXPECT_EQ(one.hidden_weights[0], std::vector<double>{0.0});
  EXPECT_EQ(one.hidden_weights[1], std::vector<double>{0.09});
  EXPECT_EQ(one.output_weights, (std::vector<double>{0.05, -0.05}));
  EXPECT_EQ(one.hidden_biases, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(one.intercept, 0.25);

  const DeepMlpFit three = initial_deep_network(3, 0.0);
  ASSERT_EQ(three.hidden_weights.size(), 3u);
  EXPECT_EQ(three.hidden_weights[0], (std::vector<double>{0.0, 0.03, 0.06}));
  // The weights checked in this test fit ((j + 1) * (i + 3) % 7 - 3) * 0.03 for unit j and input
  // i. Unit 1, input 1: 2 * 4 = 8, remainder 1, minus 3 is -2, giving -0.06. Unit 6 has factor 7,
  // hence -0.09 throughout, and unit 7 repeats unit 0.
  EXPECT_EQ(three.hidden_weights[1], (std::vector<double>{0.09, -0.06, 0.0}));

  const DeepMlpFit eight = initial_deep_network(8, 0.0);
  ASSERT_EQ(eight.hidden_weights.size(), 8u);
  EXPECT_EQ(eight.hidden_weights[6], std::vector<double>(8, -0.09));
  EXPECT_EQ(eight.hidden_weights[7], eight.hidden_weights[0]);
  EXPECT_EQ(deep_hidden_width(20), 8u);
  EXPECT_EQ(deep_hidden_width(5), 5u);
}

TEST(DeepFoundations, FeatureMatrixChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(error_of(check_deep_feature_matrix({})), "invalid argument: feature matrix must be non-empty");
  // An empty first row is reported as an empty matrix, ahead of the width mismatch with the second
  // row.
  EXPECT_EQ(error_of(check_deep_feature_matrix({{}, {1.0}})), "invalid argument: feature matrix must be non-empty");
  for (const Rows& bad : {Rows{{1.0}, {1.0, 2.0}}, Rows{{1.0}, {nan}}}) {
    EXPECT_EQ(error_of(check_deep_feature_matrix(bad)),
              "invalid argument: feature matrix rows must be finite and have the same width");
  }
  const Rows rows = wave_rows(3, 2);
  const std::vector<double> two{1.0, 2.0};
  // Three rows meet two labels. The direct CPU trainer and the backend dispatcher must refuse this
  // with the same text.
  EXPECT_EQ(error_of(train_deep_mlp_cpu(rows, two, deep_feature_means(rows), 0.0, false)),
            "invalid argument: labels must match feature row count");
  EXPECT_EQ(error_of(train_deep_mlp(rows, two, deep_feature_means(rows), 0.0, selection_for("metal"))),
            "invalid argument: labels must match feature row count");
}

TEST(DeepFoundations, TrainersAreDeterministicAndDifferByBackend) {
  const Rows rows = wave_rows(40, 3);
  std::vector<double> targets;
  for (const auto& row : rows) targets.push_back(0.5 * row[0] - row[1] + 0.25 * row[2]);
  const std::vector<double> means = deep_feature_means(rows);
  const DeepMlpFit a = *train_deep_mlp(rows, targets, means, 0.0, selection_for("cpu"));
  const DeepMlpFit b = *train_deep_mlp(rows, targets, means, 0.0, selection_for("cpu"));
  EXPECT_EQ(a.hidden_weights, b.hidden_weights);
  EXPECT_EQ(a.output_weights, b.output_weights);
  EXPECT_EQ(a.intercept, b.intercept);

  // The fit learns: its training error is well below the targets' spread.
  const auto scores = *score_deep_mlp(selection_for("cpu"), rows, means, a.hidden_weights, a.hidden_biases,
                                      a.output_weights, std::vector<double>(rows.size(), a.intercept));
  double error = 0.0, spread = 0.0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    error += (scores[r] - targets[r]) * (scores[r] - targets[r]);
    // The spread is measured about zero, not about the mean, so the bound compares the fit with a
    // model that predicts 0.
    spread += targets[r] * targets[r];
  }
  EXPECT_LT(error, 0.2 * spread);

  const DeepMlpFit device = *train_deep_mlp(rows, targets, means, 0.0, selection_for("metal"));
  EXPECT_NE(device.output_weights, a.output_weights);
  for (const auto& unit : device.hidden_weights) {
    // A value that survives the round trip through float unchanged was held in single precision,
    // as the device trainer's weights are.
    for (const double w : unit) EXPECT_EQ(w, static_cast<double>(static_cast<float>(w)));
  }

  // The event trainer's starting logit comes from the clamped rate.
  const std::vector<double> zeros(rows.size(), 0.0);
  const DeepMlpFit none = *train_deep_event_mlp(rows, zeros, means, 0.0, selection_for("cpu"));
  // An intercept of -13 is a probability of about 2.3e-6; the labels here are all zero.
  EXPECT_LT(none.intercept, -13.0);
}

// The per-row descent written plainly, unit by unit, in the order the CPU trainer's bits follow.
DeepMlpFit plain_descent(const Rows& rows, const std::vector<double>& targets, const std::vector<double>& means,
                         bool logistic) {
  // The starting intercept must equal the 0.1 given to train_deep_mlp_cpu below, or the two fits
  // part from the first row.
  DeepMlpFit fit = initial_deep_network(rows.front().size(), 0.1);
  const double lr = logistic ? 0.05 : 0.02;
  std::vector<double> x(rows.front().size()), h(fit.hidden_biases.size());
  for (int epoch = 0; epoch < 240; ++epoch) {
    // Rows are visited in stored order and each one updates the network before the next is scored,
    // so reordering rows changes the result.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t i = 0; i < x.size(); ++i) x[i] = rows[r][i] - means[i];
      double p = fit.intercept;
      for (std::size_t j = 0; j < h.size(); ++j) {
        double a = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) a += fit.hidden_weights[j][i] * x[i];
        // The bias is added after the weighted sum; starting the sum from it would round
        // differently and break the exact match.
        h[j] = std::tanh(a + fit.hidden_biases[j]);
        p += h[j] * fit.output_weights[j];
      }
      // This is the loss gradient with respect to p: log loss for labels, squared error for
      // values. With p = 0 and label 1 it is -0.5.
      const double d = logistic ? 1.0 / (1.0 + std::exp(-p)) - targets[r] : 2.0 * (p - targets[r]);
      fit.intercept -= lr * d;
      for (std::size_t j = 0; j < h.size(); ++j) {
        // The old output weight is kept because the hidden gradient below must use its value from
        // before this update.
        const double v = fit.output_weights[j];
        // The 1e-4 term shrinks output and hidden weights; biases and the intercept have no such
        // term.
        fit.output_weights[j] = v - lr * (1e-4 * v + d * h[j]);
        const double g = (1.0 - h[j] * h[j]) * d * v;
        fit.hidden_biases[j] -= lr * g;
        for (std::size_t i = 0; i < x.size(); ++i) {
          double& w = fit.hidden_weights[j][i];
          w = w - lr * (1e-4 * w + x[i] * g);
        }
      }
    }
  }
  return fit;
}

// Every instruction set the processor offers runs the same operations in the same order: the fits
// agree bit for bit with the plain loop, for widths below, at and above the widest hidden layer.
TEST(DeepFoundations, CpuTrainerKernelsMatchThePlainLoop) {
  for (const std::size_t width : {1u, 3u, 8u, 11u}) {
    const Rows rows = wave_rows(37, width);
    const std::vector<double> means = deep_feature_means(rows);
    std::vector<double> values, labels;
    for (const auto& row : rows) {
      // At width 1 the first and last features are the same, so the target becomes -0.5 * row[0] +
      // 0.3.
      values.push_back(0.5 * row[0] - row[width - 1] + 0.3);
      labels.push_back(row[0] > 0.2 ? 1.0 : 0.0);
    }
    for (const bool logistic : {false, true}) {
      const auto& targets = logistic ? labels : values;
      const DeepMlpFit expected = plain_descent(rows, targets, means, logistic);
      // Stepping by integer needs the enumerators to be consecutive and ordered from Baseline up
      // to the widest. How many kernels run depends on the processor.
      for (auto kernel = CpuTrainerKernel::Baseline; kernel <= widest_cpu_trainer_kernel();
           kernel = static_cast<CpuTrainerKernel>(static_cast<int>(kernel) + 1)) {
        SCOPED_TRACE(fmt::format("width {} logistic {} kernel {}", width, logistic, static_cast<int>(kernel)));
        const DeepMlpFit fit = *train_deep_mlp_cpu(rows, targets, means, 0.1, logistic, kernel);
        EXPECT_EQ(fit.hidden_weights, expected.hidden_weights);
        EXPECT_EQ(fit.hidden_biases, expected.hidden_biases);
        EXPECT_EQ(fit.output_weights, expected.output_weights);
        EXPECT_EQ(fit.intercept, expected.intercept);
      }
    }
  }
}

TEST(DeepFoundations, EffectiveWeightsSumOverUnits) {
  const Rows hidden{{1.0, 2.0}, {3.0}, {5.0, 7.0}};
  // Feature 0 is 1 * 2 + 3 * -1 = -1 and feature 1 is 2 * 2 = 4. A unit's missing weight adds
  // nothing, and the third unit is skipped for want of an output weight.
  EXPECT_EQ(effective_feature_weights(hidden, std::vector<double>{2.0, -1.0}, 2), (std::vector<double>{-1.0, 4.0}));
  // Width 1 reads just the first weight of each unit: 1 + 3 + 5 = 9.
  EXPECT_EQ(effective_feature_weights(hidden, std::vector<double>{1.0, 1.0, 1.0}, 1), (std::vector<double>{9.0}));
}

TEST(DeepFoundations, ScorerShapesAndTheCpuThreshold) {
  const BackendSelection metal = selection_for("metal");
  const DeepMlpFit net = initial_deep_network(10, 0.0);
  EXPECT_EQ(net.hidden_weights.size(), 8u);
  const std::vector<double> means(10, 0.0);
  auto score = [&](const Rows& rows, std::size_t bases, std::size_t biases) {
    return score_deep_mlp(metal, rows, means, net.hidden_weights, std::vector<double>(biases, 0.0),
                          net.output_weights, std::vector<double>(bases, 0.0));
  };
  const std::uint64_t before = device_buffers();
  const Rows hundred = wave_rows(100, 10), three_hundred = wave_rows(300, 10);
  EXPECT_EQ(error_of(score(hundred, 99, 8)), "invalid argument: invalid batched tanh-network shape");
  EXPECT_EQ(error_of(score(hundred, 100, 7)), "invalid argument: invalid batched tanh-network shape");
  // The shape check must come before any device buffer is created.
  EXPECT_EQ(device_buffers(), before);
  // 100 × 10 × 8 = 8000 multiply-adds stay on the CPU; 300 rows (24000) go to the device.
  const auto small = score(hundred, 100, 8);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(device_buffers(), before);
  ASSERT_TRUE(score(three_hundred, 300, 8).has_value());
  EXPECT_GT(device_buffers(), before);
  // Below the threshold a metal selection must give exactly the CPU's numbers, not merely close
  // ones.
  EXPECT_EQ(*small, *score_deep_mlp(selection_for("cpu"), hundred, means, net.hidden_weights,
                                    std::vector<double>(8, 0.0), net.output_weights, std::vector<double>(100, 0.0)));

  // The linear scorer counts rows × weights: 1638 × 10 stays, 1639 × 10 goes.
  const BackendSelection affine_metal = *select_backend_for_operation("metal", AcceleratorOperation::Affine);
  const std::vector<double> weights(10, 0.1);
  // The counter is read again because the 300-row call above has already raised it.
  const std::uint64_t at_affine = device_buffers();
  ASSERT_TRUE(score_deep_affine(affine_metal, wave_rows(1638, 10), means, weights, std::vector<double>(1638, 0.0)));
  EXPECT_EQ(device_buffers(), at_affine);
  ASSERT_TRUE(score_deep_affine(affine_metal, wave_rows(1639, 10), means, weights, std::vector<double>(1639, 0.0)));
  EXPECT_GT(device_buffers(), at_affine);
}

}  // namespace
}  // namespace velquarion::testing
