// The classes of neural_panel_classes.h: the shared settings, then the core constructor's checks;
// fits, forecasts, reports and state texts run without the lock, known-future maps and lane lists
// are built before it is released.
#include "python/neural/neural_panel_classes.h"

#include <optional>
#include <string>
#include <vector>

#include "neural/forecasting/neural_panel_json.h"
#include "neural/forecasting/neural_panel_reports.h"
#include "python/errors_to_pyerr.h"
#include "python/forecasting/ml_forecasters.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/neural/neural_panel_settings.h"

namespace velquarion::python {
namespace {

// Adjacent string literals join at compile time, and constexpr lets the result serve as a template
// argument of the constructor helper.
inline constexpr char kNeuralPanelSignature[] = "(" VQ_NEURAL_PANEL_SIGNATURE ")";
// The extra argument must stay last, because the lane constructor's lambda takes the shared
// parameters first and then this one.
inline constexpr char kLaneNeuralPanelSignature[] = "(" VQ_NEURAL_PANEL_SIGNATURE ", embedding_dim=8)";

using ResultObject = ClassObject<ForecastResultClass>;

// The panel's reports; the lane class hands them to its inner forecaster.
template <class N>
auto components_json_method() {
  // One template serves both classes because each value type offers panel(): the plain one returns
  // its model, the lane one its inner forecaster.
  return method<"components_json", "(horizon, frame=None)">(
      [](const N& self, std::uint64_t horizon,
         std::optional<Ref<ForecastFrameClass>> frame) -> std::expected<std::string, PyErr> {
        // The explicit return type lets both branches, and the early error returns inside them,
        // share one result type.
        return unlocked_core_call([&]() -> Result<std::string, CoreError> {
          // Without a frame a separate core function is used, so "no frame" is not treated as an
          // empty covariate map.
          if (!frame) return write_json(VQ_TRY(neural_panel_components_json_no_frame(self.panel(), horizon)),
                                        JsonStyle::Pretty);
          // A failure to build the map is a core error and leaves by the same route as a failure
          // of the report itself.
          const KnownFutureCovariates known = VQ_TRY(known_future_map(**frame));
          // The report receives a pointer to the local map, so the map must live until this
          // statement ends and the text has been made.
          return write_json(VQ_TRY(neural_panel_components_json(self.panel(), horizon, &known)), JsonStyle::Pretty);
        });
      });
}
template <class N>
auto history_components_json_method() {
  return method<"history_components_json">([](const N& self) -> std::expected<std::string, PyErr> {
    return unlocked_core_call([&] { return history_components_json_string(self.panel()); });
  });
}
// For the lane class this reports the inner forecaster's own series; quantiles for chosen lanes
// come from quantiles_json_for_lanes, which uses the whole lane model.
template <class N>
auto quantiles_json_method() {
  return method<"quantiles_json", "(horizon)">([](const N& self, std::uint64_t horizon) -> std::expected<std::string, PyErr> {
    return unlocked_core_call([&] { return neural_panel_quantiles_json(self.panel(), horizon); });
  });
}

// The core function is a template argument because the two classes hold different model types. It
// receives self.model, not panel(), so the lane class predicts with its full model and not just
// the inner one.
template <class N, auto Predict>
auto predict_with_known_future_method() {
  return method<"predict_with_known_future", "(horizon, frame)">(
      [](const N& self, std::uint64_t horizon, Ref<ForecastFrameClass> frame) -> std::expected<ResultObject, PyErr> {
        auto result = VQ_TRY(unlocked_core_call([&]() -> Result<ForecastResult, CoreError> {
          const KnownFutureCovariates known = VQ_TRY(known_future_map(*frame));
          return Predict(self.model, horizon, known);
        }));
        // The result is moved into the Python result object, which from then on owns it.
        return ResultObject{std::move(result)};
      });
}

}  // namespace

// The definition is a function-local static, so it is built on the first call and later calls
// return the same object. The shared forecaster helpers work on the value type N.
const ClassDefinition& NeuralPanelForecasterClass::definition() {
  using N = NeuralPanelValue;
  static const ClassDefinition definition = define_class<NeuralPanelForecasterClass>(
      constructor<kNeuralPanelSignature>([](VQ_NEURAL_PANEL_PARAMETERS) -> std::expected<N, PyErr> {
        // Words and backend are settled before the core constructor sees the configuration, so an
        // unknown trend word is reported even when a number is also out of range.
        NeuralPanelConfig config = VQ_TRY(parse_neural_panel_config(VQ_NEURAL_PANEL_ARGUMENTS));
        return N{VQ_TRY(to_py_result(neural_panel_new(std::move(config))))};
      }),
      forecaster_fit_method<N>(), forecaster_predict_method<N>(), components_json_method<N>(),
      history_components_json_method<N>(), predict_with_known_future_method<N, &neural_panel_predict_known_future>(),
      quantiles_json_method<N>(), forecaster_metadata_method<N>(),
      method<"to_json">([](const N& self) -> std::expected<std::string, PyErr> {
        return unlocked_core_call([&] { return neural_panel_to_json(self.model); });
      }),
      class_method<"from_json", "(value)">(
          [](std::string_view value) -> std::expected<ClassObject<NeuralPanelForecasterClass>, PyErr> {
            // Restoring goes around the constructor: the settings are not parsed again, and the
            // text reader's model is placed directly in a new object.
            auto model = VQ_TRY(unlocked_core_call([&] { return neural_panel_from_json(value); }));
            return ClassObject<NeuralPanelForecasterClass>{N{std::move(model)}};
          }));
  return definition;
}

// Adds the two methods that take lane names to the shared ones, and defines no to_json or
// from_json.
const ClassDefinition& LaneNeuralPanelForecasterClass::definition() {
  using N = LaneNeuralPanelValue;
  static const ClassDefinition definition = define_class<LaneNeuralPanelForecasterClass>(
      constructor<kLaneNeuralPanelSignature>(
          [](VQ_NEURAL_PANEL_PARAMETERS, std::uint64_t embedding_dim) -> std::expected<N, PyErr> {
            // The same macro pair as in the plain class keeps the two constructors in step; the
            // embedding size travels beside the configuration, not in it.
            NeuralPanelConfig config = VQ_TRY(parse_neural_panel_config(VQ_NEURAL_PANEL_ARGUMENTS));
            return N{VQ_TRY(to_py_result(lane_neural_panel_new(std::move(config), embedding_dim)))};
          }),
      forecaster_fit_method<N>(), forecaster_predict_method<N>(), components_json_method<N>(),
      history_components_json_method<N>(),
      predict_with_known_future_method<N, &lane_neural_panel_predict_known_future>(),
      method<"predict_for_lanes", "(horizon, series_ids)">(
          [](const N& self, std::uint64_t horizon,
             std::vector<std::string> series_ids) -> std::expected<ResultObject, PyErr> {
            // The lane names are already C++ strings, so the call can refer to them without
            // touching the Python list.
            auto result = VQ_TRY(unlocked_core_call(
                [&] { return lane_neural_panel_predict_for_lanes(self.model, horizon, series_ids); }));
            return ResultObject{std::move(result)};
          }),
      quantiles_json_method<N>(),
      method<"quantiles_json_for_lanes", "(horizon, series_ids)">(
          [](const N& self, std::uint64_t horizon,
             std::vector<std::string> series_ids) -> std::expected<std::string, PyErr> {
            return unlocked_core_call(
                [&] { return lane_neural_panel_quantiles_for_lanes(self.model, horizon, series_ids); });
          }),
      forecaster_metadata_method<N>());
  return definition;
}

}  // namespace velquarion::python
