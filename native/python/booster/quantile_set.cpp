// `QuantileRegressorSet`: construction (the configuration built once), the fit of one member per
// level, the quantile predictions as a (rows, levels) array, `dumps`, `loads` and the three
// properties.
#include "python/booster/quantile_set.h"

#include <span>
#include <utility>

#include "core/artifacts/model_checks.h"
#include "core/artifacts/model_files.h"
#include "core/artifacts/model_json.h"
#include "json/json.h"
#include "python/booster/booster_common.h"
#include "python/booster/input_forms.h"
#include "python/booster/options.h"
#include "python/booster/thread_pool.h"
#include "python/function.h"
#include "python/json_argument.h"
#include "python/numpy.h"

namespace velquarion::python {
namespace {

// Binds a set of per-quantile regressors to Python around one state object. The constructor turns
// the options into a training configuration, a fit trains from a copy of it and stores the
// resulting set, and prediction and dumping need that stored set. Loading fills the same state
// from JSON text, so a loaded object can predict without a fit. Errors travel as values through
// VQ_TRY, which leaves the enclosing function at the first failure, so the order of the steps
// decides which error the caller sees.
constexpr std::string_view kName = "QuantileRegressorSet";

// Prefers the backend recorded in the stored set and falls back to the requested text, so an
// object without a set, or with a set that has no backend record, still answers with a string.
std::string selected_backend_of_set(const QuantileSetState& s) {
  if (s.set && s.set->backend) return s.set->backend->selected;
  return s.backend;
}

}  // namespace

// The function-local static is built on the first call and shared by later ones, so the returned
// reference stays valid.
const ClassDefinition& QuantileRegressorSetClass::definition() {
  using S = QuantileSetState;
  static const ClassDefinition definition = define_class<QuantileRegressorSetClass>(
      constructor<"(quantiles, n_estimators=100, learning_rate=0.05, max_depth=4, min_samples_leaf=20, "
                  "min_gain=1e-8, splitters=None, leaf_predictor=\"constant\", linear_leaf_features=None, "
                  "l2_regularization=1.0, constant_l2_regularization=0.0, fuzzy=False, fuzzy_bandwidth=0.0, "
                  "fuzzy_kernel=\"linear\", n_threads=None, monotonic_constraints=None, backend=\"cpu\")">(
          [](std::vector<double> quantiles, std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
             std::uint64_t min_samples_leaf, double min_gain, std::optional<std::vector<std::string>> splitters,
             std::string leaf_predictor, std::optional<std::vector<std::uint64_t>> linear_leaf_features,
             double l2_regularization, double constant_l2_regularization, bool fuzzy, double fuzzy_bandwidth,
             std::string fuzzy_kernel, std::optional<std::uint64_t> n_threads,
             std::optional<std::vector<std::int8_t>> monotonic_constraints,
             std::string backend) -> std::expected<S, PyErr> {
            // The text and vector arguments are moved from here on; the steps below must read them
            // through `options`.
            BoosterOptions options = booster_options(
                n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain, std::move(splitters),
                std::move(leaf_predictor), std::move(linear_leaf_features), l2_regularization,
                constant_l2_regularization, fuzzy, fuzzy_bandwidth, std::move(fuzzy_kernel), n_threads,
                std::move(backend));
            // With n_threads=0 and a refused splitter text together, the thread count is the error
            // reported, because the option texts are parsed last.
            VQ_TRY_VOID(check_n_threads(options.n_threads));
            VQ_TRY_VOID(validate_booster_params(booster_params_of(options)));
            ParsedTreeOptions parsed = VQ_TRY(parse_tree_options(options));
            S s;
            fill_boosting_settings(s.config, options, std::move(parsed));
            s.config.loss = QuantileLossConfig{0.5};
            // None and an empty list both end as an empty vector, so later code cannot tell them
            // apart.
            s.config.monotonic_constraints = monotonic_constraints.value_or(std::vector<std::int8_t>{});
            // The constructor has no parameter for these three settings, so they are explicitly
            // left empty.
            s.config.interaction_constraints.clear();
            s.config.graph_split_regularization.reset();
            s.config.graph_leaf_smoothing.reset();
            s.n_threads = options.n_threads;
            s.quantiles = std::move(quantiles);
            // `options` is local and ends here. The backend text may be moved out only because the
            // configuration has already been filled from it.
            s.backend = std::move(options.backend);
            return s;
          }),
      method<"fit", "(x, y, sample_weight=None)">(
          [](S& self, ArrayView<double, 2> x, ArrayView<double, 1> y,
             std::optional<ArrayView<double, 1>> sample_weight) -> std::expected<void, PyErr> {
            // `x` is converted before `y` and the weights, so a refused `x` is reported first.
            Dataset dataset = VQ_TRY(dataset_from_arrays(x, std::nullopt, std::nullopt, std::nullopt, self.n_threads));
            std::vector<double> targets = VQ_TRY(copy_array_values(y));
            std::optional<std::vector<double>> weights = VQ_TRY(copy_array_values(sample_weight));
            // The levels, configuration and backend are copied so that the work below reads locals
            // instead of `self`, and the object keeps its own for another fit.
            std::vector<double> levels = self.quantiles;
            TrainingConfig config = self.config;
            const std::string backend = self.backend;
            auto fitted = run_booster_work(self.n_threads, [&]() -> Result<QuantileRegressorSet, CoreError> {
              // Moving the captured inputs into locals ends their life with the work itself. It
              // also means the callable can run only once: a second run would find emptied inputs.
              const Dataset data = std::move(dataset);
              const std::vector<double> y_values = std::move(targets);
              const std::optional<std::vector<double>> w_values = std::move(weights);
              const std::vector<double> q_values = std::move(levels);
              const TrainingConfig settings = std::move(config);
              // The view stays absent when no weights were passed, which differs from an empty
              // span. It points into `w_values`, which must outlive the training call.
              std::optional<std::span<const double>> weight_view;
              if (w_values) weight_view = *w_values;
              return fit_quantile_regressor_set(data, y_values, weight_view, settings, q_values, backend);
            });
            // A failed fit returns before the assignment, so a previously stored set stays in
            // place.
            self.set = VQ_TRY(to_py_result(std::move(fitted)));
            return {};
          }),
      method<"predict_quantiles", "(x)">(
          [](const S& self, ArrayView<double, 2> x) -> std::expected<OwnedArray<double>, PyErr> {
            // Tested before `x` is converted, so an unfitted object reports that first, whatever
            // the input.
            const QuantileRegressorSet* set = VQ_TRY(fitted_model(self.set, kName));
            const Dataset dataset = VQ_TRY(dataset_from_arrays(x, std::nullopt, std::nullopt, std::nullopt,
                                                               std::nullopt));
            // The process-wide pool: the set's n_threads governs its fit only.
            const std::vector<QuantilePredictionRow> predicted =
                VQ_TRY(to_py_result(without_gil([&] { return predict_quantile_regressor_set(*set, dataset); })));
            // The width comes from the stored set, the one that produced the rows, not from
            // `self.quantiles`.
            const std::size_t levels = set->quantiles.size();
            std::vector<double> values;
            values.reserve(predicted.size() * levels);
            // Rows are appended one after another, which gives row-major order: 2 rows at 3 levels
            // become 6 values with shape (2, 3). The shape holds only if each row carries exactly
            // `levels` values.
            for (const QuantilePredictionRow& row : predicted) {
              values.insert(values.end(), row.values.begin(), row.values.end());
            }
            return OwnedArray<double>{std::move(values),
                                      {static_cast<Py_ssize_t>(predicted.size()), static_cast<Py_ssize_t>(levels)}};
          }),
      method<"dumps">([](const S& self) -> std::expected<std::string, PyErr> {
        const QuantileRegressorSet* set = VQ_TRY(fitted_model(self.set, kName));
        return to_py_result(without_gil([&] { return write_quantile_regressor_set_json(*set); }));
      }),
      static_method<"loads", "(payload)">(
          [](std::string_view payload) -> std::expected<ClassObject<QuantileRegressorSetClass>, PyErr> {
            // Parsing and checking both come before any state is built, so a refused text yields
            // no object.
            QuantileRegressorSet set = VQ_TRY(read_json_argument<QuantileRegressorSet>(payload));
            // A crafted text must not make prediction read outside a row.
            VQ_TRY_VOID(to_py_result(without_gil([&] { return check_quantile_set_artifact(set); })));
            S s;
            // The levels and backend must be copied out before `set` is moved into the state
            // below.
            s.quantiles = set.quantiles;
            s.backend = set.backend ? set.backend->selected : std::string("cpu");
            s.set = std::move(set);
            return ClassObject<QuantileRegressorSetClass>{std::move(s)};
          }),
      getter<"backend">([](const S& s) { return s.backend; }),
      getter<"selected_backend">([](const S& s) { return selected_backend_of_set(s); }),
      getter<"is_fitted">([](const S& s) { return s.set.has_value(); }));
  return definition;
}

}  // namespace velquarion::python
