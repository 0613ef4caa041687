// Booster models for the artifact tests: a small hand-made regressor, and random models of every
// kind whose trees use every split and leaf variant, whose settings use every optional field and
// whose floats and texts reach the corners of the JSON forms (negative zero, subnormals, huge and
// tiny magnitudes, escapes, non-ASCII text).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/booster/classifier.h"
#include "core/booster/model.h"
#include "core/booster/quantile_set.h"
#include "core/booster/ranker.h"
#include "core/booster/training_config.h"
#include "core/data/categorical.h"
#include "core/data/dataset.h"
#include "core/tree/node.h"

namespace velquarion::artifacts_test {

// One branch over two leaves on feature 0, three features, a schema and a history.
inline Model small_model() {
  Model model;
  model.metadata = ModelMetadata{"velquarion-core", "0.3.11", std::nullopt};
  model.init_prediction = 2.5;
  model.learning_rate = 0.1;
  // Kept equal to the number of schema names and kinds on the next line; change all of them
  // together.
  model.feature_count = 3;
  model.feature_schema = FeatureSchema{{"x", "y", "hour"}, {FeatureKind::numeric(), FeatureKind::numeric(), FeatureKind::periodic(24)}};
  model.target_name = "price";
  model.training_history = {{1, "train/rmse", 0.5}};
  Node root = Leaf{};
  // The two leaf weights, 40 and 60, add up to the 100.0 stored on the branch, so the numbers stay
  // consistent as a fitted tree's would.
  root = Branch{AxisSplit{0, 1.5, true}, Node(Leaf{-0.25, 40.0, 3.0}), Node(Leaf{0.75, 60.0, 4.5}), 12.5, 100.0};
  model.trees.push_back(Tree{std::move(root)});
  return model;
}

// Small generators for numbers, texts and ids feed those for splits, nodes and settings, which in
// turn feed the whole models. A model's trees are first drawn freely and then, if it stores
// settings, rewritten by conform() to agree with them. All draws come from one engine, so adding,
// removing or reordering one changes everything generated after it.
class RandomArtifacts {
 public:
  // A seed repeats its artifacts only under the same standard library, because the standard fixes
  // the engine's sequence but not how the distributions use it.
  explicit RandomArtifacts(std::uint64_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1. n must be at least 1: at 0 the bound wraps to the largest size_t and
  // the result is no longer a usable index.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }

  // Finite in each case, never NaN or infinity. Eight of the ten draws pick a corner case, and the
  // other two give an ordinary value in [-10, 10).
  double number() {
    switch (below(10)) {
      case 0: return -0.0;
      case 1: return 0.0;
      case 2: return std::numeric_limits<double>::denorm_min();
      // The cast to signed comes before the subtraction, since an unsigned 0 - 1000 would wrap. A
      // draw of 0 gives -1000 and a draw of 2000 gives 1000.
      case 3: return static_cast<double>(static_cast<std::int64_t>(below(2001)) - 1000);  // integral
      // The exponent runs from -1000 to 999 and the fraction stays within 1 in magnitude, so the
      // result spans tiny to huge without overflowing.
      case 4: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), static_cast<int>(below(2000)) - 1000);
      case 5: return 1e16;
      case 6: return 1e-8;
      case 7: return -std::numeric_limits<double>::max();
      default: return std::uniform_real_distribution<double>(-10, 10)(rng_);
    }
  }
  // A finite value above 0 (a zero becomes 1e-8), for the settings a fit holds positive.
  double positive() {
    // Negative zero becomes 0.0 here and then fails the test below, while the smallest subnormal
    // passes and is returned as it is.
    const double x = std::abs(number());
    return x > 0.0 ? x : 1e-8;
  }
  std::vector<double> numbers(std::size_t n) {
    std::vector<double> out(n);
    for (double& v : out) v = number();
    return out;
  }
  std::string text() {
    // Each piece holds whole characters, so joining them never cuts a UTF-8 sequence. The control
    // characters, quote and backslash are there because JSON must escape them.
    static const char* const pieces[] = {"a", "feature", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "é", "日本", "🌍", " ", ""};
    std::string out;
    // Zero to three pieces, so the text can be empty, and repeated calls often return equal texts.
    const std::size_t n = below(4);
    for (std::size_t i = 0; i < n; ++i) out += pieces[below(std::size(pieces))];
    return out;
  }
  std::vector<std::uint64_t> ids() {
    std::vector<std::uint64_t> out(below(4));
    // Half the ids are 0 to 9, so separate lists often overlap. The rest are the three largest
    // 64-bit values, which a double cannot hold exactly. Lists may be empty, unsorted or contain
    // duplicates.
    for (auto& id : out) id = coin() ? below(10) : std::numeric_limits<std::uint64_t>::max() - below(3);
    return out;
  }

  // features must be at least 1. fuzzy_budget bounds the recursion: each fuzzy wrapper spends one,
  // and at 0 the draw is limited to 0 to 5, which leaves the default case out of reach. With the
  // default of 2, a split has at most two wrappers.
  Split split(std::size_t features, std::size_t sparse_columns, int fuzzy_budget = 2) {
    const auto f = [&] { return static_cast<std::uint64_t>(below(features)); };
    switch (below(fuzzy_budget > 0 ? 7 : 6)) {
      case 0: return AxisSplit{f(), number(), coin()};
      case 1:
      case 2: {
        // Two distinct features, along a direction that is not zero.
        if (features < 2) return AxisSplit{f(), number(), coin()};
        // The offset from x is 1 to features - 1, so y never equals x. With 3 features, x = 2 and
        // a draw of 1, y is (2 + 1 + 1) % 3 = 1.
        const std::uint64_t x = f(), y = (x + 1 + below(features - 1)) % features;
        if (below(fuzzy_budget > 0 ? 7 : 6) % 2 == 0) return Gaussian2DSplit{x, y, number(), number(), std::abs(number()), coin()};
        const double nx = number(), ny = number();
        // The comparison with 0.0 also matches negative zero, so any all-zero pair gets 1.0 as its
        // first component.
        return Diagonal2DSplit{x, y, nx == 0.0 && ny == 0.0 ? 1.0 : nx, ny, number(), coin()};
      }
      case 3: return PeriodicIntervalSplit{f(), 24.0, number(), number(), coin()};
      case 4: return SparseSetContainsAnySplit{f(), ids(), coin()};
      case 5:
        // below(0) has no valid result, so without sparse columns an axis split is returned.
        // Classifier and ranker trees, which pass 0, therefore never hold the list split.
        if (sparse_columns == 0) return AxisSplit{f(), number(), coin()};
        return SparseListContainsAnySplit{below(sparse_columns), ids(), coin()};
      default: {
        static const FuzzyKernel kernels[] = {FuzzyKernel::Linear, FuzzyKernel::Gaussian, FuzzyKernel::Exponential,
                                              FuzzyKernel::Bisquare, FuzzyKernel::Epanechnikov, FuzzyKernel::Tricube};
        return FuzzySplit{split(features, sparse_columns, fuzzy_budget - 1), 0.5 + below(3), kernels[below(6)]};
      }
    }
  }

  // depth is an upper limit, not a target: above 0, two draws in five still end in a leaf, and at
  // 0 only the two leaf kinds can be chosen.
  Node node(std::size_t depth, std::size_t features, std::size_t sparse_columns) {
    const std::size_t choice = depth == 0 ? below(2) : below(5);
    if (choice == 0) return Leaf{number(), std::abs(number()), std::abs(number())};
    if (choice == 1) {
      LinearLeafModel linear{number(), {}, {}};
      const std::size_t n = below(3);
      // Coefficients and features grow in step and stay equally long. The same feature may be
      // drawn twice.
      for (std::size_t i = 0; i < n; ++i) {
        linear.coefficients.push_back(number());
        linear.features.push_back(below(features));
      }
      return LinearLeaf{std::move(linear), std::abs(number()), number()};
    }
    // The split, left child and right child are drawn in separate statements, which fixes the
    // order in which they consume the engine.
    Split chosen = split(features, sparse_columns);
    Node left = node(depth - 1, features, sparse_columns);
    Node right = node(depth - 1, features, sparse_columns);
    return Branch{std::move(chosen), std::move(left), std::move(right), number(), std::abs(number())};
  }
  std::vector<Tree> trees(std::size_t count, std::size_t features, std::size_t sparse_columns) {
    std::vector<Tree> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(Tree{node(below(5), features, sparse_columns)});
    return out;
  }

  FeatureSchema schema(std::size_t features) {
    FeatureSchema out;
    for (std::size_t i = 0; i < features; ++i) {
      // The index prefix keeps names distinct: no piece of text() contains a digit, so the leading
      // digits are exactly the column's index, even when the added text is empty or repeated.
      std::string name = std::to_string(i);
      name += text();
      out.names.push_back(std::move(name));
      // The added 1 keeps the period in 1 to 100, never zero.
      out.kinds.push_back(coin() ? FeatureKind::numeric() : FeatureKind::periodic(static_cast<std::uint32_t>(1 + below(100))));
    }
    return out;
  }
  std::optional<ModelMetadata> metadata() {
    if (coin()) return std::nullopt;
    return ModelMetadata{"velquarion-core", "0.3.11", coin() ? std::optional<std::string>(text()) : std::nullopt};
  }
  std::vector<TrainingMetric> history() {
    std::vector<TrainingMetric> out(below(3));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {i + 1, "train/" + text(), number()};
    return out;
  }
  // A graph that passes the construction checks.
  CsrGraph graph() {
    const std::size_t n = 1 + below(4);
    // Row i's edges lie between indptr[i] and indptr[i + 1]. The leading 0 and one push per node
    // give n + 1 offsets, the last equal to the edge count. Two nodes with 2 and 0 edges give {0,
    // 2, 2}. Self-loops and repeated edges can occur.
    CsrGraph g{n, {0}, {}, {}};
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t edges = below(3);
      for (std::size_t e = 0; e < edges; ++e) {
        g.indices.push_back(below(n));
        g.weights.push_back(std::abs(number()));
      }
      g.indptr.push_back(g.indices.size());
    }
    return g;
  }
  std::optional<BackendSelection> backend() {
    if (coin()) return std::nullopt;
    // As a resolution records it: the selected backend among those listed.
    return BackendSelection{coin() ? "auto" : "cpu", "cpu",
                            coin() ? std::vector<std::string>{"cpu"} : std::vector<std::string>{"cpu", "metal"}};
  }
  std::vector<SplitterKind> splitters() {
    std::vector<SplitterKind> out(below(4));
    for (auto& s : out) {
      const auto tag = static_cast<SplitterKind::Tag>(below(7));
      // Two of the kinds carry a parameter and need their own factory: 2 to 299 for the histogram,
      // a positive number for the periodic one. The rest are built from the tag alone.
      s = tag == SplitterKind::Tag::AxisHistogram ? SplitterKind::axis_histogram(2 + below(298))
          : tag == SplitterKind::Tag::Periodic    ? SplitterKind::periodic(positive())
                                                  : SplitterKind::of(tag);
    }
    return out;
  }
  // Shared by the regressor, classifier and ranker settings. Expects a freshly constructed c,
  // because the linear leaf features are appended, not replaced.
  template <class C>
  void shared_settings(C& c, std::size_t features) {
    c.backend = backend();
    c.n_estimators = below(1000);
    // Provisional: each model generator later overwrites this with the model's own rate, so that
    // the two agree.
    c.learning_rate = positive();
    c.max_depth = below(10);
    c.min_samples_leaf = 1 + below(49);
    c.min_gain = number();
    c.splitters = splitters();
    c.leaf_predictor = coin() ? LeafPredictorKind::Constant : LeafPredictorKind::Linear;
    // May stay empty, which conform() reads as all features.
    for (std::size_t i = below(3); i > 0; --i) c.linear_leaf_features.push_back(below(features));
    c.linear_lambda_l2 = std::abs(number());
    c.constant_lambda_l2 = std::abs(number());
    c.fuzzy = coin();
    // Can be zero even when fuzzy is true; conform() then leaves the splits unwrapped.
    c.fuzzy_bandwidth = std::abs(number());
    c.fuzzy_kernel = static_cast<FuzzyKernel>(below(6));
    if (coin()) c.graph_leaf_smoothing = GraphLeafSmoothing{graph(), number(), below(5)};
  }
  TrainingConfigMetadata config(std::size_t features) {
    TrainingConfigMetadata c;
    shared_settings(c, features);
    switch (below(5)) {
      case 0: c.loss = L2Loss{}; break;
      case 1: c.loss = L1Loss{}; break;
      case 2: c.loss = HuberLossConfig{positive()}; break;
      case 3: c.loss = LogL2LossConfig{1.0}; break;
      // Levels run from 0.01 to 0.99, strictly inside 0 and 1.
      default: c.loss = QuantileLossConfig{(1.0 + below(99)) / 100.0}; break;
    }
    // Either no constraints or one per feature, each -1, 0 or 1. The inner cast to int lets a draw
    // of 0 become -1 instead of wrapping.
    for (std::size_t i = coin() ? features : 0; i > 0; --i) c.monotonic_constraints.push_back(static_cast<std::int8_t>(static_cast<int>(below(3)) - 1));
    for (std::size_t g = below(3); g > 0; --g) c.interaction_constraints.push_back({below(features), below(features)});
    if (coin()) c.graph_split_regularization = GraphSplitRegularization{graph(), number()};
    return c;
  }

  // Trees as the stored settings grow them: split routing by the fuzzy settings, linear leaves only
  // from the linear predictor and over the configured features.
  void conform(Node& node, const BoostingSettings& c, std::size_t features) {
    if (auto* branch = node.get_if<Branch>()) {
      Split base = unwrap_fuzzy(branch->split);
      // Whatever wrapping was drawn is replaced by the configured bandwidth and kernel, and only
      // when fuzzy is on and the bandwidth is above zero.
      branch->split = c.fuzzy && c.fuzzy_bandwidth > 0.0 ? Split(FuzzySplit{std::move(base), c.fuzzy_bandwidth, c.fuzzy_kernel})
                                                        : std::move(base);
      conform(*branch->left, c, features);
      conform(*branch->right, c, features);
    } else if (auto* linear = node.get_if<LinearLeaf>()) {
      if (c.leaf_predictor != LeafPredictorKind::Linear) {
        // The new leaf is built from the linear one before the assignment destroys it. After that,
        // linear dangles, hence the immediate return.
        node = Leaf{linear->model.intercept, linear->sample_weight_sum, linear->training_loss};
        return;
      }
      std::vector<std::uint64_t> wanted = c.linear_leaf_features;
      if (wanted.empty()) {
        for (std::size_t f = 0; f < features; ++f) wanted.push_back(f);
      }
      // Features and coefficients are replaced together to keep their lengths equal. With no
      // configured features and a width of 3, the leaf gets features 0, 1, 2 and three new
      // coefficients.
      linear->model.features = wanted;
      linear->model.coefficients = numbers(wanted.size());
    }
  }
  template <class C>
  void conform(std::vector<Tree>& trees, C& c, double learning_rate, std::size_t features) {
    // Set outside the loop, so the settings take the model's rate even when there are no trees.
    c.learning_rate = learning_rate;
    for (Tree& tree : trees) conform(tree.root, c, features);
  }

  Model model(std::size_t sparse_columns = 0) {
    Model m;
    // At least one feature, as every feature index is drawn with below(features).
    const std::size_t features = 1 + below(5);
    m.metadata = metadata();
    m.init_prediction = number();
    m.learning_rate = positive();
    m.feature_count = features;
    if (coin()) m.feature_schema = schema(features);
    if (coin()) m.target_name = text();
    if (coin()) m.training_config = config(features);
    m.training_history = history();
    // The transform a fit gives its loss; without stored settings, either.
    const bool log_loss = m.training_config && std::holds_alternative<LogL2LossConfig>(m.training_config->loss);
    m.prediction_transform = (m.training_config ? log_loss : coin()) ? PredictionTransform::Expm1 : PredictionTransform::Identity;
    m.trees = trees(below(4), features, sparse_columns);
    // Without stored settings the trees stay as drawn, so nested fuzzy splits and linear leaves
    // over arbitrary features survive only in those models.
    if (m.training_config) conform(m.trees, *m.training_config, m.learning_rate, features);
    return m;
  }

  ClassifierModel classifier() {
    ClassifierModel m;
    const std::size_t features = 1 + below(5);
    const bool binary = coin();
    const std::size_t classes = binary ? 2 : 2 + below(3);
    // A binary model has one output for its two classes; a multiclass one has an output per class,
    // from 2 to 4. Margins and the trees of each round are sized by this, class values and weights
    // by classes.
    const std::size_t outputs = binary ? 1 : classes;
    m.metadata = metadata();
    m.objective = binary ? ClassifierObjective::BinaryLogLoss : ClassifierObjective::MulticlassLogLoss;
    m.init_margins = numbers(outputs);
    m.learning_rate = positive();
    m.feature_count = features;
    if (coin()) m.feature_schema = schema(features);
    for (std::size_t c = 0; c < classes; ++c) m.class_values.push_back(static_cast<double>(c));
    if (coin()) {
      ClassifierTrainingConfigMetadata c;
      shared_settings(c, features);
      c.objective = m.objective;
      c.class_count = classes;
      if (coin()) {
        c.class_weights = numbers(classes);
        for (double& w : c.class_weights) w = std::fabs(w);
      }
      m.training_config = std::move(c);
    }
    m.training_history = history();
    // Zero to two rounds, each a list with one tree per output: three classes and two rounds give
    // two lists of three trees.
    for (std::size_t i = below(3); i > 0; --i) m.trees.push_back(trees(outputs, features, 0));
    // conform() below also sets the rate, but it runs once per round and so not at all when there
    // are no rounds.
    if (m.training_config) m.training_config->learning_rate = m.learning_rate;
    for (auto& list : m.trees) {
      if (m.training_config) conform(list, *m.training_config, m.learning_rate, features);
    }
    return m;
  }

  RankerModel ranker() {
    RankerModel m;
    const std::size_t features = 1 + below(5);
    m.metadata = metadata();
    m.objective = coin() ? RankerObjective::PairwiseLogit : RankerObjective::LambdaRank;
    m.init_score = number();
    m.learning_rate = positive();
    m.feature_count = features;
    if (coin()) m.feature_schema = schema(features);
    if (coin()) {
      RankerTrainingConfigMetadata c;
      shared_settings(c, features);
      c.objective = m.objective;
      m.training_config = std::move(c);
    }
    m.training_history = history();
    m.trees = trees(below(4), features, 0);
    if (m.training_config) conform(m.trees, *m.training_config, m.learning_rate, features);
    return m;
  }

  QuantileRegressorSet quantile_set() {
    // A set loading accepts: one member per increasing level, all members as wide as the widest.
    QuantileRegressorSet set;
    const std::size_t n = 1 + below(3);
    std::uint64_t width = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Evenly spaced and strictly between 0 and 1: three members get 0.25, 0.5 and 0.75.
      set.quantiles.push_back((i + 1.0) / (n + 1.0));
      set.models.push_back(model());
      // The width is known only after all members are drawn, hence the second loop. Widening is
      // harmless to existing trees, whose feature indices lie below the member's own smaller
      // count.
      width = std::max(width, set.models.back().feature_count);
    }
    // Each member as its fit leaves it: a schema of the common width, the pinball loss at its level.
    for (std::size_t i = 0; i < n; ++i) {
      Model& member = set.models[i];
      // Must come before the count is overwritten, as the old count tells whether the schema has
      // the wrong length.
      if (member.feature_schema && member.feature_count != width) member.feature_schema = schema(width);
      member.feature_count = width;
      if (member.training_config) {
        member.training_config->loss = QuantileLossConfig{set.quantiles[i]};
        // These were drawn one per feature at the member's old width.
        member.training_config->monotonic_constraints.clear();
        // model() may have chosen Expm1 for a log loss that has just been replaced.
        member.prediction_transform = PredictionTransform::Identity;
        // Run again because the width may have grown: linear leaves that use all features must now
        // cover the added ones.
        conform(member.trees, *member.training_config, member.learning_rate, width);
      }
    }
    set.backend = backend();
    return set;
  }

  CategoricalEncoder encoder() {
    CategoricalEncoder e;
    e.original_feature_count = 1 + below(4);
    for (std::size_t i = below(4); i > 0; --i) e.encoded_feature_names.push_back(text());
    for (std::size_t c = below(3); c > 0; --c) {
      CategoricalColumnEncoder column;
      // Within the original features, though two columns may share an index.
      column.index = below(e.original_feature_count);
      column.name = text();
      column.kind = coin() ? FeatureKind::categorical() : FeatureKind::ordinal();
      column.strategy = static_cast<CategoricalStrategy>(below(4));
      for (std::size_t k = below(3); k > 0; --k) column.categories.push_back(text());
      if (coin()) column.partitions = {{text(), text()}, {}};
      // Equal texts overwrite each other, so the mapping can end up smaller than the number of
      // draws.
      for (std::size_t k = below(3); k > 0; --k) column.mapping[text()] = number();
      column.unknown_value = number();
      if (coin()) column.smoothing = number();
      e.columns.push_back(std::move(column));
    }
    return e;
  }

  // Rows for `features` dense columns and `sparse_columns` set-valued ones, with some values on
  // split thresholds and some far from them.
  Dataset rows(std::size_t count, std::size_t features, std::size_t sparse_columns) {
    std::vector<double> values(count * features);
    // Half the cells come from number(), which also supplies the split thresholds, so exact
    // matches on values such as 0.0 or 1e16 are common.
    for (double& v : values) v = coin() ? std::uniform_real_distribution<double>(-5, 5)(rng_) : number();
    Dataset dataset = matrix_from_values(count, features, std::move(values)).value();
    if (sparse_columns == 0) return dataset;
    std::vector<SparseSetColumn> columns(sparse_columns);
    for (auto& column : columns) {
      column.rows.resize(count);
      // One id set per row, from the same small pool the splits draw on, so that sets and splits
      // often share an id.
      for (auto& row : column.rows) row = ids();
    }
    return attach_sparse_set_columns(std::move(dataset), std::move(columns)).value();
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace velquarion::artifacts_test
