// The directional pair model and the temporal entity model: fits, their checks in order, the
// refusals of non-finite and oversized inputs, the widened rows, the network trainer's update
// rules, prediction on both paths with the refusals of inconsistent stored tables, and the two
// artifact records as JSON.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "accelerator/operations.h"
#include "deep_support.h"
#include "neural/deep/directional_pair.h"
#include "neural/deep/temporal_entity.h"

namespace velquarion::testing {
namespace {

using namespace velquarion::deep;
// Builds small deterministic inputs, fits the two models on them and compares the stored tables,
// forecasts and error texts with values worked out by hand or recomputed here. Pair tests take
// rows and options from two shared builders, fit an artifact, then feed that artifact, often after
// one edit, to prediction or to the JSON writer and reader. The refusal tests run tables of cases,
// where each case changes a fresh copy of valid input. Device tests read the buffer count before
// and after a prediction to learn which path ran. Dereferencing a result directly means the test
// expects success there.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds n reproducible rows that need no random source. The target steps one id further from the
// source after each block of four rows: rows 0 to 3 pair a with b, b with c and so on, rows 4 to 7
// skip one id, and rows 12 to 15 pair each id with itself. Sixteen rows therefore hold sixteen
// different pairs, and row 16 is a->b again.
std::vector<DeepDirectionalPairRow> pair_rows(std::size_t n, std::size_t width) {
  std::vector<DeepDirectionalPairRow> rows(n);
  const char* ids[] = {"a", "b", "c", "d"};
  for (std::size_t r = 0; r < n; ++r) {
    rows[r].source_id = ids[r % 4];
    rows[r].target_id = ids[(r / 4 + r + 1) % 4];
    // Timestamps are in seconds, so row r falls exactly r whole days after zero, and the day
    // number used by the widened rows is a whole number.
    rows[r].timestamp = static_cast<std::int64_t>(r) * 86400;
    for (std::size_t c = 0; c < width; ++c) rows[r].features.push_back(std::sin(0.7 * (r * width + c) + 0.2));
    // The target depends on the first feature and on r % 3, so a fit has something to learn. Width
    // 0 is allowed, and the guard keeps it from reading a feature that is not there.
    rows[r].target = 1.0 + 0.5 * (r % 3) + (width > 0 ? rows[r].features[0] : 0.0);
  }
  return rows;
}

// Returns the default options with a short run of 30 epochs and a fixed seed. The other sizes keep
// their defaults, which the expected messages further down spell out as embedding_dim 4,
// hidden_dim 12 and pair_bucket_count 64. Changing a default therefore changes those texts.
DirectionalPairFitOptions network_options(std::string architecture = "pair_embedding_mlp") {
  DirectionalPairFitOptions o;
  o.architecture = std::move(architecture);
  o.epochs = 30;
  o.seed = 7;
  return o;
}

// Two rows with targets 1 and 3 and no features keep the whole effects model checkable by hand:
// the mean is 2 and the residuals are -1 and +1.
TEST(DirectionalPairFit, ShrinkageEffectsOfTwoRows) {
  const std::vector<DeepDirectionalPairRow> rows{{"a", "b", std::nullopt, {}, 1.0}, {"a", "c", std::nullopt, {}, 3.0}};
  DirectionalPairFitOptions options;
  // The effects model takes sizes of 0, while the network architectures refuse a hidden_dim of 0
  // or a pair_bucket_count of 1.
  options.embedding_dim = 0;
  options.pair_bucket_count = 0;
  const auto a = *deep_directional_pair_fit(rows, options, "cpu");
  EXPECT_EQ(a.intercept, 2.0);
  EXPECT_EQ(a.global_mean, 2.0);
  // Each pair occurs once, and its residual of -1 or +1 is shrunk to a third, not stored whole.
  EXPECT_EQ(a.pair_weights, (std::map<std::string, double>{{"a->b", -1.0 / 3.0}, {"a->c", 1.0 / 3.0}}));
  // Both rows share source a, so the residuals -1 and +1 cancel and its weight is exactly 0. The
  // entry still exists in the map.
  EXPECT_EQ(a.source_weights, (std::map<std::string, double>{{"a", 0.0}}));
  // Target effects are shrunk harder than pair effects: the same residual of -1 becomes -0.2 for
  // b, against -1/3 for a->b.
  EXPECT_EQ(a.target_weights, (std::map<std::string, double>{{"b", -0.2}, {"c", 0.2}}));
  EXPECT_EQ(a.pair_bucket_count, 0u);
  EXPECT_EQ(a.embedding_dim, 0u);
  EXPECT_TRUE(a.feature_weights.empty());
  EXPECT_EQ(a.backend.selected, "cpu");
  const auto p = *deep_directional_pair_predict(a, rows);
  // The comparison is exact, so the sum is written term by term as intercept, pair, source,
  // target, about 1.4667. Adding the terms in another order could round to a different last bit.
  EXPECT_EQ(p[0], 2.0 - 1.0 / 3.0 + 0.0 - 0.2);
  // An unseen pair of unseen ids contributes nothing.
  EXPECT_EQ((*deep_directional_pair_predict(a, std::vector<DeepDirectionalPairRow>{{"x", "y", {}, {}, {}}}))[0], 2.0);

  // A constant feature gets weight 0; the default fit-predict runs the effects model.
  auto featured = pair_rows(20, 2);
  // Overwriting the second column with 4.0 leaves it without variance, so nothing can be learned
  // from it. Its weight must come out as exactly 0, not as a NaN from scaling by a zero spread.
  for (auto& r : featured) r.features[1] = 4.0;
  const auto b = *deep_directional_pair_fit(featured, options, "cpu");
  EXPECT_EQ(b.feature_weights[1], 0.0);
  EXPECT_NE(b.feature_weights[0], 0.0);
  const auto in_sample = *directional_pair_fit_predict(featured);
  EXPECT_EQ(in_sample.size(), featured.size());
}

// Several cases carry two faults at once, and the message shows which check comes first. Empty
// rows with architecture foo report the architecture, so that name is checked before the rows.
// Rows lacking both a target and a feature report the target.
TEST(DirectionalPairFit, ChecksInOrder) {
  const auto rows = pair_rows(6, 2);
  auto no_target = rows;
  // The missing target sits in row 3 and the short feature list in row 1. A check that went row by
  // row through all conditions would meet the width fault first, so the target check has to pass
  // over all rows before widths are looked at.
  no_target[3].target.reset();
  no_target[1].features.pop_back();
  auto ragged = rows;
  ragged[2].features.push_back(1.0);
  auto nan_feature = rows;
  nan_feature[4].features[0] = kNaN;
  auto nan_target = rows;
  nan_target[5].target = kNaN;
  // Two targets of 1e308 add up to 2e308, beyond the largest double of about 1.8e308, although
  // each one is finite and so passes the target check.
  auto huge_target = rows;
  huge_target[0].target = 1e308;
  huge_target[1].target = 1e308;
  // Builds one case's options: the short network settings, the given architecture, then one edit.
  // The architecture is not validated here, so unknown names reach the fit unchanged.
  const auto with = [](std::string arch, auto edit) {
    DirectionalPairFitOptions o = network_options(std::move(arch));
    edit(o);
    return o;
  };
  const auto same = [](DirectionalPairFitOptions&) {};
  // The network architectures give this one text for ragged and for non-finite features. The
  // effects model has a shorter text for ragged rows and uses this one only for non-finite values.
  const std::string finite = "invalid argument: all directional pair feature rows must be finite and have the same width";
  struct Case {
    std::vector<DeepDirectionalPairRow> rows;
    DirectionalPairFitOptions options;
    std::string message;
  };
  // The size cases cover two kinds of excess. Some products wrap in 64 bits: an embedding_dim of
  // 2^62 times 4 is 2^64, which becomes 0 and would look small to an unchecked product. A bucket
  // count of 2^40 with 4 values each does not wrap, but is far too much to allocate. The last case
  // has valid sizes and fails only after training: its decay factor is 1 - 1.0 * 1e6 = -999999 per
  // step.
  const std::vector<Case> cases = {
      {{}, with("foo", same), "invalid argument: unknown directional pair architecture foo"},
      {rows, with("Shrinkage_effects", same), "invalid argument: unknown directional pair architecture Shrinkage_effects"},
      {{}, with("shrinkage_effects", same), "invalid argument: directional pair rows cannot be empty"},
      {no_target, with("shrinkage_effects", same), "invalid argument: directional pair fit rows must include target values"},
      {no_target, with("pair_regime_moe", same), "invalid argument: directional pair fit rows must include target values"},
      {ragged, with("shrinkage_effects", same), "invalid argument: all directional pair feature rows must have the same width"},
      {ragged, with("pair_embedding_mlp", same), finite},
      {nan_feature, with("shrinkage_effects", same), finite},
      {nan_feature, with("pair_regime_moe", same), finite},
      {nan_target, with("shrinkage_effects", same), "invalid argument: directional pair targets must be finite"},
      {nan_target, with("pair_temporal_ssm", same), "invalid argument: directional pair targets must be finite"},
      {rows, with("pair_embedding_mlp", [](auto& o) { o.pair_bucket_count = 1; }),
       "invalid argument: embedding_dim, hidden_dim, and pair_bucket_count must be positive"},
      {rows, with("pair_embedding_mlp", [](auto& o) { o.hidden_dim = 0; }),
       "invalid argument: embedding_dim, hidden_dim, and pair_bucket_count must be positive"},
      {rows, with("pair_embedding_mlp", [](auto& o) { o.gradient_clip = -1.0; }),
       "invalid argument: gradient_clip must be a non-negative number"},
      {rows, with("pair_embedding_mlp", [](auto& o) { o.gradient_clip = kNaN; }),
       "invalid argument: gradient_clip must be a non-negative number"},
      {rows, with("pair_embedding_mlp", [](auto& o) { o.embedding_dim = std::uint64_t{1} << 62; }),
       "invalid argument: directional pair network is too large for embedding_dim 4611686018427387904, hidden_dim 12 "
       "and pair_bucket_count 64"},
      {rows, with("pair_embedding_mlp", [](auto& o) { o.hidden_dim = UINT64_MAX; o.embedding_dim = UINT64_MAX; }),
       "invalid argument: directional pair network is too large for embedding_dim 18446744073709551615, hidden_dim "
       "18446744073709551615 and pair_bucket_count 64"},
      {rows, with("pair_embedding_mlp", [](auto& o) { o.pair_bucket_count = UINT64_MAX; o.embedding_dim = UINT64_MAX; }),
       "invalid argument: directional pair network is too large for embedding_dim 18446744073709551615, hidden_dim 12 "
       "and pair_bucket_count 18446744073709551615"},
      {rows, with("pair_embedding_mlp", [](auto& o) { o.pair_bucket_count = std::uint64_t{1} << 40; }),
       "invalid argument: directional pair network is too large for embedding_dim 4, hidden_dim 12 and "
       "pair_bucket_count 1099511627776"},
      // A decay factor 1 − rate · decay below −1 grows the parameters without bound.
      {rows, with("pair_embedding_mlp", [](auto& o) { o.learning_rate = 1.0; o.weight_decay = 1e6; o.epochs = 200; o.early_stopping_rounds = 1000; }),
       "invalid argument: the fit produced a non-finite value in intercept"},
  };
  // Several cases share an architecture, so the label printed on failure narrows the search but
  // the expected message identifies the case.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(deep_directional_pair_fit(c.rows, c.options, "cpu")), c.message) << c.options.architecture;
  }
  // Only the prefix is compared, so the test fixes the kind of error for this device name and
  // leaves the wording free.
  EXPECT_EQ(error_of(deep_directional_pair_fit(rows, network_options(), "cuda")).rfind("invalid argument: ", 0), 0u);
  // Targets whose sum passes the float range have a finite mean, and the pair they share a finite weight.
  for (const char* architecture : {"shrinkage_effects", "pair_embedding_mlp"}) {
    // The result is kept and checked before it is used, so a refusal for one architecture is
    // reported by name instead of being dereferenced.
    const auto fitted = deep_directional_pair_fit(huge_target, with(architecture, same), "cpu");
    ASSERT_TRUE(fitted) << architecture;
    EXPECT_TRUE(std::isfinite(fitted->global_mean)) << architecture;
    // Dividing by 1e308 brings the mean to about 1/3, since the four small targets vanish beside
    // two of 1e308. An absolute tolerance of 0.01 would mean nothing next to a value near 3.3e307,
    // where neighbouring doubles lie much further apart.
    EXPECT_NEAR(fitted->global_mean / 1e308, 2.0 / 6.0 + 0.0, 0.01) << architecture;
  }
}

// Covers how each architecture extends a row before the network sees it. Row 0 has everything, row
// 1 has neither timestamp nor features, so the second shows what stands in for missing data.
TEST(DirectionalPairFit, WidenedRows) {
  const std::vector<DeepDirectionalPairRow> rows{{"x", "x", 604800, {-2.0, 4.0}, 1.0}, {"x", "y", std::nullopt, {}, 1.0}};
  const auto regime = directional_pair_rows(rows, "pair_regime_moe");
  const double ux = hash_key_to_unit_interval("x");
  // Five values follow the original two features: the hashes of source, target and the joined pair
  // key, then 3.0 and 1.0. Source and target are both x, which is why the same hash stands twice.
  EXPECT_EQ(regime[0].features, (std::vector<double>{-2.0, 4.0, ux, ux, hash_key_to_unit_interval("x->x"), 3.0, 1.0}));
  // Row 1 has no features of its own, so the three hashes fill indexes 0 to 2 and index 3 is the
  // place that held 3.0 above. It has to be a finite 0 for an empty feature list.
  EXPECT_EQ(regime[1].features[3], 0.0);
  const auto temporal = directional_pair_rows(rows, "pair_temporal_ssm");
  // 604800 seconds are 7 days. The added values are the day number 7, the sine and cosine of 7 / 7
  // = 1, and the sine of 7 / 30. The angles are in radians without a factor of 2π.
  EXPECT_EQ(temporal[0].features,
            (std::vector<double>{-2.0, 4.0, 7.0, std::sin(1.0), std::cos(1.0), std::sin(7.0 / 30.0)}));
  // A missing timestamp counts as day 0, which gives 0, sin 0 = 0, cos 0 = 1 and sin 0 = 0. Such a
  // row cannot be told apart from one stamped 0.
  EXPECT_EQ(temporal[1].features, (std::vector<double>{0.0, 0.0, 1.0, 0.0}));
  EXPECT_EQ(directional_pair_rows(rows, "pair_embedding_mlp")[0].features, rows[0].features);

  const auto a = *deep_directional_pair_fit(pair_rows(14, 3), network_options("pair_temporal_ssm"), "cpu");
  EXPECT_EQ(a.architecture, "pair_temporal_ssm");
  // The three given features plus four temporal ones make 7. The means, the schema hash and the
  // metric all use this widened count, so a hash built from the caller's width of 3 would not
  // match.
  EXPECT_EQ(a.feature_means.size(), 7u);
  EXPECT_EQ(a.schema_hash, deep_schema_hash("pair_temporal_ssm", 7));
  EXPECT_EQ(a.train_metrics.at("expanded_feature_count"), 7.0);
  EXPECT_EQ(a.train_metrics.at("rows"), 14.0);
  EXPECT_EQ(a.train_metrics.size(), 3u);
}

// Pins the state handling of the optimiser step. One state serves a whole list of parameters and
// finds its slot by a cursor, so callers must visit the parameters in the same order on each pass.
TEST(DirectionalPairTraining, MomentStepRules) {
  DeepAdamState clipped{{0.0, 0.0}, {0.0, 0.0}}, bound{{0.0, 0.0}, {0.0, 0.0}};
  // A gradient of 25 gives the same step as one of 10, so gradients are limited to 10 before they
  // enter the moments.
  EXPECT_EQ(deep_adam_step(clipped, 1.0, 25.0, 0.1, 0.0), deep_adam_step(bound, 1.0, 10.0, 0.1, 0.0));
  // Written as 1.0 - 0.9 because in doubles that difference is not the same number as 0.1, and the
  // comparison is exact.
  EXPECT_EQ(clipped.m[0], (1.0 - 0.9) * 10.0);
  EXPECT_EQ(clipped.cursor, 1u);
  deep_adam_step(clipped, 1.0, -25.0, 0.1, 0.0);
  EXPECT_EQ(clipped.m[1], (1.0 - 0.9) * -10.0);
  // With two slots, the second call ends the pass: the cursor wraps to 0 and the step count t
  // rises to 1. After the first call the cursor stood at 1.
  EXPECT_EQ(clipped.cursor, 0u);
  EXPECT_EQ(clipped.t, 1u);
  // A zero gradient only decays.
  DeepAdamState zero{{0.0}, {0.0}};
  // The result is 2 * (1 - 0.05) = 1.9. Decay multiplies the parameter directly; if it were added
  // to the gradient, the moments would become non-zero and the step would differ.
  EXPECT_EQ(deep_adam_step(zero, 2.0, 0.0, 0.5, 0.1), 2.0 * (1.0 - 0.5 * 0.1));

  // With rate 0 nothing moves: the artifact keeps its initial tables, and the validation tail never
  // improves after the first epoch.
  auto frozen = network_options();
  // Decay is multiplied by the rate, so a rate of 0 switches it off as well and the initial values
  // survive unchanged.
  frozen.learning_rate = 0.0;
  frozen.epochs = 5;
  const auto rows = pair_rows(12, 2);
  const auto a = *deep_directional_pair_train(rows, frozen);
  // Recomputes the initial source table: 5 rows for four ids plus the unknown one, 4 columns for
  // embedding_dim, and 7 as the seed from the shared options. Scaling by 0.1 stays a separate step
  // because folding it into the draw's 0.5 could round differently, and the tables are compared
  // exactly.
  EXPECT_EQ(a.source_embeddings, [] {
    Rows t = random_uniform_rows(5, 4, 7 ^ 0x51, 0.5);
    for (auto& r : t) {
      for (double& v : r) v *= 0.1;
    }
    return t;
  }());
  // Row 0 is reserved for unknown ids, and the known ids follow from 1 in sorted order. The
  // numbers index the embedding table, so they must agree with the order of its rows.
  EXPECT_EQ(a.source_id_map, (std::map<std::string, std::uint64_t>{{"__unknown__", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
  EXPECT_EQ(a.architecture, "pair_embedding_mlp");
  EXPECT_EQ(a.hidden_biases, std::vector<double>(12, 0.0));
  EXPECT_EQ(a.feature_weights, std::vector<double>(2, 0.0));
}

// Runs all four architectures, so both the effects path and the network path have to be
// reproducible and survive the text form.
TEST(DirectionalPairTraining, SameSeedSameBitsAndTextRoundTrip) {
  const auto rows = pair_rows(40, 3);
  for (const char* arch : {"shrinkage_effects", "pair_embedding_mlp", "pair_regime_moe", "pair_temporal_ssm"}) {
    const auto a = *deep_directional_pair_fit(rows, network_options(arch), "cpu");
    const auto b = *deep_directional_pair_fit(rows, network_options(arch), "cpu");
    const std::string text = write_deep_directional_pair_artifact(a);
    // Comparing texts checks the two fits bit for bit as far as the record stores them, and also
    // that the writer gives its fields and map entries in a fixed order.
    EXPECT_EQ(text, write_deep_directional_pair_artifact(b)) << arch;
    const auto read = *parse_deep_directional_pair_artifact(text);
    // Equality after reading requires each double to be written with enough digits to restore the
    // same value.
    EXPECT_EQ(read, a) << arch;
    EXPECT_EQ(write_deep_directional_pair_artifact(read), text) << arch;
    // Predicts from the artifact that was read back, so the text has to carry everything that
    // scoring needs.
    const auto p = *deep_directional_pair_predict(read, rows);
    ASSERT_EQ(p.size(), rows.size());
    for (double v : p) EXPECT_TRUE(std::isfinite(v));
  }
  auto other = network_options();
  other.seed = 8;
  EXPECT_NE(*deep_directional_pair_fit(rows, other, "cpu"), *deep_directional_pair_fit(rows, network_options(), "cpu"));
}

// Starts from one fitted CPU artifact and edits copies of it, so each difference in the outcome
// comes from the edit and not from another fit.
TEST(DirectionalPairPredict, NetworkPath) {
  const auto rows = pair_rows(30, 3);
  const auto cpu = *deep_directional_pair_fit(rows, network_options(), "cpu");
  const auto one = std::vector<DeepDirectionalPairRow>(rows.begin(), rows.begin() + 1);
  // 1 row × 24 inputs × 12 units stays on the CPU although the artifact names metal.
  auto metal = cpu;
  // Only the recorded backend changes, the weights stay the same. The test relies on a machine
  // where metal can be selected.
  metal.backend = *select_backend_for_operation("metal", AcceleratorOperation::Dense);
  const auto before = device_buffers();
  EXPECT_EQ(*deep_directional_pair_predict(metal, one), *deep_directional_pair_predict(cpu, one));
  // An unchanged buffer count shows that the small input did not reach the device. Equal
  // predictions alone would not tell, and they can be compared exactly only because both ran on
  // the CPU.
  EXPECT_EQ(device_buffers(), before);
  std::vector<DeepDirectionalPairRow> many;
  // Sixty copies of 30 rows give 1800 rows, or 1800 * 24 * 12 = 518400 products against 288 for
  // the single row.
  for (int k = 0; k < 60; ++k) many.insert(many.end(), rows.begin(), rows.end());
  const auto on_device = *deep_directional_pair_predict(metal, many);
  // Without this check the comparison below would also pass if both predictions had run on the
  // CPU.
  EXPECT_GT(device_buffers(), before);
  const auto on_cpu = *deep_directional_pair_predict(cpu, many);
  // Metal computes in single precision, so the device result agrees with the doubles of the CPU
  // only within a tolerance.
  for (std::size_t i = 0; i < many.size(); ++i) EXPECT_NEAR(on_device[i], on_cpu[i], 1e-4);

  // Unseen ids take the unknown rows and the global bucket; a network artifact read without its
  // architecture (so as "shrinkage_effects") or relabelled is refused, not scored by another model.
  const std::vector<DeepDirectionalPairRow> unseen{{"zz", "yy", {}, {0.0, 0.0, 0.0}, {}}};
  // Neither id was seen in the fit, but the row still has the three features the fit had, so the
  // width check lets it through.
  EXPECT_TRUE(deep_directional_pair_predict(cpu, unseen).has_value());
  auto bare = cpu;
  bare.architecture = "shrinkage_effects";
  EXPECT_EQ(error_of(deep_directional_pair_predict(bare, one)),
            "invalid argument: directional pair artifact architecture \"shrinkage_effects\" cannot hold hidden_weights");
  auto relabelled = cpu;
  relabelled.architecture = "pair_regime_moe";
  // Both labels name network architectures, so the hidden tables fit either one. The schema hash
  // is what gives the changed label away, because it was made from the original name.
  EXPECT_EQ(error_of(deep_directional_pair_predict(relabelled, one)).rfind(
                "invalid argument: directional pair artifact schema_hash", 0),
            0u);

  auto nan_row = one;
  nan_row[0].features[0] = kNaN;
  // Prediction has no feature check of its own wording here: a NaN is caught by the dense layer
  // when the inputs arrive there.
  EXPECT_EQ(error_of(deep_directional_pair_predict(cpu, nan_row)),
            "invalid argument: dense layer inputs must be finite and rectangular");
  EXPECT_EQ(error_of(deep_directional_pair_predict(cpu, std::vector<DeepDirectionalPairRow>{})),
            "invalid argument: directional pair rows cannot be empty");

  struct Case {
    void (*edit)(DeepDirectionalPairArtifact&, std::vector<DeepDirectionalPairRow>&);
    std::string message;
  };
  // Each edit breaks one table or the row of an otherwise consistent pair. Several shorten a row
  // other than the first, such as target_embeddings[1] or hidden_weights[5] cut from 24 to 23
  // values, so a check that looked at row 0 alone would fail the test.
  const std::vector<Case> cases = {
      {[](auto& a, auto&) { a.target_embeddings.clear(); }, "directional pair artifact target_embeddings cannot be empty"},
      {[](auto& a, auto&) { a.target_embeddings[1].pop_back(); }, "directional pair artifact target_embeddings rows must all hold 4 values"},
      {[](auto& a, auto&) { a.dense_projection[2].pop_back(); }, "directional pair artifact dense_projection rows must all hold 4 values"},
      {[](auto&, auto& r) { r[0].features.push_back(1.0); }, "directional pair rows have 4 features but the fit had 3"},
      {[](auto&, auto& r) { r[0].features.pop_back(); }, "directional pair rows have 2 features but the fit had 3"},
      {[](auto& a, auto&) { a.hidden_weights[5].resize(23); }, "directional pair artifact hidden_weights rows must hold 24 values"},
      {[](auto& a, auto&) { a.hidden_biases.pop_back(); }, "directional pair artifact needs one hidden_biases value per hidden_weights row"},
      {[](auto& a, auto&) { a.output_weights.pop_back(); }, "directional pair artifact needs one output_weights value per hidden_weights row"},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case keep one edit from reaching the next.
    auto a = cpu;
    auto r = one;
    c.edit(a, r);
    EXPECT_EQ(error_of(deep_directional_pair_predict(a, r)), "invalid argument: " + c.message);
  }
}

TEST(PairTemporalArtifacts, Reading) {
  // Holds only the fields that have no replacement, so it is the smallest object that reads. The
  // hash is built from directional_pair and a width of 0, which prediction accepts for the effects
  // model.
  const std::string required =
      R"({"model_class":"M","model_version":"1","pair_weights":{},"source_weights":{},"target_weights":{},)"
      R"("feature_means":[],"feature_weights":[],"intercept":1.5,"global_mean":1,"schema_hash":")" +
      deep_schema_hash("directional_pair", 0) + R"("})";
  const auto a = *parse_deep_directional_pair_artifact(required);
  EXPECT_EQ(a.architecture, "shrinkage_effects");
  EXPECT_EQ(a.loss, "");
  EXPECT_EQ(a.backend, default_backend_selection());
  // With no known pair, source or target the score is the intercept of 1.5, not the global mean of
  // 1.
  EXPECT_EQ(*deep_directional_pair_predict(a, std::vector<DeepDirectionalPairRow>{{"p", "q", {}, {}, {}}}),
            std::vector<double>{1.5});
  // A length error names the position of the first array element that has no replacement, not the
  // count found. After M and 1, the architecture at index 2 is filled in, and reading stops at
  // index 3. The cases ending in an extra field cut off the closing brace of the smallest record
  // and append to it.
  const std::vector<std::pair<std::string, std::string>> pair_cases = {
      {R"({"model_class":"M","model_version":"1"})", "missing field `pair_weights`"},
      {R"(["M","1"])", "invalid length 3, expected struct DeepDirectionalPairArtifact with 27 elements"},
      {required.substr(0, required.size() - 1) + R"(,"seed":-1})", "invalid value"},
      {required.substr(0, required.size() - 1) + R"(,"seed":1.0})", "invalid type"},
      {required.substr(0, required.size() - 1) + R"(,"pair_bucket_count":null})", "invalid type"},
      {"3", "invalid type: integer `3`, expected struct DeepDirectionalPairArtifact"},
  };
  for (const auto& [text, start] : pair_cases) {
    const auto r = parse_deep_directional_pair_artifact(text);
    ASSERT_FALSE(r.has_value()) << text;
    // Only the start of each message is compared, so the expected text can stop at the error kind.
    EXPECT_EQ(r.error().message().rfind(start, 0), 0u) << r.error().message();
  }
  // A repeated key inside a map is allowed and the last value wins, here 4. The seed is the
  // largest 64-bit value and would be refused if it were read as a signed number.
  EXPECT_EQ(parse_deep_directional_pair_artifact(required.substr(0, required.size() - 1) +
                                                 R"(,"seed":18446744073709551615,"source_id_map":{"a":1,"a":4}})")
                ->source_id_map.at("a"),
            4u);

  const auto fitted = *deep_temporal_entity_fit({{1, 2}, {2, 3}, {3, 5}, {4, 4}, {5, 6}}, 2, 1, "cpu");
  const std::string text = write_deep_temporal_entity_artifact(fitted);
  EXPECT_EQ(write_deep_temporal_entity_artifact(*parse_deep_temporal_entity_artifact(text)), text);
  const auto missing = parse_deep_temporal_entity_artifact(R"({"model_class":"T","model_version":"1","lookback":2})");
  EXPECT_EQ(missing.error().message().rfind("missing field `horizon`", 0), 0u);
  EXPECT_EQ(parse_deep_temporal_entity_artifact(R"({"decoder_weights":[[1.0]]})").has_value(), false);

  // The array forms: a temporal entity array of 13 takes the default backend, 12 is too short; a
  // pair array of 11 takes every later replacement, 28 is one too many. (The attention rows are
  // the fixed draws of a lookback of 2, as every fit writes them.)
  const std::string temporal13 =
      fmt::format(R"(["T","1",2,1,1,2,{},{},[[[1,2,3,4,5,6,7]]],[[1]],[0.5],[[1],[2]],"{}"])",
                  write_json(fitted.attention_queries), write_json(fitted.attention_keys),
                  deep_schema_hash("temporal_entity", 1));
  const auto read13 = *parse_deep_temporal_entity_artifact(temporal13);
  EXPECT_EQ(read13.backend, default_backend_selection());
  EXPECT_EQ(read13.decoder_weights[0][0].size(), 7u);
  EXPECT_TRUE(deep_temporal_entity_predict(read13, 2).has_value());
  // Cutting at the last comma removes the schema hash, which has no replacement, whereas the
  // backend that would follow it does.
  const std::string temporal12 = temporal13.substr(0, temporal13.rfind(',')) + "]";
  EXPECT_EQ(parse_deep_temporal_entity_artifact(temporal12).error().message().rfind(
                "invalid length 12, expected struct DeepTemporalEntityArtifact with 14 elements", 0),
            0u);
  const std::string pair11 = R"(["M","1","pair_embedding_mlp",{},{},{},[],[],0.5,0.5,"s"])";
  const auto read11 = *parse_deep_directional_pair_artifact(pair11);
  EXPECT_EQ(read11.architecture, "pair_embedding_mlp");
  // Reading accepts a network label without network tables, because it checks fields one at a
  // time. Whether they belong together is decided at prediction.
  EXPECT_EQ(error_of(deep_directional_pair_predict(read11, std::vector<DeepDirectionalPairRow>{{"a", "b", {}, {}, {}}})),
            "invalid argument: directional pair artifact architecture \"pair_embedding_mlp\" needs hidden_weights");
  std::string pair28 = write_deep_directional_pair_artifact(read11);
  EXPECT_TRUE(parse_deep_directional_pair_artifact(pair28).has_value());
  // A surplus element is reported as trailing characters, not as a wrong length, since all 27
  // fields have already been read.
  EXPECT_EQ(parse_deep_directional_pair_artifact(
                R"(["M","1","x",{},{},{},[],[],0,0,"s","",0,{},{},0,0,0,[],[],[],[],[],[],[],{},)"
                R"({"requested":"cpu","selected":"cpu","available":["cpu"]},1])")
                .error()
                .message()
                .rfind("trailing characters", 0),
            0u);
}

TEST(TemporalEntityFit, ChecksAndShapes) {
  Rows panel(10);
  for (std::size_t t = 0; t < 10; ++t) panel[t] = {std::sin(0.3 * t), 1.0 + 0.1 * t, std::cos(0.2 * t)};
  struct Case {
    Rows panel;
    std::uint64_t lookback, horizon;
    std::string message;
  };
  auto ragged = panel;
  ragged[4].pop_back();
  auto nan = panel;
  nan[2][1] = kNaN;
  // Ten rows with lookback 8 and horizon 2 fail because 8 + 2 equals the history and must be less.
  // In the last case 3 + (2^64 - 2) wraps to 1, which would look smaller than 10.
  const std::vector<Case> cases = {
      {{}, 3, 2, "panel matrix must be non-empty"},
      {{{}}, 3, 2, "panel matrix must be non-empty"},
      {ragged, 3, 2, "panel rows must be finite and have the same width"},
      {nan, 3, 2, "panel rows must be finite and have the same width"},
      {panel, 0, 2, "lookback and horizon must be positive"},
      {panel, 10, 2, "panel history must exceed lookback"},
      {panel, 8, 2, "panel history must exceed lookback plus horizon"},
      // L + Hz wraps below T without a checked sum.
      {panel, 3, UINT64_MAX - 1, "panel history must exceed lookback plus horizon"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(deep_temporal_entity_fit(c.panel, c.lookback, c.horizon, "cpu")), "invalid argument: " + c.message);
  }
  // Lookbacks of 1, 3 and 7 give 2, 3 and 6 heads, so the head count must be taken from the
  // artifact and not assumed equal to the lookback.
  for (const auto& [lookback, heads] : {std::pair{1u, 2u}, {3u, 3u}, {7u, 6u}}) {
    const auto a = *deep_temporal_entity_fit(panel, lookback, 2, "cpu");
    EXPECT_EQ(a.attention_heads, heads);
    EXPECT_EQ(a.decoder_weights.size(), 2u);
    EXPECT_EQ(a.decoder_weights[1].size(), 3u);
    // Each entity row holds two weights per head and three more, for example 15 with 6 heads.
    // Blocks follow the horizon and rows within a block follow the entities.
    EXPECT_EQ(a.decoder_weights[1][2].size(), 2 * heads + 3);
    // The queries depend on the head count and the lookback but not on the panel, so prediction
    // can draw them again and compare.
    EXPECT_EQ(a.attention_queries, random_uniform_rows(heads, lookback, 0x17c9aa7f9e3779b9ULL, 1.0 / std::sqrt(lookback)));
    // The artifact keeps the last lookback rows of the panel, the history from which a forecast
    // starts without the caller passing any.
    EXPECT_EQ(a.last_window, Rows(panel.end() - lookback, panel.end()));
    EXPECT_EQ(a.schema_hash, deep_schema_hash("temporal_entity", 3));
  }
  EXPECT_EQ(*deep_temporal_entity_fit(panel, 3, 2, "cpu"), *deep_temporal_entity_fit(panel, 3, 2, "cpu"));
}

TEST(TemporalEntityPredict, ForecastsAndRefusals) {
  const Rows constant(10, std::vector<double>(2, 2.0));
  const auto c = *deep_temporal_entity_fit(constant, 3, 2, "cpu");
  const std::vector<double> f = temporal_entity_attention_features(
      std::span(constant).subspan(0, 3), 0, c.attention_queries, c.attention_keys);
  double norm = 0.0;
  for (double v : f) norm += v * v;
  // Ten rows with lookback 3 and horizon 2 give 10 - 3 - 2 + 1 = 6 training windows, identical
  // because the panel is constant. Ridge regression on six copies of feature vector f with target
  // 2 predicts 2 * 6|f|² / (6|f|² + 1e-4), slightly less than 2.
  const double expected = 2.0 * 6.0 * norm / (6.0 * norm + 1e-4);
  // A horizon of 0 asks for the fitted one, hence two steps.
  const auto forecast = *deep_temporal_entity_predict(c, 0);
  ASSERT_EQ(forecast.size(), 2u);
  EXPECT_NEAR(forecast[0][0], expected, 1e-9);
  EXPECT_LT(forecast[0][0], 2.0);
  EXPECT_EQ((*deep_temporal_entity_predict(c, 5)).size(), 5u);
  // Steps past the fitted horizon reuse the last block: with block 1 zeroed, steps 2 to 5 are 0.
  auto zeroed = c;
  for (auto& row : zeroed.decoder_weights[1]) std::ranges::fill(row, 0.0);
  const auto five = *deep_temporal_entity_predict(zeroed, 5);
  EXPECT_EQ(five[0], forecast[0]);
  for (std::size_t s = 1; s < 5; ++s) EXPECT_EQ(five[s], std::vector<double>(2, 0.0));

  struct Case {
    void (*edit)(DeepTemporalEntityArtifact&);
    std::uint64_t horizon;
    std::string message;
  };
  // The entity count of 2^62 is paired with a horizon of 2^30, whose product of 2^92 fits no
  // 64-bit size, so the table check has to answer before any output is allocated. Swapping two
  // queries keeps all shapes, so only comparing values finds it. With lookback 0 the window is
  // emptied as well, which passes the lookback match and reaches the later check for window rows.
  const std::vector<Case> cases = {
      {[](auto& a) { a.last_window.push_back(a.last_window.back()); }, 1, "temporal entity artifact last window does not match lookback"},
      {[](auto&) {}, std::uint64_t{1} << 31, "forecast horizon is too large"},
      {[](auto& a) { a.entity_count = std::uint64_t{1} << 62; }, 1 << 30, "temporal entity artifact decoder_weights blocks need 4611686018427387904 entity rows (entity_count)"},
      {[](auto& a) { a.entity_count = 0; }, 1, "temporal entity artifact has no entities (entity_count 0)"},
      {[](auto& a) { a.decoder_weights.clear(); }, 1, "temporal entity artifact has no decoder blocks"},
      {[](auto& a) { a.decoder_weights[1].pop_back(); }, 1, "temporal entity artifact decoder_weights blocks need 2 entity rows (entity_count)"},
      {[](auto& a) { a.decoder_weights[0][1].pop_back(); }, 1, "temporal entity artifact decoder_weights rows need 9 weights"},
      {[](auto& a) { a.attention_keys.pop_back(); }, 1, "temporal entity artifact has fewer attention_keys than attention_queries"},
      {[](auto& a) { a.last_window[1].pop_back(); }, 1, "temporal entity artifact last_window rows need 2 values"},
      // The read-outs are fixed draws: no fit writes others.
      {[](auto& a) { std::swap(a.attention_queries[0], a.attention_queries[1]); }, 1,
       "temporal entity artifact attention_queries are not the fit's fixed draws"},
      {[](auto& a) { a.attention_keys[2][0] += 0.5; }, 1, "temporal entity artifact attention_keys are not the fit's fixed draws"},
      {[](auto& a) { a.lookback = 0; a.last_window.clear(); }, 1, "temporal entity artifact has no window rows"},
  };
  for (const auto& k : cases) {
    auto a = c;
    k.edit(a);
    EXPECT_EQ(error_of(deep_temporal_entity_predict(a, k.horizon)), "invalid argument: " + k.message);
  }
}

// Above the 16384 threshold the forecast step runs on the device in diagonal blocks of entities,
// never as one E·t by E matrix.
TEST(TemporalEntityPredict, AcceleratedStepInBlocks) {
  // Enough entities to bring the work of one step over the device threshold, while 4 panel rows
  // keep the fit itself small.
  const std::size_t entities = 800;
  Rows panel(4, std::vector<double>(entities));
  for (std::size_t t = 0; t < 4; ++t) {
    for (std::size_t e = 0; e < entities; ++e) panel[t][e] = std::sin(0.01 * e + t);
  }
  const auto cpu = *deep_temporal_entity_fit(panel, 1, 1, "cpu");
  auto metal = cpu;
  metal.backend = *select_backend_for_operation("metal", AcceleratorOperation::Dense);
  const auto before = device_buffers();
  // Two steps from a fit with horizon 1, so the second step uses the only decoder block again, and
  // both are compared with the CPU.
  const auto on_device = *deep_temporal_entity_predict(metal, 2);
  EXPECT_GT(device_buffers(), before);
  const auto on_cpu = *deep_temporal_entity_predict(cpu, 2);
  for (std::size_t s = 0; s < 2; ++s) {
    for (std::size_t e = 0; e < entities; ++e) EXPECT_NEAR(on_device[s][e], on_cpu[s][e], 1e-4);
  }
  const auto fitted = *deep_temporal_entity_fit(panel, 1, 1, "metal");
  EXPECT_EQ(fitted.backend.selected, "metal");
  // The fit itself ran on the device here, so its weight is held to a wider tolerance than the
  // forecasts made from shared CPU weights above.
  EXPECT_NEAR(fitted.decoder_weights[0][3][0], cpu.decoder_weights[0][3][0], 1e-2);
}

}  // namespace
}  // namespace velquarion::testing
