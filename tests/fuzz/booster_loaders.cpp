// The fuzz driver's entries for the booster family: the regressor, classifier and ranker model
// files, the regressor's weights file, the quantile regressor set text, the feature schema and
// categorical encoder texts, and the JSON value tree every document reader shares. Seeds are tiny
// fits written by the library's own writers; a loaded value predicts finitely or is refused, is
// explained where the model allows it, saved, and must load back equal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "core/artifacts/model_checks.h"
#include "core/artifacts/model_files.h"
#include "core/artifacts/weights_artifact.h"
#include "core/booster/classifier.h"
#include "core/booster/classifier_predict.h"
#include "core/booster/fit.h"
#include "core/booster/quantile_set.h"
#include "core/forecasting/probabilistic.h"
#include "core/booster/ranker.h"
#include "core/data/categorical.h"
#include "core/data/categorical_json.h"
#include "core/data/dataset.h"
#include "core/data/feature_schema.h"
#include "core/data/feature_schema_json.h"
#include "core/explain/contributions.h"
#include "core/explain/tree_shap_export.h"
#include "core/tree/accelerated_prediction.h"
#include "core/tree/ensemble_prediction.h"
#include "core/tree/flat_ensemble.h"
#include "core/tree/prediction_checks.h"
#include "fuzz/loaders.h"
#include "json/json.h"

namespace velquarion::fuzz {
namespace {

// Wider models are still loaded and saved; predicting with them is refused for the width alone.
constexpr std::size_t kMaxPredictWidth = 256;
// The hand-written six-element lists in `load_ranker` and `load_schema`, and the ranker's group
// sizes 2 + 4, rely on this count, so it cannot change without them.
constexpr std::size_t kPredictRows = 6;

BackendSelection cpu() { return BackendSelection{"cpu", "cpu", {"cpu"}}; }

// Binary mode keeps the bytes as written, without newline translation. A file that cannot be
// opened yields an empty string, since the stream iterators then meet the end at once.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Training rows: x0 on a line, x1 a sawtooth, x2 an hour of the day; targets from all three.
struct TrainingData {
  // Row-major: the three columns of row i sit at 3i, 3i + 1 and 3i + 2, which is the layout
  // `training_dataset` hands on with `rows` and `cols`.
  std::vector<double> values;
  std::vector<double> targets;
  std::size_t rows = 0;
  static constexpr std::size_t cols = 3;
};

// There is no randomness, so repeated calls give the same rows and the seed fits start from the
// same data. Row 3 of 40 is x0 = 0.075, x1 = 10/11 (21 mod 11 = 10), x2 = 3, with target 1 + 20/11
// + 0.5, about 3.32.
TrainingData training_data(std::size_t rows) {
  TrainingData data;
  data.rows = rows;
  for (std::size_t i = 0; i < rows; ++i) {
    const double x0 = static_cast<double>(i) / static_cast<double>(rows);
    // 7 and 11 share no factor, so the sawtooth runs through the eleven steps 0, 7, 3, 10, 6 and
    // so on before it repeats.
    const double x1 = static_cast<double>(i * 7 % 11) / 11.0;
    const double x2 = static_cast<double>(i % 24);
    data.values.insert(data.values.end(), {x0, x1, x2});
    // The target stays between 0.5 and about 5.32, thus above zero. It steps up at x0 = 0.5 and
    // down at hour 12, which gives axis splits something to find in few rows.
    data.targets.push_back((x0 < 0.5 ? 1.0 : 3.0) + 2.0 * x1 + (x2 < 12 ? 0.5 : -0.5));
  }
  return data;
}

// The dataset of `data`, with one sparse-set column and a schema when asked.
Dataset training_dataset(const TrainingData& data, bool sparse, std::optional<FeatureSchema> schema) {
  Dataset dataset = seed_value(matrix_from_values(data.rows, data.cols, data.values), "dataset");
  if (sparse) {
    SparseSetColumn column;
    // The two ids of a row cannot collide: the first is 0 to 2, the second 3 or 4. Row 5 holds {2,
    // 4}.
    for (std::size_t i = 0; i < data.rows; ++i) column.rows.push_back({i % 3, 3 + i % 2});
    dataset = seed_value(attach_sparse_set_columns(std::move(dataset), {std::move(column)}), "sparse column");
  }
  // The schema goes on after the sparse column, because a schema with `tags` names four features
  // and the matrix alone has three.
  if (schema) dataset = seed_value(dataset_with_schema(std::move(dataset), std::move(*schema)), "schema");
  return dataset;
}

// `sparse` must match the flag given to `training_dataset`, or the schema names a column the
// dataset lacks or omits one it has. `tags` comes last because set columns are attached behind the
// dense ones. The period 24 is that of x2, which is i mod 24.
FeatureSchema hour_schema(bool sparse) {
  FeatureSchema schema{{"x", "y", "hour"}, {FeatureKind::numeric(), FeatureKind::numeric(), FeatureKind::periodic(24)}};
  if (sparse) {
    schema.names.push_back("tags");
    schema.kinds.push_back(FeatureKind::sparse_set());
  }
  return schema;
}

// The shared tree settings of every seed fit: a few shallow trees on few rows.
template <class C>
void small_trees(C& config) {
  // Works for the regressor, classifier and ranker configurations alike, since it only needs these
  // three member names. It overwrites what the caller had set in them.
  config.n_estimators = 3;
  config.max_depth = 3;
  config.min_samples_leaf = 2;
}

// The regressor fits the seeds come from: every split generator, both leaf kinds, fuzzy routing,
// the transforms, a schema, a sparse-set column and graph smoothing.
std::vector<Model> regressor_seed_models() {
  // The order of the four models matters to `weights_seeds` and `json_value_seeds`, which take the
  // first text of `model_file_seeds` and so get the plain quantile fit.
  const TrainingData data = training_data(40);
  std::vector<Model> models;
  // `config` is a copy, so `small_trees` leaves the caller's configuration as it was.
  auto fit = [&](TrainingConfig config, bool sparse, std::optional<FeatureSchema> schema) {
    small_trees(config);
    const Dataset dataset = training_dataset(data, sparse, std::move(schema));
    auto fitted = booster_fit_regressor(TrainingPlan{config, cpu()}, dataset, data.targets, std::nullopt);
    models.push_back(seed_value(std::move(fitted), "regressor"));
  };
  using Tag = SplitterKind::Tag;
  TrainingConfig plain = default_training_config();
  // One entry per column. The signs agree with how the targets were made: they step up with x0 and
  // down with x2, while x1 is left free.
  plain.monotonic_constraints = {1, 0, -1};
  plain.loss = QuantileLossConfig{0.3};
  fit(plain, false, std::nullopt);

  TrainingConfig shaped = default_training_config();
  shaped.splitters = {SplitterKind::of(Tag::Diagonal2D), SplitterKind::of(Tag::Gaussian2D), SplitterKind::periodic(24),
                      SplitterKind::axis_histogram(8)};
  shaped.leaf_predictor = LeafPredictorKind::Linear;
  // Column indices: the linear leaves use x0 and x1 and leave the hour out.
  shaped.linear_leaf_features = {0, 1};
  shaped.constant_lambda_l2 = 0.5;
  fit(shaped, false, hour_schema(false));

  TrainingConfig fuzzy = default_training_config();
  fuzzy.fuzzy = true;
  fuzzy.fuzzy_bandwidth = 0.2;
  fuzzy.fuzzy_kernel = FuzzyKernel::Gaussian;
  fuzzy.loss = HuberLossConfig{1.0};
  fit(fuzzy, false, std::nullopt);

  TrainingConfig sparse = default_training_config();
  sparse.splitters = {SplitterKind::of(Tag::Axis), SplitterKind::of(Tag::SparseSet)};
  sparse.loss = LogL2LossConfig{1.0};
  // A chain in compressed row form: row i points to row i + 1 with weight 1. `indptr` starts with
  // 0 and gains one end offset per row, so 40 rows give 39 edges and 41 offsets, ending in 39, 39.
  CsrGraph chain{data.rows, {0}, {}, {}};
  for (std::size_t i = 0; i < data.rows; ++i) {
    // The last row has no successor; an edge from it would name row 40, which is outside the
    // graph.
    if (i + 1 < data.rows) {
      chain.indices.push_back(i + 1);
      chain.weights.push_back(1.0);
    }
    // Pushed outside the condition, so the last row, which has no edge, still gets its end offset.
    chain.indptr.push_back(chain.indices.size());
  }
  sparse.graph_leaf_smoothing = GraphLeafSmoothing{chain, 0.5, 2};
  // Both flags are true together: the set column and the fourth schema entry belong to each other.
  fit(sparse, true, hour_schema(true));
  return models;
}

// Rows for predicting with a loaded model: its own width (capped), values from every region a
// split might test, and `sparse_columns` set-valued columns.
std::optional<Dataset> predict_dataset(std::size_t width, std::size_t sparse_columns) {
  // A width of 0 is raised to 1 so that the matrix has a column. Callers for which that extra
  // column would be wrong test the width first, as `load_schema` does.
  width = std::clamp<std::size_t>(width, 1, kMaxPredictWidth);
  static constexpr double kValues[] = {0.0, -0.0, 0.25, 0.5, 0.75, 1.0, 13.0, -3.5, 1e6, -1e-9, 23.5};
  std::vector<double> values;
  for (std::size_t i = 0; i < kPredictRows * width; ++i) {
    // `i / width` is the row number and shifts the pattern from row to row. At width 11, `i * 5`
    // alone would repeat modulo 11 and make the six rows identical. At width 3, i = 4 gives (20 +
    // 1) mod 11 = 10, the value 23.5.
    values.push_back(kValues[(i * 5 + i / width) % std::size(kValues)]);
  }
  auto dataset = matrix_from_values(kPredictRows, width, std::move(values));
  // Rows that cannot be built are no verdict on the loaded value: the callers skip the predictions
  // and go on to the round trip.
  if (!dataset) return std::nullopt;
  std::vector<SparseSetColumn> columns(sparse_columns);
  for (SparseSetColumn& column : columns) {
    for (std::size_t i = 0; i < kPredictRows; ++i) {
      // Odd rows hold an empty set, so splits on sets meet both rows with ids and rows without.
      column.rows.push_back(i % 2 == 0 ? std::vector<std::uint64_t>{i, 3} : std::vector<std::uint64_t>{});
    }
  }
  auto attached = attach_sparse_set_columns(std::move(*dataset), std::move(columns));
  if (!attached) return std::nullopt;
  return std::move(*attached);
}

// The model files round trip: what was loaded saves, and the saved file loads back equal.
template <class M, class Save, class Load>
Outcome saves_and_reloads(const M& model, const std::filesystem::path& scratch, Save save, Load load) {
  // `save` and `load` must be the two halves of one format. They work on `scratch`, not on the
  // input file, so the check depends on what was written and not on the text first read.
  if (auto saved = save(scratch, model); !saved) {
    return broken("a loaded value does not save: {}", saved.error().display());
  }
  auto again = load(scratch);
  if (!again) return broken("a saved value does not load: {}", again.error().display());
  if (!(*again == model)) return broken("a saved value loads back different");
  return Verdict::Loaded;
}

// Equal values, NaN matching NaN.
bool same_values(std::span<const double> a, std::span<const double> b) {
  // The comparison is exact, with no tolerance, though 0.0 equals -0.0. Passing both ends makes
  // spans of different length unequal instead of reading past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); });
}

// Everything the regressor class does with a loaded model besides fitting; errors are refusals.
// The matrix fast paths must predict what the trees do.
Outcome use_regressor(const Model& model) {
  const RegressorEnsemble ensemble = regressor_ensemble(model);
  // Once with dense columns alone and once with two set columns, so that models with set splits
  // meet rows that carry sets.
  for (const std::size_t sparse : {0, 2}) {
    const std::optional<Dataset> rows = predict_dataset(model.feature_count, sparse);
    if (!rows) continue;
    VQ_TRY_VOID(finite_or_refused(regressor_predict_dispatch(ensemble, *rows), "regressor"));
    VQ_TRY_VOID(finite_or_refused(regressor_predict_additive(ensemble, *rows), "regressor's additive terms"));
  }
  if (const std::optional<Dataset> rows = predict_dataset(model.feature_count, 0)) {
    // The matrix entries' fast paths (constant, stumps, flat) add in the column-wise order.
    const SparseArrays no_sets{};
    const std::size_t n = rows->rows(), cols = rows->cols();
    // A refused fast path is not a failure; the comparison runs only where it gives values.
    if (const auto fast = regressor_predict_arrays(ensemble, n, cols, rows->values(), no_sets)) {
      // Without a call to stop, neither path can fail.
      const std::vector<double> columnwise = *predict_trees_columnwise(ensemble, n, cols, rows->values(), no_sets);
      // Exact equality is possible only if both sides add the trees in the same order, as
      // floating-point sums depend on it: (0.1 + 0.2) + 0.3 differs from 0.1 + (0.2 + 0.3) in the
      // last digit. A change to the order of addition in one path shows up here.
      if (!same_values(*fast, columnwise)) return broken("the matrix fast path predicts other values than the trees");
      // Not every ensemble has a flat form; without one there is nothing to compare. The reference
      // is again the tree-by-tree result, not the fast path's.
      if (const auto flat = compile_flat_axis_ensemble(ensemble)) {
        if (!same_values(*predict_flat_ensemble(*flat, n, cols, rows->values()), columnwise)) {
          return broken("the flat ensemble predicts other values than the trees");
        }
      }
    }
    (void)feature_contribution_base_value(ensemble);
    (void)predict_with_contributions(ensemble, rows->rows(), rows->cols(), rows->values());
  }
  (void)tree_shap_ensemble_json(ensemble);
  // Reached also when predictions were refused, so the caller still checks that such a model saves
  // and reloads.
  return Verdict::Loaded;
}

// The models are fitted anew on each call, so a caller that needs one text still pays for four
// fits.
std::vector<std::string> model_file_seeds() {
  std::vector<std::string> seeds;
  for (const Model& model : regressor_seed_models()) seeds.push_back(write_json(model, JsonStyle::Pretty));
  return seeds;
}

// A regressor's model or weights file, read by `load`, used, and written by `save`.
template <auto load, auto save>
Outcome load_regressor(std::string_view, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  // The two functions are template arguments, so one body serves model files and weights files,
  // and an instance cannot load in one format and save in the other unless it is listed that way
  // in `booster_loaders`. The text argument is unused because `load` reads the file.
  auto model = load(file);
  if (!model) return Verdict::Refused;
  VQ_TRY_VOID(use_regressor(*model));
  return saves_and_reloads(*model, scratch, save, load);
}

std::vector<std::string> weights_seeds() {
  std::vector<std::string> seeds;
  // The process id in the name keeps driver processes running side by side from overwriting each
  // other's file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / fmt::format("velquarion-fuzz-weights-seed-{}.json", ::getpid());
  for (const Model& model : regressor_seed_models()) {
    // One path is reused for the four models, so its text must be read back before the next save
    // replaces it.
    seed_value(save_model_weights_file(path, model), "weights file");
    seeds.push_back(file_text(path));
  }
  std::filesystem::remove(path);
  // A plain model file is also read as weights.
  seeds.push_back(model_file_seeds().front());
  return seeds;
}

std::vector<std::string> classifier_seeds() {
  const TrainingData data = training_data(36);
  std::vector<std::string> seeds;
  auto fit = [&](ClassifierObjective objective, std::size_t classes, bool schema) {
    ClassifierTrainingConfig config;
    small_trees(config);
    config.objective = objective;
    config.class_count = classes;
    // Only the three-class seed carries weights, so the texts cover a model file with class
    // weights and one without.
    if (classes > 2) config.class_weights = std::vector<double>(classes, 1.0);
    std::vector<double> labels;
    // Integer division cuts the rows into equal blocks of labels 0 to classes - 1. With 36 rows
    // and 3 classes, rows 0 to 11 get 0, rows 12 to 23 get 1 and rows 24 to 35 get 2; i < rows
    // keeps the label below the class count.
    for (std::size_t i = 0; i < data.rows; ++i) labels.push_back(static_cast<double>(i * classes / data.rows));
    // The schema is wrapped in an optional by hand because the two branches of the conditional
    // need a common type, which a bare schema and `nullopt` do not have.
    const Dataset dataset = training_dataset(data, false, schema ? std::optional(hour_schema(false)) : std::nullopt);
    const ClassifierModel model = seed_value(
        booster_fit_classifier(ClassifierTrainingPlan{config, cpu()}, dataset, labels, std::nullopt), "classifier");
    seeds.push_back(write_json(model, JsonStyle::Pretty));
  };
  fit(ClassifierObjective::BinaryLogLoss, 2, true);
  fit(ClassifierObjective::MulticlassLogLoss, 3, false);
  return seeds;
}

Outcome load_classifier(std::string_view, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  auto model = load_classifier_model_file(file);
  if (!model) return Verdict::Refused;
  if (const std::optional<Dataset> rows = predict_dataset(model->feature_count, 0)) {
    // As the classifier class: the selection recorded at fit when there is one, else the CPU.
    const auto& config = model->training_config;
    const BackendSelection selection = config && config->backend ? *config->backend : cpu();
    VQ_TRY_VOID(finite_or_refused(classifier_predict(*model, *rows), "classifier"));
    VQ_TRY_VOID(finite_or_refused(classifier_predict_proba_with_backend(*model, *rows, "cpu"), "classifier"));
    VQ_TRY_VOID(finite_or_refused(classifier_probabilities(*model, *rows, selection), "classifier"));
    VQ_TRY_VOID(finite_or_refused(classifier_margins_on_backend(*model, *rows, selection), "classifier"));
    // The row loop takes margins one row at a time and looks at no error, so the input and the
    // model's shape must both pass before it starts.
    if (check_classifier_predict_input(classifier_ensemble(*model), *rows) && check_classifier_model_shape(*model)) {
      for (std::size_t row = 0; row < rows->rows(); ++row) (void)classifier_row_margins(*model, *rows, row);
    }
  }
  return saves_and_reloads(*model, scratch, save_classifier_model_file, load_classifier_model_file);
}

std::vector<std::string> ranker_seeds() {
  const TrainingData data = training_data(30);
  // The group sizes must add up to the 30 training rows.
  const std::vector<std::uint64_t> groups = {10, 10, 10};
  std::vector<double> relevance;
  // Rounding down turns the targets into whole grades; for these 30 rows they run from 1 to 5.
  for (double target : data.targets) relevance.push_back(std::floor(target));
  std::vector<std::string> seeds;
  for (const RankerObjective objective : {RankerObjective::LambdaRank, RankerObjective::PairwiseLogit}) {
    RankerTrainingConfig config;
    small_trees(config);
    config.objective = objective;
    const Dataset dataset = training_dataset(data, false, std::nullopt);
    auto fitted = booster_fit_ranker(RankerTrainingPlan{config, cpu()}, dataset, relevance, groups, std::nullopt);
    const RankerModel model = seed_value(std::move(fitted), "ranker");
    seeds.push_back(write_json(model, JsonStyle::Pretty));
  }
  return seeds;
}

Outcome load_ranker(std::string_view, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  auto model = load_ranker_model_file(file);
  if (!model) return Verdict::Refused;
  if (const std::optional<Dataset> rows = predict_dataset(model->feature_count, 0)) {
    VQ_TRY_VOID(finite_or_refused(ranker_predict_dispatch(ranker_ensemble(*model), *rows), "ranker"));
    // One grade per predicted row, split by `groups` into {0, 1} and {2, 0, 1, 3}.
    const std::vector<double> relevance = {0, 1, 2, 0, 1, 3};
    const std::vector<std::uint64_t> groups = {2, 4};
    (void)ranker_metrics(*model, *rows, relevance, groups);
  }
  return saves_and_reloads(*model, scratch, save_ranker_model_file, load_ranker_model_file);
}

std::vector<std::string> quantile_set_seeds() {
  const TrainingData data = training_data(40);
  TrainingConfig config = default_training_config();
  small_trees(config);
  const Dataset dataset = training_dataset(data, false, std::nullopt);
  const std::vector<double> levels = {0.1, 0.5, 0.9};
  const QuantileRegressorSet set = seed_value(
      fit_quantile_regressor_set(dataset, data.targets, std::nullopt, config, levels, "cpu"), "quantile set");
  return {seed_value(write_quantile_regressor_set_json(set), "quantile set text")};
}

// As the Python set's `loads`: read, the member checks, then predict and `dumps`.
Outcome load_quantile_set(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto set = read_quantile_regressor_set_json(text);
  if (!set) return Verdict::Refused;
  // The reader has already accepted the text, so a bad set is reported as broken, not as refused.
  // The test stands before the prediction, which would otherwise run on a set with mismatched
  // lists.
  if (!validate_quantile_levels(set->quantiles) || set->models.size() != set->quantiles.size())
    return broken("a quantile set with levels that construction refuses, or one model per level missing, was loaded");
  // `front()` on an empty list is undefined, hence the fallback to one column. The first model's
  // width stands for the whole set.
  const std::size_t width = set->models.empty() ? 1 : set->models.front().feature_count;
  if (const std::optional<Dataset> rows = predict_dataset(width, 0)) {
    VQ_TRY_VOID(finite_or_refused(predict_quantile_regressor_set(*set, *rows), "quantile set"));
  }
  auto dumped = write_quantile_regressor_set_json(*set);
  if (!dumped) return broken("a loaded set does not dump: {}", dumped.error().display());
  auto again = read_quantile_regressor_set_json(*dumped);
  if (!again || !(*again == *set)) return broken("a dumped set does not load back equal");
  return Verdict::Loaded;
}

std::vector<std::string> schema_seeds() {
  // Together the texts name numeric, periodic, sparse-set, spatial, categorical and ordinal
  // features; the last one is a schema with no features.
  return {write_json(hour_schema(true)),
          write_json(FeatureSchema{{"lat", "lon", "kind", "grade"},
                                   {FeatureKind::spatial(), FeatureKind::spatial(), FeatureKind::categorical(),
                                    FeatureKind::ordinal()}}),
          write_json(FeatureSchema{})};
}

// As the fits' `feature_schema_json`: read, checked, attached to rows of its width and fitted on.
Outcome load_schema(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto schema = read_json<FeatureSchema>(text);
  if (!schema) return Verdict::Refused;
  if (auto valid = validate_feature_schema(*schema); !valid) return Verdict::Refused;
  const auto is_sparse = [](const FeatureKind& k) { return k.tag == FeatureKind::Tag::SparseSet; };
  const auto sparse = static_cast<std::size_t>(std::count_if(schema->kinds.begin(), schema->kinds.end(), is_sparse));
  // The set columns are counted apart because they are no matrix columns: `hour_schema(true)` has
  // 4 names and 1 set, thus 3 dense. The subtraction is unsigned, so more set kinds than names
  // would wrap to a huge number, which the upper bound below turns away.
  const std::size_t dense = schema->names.size() - sparse;
  // `predict_dataset` clamps its width, so outside this range the matrix would have more or fewer
  // columns than the schema names.
  if (dense >= 1 && dense <= kMaxPredictWidth) {
    if (std::optional<Dataset> rows = predict_dataset(dense, sparse)) {
      if (auto with_schema = dataset_with_schema(std::move(*rows), *schema)) {
        TrainingConfig config = default_training_config();
        config.n_estimators = 2;
        config.min_samples_leaf = 1;
        config.splitters = {SplitterKind::of(SplitterKind::Tag::Auto), SplitterKind::of(SplitterKind::Tag::Periodic)};
        // One target per row of `predict_dataset`. The fit's result is dropped: it may be refused,
        // and only the schema's round trip decides the outcome.
        const std::vector<double> targets = {1, 2, 3, 1, 2, 3};
        (void)booster_fit_regressor(TrainingPlan{config, cpu()}, *with_schema, targets, std::nullopt);
      }
    }
  }
  auto again = read_json<FeatureSchema>(write_json(*schema));
  if (!again || !(*again == *schema)) return broken("a written schema does not read back equal");
  return Verdict::Loaded;
}

std::vector<std::string> encoder_seeds() {
  // Column 0 one-hot (2 texts), 1 partition (3), 2 target mean (6 > threshold 4), 3 ordinal, 4 numeric.
  CellRows rows;
  std::vector<double> targets;
  // 24 is a multiple of 2, 3, 4 and 6, so the texts within a column are equally frequent: 12 rows
  // per color and grade, 8 per letter, 4 per city. Row 5 reads red, c, city5, low, 1.250000.
  for (std::size_t i = 0; i < 24; ++i) {
    rows.push_back({i % 2 ? "red" : "blue", std::string(1, static_cast<char>('a' + i % 3)),
                    "city" + std::to_string(i % 6), i % 4 < 2 ? "low" : "high",
                    std::to_string(static_cast<double>(i) / 4.0)});
    // The cycle of 5 does not line up with those of the categories, so target means differ between
    // cities: city0 sees 0, 1, 2, 3 (mean 1.5), city1 sees 1, 2, 3, 4 (mean 2.5).
    targets.push_back(static_cast<double>(i % 5));
  }
  const FeatureSchema schema{{"color", "letter", "city", "grade", "x"},
                             {FeatureKind::categorical(), FeatureKind::categorical(), FeatureKind::categorical(),
                              FeatureKind::ordinal(), FeatureKind::numeric()}};
  const CategoricalFit fit =
      seed_value(fit_transform_categorical_rows(rows, targets, schema, 10.0, std::nullopt, 4), "encoder");
  return {write_json(fit.encoder)};
}

// As `categorical_transform`: read, then applied to rows of its width with known and unknown texts.
Outcome load_encoder(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto encoder = read_categorical_encoder_json(text);
  if (!encoder) return Verdict::Refused;
  const std::size_t width = encoder->original_feature_count;
  // An encoder outside this range is not applied to rows but still goes through the round trip.
  if (width >= 1 && width <= kMaxPredictWidth) {
    static const char* const kCells[] = {"red",  "blue",   "a", "c",   "city5", "low",
                                         "high", "unseen", "",  "1.5", "-0",    "nan"};
    CellRows rows(4);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Steps of 3 through 12 cells reach four different cells per row, and rows 0, 1 and 2 start
      // at 0, 7 and 2, which lie in different classes modulo 3. From width 4 on, the twelve cells
      // are therefore all used.
      for (std::size_t c = 0; c < width; ++c) rows[r].push_back(kCells[(r * 7 + c * 3) % std::size(kCells)]);
    }
    (void)transform_categorical_rows(*encoder, std::move(rows));
  }
  auto again = read_categorical_encoder_json(write_json(*encoder));
  if (!again || !(*again == *encoder)) return broken("a written encoder does not read back equal");
  return Verdict::Loaded;
}

std::vector<std::string> json_value_seeds() {
  std::vector<std::string> seeds = {model_file_seeds().front(), encoder_seeds().front(),
                                    R"({"a":[1,-2,3.5,-0.0,1e300,"\u00e9\ud83c\udf0d",true,false,null],"b":{}})"};
  return seeds;
}

// The value tree of every document parsed whole, from text and from a file: both agree, and the
// written tree parses back equal.
Outcome load_json_value(std::string_view text, const std::filesystem::path& file, const std::filesystem::path&) {
  auto from_text = parse_json(text);
  auto from_file = parse_json_file(file);
  // Acceptance is compared first; after this line and the next, both results hold a tree and may
  // be dereferenced.
  if (from_text.has_value() != from_file.has_value()) return broken("the text and file readers disagree on acceptance");
  if (!from_text) return Verdict::Refused;
  if (!(*from_text == *from_file)) return broken("the text and file readers read different trees");
  auto again = parse_json(write_json(*from_text));
  if (!again || !(*again == *from_text)) return broken("a written value tree does not parse back equal");
  return Verdict::Loaded;
}

}  // namespace

// The seed functions are listed, not called, so building the table fits nothing; the fits run when
// a seed function is invoked. A new format needs a name, a seed function and a loader with the
// common signature.
std::vector<FuzzLoader> booster_loaders() {
  return {
      {"regressor_model", model_file_seeds, load_regressor<load_model_file, save_model_file>},
      {"regressor_weights", weights_seeds, load_regressor<load_model_weights_file, save_model_weights_file>},
      {"classifier_model", classifier_seeds, load_classifier},
      {"ranker_model", ranker_seeds, load_ranker},
      {"quantile_set", quantile_set_seeds, load_quantile_set},
      {"feature_schema", schema_seeds, load_schema},
      {"categorical_encoder", encoder_seeds, load_encoder},
      {"json_value", json_value_seeds, load_json_value},
  };
}

}  // namespace velquarion::fuzz
