// The classes of backtest_classes.h: the metric set and its evaluation, the splitter and its folds,
// the backtest results with their JSON texts, and the backtester, whose run methods (one per
// forecaster class) share the core's fold procedure.
#include "python/forecasting/backtest_classes.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/forecasting/backtest_json.h"
#include "core/forecasting/fold_json.h"
#include "core/forecasting/result_json.h"
#include "core/forecasting/timestamp.h"
#include "json/json.h"
#include "python/forecasting/auto_forecast_class.h"
#include "python/forecasting/frame_classes.h"
#include "python/forecasting/ml_forecasters.h"
#include "python/forecasting/row_readers.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"
#include "python/gil.h"

namespace velquarion::python {
namespace {

using PredictionTuple = std::tuple<std::string, std::string, std::uint64_t, std::string, double>;

// Exposes rolling-origin evaluation to Python: a splitter cuts a frame into folds, a backtester
// runs one forecaster over them, and metric sets score forecasts against actual rows. Bodies that
// compute convert their arguments first, run the core through unlocked_core_call and then wrap the
// native outcome in a ClassObject. Results keep nested native records, and their getters build
// wrappers from those on access. The JSON methods share this helper, whose callback works on
// native data alone because the interpreter lock is not held there.
template <class T>
std::string compact_json(const T& value) {
  // With the lock released: a long record's text is written where Ctrl-C stops it.
  return without_gil([&] {
    std::string out;
    out.reserve(128);
    append_compact_json(out, value);
    return out;
  });
}

// The match is exact and case-sensitive: "sliding" is accepted, while "Sliding" or an empty text
// is refused.
Result<ForecastWindow, CoreError> parse_window(std::string_view word) {
  if (word == "expanding") return ForecastWindow::Expanding;
  if (word == "sliding") return ForecastWindow::Sliding;
  return std::unexpected(core_invalid("forecast window must be 'expanding' or 'sliding'"));
}

// What a run copies of the model object: the value itself, unless its class says otherwise.
template <class Model>
const Model& backtest_model(const Model& model) {
  // Returning a reference means nothing is copied at this point. For the automatic forecaster the
  // non-template overload in auto_forecast_class.h wins over this template; it is found through
  // the argument's namespace, so it must stay in the namespace of AutoForecastModelValue. That
  // overload returns a settings-only object by value.
  return model;
}

// Makes one run method: Name is what Python calls, and C fixes which forecaster class the model
// argument is converted as. The bodies are otherwise identical, so a new forecaster needs only
// another run_member line in the backtester's definition, plus a backtest_model overload if its
// value should not be handed over whole.
template <FixedString Name, class C>
auto run_member() {
  return method<Name, "(model, frame)">(
      [](const RollingOriginBacktester& self, Ref<C> model,
         Ref<ForecastFrameClass> frame) -> std::expected<ClassObject<BacktestResultClass>, PyErr> {
        auto result = VQ_TRY(unlocked_core_call([&] {
          // When backtest_model returns a temporary, it lives until the end of this full
          // expression, which covers the whole run. Storing the result in a reference inside
          // another helper would lose that.
          return run_rolling_origin_backtest(self.splitter, backtest_model(*model), *frame, self.mase_seasonality);
        }));
        return ClassObject<BacktestResultClass>{std::move(result)};
      });
}

// `ForecastMetricSet.evaluate` and the module function `forecast_evaluate_metrics` are this one body.
constexpr FixedString kEvaluateSignature = "(forecast, actuals, training_actuals=None, mase_seasonality=None)";
// Actual rows are converted before training rows, so a bad row in `actuals` is the one reported
// when both lists have one. The lambda captures nothing, which lets the same constant serve both
// the static method and the module function.
constexpr auto evaluate_metric_set =
    [](Ref<ForecastResultClass> forecast, std::vector<ActualRow> actuals,
       std::optional<std::vector<ActualRow>> training_actuals,
       std::optional<std::uint64_t> mase_seasonality) -> std::expected<ClassObject<ForecastMetricSetClass>, PyErr> {
  const std::vector<ForecastActual> rows = VQ_TRY(collect_actual_rows(std::move(actuals)));
  std::vector<ForecastActual> training;
  // None and an empty list end the same way here, as an empty `training` vector.
  if (training_actuals) training = VQ_TRY(collect_actual_rows(std::move(*training_actuals)));
  // Training rows count only together with a seasonality. Without one they are dropped, but only
  // after conversion, so a malformed training row still raises. With training_actuals given and
  // mase_seasonality=None, the core receives an empty vector.
  if (!mase_seasonality) training.clear();
  auto metrics = VQ_TRY(
      unlocked_core_call([&] { return evaluate_forecast_metrics(*forecast, rows, training, mase_seasonality); }));
  return ClassObject<ForecastMetricSetClass>{std::move(metrics)};
};

}  // namespace

VQ_MODULE_FUNCTION(forecast_evaluate_metrics, kEvaluateSignature, evaluate_metric_set);

const ClassDefinition& ForecastMetricSetClass::definition() {
  // A function-local static: the definition is built on the first call and the same object is
  // returned afterwards. The other definition() functions here work the same way.
  static const ClassDefinition definition = define_class<ForecastMetricSetClass>(
      constructor<"(mae=0.0, rmse=0.0, normalized_rmse=0.0, wape=0.0, smape=0.0, bias=0.0, mase=None)">(
          [](double mae, double rmse, double normalized_rmse, double wape, double smape, double bias,
             std::optional<double> mase) {
            // The values go in by position, unchecked and not recomputed, so the order must follow
            // the struct's members; six neighbouring doubles would swap without a compile error. A
            // mase of None stays absent, which is different from 0.0.
            return ForecastMetricSet{mae, rmse, normalized_rmse, wape, smape, bias, mase};
          }),
      static_method<"evaluate", kEvaluateSignature>(evaluate_metric_set),
      getter<"mae">([](const ForecastMetricSet& self) { return self.mae; }),
      getter<"rmse">([](const ForecastMetricSet& self) { return self.rmse; }),
      getter<"normalized_rmse">([](const ForecastMetricSet& self) { return self.normalized_rmse; }),
      getter<"wape">([](const ForecastMetricSet& self) { return self.wape; }),
      getter<"smape">([](const ForecastMetricSet& self) { return self.smape; }),
      getter<"bias">([](const ForecastMetricSet& self) { return self.bias; }),
      getter<"mase">([](const ForecastMetricSet& self) { return self.mase; }),
      method<"to_json">([](const ForecastMetricSet& self) { return compact_json(self); }));
  return definition;
}

const ClassDefinition& ForecastFoldClass::definition() {
  // No constructor is listed: folds reach Python from split and from a backtest result's `fold`.
  // The four time bounds are given as formatted text, while the indices and counts stay numbers.
  // metadata_json writes the metadata member alone, to_json the whole fold.
  static const ClassDefinition definition = define_class<ForecastFoldClass>(
      getter<"fold_id">([](const ForecastFold& self) { return self.fold_id; }),
      getter<"train_indices">([](const ForecastFold& self) { return self.train_indices; }),
      getter<"validation_indices">([](const ForecastFold& self) { return self.validation_indices; }),
      getter<"train_start">([](const ForecastFold& self) { return format_record_timestamp(self.train_start); }),
      getter<"train_end">([](const ForecastFold& self) { return format_record_timestamp(self.train_end); }),
      getter<"validation_start">(
          [](const ForecastFold& self) { return format_record_timestamp(self.validation_start); }),
      getter<"validation_end">([](const ForecastFold& self) { return format_record_timestamp(self.validation_end); }),
      getter<"horizon">([](const ForecastFold& self) { return self.horizon; }),
      getter<"step">([](const ForecastFold& self) { return self.step; }),
      method<"metadata_json">([](const ForecastFold& self) { return compact_json(self.metadata); }),
      method<"to_json">([](const ForecastFold& self) { return compact_json(self); }));
  return definition;
}

const ClassDefinition& RollingOriginSplitterClass::definition() {
  using Splitter = ClassObject<RollingOriginSplitterClass>;
  static const ClassDefinition definition = define_class<RollingOriginSplitterClass>(
      constructor<"(horizon, step=1, min_train_size=1, max_train_size=None, n_splits=None, window=\"expanding\")">(
          [](std::uint64_t horizon, std::uint64_t step, std::uint64_t min_train_size,
             std::optional<std::uint64_t> max_train_size, std::optional<std::uint64_t> n_splits,
             std::string window) -> std::expected<RollingOriginSplitter, PyErr> {
            auto parsed = parse_window(window);
            // The parser's CoreError is replaced by a ValueError made directly from the literal,
            // so the message does not pass through display(). The same words stand in parse_window
            // and must be changed together.
            if (!parsed) return std::unexpected(value_error_from_static_text("forecast window must be 'expanding' or 'sliding'"));
            // The window word is parsed before this call, so a bad window is reported ahead of any
            // bad size.
            return to_py_result(rolling_origin_splitter_new(horizon, step, min_train_size, max_train_size, n_splits, *parsed));
          }),
      static_method<"expanding", "(horizon, min_train_size)">(
          [](std::uint64_t horizon, std::uint64_t min_train_size) -> Result<Splitter, CoreError> {
            // The two shortcuts return CoreError directly and leave its conversion to the binding
            // layer, whereas the constructor converts its own because its window error is already
            // a PyErr.
            return Splitter{VQ_TRY(rolling_origin_splitter_expanding(horizon, min_train_size))};
          }),
      static_method<"sliding", "(horizon, min_train_size, max_train_size)">(
          [](std::uint64_t horizon, std::uint64_t min_train_size,
             std::uint64_t max_train_size) -> Result<Splitter, CoreError> {
            return Splitter{VQ_TRY(rolling_origin_splitter_sliding(horizon, min_train_size, max_train_size))};
          }),
      method<"split", "(frame)">(
          [](const RollingOriginSplitter& self,
             Ref<ForecastFrameClass> frame) -> std::expected<std::vector<ClassObject<ForecastFoldClass>>, PyErr> {
            // The splitting runs inside the unlocked call; the wrappers are made only after it has
            // returned successfully.
            auto folds = VQ_TRY(unlocked_core_call([&] { return rolling_origin_split(self, *frame); }));
            std::vector<ClassObject<ForecastFoldClass>> out;
            out.reserve(folds.size());
            // `folds` is a local about to be discarded, so each fold, with its index vectors, is
            // moved out instead of copied.
            for (ForecastFold& fold : folds) out.push_back(ClassObject<ForecastFoldClass>{std::move(fold)});
            return out;
          }),
      method<"n_splits_for_frame", "(frame)">(
          [](const RollingOriginSplitter& self, Ref<ForecastFrameClass> frame) -> std::expected<std::uint64_t, PyErr> {
            // Gives the number of folds for this particular frame, whereas the n_splits getter
            // only returns the setting, which may be None.
            return VQ_TRY(unlocked_core_call([&] { return rolling_origin_fold_count(self, *frame); }));
          }),
      getter<"horizon">([](const RollingOriginSplitter& self) { return self.horizon; }),
      getter<"step">([](const RollingOriginSplitter& self) { return self.step; }),
      getter<"min_train_size">([](const RollingOriginSplitter& self) { return self.min_train_size; }),
      getter<"max_train_size">([](const RollingOriginSplitter& self) { return self.max_train_size; }),
      getter<"n_splits">([](const RollingOriginSplitter& self) { return self.n_splits; }),
      getter<"window">([](const RollingOriginSplitter& self) { return std::string(forecast_window_name(self.window)); }));
  return definition;
}

const ClassDefinition& BacktestFoldResultClass::definition() {
  static const ClassDefinition definition = define_class<BacktestFoldResultClass>(
      method<"to_json">([](const BacktestFoldResult& self) { return compact_json(self); }),
      getter<"fold">([](const BacktestFoldResult& self) { return ClassObject<ForecastFoldClass>{self.fold}; }),
      getter<"metrics">(
          [](const BacktestFoldResult& self) { return ClassObject<ForecastMetricSetClass>{self.metrics}; }),
      getter<"predictions">([](const BacktestFoldResult& self) {
        // Each tuple is (series_id, timestamp text, horizon, model, mean), for example ("s1", the
        // formatted time, 3, "naive", 12.5). Three of the fields are strings, so a changed order
        // could compile unnoticed. The list is built anew on every access; a Python loop should
        // keep it in a variable.
        std::vector<PredictionTuple> out;
        out.reserve(self.predictions.size());
        for (const ForecastPrediction& p : self.predictions) {
          out.emplace_back(p.series_id, format_record_timestamp(p.timestamp), p.horizon, p.model, p.mean);
        }
        return out;
      }));
  return definition;
}

const ClassDefinition& BacktestResultClass::definition() {
  static const ClassDefinition definition = define_class<BacktestResultClass>(
      getter<"folds">([](const BacktestResult& self) {
        std::vector<ClassObject<BacktestFoldResultClass>> out;
        out.reserve(self.folds.size());
        // `self` is const and keeps its folds, so they cannot be moved out as split does with its
        // local vector. Reading `folds` repeatedly repeats this work.
        for (const BacktestFoldResult& fold : self.folds) out.push_back(ClassObject<BacktestFoldResultClass>{fold});
        return out;
      }),
      getter<"metrics">([](const BacktestResult& self) -> std::optional<ClassObject<ForecastMetricSetClass>> {
        // This tests whether metrics are present, not their values: a set of all zeros is returned
        // as an object, and only a missing one becomes None.
        if (!self.metrics) return std::nullopt;
        return ClassObject<ForecastMetricSetClass>{*self.metrics};
      }),
      method<"to_json">([](const BacktestResult& self) { return compact_json(self); }));
  return definition;
}

const ClassDefinition& RollingOriginBacktesterClass::definition() {
  static const ClassDefinition definition = define_class<RollingOriginBacktesterClass>(
      constructor<"(splitter, mase_seasonality=None)">(
          [](Ref<RollingOriginSplitterClass> splitter,
             std::optional<std::uint64_t> mase_seasonality) -> Result<RollingOriginBacktester, CoreError> {
            // Comparing an optional with a value is false when it is empty, so None passes and
            // only an explicit 0 is refused here, before any backtest is run.
            if (mase_seasonality == std::uint64_t{0}) {
              return std::unexpected(core_invalid("MASE seasonality must be positive"));
            }
            return RollingOriginBacktester{*splitter, mase_seasonality};
          }),
      getter<"splitter">([](const RollingOriginBacktester& self) {
        return ClassObject<RollingOriginSplitterClass>{self.splitter};
      }),
      getter<"mase_seasonality">([](const RollingOriginBacktester& self) { return self.mase_seasonality; }),
      run_member<"run_naive", NaiveForecasterClass>(),
      run_member<"run_seasonal_naive", SeasonalNaiveForecasterClass>(),
      run_member<"run_theta", ThetaForecasterClass>(),
      run_member<"run_optimized_theta", OptimizedThetaForecasterClass>(),
      run_member<"run_ets", ETSForecasterClass>(),
      run_member<"run_arima", ArimaForecasterClass>(),
      run_member<"run_auto_arima", AutoARIMAForecasterClass>(),
      run_member<"run_auto_forecast", AutoForecastModelClass>(),
      run_member<"run_velquarion_lag", VelquarionLagForecasterClass>());
  return definition;
}

}  // namespace velquarion::python
