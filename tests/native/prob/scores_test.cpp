// The probabilistic scores: the worked values, every check in its order with its message, the same
// bits on 1 and 8 threads, and the software GPU backend agreeing with the CPU in single precision.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "prob/scores.h"
#include "support.h"

namespace velquarion::testing {
namespace {

using namespace velquarion::prob;
// The scores are first checked on inputs small enough to work by hand, then on generated data too
// large for that. For the large data, fixture builds every input and all_scores flattens the
// results into one vector, so two runs can be compared item by item. The order of that vector is
// shared knowledge: seven scores first, then the PIT counts, and the backend comparison relies on
// it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Holds no name at all: calls given kCpu leave the backend unspecified, which is not the same
// argument as the string "cpu".
const std::optional<std::string> kCpu = std::nullopt;

// Returns a temporary, which lives until the end of the full expression. That covers the call it
// is passed to, but a view of it must not be kept longer.
std::vector<double> span_of(std::initializer_list<double> values) { return values; }

TEST(ProbScores, WorkedValues) {
  EXPECT_EQ(*prob_brier_score(span_of({0, 1}), span_of({0, 1}), kCpu, std::nullopt), 0.0);
  // The actual lies 1 above the prediction, so the loss is the quantile itself; the next line
  // gives 0.1 for the same error.
  EXPECT_DOUBLE_EQ(*prob_pinball_loss(span_of({1}), span_of({0}), 0.9, kCpu, std::nullopt), 0.9);
  EXPECT_DOUBLE_EQ(*prob_pinball_loss(span_of({1}), span_of({0}), 0.1, kCpu, std::nullopt), 0.1);
  const std::vector<double> weights{0, 2};
  // The row losses are 0.5 and 1.5. With weights 0 and 2 the mean is (0 * 0.5 + 2 * 1.5) / 2 =
  // 1.5, so the divisor is the weight sum, not the row count.
  EXPECT_EQ(*prob_pinball_loss(span_of({1, 3}), span_of({0, 0}), 0.5, kCpu, weights), 1.5);
  // An actual equal to its lower bound counts as covered; 5 lies outside [0, 4], which leaves one
  // row in two.
  EXPECT_EQ(*prob_interval_coverage(span_of({1, 5}), span_of({1, 0}), span_of({2, 4}), kCpu, std::nullopt), 0.5);
  EXPECT_EQ(*prob_mean_interval_width(span_of({1, 0}), span_of({2, 4}), "cpu", std::nullopt), 2.5);
  const std::vector<std::vector<double>> one_level{{0}, {4}};
  // Both rows miss by 1, a pinball loss of 0.5 each at the median. The score is twice that mean,
  // 1.0.
  EXPECT_EQ(*prob_crps_approximation(span_of({1, 3}), span_of({0.5}), one_level, kCpu), 1.0);
  // One row of width zero matches the empty level list, so the row-width check cannot be what
  // refuses the call.
  const std::vector<std::vector<double>> empty_rows{{}};
  // A mean over no levels is refused, not NaN.
  const auto no_levels = prob_crps_approximation(span_of({1}), {}, empty_rows, kCpu);
  ASSERT_FALSE(no_levels.has_value());
  // display() puts "invalid input: " before the text, while the checks that go through error_of
  // compare the bare message().
  EXPECT_EQ(no_levels.error().display(), "invalid input: quantiles must contain at least one level");
  const std::vector<CentralInterval> intervals{{0.2, {0, 1}, {2, 4}}};
  // The median errors 0.5 and 0 average 0.25 with weight 0.5. The widths 2 and 3 average 2.5 with
  // weight 0.2 / 2 = 0.1. Both actuals lie inside, so no penalty is added, and dividing by the
  // weight sum 0.6 gives 0.625.
  EXPECT_DOUBLE_EQ(*prob_weighted_interval_score(span_of({1, 2}), span_of({1.5, 2}), intervals, kCpu),
                   (0.5 * 0.25 + 0.1 * 2.5) / 0.6);
}

TEST(ProbScores, PitBins) {
  const std::vector<std::vector<double>> rows{{0.0}};
  EXPECT_EQ(prob_pit_bins_json(*prob_pit_bins(span_of({1}), span_of({0.5}), rows, 2, kCpu)),
            R"({"edges":[0.0,0.5,1.0],"counts":[0,1]})");
  const std::vector<double> levels{0.1, 0.5, 0.9};
  const std::vector<std::vector<double>> three{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
  // 0.5 is below every prediction and falls in bin 0. 2 ties with the median prediction, so it
  // sits at 0.5, on the edge that opens bin 5. 3 and 9 reach the top prediction and share the last
  // bin.
  const auto ten = *prob_pit_bins(span_of({0.5, 3, 9, 2}), levels, three, 10, kCpu);
  EXPECT_EQ(ten.counts, (std::vector<std::uint64_t>{1, 0, 0, 0, 0, 1, 0, 0, 0, 2}));
  // With a single bin every row lands in it, and there is still one more edge than there are bins.
  const auto one = *prob_pit_bins(span_of({0.5, 3, 9, 2}), levels, three, 1, kCpu);
  EXPECT_EQ(one.counts, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(one.edges, (std::vector<double>{0.0, 1.0}));
}

// Inputs that break more than one rule fix the order. Pinball reports an unknown backend before
// negative weights, while Brier reports a weight length mismatch before the unknown backend. For
// CRPS, a bad level comes before NaN predictions, and those come before a NaN actual. The largest
// 64-bit bin count must be refused early, since one more edge than that would wrap to zero.
TEST(ProbScores, ChecksInOrder) {
  const std::vector<double> one{1.0}, two{1.0, 2.0}, nan{kNaN}, neg{-1.0, 2.0}, zeros{0.0, 0.0};
  const std::vector<std::vector<double>> rows1{{1.0}}, rows_nan{{kNaN}}, rows_wide{{1.0, 2.0}};
  const std::vector<CentralInterval> none;
  const std::vector<CentralInterval> bad_alpha{{0.0, {1.0}, {2.0}}};
  const std::vector<CentralInterval> crossed{{0.2, {3.0}, {2.0}}};
  const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
      {[&] { return error_of(prob_pinball_loss(nan, one, 0.5, kCpu, std::nullopt)); },
       "actual must contain only finite values"},
      {[&] { return error_of(prob_pinball_loss(one, two, 0.5, kCpu, std::nullopt)); },
       "actual and prediction must have the same length"},
      {[&] { return error_of(prob_pinball_loss({}, {}, 0.5, kCpu, std::nullopt)); },
       "actual and prediction must contain at least one value"},
      {[&] { return error_of(prob_pinball_loss(one, one, 1.0, kCpu, std::nullopt)); },
       "quantile must be finite and strictly between zero and one"},
      {[&] { return error_of(prob_pinball_loss(two, two, 0.5, "quantum", neg)); },
       "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {[&] { return error_of(prob_pinball_loss(two, two, 0.5, kCpu, neg)); }, "sample_weight must be nonnegative"},
      {[&] { return error_of(prob_pinball_loss(two, two, 0.5, kCpu, zeros)); },
       "sample_weight must contain at least one positive value"},
      {[&] { return error_of(prob_brier_score(two, two, kCpu, std::nullopt)); },
       "targets must contain only zero and one"},
      {[&] { return error_of(prob_brier_score(one, span_of({1.01}), kCpu, std::nullopt)); },
       "probabilities must be between zero and one"},
      {[&] { return error_of(prob_brier_score(one, one, "quantum", two)); },
       "targets and sample_weight must have the same length"},
      {[&] { return error_of(prob_interval_coverage(one, span_of({3}), span_of({2}), kCpu, std::nullopt)); },
       "lower bounds must be less than or equal to upper bounds"},
      {[&] { return error_of(prob_mean_interval_width(span_of({1, 2}), span_of({3}), kCpu, std::nullopt)); },
       "lower and upper must have the same length"},
      {[&] { return error_of(prob_mean_interval_width(one, span_of({3}), kCpu, two)); },
       "lower and sample_weight must have the same length"},
      {[&] { return error_of(prob_crps_approximation({}, one, rows1, kCpu)); }, "actual must contain at least one value"},
      {[&] { return error_of(prob_crps_approximation(two, one, rows1, kCpu)); },
       "actual and predictions must have the same row count"},
      {[&] { return error_of(prob_crps_approximation(one, span_of({1.0}), rows_nan, kCpu)); },
       "alpha must be finite and in (0, 1)"},
      {[&] { return error_of(prob_crps_approximation(one, span_of({0.5}), rows_wide, kCpu)); },
       "each prediction row must match quantiles length"},
      {[&] { return error_of(prob_crps_approximation(nan, span_of({0.5}), rows_nan, kCpu)); },
       "prediction row must contain only finite values"},
      {[&] { return error_of(prob_crps_approximation(nan, span_of({0.5}), rows1, kCpu)); },
       "actual must contain only finite values"},
      {[&] { return error_of(prob_weighted_interval_score(one, one, none, kCpu)); },
       "intervals must contain at least one central interval"},
      {[&] { return error_of(prob_weighted_interval_score(one, one, bad_alpha, kCpu)); },
       "alpha must be finite and in (0, 1)"},
      {[&] { return error_of(prob_weighted_interval_score(one, one, crossed, kCpu)); },
       "lower bounds must be less than or equal to upper bounds"},
      {[&] { return error_of(prob_pit_bins(one, span_of({0.5}), rows1, 0, kCpu)); }, "bins must be positive"},
      {[&] { return error_of(prob_pit_bins(one, span_of({0.5}), rows1, std::numeric_limits<std::uint64_t>::max(), kCpu)); },
       "bins must be at most 16777216"},
      {[&] { return error_of(prob_pit_bins(one, span_of({0.5}), rows1, 2, "cuda")).substr(0, 63); },
       "requested compute backend \"cuda\" is not available in this build"},
  };
  // A call that succeeds yields "<no error>" and fails the comparison. The "cuda" case keeps only
  // the first 63 characters, exactly the length of the expected text, so whatever follows in that
  // message is not compared.
  for (const auto& [call, message] : cases) EXPECT_EQ(call(), message);
}

// Every column has one entry per row, and each inner row has one prediction per entry of levels,
// in the same order.
struct Fixture {
  std::vector<double> actual, prediction, lower, upper, weights, targets, probabilities;
  std::vector<double> levels{0.1, 0.5, 0.9};
  std::vector<std::vector<double>> rows;
  std::vector<CentralInterval> intervals;
};

// Deterministic, so separate runs see the same data. n must be at least 2: row 0 has weight 0, and
// weights without a positive value are refused.
Fixture fixture(std::size_t n) {
  Fixture f;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = std::sin(0.37 * static_cast<double>(i)) * 10.0;
    // The prediction strays up to 3 from the actual while the band reaches only 2 below and 2.5
    // above it, so large n gives rows inside, below and above the band.
    const double p = x + std::cos(0.11 * static_cast<double>(i)) * 3.0;
    f.actual.push_back(x);
    f.prediction.push_back(p);
    f.lower.push_back(p - 2.0);
    f.upper.push_back(p + 2.5);
    f.weights.push_back(static_cast<double>(i % 7));
    f.targets.push_back(static_cast<double>(i % 2));
    // Stays between 0.1 and 0.9, within the range the Brier score accepts.
    f.probabilities.push_back(0.5 + 0.4 * std::sin(0.3 * static_cast<double>(i)));
    f.rows.push_back({p - 2.0, p, p + 2.5});
  }
  // Copies the finished columns, so it has to follow the loop. The second interval uses the
  // prediction as its lower bound, which keeps lower below upper by 2.5.
  f.intervals = {{0.2, f.lower, f.upper}, {0.5, f.prediction, f.upper}};
  return f;
}

// Dereferences each result unchecked, so the fixture must pass every check. A score added here
// moves the PIT counts, and the bound 7 in the backend comparison has to move with it.
std::vector<double> all_scores(const Fixture& f, const std::optional<std::string>& backend) {
  const auto pit = *prob_pit_bins(f.actual, f.levels, f.rows, 7, backend);
  std::vector<double> out = {
      *prob_pinball_loss(f.actual, f.prediction, 0.3, backend, std::nullopt),
      *prob_pinball_loss(f.actual, f.prediction, 0.3, backend, f.weights),
      *prob_interval_coverage(f.actual, f.lower, f.upper, backend, f.weights),
      *prob_mean_interval_width(f.lower, f.upper, backend, std::nullopt),
      *prob_brier_score(f.targets, f.probabilities, backend, f.weights),
      *prob_crps_approximation(f.actual, f.levels, f.rows, backend),
      *prob_weighted_interval_score(f.actual, f.prediction, f.intervals, backend)};
  // Counts are at most the number of rows, so they convert to double exactly.
  for (std::uint64_t c : pit.counts) out.push_back(static_cast<double>(c));
  return out;
}

TEST(ProbScores, SameBitsOnOneAndEightThreads) {
  const Fixture f = fixture(100000);
  const auto one = on_threads(1, [&] { return all_scores(f, std::nullopt); });
  const auto eight = on_threads(8, [&] { return all_scores(f, std::nullopt); });
  // Exact equality with no tolerance, so a sum whose rounding depended on how rows were split
  // among threads would fail.
  EXPECT_EQ(one, eight);
}

TEST(ProbScores, SoftwareBackendAgreesInSinglePrecision) {
  const Fixture f = fixture(20000);
  const auto cpu = all_scores(f, "cpu");
  const auto metal = all_scores(f, "metal");
  // Stops the test here on a mismatch, because the loops below index both vectors by the size of
  // one.
  ASSERT_EQ(cpu.size(), metal.size());
  // The tolerance is relative for scores above 1 and an absolute 1e-5 for smaller ones, where a
  // relative bound would become too tight.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(metal[i], cpu[i], 1e-5 * std::max(1.0, std::fabs(cpu[i]))) << i;
  // A difference rounding across zero may move a few PIT rows.
  for (std::size_t i = 7; i < cpu.size(); ++i) EXPECT_NEAR(metal[i], cpu[i], 20.0) << i;
}

// At 1000 rows a request for "metal" must give exactly the default result, with none of the
// tolerance that the 20000-row comparison needs.
TEST(ProbScores, SmallWorkStaysOnTheCpu) {
  const Fixture f = fixture(1000);
  EXPECT_EQ(all_scores(f, "metal"), all_scores(f, std::nullopt));
}

}  // namespace
}  // namespace velquarion::testing
