// The directional pair fit, its network trainer and the prediction. The trainer keeps the update
// order of its definition in 64-bit floats and draws nothing from the clock or the thread count,
// so the same rows and options give the same artifact bits.
#include "neural/deep/directional_pair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/text.h"
#include "common/uniform_stream.h"

namespace velquarion::deep {
namespace {

// Both id maps are seeded with this id before a row is read, so it holds index 0 and the first
// real id gets 1. Prediction sends an id it can't find to that same table row 0.
constexpr std::string_view kUnknownId = "__unknown__";
constexpr std::string_view kEmptyRows = "directional pair rows cannot be empty";
constexpr std::string_view kMissingTargets = "directional pair fit rows must include target values";
constexpr std::string_view kNetworkRows = "all directional pair feature rows must be finite and have the same width";

// The network's initial weights: `rows` rows of uniform values at `scale`, each then taken down to a
// tenth, drawn in row order from one stream. A row is as long as the network is wide (embedding_dim,
// or five times it for a hidden unit's weights): each looks for a stop first.
DeepResult<Rows> initial_weights(std::size_t rows, std::size_t columns, std::uint64_t seed, double scale) {
  // With `rows` at 0 nothing is drawn and the table comes back empty, which is how a fit without
  // features gets an empty projection.
  UniformStream stream{seed};
  Rows out;
  out.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    VQ_TRY_VOID(check_interrupt());
    for (double& value : out.emplace_back(columns)) {
      // The draw is scaled first and then multiplied by 0.1 as a second rounding step. Folding
      // both factors into one constant could change the last bit of a weight, and with it the
      // artifact.
      value = stream.next(scale);
      value *= 0.1;
    }
  }
  return out;
}

// `count` zeros, a million at a time between looks for a stop: the optimiser's moments are as many
// as the network's weights.
DeepResult<std::vector<double>> zeros_looking(std::size_t count) {
  constexpr std::size_t kZerosPerLook = std::size_t{1} << 20;
  std::vector<double> out;
  // The full capacity is reserved once, so the chunked inserts never move the list. A count of
  // 2,500,000 is filled as 1,048,576, then 1,048,576, then 402,848 zeros, with a look for a stop
  // before each chunk.
  out.reserve(count);
  while (out.size() < count) {
    VQ_TRY_VOID(check_interrupt());
    out.insert(out.end(), std::min(kZerosPerLook, count - out.size()), 0.0);
  }
  return out;
}

// An empty span counts as finite, so rows without features pass this test in both fits.
bool all_finite(std::span<const double> values) {
  return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

// x^τ by repeated squaring from the low bit up.
double integer_power(double base, std::uint64_t exponent) {
  // For exponent 5 (binary 101) the result starts at x, the first squaring gives x² for a zero bit
  // and is skipped, and the second gives x⁴, so the result is x·x⁴. Exponent 0 gives 1. The order
  // of the multiplications fixes the rounding, so another power routine could give other bits.
  double result = (exponent & 1) != 0 ? base : 1.0;
  for (exponent >>= 1; exponent != 0; exponent >>= 1) {
    base *= base;
    if ((exponent & 1) != 0) result *= base;
  }
  return result;
}

// Targets present for every row first, then finite: a non-finite target would make every trained
// value non-finite and the artifact unreadable.
DeepResult<void> check_targets(std::span<const DeepDirectionalPairRow> rows) {
  // Both fits call this first and then read rows.front(), so the empty case has to end here.
  if (rows.empty()) return std::unexpected(deep_invalid("{}", kEmptyRows));
  if (std::ranges::any_of(rows, [](const auto& r) { return !r.target; })) {
    return std::unexpected(deep_invalid("{}", kMissingTargets));
  }
  // This test dereferences every target, which is allowed because the test above has already
  // returned if one was absent.
  if (std::ranges::any_of(rows, [](const auto& r) { return !std::isfinite(*r.target); })) {
    return std::unexpected(deep_invalid("directional pair targets must be finite"));
  }
  return {};
}

// Stops at the first bad value in key order, and the message names the map, not the key. An empty
// map passes.
DeepResult<void> check_map_finite(std::string_view field, const std::map<std::string, double>& values) {
  for (const auto& [key, value] : values) {
    if (!std::isfinite(value)) return std::unexpected(deep_invalid("the fit produced a non-finite value in {}", field));
  }
  return {};
}

// What would be written null, and then refused on reading, fails the fit instead.
DeepResult<void> check_pair_artifact_finite(const DeepDirectionalPairArtifact& a) {
  // Called once at the end of deep_directional_pair_fit for all architectures, so a field added to
  // the artifact that holds fitted numbers needs a line here as well. The single numbers are
  // passed as spans of length one to share the list check.
  VQ_TRY_VOID(check_map_finite("pair_weights", a.pair_weights));
  VQ_TRY_VOID(check_map_finite("source_weights", a.source_weights));
  VQ_TRY_VOID(check_map_finite("target_weights", a.target_weights));
  VQ_TRY_VOID(check_fitted_finite("feature_means", a.feature_means));
  VQ_TRY_VOID(check_fitted_finite("feature_weights", a.feature_weights));
  VQ_TRY_VOID(check_fitted_finite("intercept", std::span<const double>(&a.intercept, 1)));
  VQ_TRY_VOID(check_fitted_finite("global_mean", std::span<const double>(&a.global_mean, 1)));
  VQ_TRY_VOID(check_fitted_finite("source_embeddings", a.source_embeddings));
  VQ_TRY_VOID(check_fitted_finite("target_embeddings", a.target_embeddings));
  VQ_TRY_VOID(check_fitted_finite("pair_bucket_embeddings", a.pair_bucket_embeddings));
  VQ_TRY_VOID(check_fitted_finite("dense_projection", a.dense_projection));
  VQ_TRY_VOID(check_fitted_finite("hidden_weights", a.hidden_weights));
  VQ_TRY_VOID(check_fitted_finite("hidden_biases", a.hidden_biases));
  VQ_TRY_VOID(check_fitted_finite("output_weights", a.output_weights));
  return check_map_finite("train_metrics", a.train_metrics);
}

// Σ value(i) / divisor over `count` finite values, summed in order; a sum past the float range is
// summed again over each value's share (value / divisor), so a finite mean stays finite.
template <class Value>
double sum_over(std::size_t count, double divisor, Value&& value) {
  // Finite values can push the sum to infinity but not to NaN, because adding a finite value to an
  // infinity leaves it infinite; isinf is therefore enough. Two values of 1e308 with divisor 2 sum
  // to infinity, and the second pass gives 0.5e308 + 0.5e308 = 1e308. `value` may be called twice
  // for an index, so it must return the same number both times.
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += value(i);
  if (!std::isinf(sum)) return sum / divisor;
  double shared = 0.0;
  for (std::size_t i = 0; i < count; ++i) shared += value(i) / divisor;
  return shared;
}

// Each feature's mean and the mean target, summed in row order.
std::pair<std::vector<double>, double> row_means(std::span<const DeepDirectionalPairRow> rows, std::size_t width) {
  // Reads features[j] and the target of every row without a test. The callers must have checked
  // the widths and targets first, and the rows must not be empty, since their number is the
  // divisor.
  const auto count = static_cast<double>(rows.size());
  std::vector<double> means(width, 0.0);
  for (std::size_t j = 0; j < width; ++j) {
    means[j] = sum_over(rows.size(), count, [&](std::size_t i) { return rows[i].features[j]; });
  }
  return {std::move(means), sum_over(rows.size(), count, [&](std::size_t i) { return *rows[i].target; })};
}

// predict_effects builds the same text by hand in a reused buffer. The two spellings must stay
// equal, or the stored pair weights would no longer be found.
std::string pair_key(std::string_view source_id, std::string_view target_id) {
  return fmt::format("{}->{}", source_id, target_id);
}

// Sets what both kinds of fit share and leaves architecture and backend alone. The network trainer
// fills in both, the effects fit neither, and deep_directional_pair_fit puts the resolved backend
// on whichever artifact it gets.
DeepDirectionalPairArtifact empty_pair_artifact(const DirectionalPairFitOptions& options) {
  DeepDirectionalPairArtifact artifact;
  artifact.model_class = "DirectionalPairForecaster";
  artifact.model_version = "1";
  artifact.loss = options.loss;
  artifact.seed = options.seed;
  return artifact;
}

// Fits additive effects around the mean target: a shrunken weight for each pair, source and
// target, then one slope per feature on what those weights leave over. The three groups of weights
// come from the same residuals and are not fitted one after another, so their sum can go past a
// row's own residual.
DeepResult<DeepDirectionalPairArtifact> fit_shrinkage_effects(std::span<const DeepDirectionalPairRow> rows,
                                                              const DirectionalPairFitOptions& options) {
  VQ_TRY_VOID(check_targets(rows));
  const std::size_t n = rows.size(), width = rows.front().features.size();
  for (const auto& row : rows) {
    if (row.features.size() != width) {
      return std::unexpected(deep_invalid("all directional pair feature rows must have the same width"));
    }
    // A not-a-number feature would make its mean and weight not-a-number: refused as the
    // network architectures refuse it.
    if (!all_finite(row.features)) return std::unexpected(deep_invalid("{}", kNetworkRows));
  }
  // Computed only after the width and finiteness checks, because row_means indexes each row by the
  // first row's width.
  const auto count = static_cast<double>(n);
  auto [means, mu] = row_means(rows, width);

  struct Sum {
    double sum = 0.0;
    std::uint64_t count = 0;
  };
  std::map<std::string, Sum> pairs, sources, targets;
  // A row's map steps are short, the rows millions: the row loops look by time.
  PacedLook look;
  for (const auto& row : rows) {
    VQ_TRY_VOID(look());
    const double r = *row.target - mu;
    // The three look-ups create a zeroed entry for a new key. They go to three separate maps whose
    // nodes stay in place, so the pointers remain valid for the inner loop.
    for (Sum* s : {&pairs[pair_key(row.source_id, row.target_id)], &sources[row.source_id], &targets[row.target_id]}) {
      s->sum += r;
      s->count += 1;
    }
  }
  DeepDirectionalPairArtifact artifact = empty_pair_artifact(options);
  // A weight is the residual sum over (count + prior), which pulls groups with few rows towards
  // zero. Two rows with residual 1 each give a pair weight of 2 / (2 + 2) = 0.5, but a source
  // weight of 2 / (2 + 4) ≈ 0.333. The sums are walked in key order, so the hint at the end makes
  // each insert cheap.
  const auto shrink = [](const std::map<std::string, Sum>& sums, double prior, std::map<std::string, double>& out) {
    for (const auto& [key, s] : sums) out.emplace_hint(out.end(), key, s.sum / (static_cast<double>(s.count) + prior));
  };
  shrink(pairs, 2.0, artifact.pair_weights);
  shrink(sources, 4.0, artifact.source_weights);
  shrink(targets, 4.0, artifact.target_weights);
  // A group whose residuals sum past the float range has a finite weight all the same: summed again
  // over each residual's share of its divisor.
  const auto reshare = [&](const std::map<std::string, Sum>& sums, double prior, std::map<std::string, double>& out,
                           auto&& key_of) -> DeepResult<void> {
    std::map<std::string, double> shared;
    for (const auto& [key, weight] : out) {
      // Only the infinite weights are worked out again. The others keep the value, and the
      // rounding, of the first pass, and when none is infinite the rows aren't read a second time.
      if (std::isinf(weight)) shared.emplace(key, 0.0);
    }
    if (shared.empty()) return {};
    for (const auto& row : rows) {
      VQ_TRY_VOID(look());
      const auto found = shared.find(key_of(row));
      if (found == shared.end()) continue;
      // The divisor uses the group's full count from the first pass, so the shares add up to the
      // same quotient without forming the large sum.
      found->second += (*row.target - mu) / (static_cast<double>(sums.at(found->first).count) + prior);
    }
    for (const auto& [key, weight] : shared) out[key] = weight;
    return {};
  };
  // The priors 2, 4 and 4 here must equal those passed to `shrink`, or a weight summed again would
  // be shrunk by a different amount than its neighbours.
  VQ_TRY_VOID(reshare(pairs, 2.0, artifact.pair_weights, [](const auto& row) { return pair_key(row.source_id, row.target_id); }));
  VQ_TRY_VOID(reshare(sources, 4.0, artifact.source_weights, [](const auto& row) { return row.source_id; }));
  VQ_TRY_VOID(reshare(targets, 4.0, artifact.target_weights, [](const auto& row) { return row.target_id; }));

  std::vector<double> residuals(n);
  double mean_residual = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    VQ_TRY_VOID(look());
    const auto& row = rows[i];
    // The `at` calls find their keys because the first loop entered every row's pair, source and
    // target. For a row with residual 1 and weights 0.5, 0.333 and 0.333, about −0.167 is left for
    // the feature slopes.
    residuals[i] = *row.target - mu - artifact.pair_weights.at(pair_key(row.source_id, row.target_id)) -
                   artifact.source_weights.at(row.source_id) - artifact.target_weights.at(row.target_id);
    mean_residual += residuals[i];
  }
  mean_residual /= count;
  artifact.feature_weights.assign(width, 0.0);
  // Each feature gets its own least-squares slope, covariance over variance, without regard to the
  // other features. Deviations −1 and 1 against residuals −0.5 and 0.5 give c = 1 and v = 2, a
  // slope of about 0.5.
  for (std::size_t j = 0; j < width; ++j) {
    double c = 0.0, v = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      VQ_TRY_VOID(look());
      const double dx = rows[i].features[j] - means[j];
      c += dx * (residuals[i] - mean_residual);
      v += dx * dx;
    }
    // isfinite is used and not isinf because products of opposite sign may overflow to both
    // infinities, whose sum is NaN.
    if (!std::isfinite(c) || !std::isfinite(v)) {
      // Deviations whose products pass the float range: the same slope over deviations scaled by
      // the largest, where the 1e-9 is far below the last digit.
      double largest = 0.0;
      for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::abs(rows[i].features[j] - means[j]));
      c = 0.0;
      v = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        VQ_TRY_VOID(look());
        const double dx = (rows[i].features[j] - means[j]) / largest;
        c += dx * (residuals[i] - mean_residual);
        v += dx * dx;
      }
      // Dividing the deviations by `largest` divides c by it once and v by it twice, so c / v is
      // the slope times `largest`; the last division takes that factor out again.
      artifact.feature_weights[j] = v > 0.0 ? (c / v) / largest : 0.0;
      continue;
    }
    // A constant feature has v = 0 and gets weight 0. The 1e-9 keeps the divisor away from zero
    // when the spread is tiny, at the price of a slightly smaller slope.
    artifact.feature_weights[j] = v > 0.0 ? c / (v + 1e-9) : 0.0;
  }
  artifact.feature_means = std::move(means);
  // Here the intercept and the global mean are the same number. In a trained network they differ,
  // since the intercept starts at the mean and is then updated.
  artifact.intercept = mu;
  artifact.global_mean = mu;
  artifact.schema_hash = deep_schema_hash("directional_pair", width);
  return artifact;
}

// The tables and vectors of the pair network, as the artifact stores them.
struct PairNetwork {
  // The tables are references and the two vectors are views, so their owners must outlive this
  // object and later weight updates show through it. The intercept is a copy: after it changes, a
  // new PairNetwork has to be made.
  const Rows& source;
  const Rows& target;
  const Rows& bucket;
  const Rows& projection;
  const Rows& hidden_weights;
  std::span<const double> hidden_biases;
  std::span<const double> output_weights;
  double intercept;
};

const std::vector<double>& table_row(const Rows& table, std::uint64_t index) {
  // An index past the table falls back to row 0, the row of the unknown id in the id tables. The
  // table must not be empty, as front() is read without a test.
  return index < table.size() ? table[index] : table.front();
}

// The network input of one row into `x` (its capacity reused: no allocation once it is wide
// enough). The tables were checked to fit together before this is called.
void pair_input(const DeepDirectionalPairRow& row, std::span<const double> means, std::uint64_t src,
                std::uint64_t tgt, std::uint64_t bucket, const PairNetwork& net, std::vector<double>& x) {
  const auto& sv = table_row(net.source, src);
  const auto& tv = table_row(net.target, tgt);
  const auto& bv = table_row(net.bucket, bucket);
  // The order of the blocks is a contract with the trainer's backward pass, which addresses them
  // by offset. With an embedding size of 2, the source takes places 0–1, the target 2–3, the
  // bucket 4–5, source minus target 6–7, source times target 8–9, and the projected features
  // 10–11.
  x.clear();
  x.insert(x.end(), sv.begin(), sv.end());
  x.insert(x.end(), tv.begin(), tv.end());
  x.insert(x.end(), bv.begin(), bv.end());
  for (std::size_t u = 0; u < sv.size(); ++u) x.push_back(sv[u] - tv[u]);
  for (std::size_t u = 0; u < sv.size(); ++u) x.push_back(sv[u] * tv[u]);
  // The projection is empty when the fit had no features; the input then ends after the five
  // embedding blocks.
  if (net.projection.empty()) return;
  const std::size_t p = net.projection.front().size();
  if (row.features.empty()) {
    // Zeros keep the input at its full width of five blocks plus p; they equal what a row with
    // every feature at its mean would add.
    x.insert(x.end(), p, 0.0);
    return;
  }
  // Entry j is the sum over the features of (value − mean) times the projection's row k, column j.
  // Centring means that a feature at its mean adds nothing.
  for (std::size_t j = 0; j < p; ++j) {
    double sum = 0.0;
    for (std::size_t k = 0; k < row.features.size(); ++k) {
      const double m = k < means.size() ? means[k] : 0.0;
      sum += (row.features[k] - m) * net.projection[k][j];
    }
    x.push_back(sum);
  }
}

// Returns the prediction, and also leaves the hidden activations in `h`, which the trainer needs
// for its gradients. `h` must have one place per hidden unit. The output is linear in `h`, with
// the intercept as its bias.
double pair_hidden_and_output(const PairNetwork& net, std::span<const double> x, std::span<double> h) {
  double p = net.intercept;
  for (std::size_t i = 0; i < net.hidden_weights.size(); ++i) {
    const auto& w = net.hidden_weights[i];
    const std::size_t n = std::min(w.size(), x.size());
    double a = 0.0;
    for (std::size_t j = 0; j < n; ++j) a += w[j] * x[j];
    h[i] = std::tanh(a + net.hidden_biases[i]);
  }
  for (std::size_t i = 0; i < h.size(); ++i) p += h[i] * net.output_weights[i];
  return p;
}

// The row indices every pass reads: each row's table rows and bucket, found once per call.
struct RowKeys {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::uint64_t bucket = 0;
};

std::uint64_t map_index(std::map<std::string, std::uint64_t>& map, const std::string& id) {
  // The map's size is read before the insert, so a new id gets the next free number and a known id
  // keeps its own. After the unknown id at 0, the ids A, B, A give 1, 2, 1, and the numbers stay
  // dense, as numbers_its_table demands on prediction.
  return map.try_emplace(id, map.size()).first->second;
}

// `s` and `t` are the sizes of the id maps with the unknown id counted in. This runs before any
// table is allocated and before the bucket count is used for hashing.
DeepResult<void> check_network_sizes(const DirectionalPairFitOptions& options, std::uint64_t s, std::uint64_t t,
                                     std::uint64_t width) {
  if (options.embedding_dim == 0 || options.pair_bucket_count < 2 || options.hidden_dim == 0) {
    return std::unexpected(deep_invalid("embedding_dim, hidden_dim, and pair_bucket_count must be positive"));
  }
  // Written as a negated comparison so that NaN is refused too. An infinite clip passes and means
  // no clipping.
  if (!(options.gradient_clip >= 0.0)) return std::unexpected(deep_invalid("gradient_clip must be a non-negative number"));
  // N_slots = (S + T + B)·E + 1 + (5E + P + 2)·H + W·P, each term checked: the counts come from
  // JSON and would otherwise size the tables and the two moment lists unchecked.
  using Wide = unsigned __int128;
  // With 3 source rows, 3 target rows, 16 buckets, E = 4, H = 8 and W = 2, P is 4 and the terms
  // are 22·4 = 88, 26·8 = 208, 2·4 = 8 and 1 for the intercept, 305 in all. The trainer's `slots`
  // repeats this sum in plain size_t, relying on the bound checked here.
  const Wide e = options.embedding_dim, h = options.hidden_dim, p = width > 0 ? e : 0;
  Wide tables = 0, hidden = 0, projection = 0, total = 0;
  const bool overflow = __builtin_mul_overflow(Wide{s} + t + options.pair_bucket_count, e, &tables) ||
                        __builtin_mul_overflow(5 * e + p + 2, h, &hidden) ||
                        __builtin_mul_overflow(Wide{width}, p, &projection) ||
                        __builtin_add_overflow(tables, hidden, &total) ||
                        __builtin_add_overflow(total, projection + 1, &total);
  // The factor 3 covers the weights themselves and the optimiser's two moment lists of the same
  // length.
  if (overflow || total > std::numeric_limits<std::uint32_t>::max() || !values_fit_in_memory(total * 3, sizeof(double))) {
    return std::unexpected(deep_invalid(
        "directional pair network is too large for embedding_dim {}, hidden_dim {} and pair_bucket_count {}",
        options.embedding_dim, options.hidden_dim, options.pair_bucket_count));
  }
  return {};
}

}  // namespace

// Returns the updated value and advances the state. A call takes the next moment slot by call
// order, not by naming a weight, so adding, dropping or reordering calls in the trainer changes
// which moments all later calls read. `m` and `v` must have the same nonzero length.
double deep_adam_step(DeepAdamState& state, double value, double gradient, double learning_rate,
                      double weight_decay) {
  static constexpr double kBeta1 = 0.9, kBeta2 = 0.999;
  // Computed at run time from the constants: 1.0 − 0.9 in doubles is not the same number as the
  // literal 0.1, and the difference would show in the artifact's last digits.
  static const double one_minus_beta1 = 1.0 - kBeta1, one_minus_beta2 = 1.0 - kBeta2;
  const std::size_t slot = state.cursor;
  // One rotation is as many calls as there are slots. The step count moves when the last slot is
  // handed out, so that call already sees the new count.
  if (++state.cursor == state.m.size()) {
    state.cursor = 0;
    ++state.t;
  }
  // This bound applies to each single gradient and comes on top of the trainer's gradient_clip,
  // which limits just the gradient at the output.
  const double g = std::clamp(gradient, -10.0, 10.0);
  state.m[slot] = state.m[slot] * kBeta1 + one_minus_beta1 * g;
  state.v[slot] = state.v[slot] * kBeta2 + one_minus_beta2 * g * g;
  // The corrections change once per rotation: computed when τ moves, with the same bits.
  const std::uint64_t tau = std::max<std::uint64_t>(state.t, 1);
  // While the step count is 0, τ is held at 1, because 1 − β⁰ is 0 and would be a zero divisor.
  if (tau != state.correction_tau) {
    state.correction_tau = tau;
    state.correction1 = 1.0 - integer_power(kBeta1, tau);
    state.correction2 = 1.0 - integer_power(kBeta2, tau);
  }
  // With zeroed moments, τ = 1 and a gradient of 1, m is about 0.1 and v about 0.001. The
  // corrections bring both back to about 1, so the value moves by about the learning rate. Weight
  // decay shrinks the value directly and doesn't enter the moments; it reaches the intercept and
  // the biases too, as they go through the same step.
  return value * (1.0 - learning_rate * weight_decay) -
         ((state.m[slot] / state.correction1) * learning_rate) / (std::sqrt(state.v[slot] / state.correction2) + 1e-8);
}

namespace {

// The features `directional_pair_rows` appends to every row for an architecture.
constexpr std::size_t widening_feature_count(std::string_view architecture) {
  // The static_asserts in directional_pair_rows tie these numbers to the arrays really appended.
  // check_pair_network subtracts them to report feature counts as the caller knows them.
  if (architecture == "pair_regime_moe") return 5;
  return architecture == "pair_temporal_ssm" ? 4 : 0;
}

}  // namespace

// Fit and prediction both widen through this function, so the appended columns and their order
// must stay the same for stored artifacts to keep their meaning. Any other architecture gets an
// unchanged copy.
std::vector<DeepDirectionalPairRow> directional_pair_rows(std::span<const DeepDirectionalPairRow> rows,
                                                          std::string_view architecture) {
  std::vector<DeepDirectionalPairRow> out(rows.begin(), rows.end());
  const bool regime = architecture == "pair_regime_moe", temporal = architecture == "pair_temporal_ssm";
  if (!regime && !temporal) return out;
  for (auto& row : out) {
    auto& f = row.features;
    if (regime) {
      // The mean magnitude is taken before anything is appended, so it covers the caller's
      // features alone. Features {3, −1} give 2, and the row grows from 2 to 7 values, ending in 1
      // when the source and target ids are equal and 0 otherwise.
      double absolute = 0.0;
      for (const double v : f) absolute += std::abs(v);
      const double mean_abs = f.empty() ? 0.0 : absolute / static_cast<double>(f.size());
      const std::array extra{hash_key_to_unit_interval(row.source_id), hash_key_to_unit_interval(row.target_id),
                             hash_key_to_unit_interval(pair_key(row.source_id, row.target_id)), mean_abs,
                             row.source_id == row.target_id ? 1.0 : 0.0};
      static_assert(std::tuple_size_v<decltype(extra)> == widening_feature_count("pair_regime_moe"));
      f.insert(f.end(), extra.begin(), extra.end());
    } else {
      // A timestamp of 172800 gives d = 2 and appends 2, sin(2/7), cos(2/7) and sin(2/30). A
      // missing timestamp counts as 0 and appends 0, 0, 1, 0.
      const double d = row.timestamp ? static_cast<double>(*row.timestamp) / 86400.0 : 0.0;
      const std::array extra{d, std::sin(d / 7.0), std::cos(d / 7.0), std::sin(d / 30.0)};
      static_assert(std::tuple_size_v<decltype(extra)> == widening_feature_count("pair_temporal_ssm"));
      f.insert(f.end(), extra.begin(), extra.end());
    }
  }
  return out;
}

// Trains the network one row at a time: a forward pass, then an update of the weights that row
// uses, repeated over shuffled epochs until validation stops improving. It records its own
// architecture name and a default backend; deep_directional_pair_fit replaces the backend, and the
// name as well for the widened architectures.
DeepResult<DeepDirectionalPairArtifact> deep_directional_pair_train(std::span<const DeepDirectionalPairRow> rows,
                                                                    const DirectionalPairFitOptions& options) {
  VQ_TRY_VOID(check_targets(rows));
  const std::size_t n = rows.size(), width = rows.front().features.size();
  for (const auto& row : rows) {
    if (row.features.size() != width || !all_finite(row.features)) {
      return std::unexpected(deep_invalid("{}", kNetworkRows));
    }
  }
  DeepDirectionalPairArtifact artifact = empty_pair_artifact(options);
  auto& source_map = artifact.source_id_map;
  auto& target_map = artifact.target_id_map;
  // These entries must come before the loop over the rows, so that the unknown id gets 0. Table
  // row 0 is then updated only by rows that carry this very id, and otherwise keeps its initial
  // weights.
  source_map.emplace(kUnknownId, 0);
  target_map.emplace(kUnknownId, 0);
  std::vector<RowKeys> keys(n);
  // Each row's id look-ups are short, the rows millions: these passes look by time.
  PacedLook look;
  for (std::size_t i = 0; i < n; ++i) {
    VQ_TRY_VOID(look());
    keys[i].source = map_index(source_map, rows[i].source_id);
    keys[i].target = map_index(target_map, rows[i].target_id);
  }
  // Has to wait for the loop above, because the size depends on how many distinct ids there are,
  // and has to come before the buckets are hashed and the tables made.
  VQ_TRY_VOID(check_network_sizes(options, source_map.size(), target_map.size(), width));
  const std::size_t e = options.embedding_dim, b = options.pair_bucket_count, hidden = options.hidden_dim;
  const std::size_t p = width > 0 ? e : 0, input = 5 * e + p;
  for (std::size_t i = 0; i < n; ++i) {
    VQ_TRY_VOID(look());
    keys[i].bucket = deep_hash_bucket(rows[i].source_id, rows[i].target_id, b);
  }

  const auto count = static_cast<double>(n);
  auto [means, mu] = row_means(rows, width);

  const std::uint64_t s = options.seed;
  const double embed_scale = 1.0 / std::sqrt(static_cast<double>(e));
  // Each table draws from its own stream, its seed mixed with a different constant. One more
  // source id therefore lengthens the source table without shifting the draws of the others.
  // Changing a constant changes every artifact fitted from then on.
  Rows source = VQ_TRY(initial_weights(source_map.size(), e, s ^ 0x51, embed_scale));
  Rows target = VQ_TRY(initial_weights(target_map.size(), e, s ^ 0x71, embed_scale));
  Rows bucket = VQ_TRY(initial_weights(b, e, s ^ 0x91, embed_scale));
  Rows projection = VQ_TRY(initial_weights(width, p, s ^ 0xb1, embed_scale));
  Rows hidden_weights = VQ_TRY(initial_weights(hidden, input, s ^ 0xd1, 1.0 / std::sqrt(static_cast<double>(input))));
  std::vector<double> output_weights =
      std::move(VQ_TRY(initial_weights(1, hidden, s ^ 0xf1, 1.0 / std::sqrt(static_cast<double>(hidden))))[0]);
  std::vector<double> hidden_biases(hidden, 0.0);
  // Training starts from the mean target, so the network has only the deviations from it to learn.
  double intercept = mu;

  const std::size_t slots = std::max<std::size_t>((source.size() + target.size() + b) * e + 1 + (input + 2) * hidden +
                                                      width * p,
                                                  1);
  DeepAdamState adam{VQ_TRY(zeros_looking(slots)), VQ_TRY(zeros_looking(slots))};
  const double rate = options.learning_rate, decay = options.weight_decay;
  // All weight updates go through this one closure and its shared state, which makes the order of
  // the statements in the sample loop part of the result.
  const auto step = [&](double value, double gradient) { return deep_adam_step(adam, value, gradient, rate, decay); };

  // From 12 rows on, the last fifth in input order is held out: 12 rows give 48 / 5 = 9 for
  // training and rows 9, 10 and 11 for validation. With 11 or fewer, the same rows serve for both,
  // and validation then measures the training error.
  std::vector<std::size_t> training(n >= 12 ? 4 * n / 5 : n), validation;
  for (std::size_t i = 0; i < training.size(); ++i) training[i] = i;
  if (n >= 12) {
    for (std::size_t i = training.size(); i < n; ++i) validation.push_back(i);
  } else {
    validation = training;
  }

  // Buffers of the whole training: the sample step allocates nothing.
  std::vector<double> x, h(hidden), w0(hidden), d(input);
  x.reserve(input);
  // Built anew for each prediction, because the intercept is held by value and changes with every
  // sample.
  const auto network = [&] {
    return PairNetwork{source, target, bucket, projection, hidden_weights, hidden_biases, output_weights, intercept};
  };
  // Leaves the row's input in `x` and its activations in `h`. The backward pass reads both, so no
  // other prediction may run between a sample's forward pass and its updates.
  const auto predict_row = [&](std::size_t r) {
    const PairNetwork net = network();
    pair_input(rows[r], means, keys[r].source, keys[r].target, keys[r].bucket, net, x);
    return pair_hidden_and_output(net, x, h);
  };
  // A row's forward and backward steps are as long as the network is wide (embedding_dim): every
  // row looks for a stop, and so does every hidden unit's update and every input's gradient (through
  // the passes' `look` above).
  const auto mean_squared_error = [&](std::span<const std::size_t> list) -> DeepResult<double> {
    double sum = 0.0;
    for (const std::size_t r : list) {
      VQ_TRY_VOID(check_interrupt());
      const double residual = predict_row(r) - rows[r].target.value_or(0.0);
      sum += residual * residual;
    }
    return sum / static_cast<double>(std::max<std::size_t>(list.size(), 1));
  };

  const double clip = options.gradient_clip;
  std::vector<std::size_t> order(training.size());
  double best = std::numeric_limits<double>::infinity();
  std::uint64_t patience = 0;
  // Zero epochs are treated as one, so the returned network has been through at least one pass.
  const std::uint64_t epochs = std::max<std::uint64_t>(options.epochs, 1);
  for (std::uint64_t epoch = 0; epoch < epochs; ++epoch) {
    VQ_TRY_VOID(check_interrupt());
    // The order starts again from the unshuffled list, so an epoch's permutation depends on the
    // seed and the epoch number and not on the epochs before it.
    std::ranges::copy(training, order.begin());
    if (order.size() >= 2) {
      std::uint64_t q = epoch ^ (s ^ 0x9e3779b97f4a7c15ULL);
      // A shuffle from the top down: place i swaps with one of the places 0 to i. The generator's
      // arithmetic wraps at 64 bits by the rules of unsigned integers, so the permutation is the
      // same on every platform.
      for (std::size_t i = order.size() - 1; i >= 1; --i) {
        q = q * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
        std::swap(order[i], order[q % (i + 1)]);
      }
    }
    for (const std::size_t r : order) {
      VQ_TRY_VOID(check_interrupt());
      const RowKeys& key = keys[r];
      // The derivative of the squared error by the prediction, clipped once; the other gradients
      // of the sample are built from it. A prediction of 3 for a target of 1 gives 4, which a clip
      // of 1 turns into 1.
      const double g = std::clamp(2.0 * (predict_row(r) - *rows[r].target), -clip, clip);
      intercept = step(intercept, g);
      // The loop below changes the output weights, while the gradients of the hidden units and of
      // the input need the ones the forward pass used.
      std::ranges::copy(output_weights, w0.begin());
      for (std::size_t k = 0; k < hidden; ++k) {
        VQ_TRY_VOID(look());
        output_weights[k] = step(output_weights[k], h[k] * g);
        // 1 − h² is the derivative of tanh expressed through its own output, so the sum before the
        // tanh needn't be kept. A unit near ±1 passes almost no gradient.
        const double delta = (1.0 - h[k] * h[k]) * w0[k] * g;
        hidden_biases[k] = step(hidden_biases[k], delta);
        auto& unit = hidden_weights[k];
        for (std::size_t j = 0; j < input; ++j) unit[j] = step(unit[j], x[j] * delta);
      }
      for (std::size_t j = 0; j < input; ++j) {
        VQ_TRY_VOID(look());
        double sum = 0.0;
        // The hidden weights read here have already been stepped in the loop above, while the
        // output weights are the saved ones. Moving this loop before the updates would give other
        // artifact bits.
        for (std::size_t k = 0; k < hidden; ++k) sum += hidden_weights[k][j] * (1.0 - h[k] * h[k]) * w0[k] * g;
        d[j] = sum;
      }
      auto& sv = source[key.source];
      auto& tv = target[key.target];
      auto& bv = bucket[key.bucket];
      for (std::size_t u = 0; u < e; ++u) {
        // Both old values are kept because the product block makes each side's gradient depend on
        // the other: the source is stepped before the target, whose gradient must still use the
        // old source value.
        const double s_u = sv[u], t_u = tv[u];
        // The source value feeds three blocks: itself (d[u]), the difference (d[3e + u]) and the
        // product, where its factor is the target value. The target's line is the mirror image,
        // with a minus for the difference. The sums are grouped in a fixed order to keep the
        // rounding.
        sv[u] = step(sv[u], (t_u * d[4 * e + u] + d[u]) + d[3 * e + u]);
        tv[u] = step(tv[u], (d[e + u] - d[3 * e + u]) + d[4 * e + u] * s_u);
        bv[u] = step(bv[u], d[2 * e + u]);
      }
      if (width > 0 && p > 0) {
        const auto& features = rows[r].features;
        for (std::size_t k = 0; k < features.size(); ++k) {
          const double z = features[k] - means[k];
          auto& weights = projection[k];
          // The gradient of a projection weight is the input gradient of its column times the
          // centred feature, the counterpart of the sum in pair_input.
          for (std::size_t j = 0; j < p; ++j) weights[j] = step(weights[j], d[5 * e + j] * z);
        }
      }
    }
    const double val = VQ_TRY(mean_squared_error(validation));
    // An epoch counts as better only when it beats the best by more than 1e-10. A NaN error fails
    // the comparison and uses up patience. The score alone is remembered, so the artifact gets the
    // weights of the last epoch run. With early_stopping_rounds at 0 or 1, the first epoch without
    // improvement ends the training.
    if (best > val + 1e-10) {
      best = val;
      patience = 0;
    } else if (++patience >= options.early_stopping_rounds) {
      break;
    }
  }

  // The root of the mean squared residual over all rows; residuals whose squares sum past the float
  // range have a finite root all the same, taken over their largest magnitude.
  std::vector<double> residuals(n);
  for (std::size_t i = 0; i < n; ++i) {
    VQ_TRY_VOID(check_interrupt());
    residuals[i] = predict_row(i) - rows[i].target.value_or(0.0);
  }
  double sum = 0.0;
  for (const double r : residuals) sum += r * r;
  double rmse = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(n, 1)));
  if (std::isinf(rmse)) {
    double largest = 0.0;
    for (const double r : residuals) largest = std::max(largest, std::abs(r));
    double scaled = 0.0;
    for (const double r : residuals) scaled += (r / largest) * (r / largest);
    // Residuals of 1e200 and 1e200 have infinite squares; scaled by the largest they are 1 and 1,
    // the root of 2 / 2 is 1, and the result is 1e200.
    rmse = largest * std::sqrt(scaled / static_cast<double>(n));
  }
  artifact.architecture = "pair_embedding_mlp";
  artifact.feature_means = std::move(means);
  // The network has no linear feature weights, and its prediction doesn't read this list; it's
  // filled with one zero per feature.
  artifact.feature_weights.assign(width, 0.0);
  artifact.intercept = intercept;
  artifact.global_mean = mu;
  artifact.schema_hash = deep_schema_hash("directional_pair", width);
  // This count has to be stored because prediction hashes a pair of known ids with it, and the
  // result must point to the same bucket row as in training.
  artifact.pair_bucket_count = b;
  artifact.embedding_dim = e;
  artifact.source_embeddings = std::move(source);
  artifact.target_embeddings = std::move(target);
  artifact.pair_bucket_embeddings = std::move(bucket);
  artifact.dense_projection = std::move(projection);
  artifact.hidden_weights = std::move(hidden_weights);
  artifact.hidden_biases = std::move(hidden_biases);
  artifact.output_weights = std::move(output_weights);
  artifact.train_metrics.emplace("rmse", rmse);
  artifact.train_metrics.emplace("rows", count);
  artifact.backend = default_backend_selection();
  return artifact;
}

DeepResult<DeepDirectionalPairArtifact> deep_directional_pair_fit(std::span<const DeepDirectionalPairRow> rows,
                                                                  const DirectionalPairFitOptions& options,
                                                                  std::optional<std::string_view> backend) {
  // Resolved before any training, so a backend that can't be used fails at once and not after a
  // long fit.
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(from_accelerator(selection.error()));
  const std::string& architecture = options.architecture;
  DeepDirectionalPairArtifact artifact;
  if (architecture == "pair_embedding_mlp") {
    artifact = VQ_TRY(deep_directional_pair_train(rows, options));
  } else if (architecture == "pair_regime_moe" || architecture == "pair_temporal_ssm") {
    const std::vector<DeepDirectionalPairRow> widened = directional_pair_rows(rows, architecture);
    DirectionalPairFitOptions network_options = options;
    network_options.architecture = "pair_embedding_mlp";
    artifact = VQ_TRY(deep_directional_pair_train(widened, network_options));
    // front() may be read here because the trainer has already refused an empty list of rows.
    const std::size_t width = widened.front().features.size();
    artifact.architecture = architecture;
    // Replaces the trainer's hash, which names the plain pair model. check_pair_architecture
    // computes the same hash from the stored architecture and the number of means, so the two must
    // be changed together.
    artifact.schema_hash = deep_schema_hash(architecture, width);
    artifact.train_metrics.insert_or_assign("expanded_feature_count", static_cast<double>(width));
  } else if (architecture == "shrinkage_effects") {
    artifact = VQ_TRY(fit_shrinkage_effects(rows, options));
  } else {
    return std::unexpected(deep_invalid("unknown directional pair architecture {}", architecture));
  }
  // The common gate for all architectures: an overflow during training ends as an error here and
  // not as an artifact.
  VQ_TRY_VOID(check_pair_artifact_finite(artifact));
  artifact.backend = *std::move(selection);
  return artifact;
}

namespace {

// A score is the intercept plus the pair, source and target weights plus the affine part over the
// centred features.
DeepResult<std::vector<double>> predict_effects(const DeepDirectionalPairArtifact& a,
                                                std::span<const DeepDirectionalPairRow> rows) {
  if (a.feature_weights.size() != a.feature_means.size()) {
    return std::unexpected(deep_invalid("directional pair artifact holds {} feature_weights for {} feature_means",
                                        a.feature_weights.size(), a.feature_means.size()));
  }
  // Before the bases: the rows' copy and scores, with the bases, the predictions and the caller's
  // list of floats.
  VQ_TRY_VOID(check_affine_prediction_fits(rows.size(), a.feature_means.size(),
                                           static_cast<unsigned __int128>(rows.size()) *
                                               (2 * sizeof(double) + kPythonFloatBytes)));
  const auto lookup = [](const std::map<std::string, double>& map, const std::string& key) {
    const auto found = map.find(key);
    // An id or pair the fit never saw adds 0, so a row with nothing known is scored from the
    // intercept and its features alone.
    return found == map.end() ? 0.0 : found->second;
  };
  std::vector<double> bases(rows.size());
  std::string key;
  PacedLook look;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    VQ_TRY_VOID(look());
    const auto& row = rows[i];
    // One buffer is reused for all rows, which saves an allocation per row. The text must match
    // what pair_key writes.
    key.assign(row.source_id).append("->").append(row.target_id);
    bases[i] = ((a.intercept + lookup(a.pair_weights, key)) + lookup(a.source_weights, row.source_id)) +
               lookup(a.target_weights, row.target_id);
  }
  // Without features the bases are already the predictions, and no backend is called.
  if (a.feature_weights.empty()) return bases;
  return score_deep_affine(a.backend, FeatureRows(rows), a.feature_means, a.feature_weights, bases);
}

// A read artifact is outside input: the tables must fit each other and the rows before the forward
// pass reads them.
// An id map as the fit builds it: the ids of one side numbered 0 .. rows − 1 of its table.
bool numbers_its_table(const std::map<std::string, std::uint64_t>& ids, std::size_t rows) {
  // Equal sizes, indices in range and no repeats together mean that every table row is named
  // exactly once. For 3 rows, the indices 0, 2, 2 fail at the second 2.
  if (ids.size() != rows) return false;
  std::vector<bool> seen(rows, false);
  for (const auto& [id, index] : ids) {
    if (index >= rows || seen[index]) return false;
    seen[index] = true;
  }
  return true;
}

// The tables of a trained network agree with each other and with the counts stored beside them,
// exactly as the training made them, before any row is scored.
DeepResult<std::size_t> check_pair_network(const DeepDirectionalPairArtifact& a,
                                           std::span<const DeepDirectionalPairRow> rows) {
  const std::pair<const Rows*, std::string_view> tables[] = {
      {&a.source_embeddings, "source_embeddings"},
      {&a.target_embeddings, "target_embeddings"},
      {&a.pair_bucket_embeddings, "pair_bucket_embeddings"},
  };
  for (const auto& [table, name] : tables) {
    // Has to come first: the width below is read from a table's first row, and table_row falls
    // back to front().
    if (table->empty()) return std::unexpected(deep_invalid("directional pair artifact {} cannot be empty", name));
  }
  const std::size_t e = a.source_embeddings.front().size();
  if (e == 0 || e != a.embedding_dim) {
    return std::unexpected(deep_invalid(
        "directional pair artifact source_embeddings rows hold {} values, embedding_dim is {}", e, a.embedding_dim));
  }
  for (const auto& [table, name] : tables) {
    if (std::ranges::any_of(*table, [e](const auto& row) { return row.size() != e; })) {
      return std::unexpected(deep_invalid("directional pair artifact {} rows must all hold {} values", name, e));
    }
  }
  if (!numbers_its_table(a.source_id_map, a.source_embeddings.size())) {
    return std::unexpected(deep_invalid("directional pair artifact source_id_map must number the {} source_embeddings",
                                        a.source_embeddings.size()));
  }
  if (!numbers_its_table(a.target_id_map, a.target_embeddings.size())) {
    return std::unexpected(deep_invalid("directional pair artifact target_id_map must number the {} target_embeddings",
                                        a.target_embeddings.size()));
  }
  // pair_global_bucket is the bucket for pairs with an unknown id, so it must be a valid row as
  // well.
  if (a.pair_bucket_count < 2 || a.pair_bucket_embeddings.size() != a.pair_bucket_count ||
      a.pair_global_bucket >= a.pair_bucket_count) {
    return std::unexpected(deep_invalid(
        "directional pair artifact pair_bucket_count {} must be at least 2 and count the {} pair_bucket_embeddings, "
        "pair_global_bucket {} one of them",
        a.pair_bucket_count, a.pair_bucket_embeddings.size(), a.pair_global_bucket));
  }
  const std::size_t width = a.feature_means.size();
  const std::size_t p = width > 0 ? e : 0;
  if (std::ranges::any_of(a.dense_projection, [p](const auto& row) { return row.size() != p; })) {
    return std::unexpected(deep_invalid("directional pair artifact dense_projection rows must all hold {} values", p));
  }
  if (a.dense_projection.size() != width) {
    return std::unexpected(deep_invalid(
        "directional pair artifact dense_projection must hold {} rows (one per feature mean) of {} values", width, p));
  }
  // A narrower row would score as if its missing features sat at their means, so every row must have
  // the fit's width; the message counts the features the caller gave, before the widening.
  const std::size_t added = widening_feature_count(a.architecture);
  for (const auto& row : rows) {
    if (row.features.size() != width) {
      if (width < added) {
        return std::unexpected(deep_invalid("directional pair artifact dense_projection holds {} rows, fewer than the "
                                            "{} features {} adds",
                                            width, added, a.architecture));
      }
      // With a fit on 2 features under pair_regime_moe the width is 7, and a caller's row of 3
      // features arrives here with 8; the message then says 3 and 2. The branch above keeps `width
      // - added` from wrapping below zero.
      return std::unexpected(deep_invalid("directional pair rows have {} features but the fit had {}",
                                          row.features.size() - added, width - added));
    }
  }
  const std::size_t input = 5 * e + p;
  if (a.hidden_weights.empty() ||
      std::ranges::any_of(a.hidden_weights, [input](const auto& row) { return row.size() != input; })) {
    return std::unexpected(deep_invalid("directional pair artifact hidden_weights rows must hold {} values", input));
  }
  if (a.hidden_biases.size() != a.hidden_weights.size()) {
    return std::unexpected(deep_invalid("directional pair artifact needs one hidden_biases value per hidden_weights row"));
  }
  if (a.output_weights.size() != a.hidden_weights.size()) {
    return std::unexpected(deep_invalid("directional pair artifact needs one output_weights value per hidden_weights row"));
  }
  VQ_TRY_VOID(check_network_range("hidden_weights", a.hidden_weights));
  VQ_TRY_VOID(check_network_range("hidden_biases", a.hidden_biases));
  // The width is handed back so that the caller sizes its buffers with the number the hidden
  // weights were checked against.
  return input;
}

// Every row's network input and hidden layer are made before the layers run: their sizes, the rows
// times what the artifact's embedding_dim and hidden units make of each, are checked first.
DeepResult<void> check_pair_prediction_fits(std::size_t n, std::uint64_t embedding_dim, std::size_t input,
                                            std::size_t hidden) {
  constexpr std::size_t kFloatRow = sizeof(std::vector<float>) + kHeapBlockBytes;
  ByteEstimate bytes;
  // In order: the input rows, the hidden activations, the row overhead of the two layer results
  // with one score and one prediction per row, and the weight matrix in 32-bit floats. For 1000
  // rows, 24 inputs and 8 hidden units, the input values take 96 bytes a row, the activations 32,
  // and the matrix 768 once.
  bytes.add(n, kFloatRow + sizeof(float) * input)
      .add(static_cast<unsigned __int128>(n) * hidden, sizeof(float))
      .add(n, 2 * kFloatRow + sizeof(float) + sizeof(double) + kPythonFloatBytes)
      .add(static_cast<unsigned __int128>(input) * hidden, sizeof(float));
  if (bytes.fits()) return {};
  return std::unexpected(deep_invalid("directional pair prediction of {} rows by {} network inputs (embedding_dim {}) "
                                      "and {} hidden units does not fit in memory",
                                      n, input, embedding_dim, hidden));
}

// Builds the inputs in 64-bit floats as the trainer does, then runs both layers in 32-bit floats
// on the chosen backend. Scores can therefore differ in the last digits from those behind the
// stored rmse.
DeepResult<std::vector<double>> predict_network(const DeepDirectionalPairArtifact& a,
                                                std::span<const DeepDirectionalPairRow> rows) {
  const std::size_t input = VQ_TRY(check_pair_network(a, rows));
  const std::size_t n = rows.size(), hidden = a.hidden_weights.size();
  VQ_TRY_VOID(check_pair_prediction_fits(n, a.embedding_dim, input, hidden));
  // Holds references into the artifact, so the artifact must stay alive and unchanged while the
  // rows are scored.
  const PairNetwork net{a.source_embeddings, a.target_embeddings, a.pair_bucket_embeddings, a.dense_projection,
                        a.hidden_weights,    a.hidden_biases,     a.output_weights,         a.intercept};
  std::vector<std::vector<float>> inputs(n);
  std::vector<double> x;
  x.reserve(input);
  // A row's input is as wide as the embeddings: the rows look by time.
  PacedLook look;
  for (std::size_t r = 0; r < n; ++r) {
    VQ_TRY_VOID(look());
    const auto& row = rows[r];
    const auto src = a.source_id_map.find(row.source_id), tgt = a.target_id_map.find(row.target_id);
    // If either id is unknown, the pair goes to the global bucket and not to a hashed one, while
    // the side that is known still uses its own embedding.
    const bool known = src != a.source_id_map.end() && tgt != a.target_id_map.end();
    const std::uint64_t bucket =
        known ? deep_hash_bucket(row.source_id, row.target_id, a.pair_bucket_count) : a.pair_global_bucket;
    pair_input(row, a.feature_means, src == a.source_id_map.end() ? 0 : src->second,
               tgt == a.target_id_map.end() ? 0 : tgt->second, bucket, net, x);
    inputs[r].assign(x.begin(), x.end());
  }
  std::vector<float> weights(input * hidden);
  for (std::size_t k = 0; k < hidden; ++k) {
    // The artifact keeps one row per hidden unit, and the layer gets one row per input, so the
    // matrix is transposed here. With 8 hidden units, the weight of unit 3 for input 2 lands at
    // 2·8 + 3 = 19.
    for (std::size_t j = 0; j < input; ++j) weights[j * hidden + k] = static_cast<float>(a.hidden_weights[k][j]);
  }
  BackendSelection selection = a.backend;
  const unsigned __int128 work = static_cast<unsigned __int128>(n) * input * hidden;
  // A small batch on an accelerator backend is scored on the CPU instead. The choice is made on a
  // local copy, so the artifact keeps its backend. The product is taken in 128 bits so that it
  // can't wrap and look small.
  if (a.backend.selected != "cpu" && work < kMinAcceleratedWork) {
    auto cpu = select_backend_for_operation("cpu", AcceleratorOperation::Dense);
    if (!cpu) return std::unexpected(from_accelerator(cpu.error()));
    selection = *std::move(cpu);
  }
  std::vector<float> biases(a.hidden_biases.begin(), a.hidden_biases.end());
  auto layer = dense_layer(selection, inputs, weights, biases);
  if (!layer) return std::unexpected(from_accelerator(layer.error()));
  for (auto& row : *layer) {
    VQ_TRY_VOID(look());
    // The activation must be applied between the two layer calls, since the second one takes these
    // rows as its input.
    for (float& v : row) v = std::tanh(v);
  }
  const std::vector<float> output(a.output_weights.begin(), a.output_weights.end());
  // The output layer is the same dense operation with a single unit: the output weights form a
  // one-column matrix and the intercept is its bias, so each result row holds one score.
  const std::array bias{static_cast<float>(a.intercept)};
  auto scores = dense_layer(selection, *layer, output, bias);
  if (!scores) return std::unexpected(from_accelerator(scores.error()));
  std::vector<double> predictions(n);
  for (std::size_t r = 0; r < n; ++r) predictions[r] = (*scores)[r][0];
  return predictions;
}

}  // namespace

namespace {

// The architecture a fit records goes with its weights: the network ones hold hidden weights (the
// effects model none) and name the widened rows in the schema hash, so a relabelled artifact, or a
// network one read without its architecture, is refused rather than scored by another model.
DeepResult<void> check_pair_architecture(const DeepDirectionalPairArtifact& a) {
  const std::string& architecture = a.architecture;
  const bool widened = architecture == "pair_regime_moe" || architecture == "pair_temporal_ssm";
  const bool network = widened || architecture == "pair_embedding_mlp";
  // True in two cases: a network name without hidden weights, and any other name with them. A name
  // that is none of the three networks is treated as the effects model from here on.
  if (network == a.hidden_weights.empty()) {
    return std::unexpected(deep_invalid("directional pair artifact architecture {} {} hidden_weights",
                                        debug_quote(architecture), network ? "needs" : "cannot hold"));
  }
  if (a.schema_hash != deep_schema_hash(widened ? std::string_view(architecture) : "directional_pair",
                                        a.feature_means.size())) {
    return std::unexpected(deep_invalid("directional pair artifact schema_hash {} disagrees with architecture {} over {} "
                                        "feature_means",
                                        debug_quote(a.schema_hash), debug_quote(architecture), a.feature_means.size()));
  }
  return {};
}

}  // namespace

DeepResult<std::vector<double>> deep_directional_pair_predict(const DeepDirectionalPairArtifact& artifact,
                                                              std::span<const DeepDirectionalPairRow> rows) {
  if (rows.empty()) return std::unexpected(deep_invalid("{}", kEmptyRows));
  // Runs before the architecture is used to pick a scorer, so the branches below can rely on the
  // name fitting the stored weights.
  VQ_TRY_VOID(check_pair_architecture(artifact));
  // The fit resolves its backend for the dense operation alone.
  static constexpr std::array fit_operations{AcceleratorOperation::Dense};
  VQ_TRY_VOID(check_artifact_backend(artifact.backend, fit_operations));
  const std::string& architecture = artifact.architecture;
  std::vector<double> predictions;
  if (architecture == "pair_regime_moe" || architecture == "pair_temporal_ssm") {
    // The rows are widened exactly as in the fit, so their width matches the stored means, which
    // include the appended features.
    predictions = VQ_TRY(predict_network(artifact, directional_pair_rows(rows, architecture)));
  } else if (architecture == "pair_embedding_mlp") {
    predictions = VQ_TRY(predict_network(artifact, rows));
  } else {
    predictions = VQ_TRY(predict_effects(artifact, rows));
  }
  // Finite weights and inputs can still overflow while scoring; such a result is returned as an
  // error for the whole call.
  VQ_TRY_VOID(check_predictions_finite(predictions));
  return predictions;
}

// Fits with the default options and no named backend, then scores the same rows it was fitted on.
// The results are fitted values and not a measure of how the model does on new rows.
DeepResult<std::vector<double>> directional_pair_fit_predict(std::span<const DeepDirectionalPairRow> rows) {
  const DeepDirectionalPairArtifact artifact =
      VQ_TRY(deep_directional_pair_fit(rows, default_directional_pair_fit_options(), std::nullopt));
  return deep_directional_pair_predict(artifact, rows);
}

}  // namespace velquarion::deep
