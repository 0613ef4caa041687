// The classes of neural_panel_classes.h: the shared settings, then the core constructor's checks;
// fits and forecasts run without the lock, known-future maps are built before it is released.
#include "python/neural/neural_panel_classes.h"

#include <string>
#include <vector>

#include "python/errors_to_pyerr.h"
#include "python/forecasting/ml_forecasters.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/neural/neural_panel_settings.h"

namespace velquarion::python {
namespace {

inline constexpr char kNeuralPanelSignature[] = "(" VQ_NEURAL_PANEL_SIGNATURE ")";
inline constexpr char kLaneNeuralPanelSignature[] = "(" VQ_NEURAL_PANEL_SIGNATURE ", embedding_dim=8)";

using ResultObject = ClassObject<ForecastResultClass>;

template <class N, auto Predict>
auto predict_with_known_future_method() {
  return method<"predict_with_known_future", "(horizon, frame)">(
      [](const N& self, std::uint64_t horizon, Ref<ForecastFrameClass> frame) -> std::expected<ResultObject, PyErr> {
        const KnownFutureCovariates known = known_future_map(*frame);
        auto result = VQ_TRY(unlocked_core_call([&] { return Predict(self.model, horizon, known); }));
        return ResultObject{std::move(result)};
      });
}

}  // namespace

const ClassDefinition& NeuralPanelForecasterClass::definition() {
  static const ClassDefinition definition = define_class<NeuralPanelForecasterClass>(
      constructor<kNeuralPanelSignature>([](VQ_NEURAL_PANEL_PARAMETERS) -> std::expected<NeuralPanelValue, PyErr> {
        NeuralPanelConfig config = VQ_TRY(parse_neural_panel_config(VQ_NEURAL_PANEL_ARGUMENTS));
        return NeuralPanelValue{VQ_TRY(to_py_result(neural_panel_new(std::move(config))))};
      }),
      forecaster_fit_method<NeuralPanelValue>(), forecaster_predict_method<NeuralPanelValue>(),
      predict_with_known_future_method<NeuralPanelValue, &neural_panel_predict_known_future>());
  return definition;
}

const ClassDefinition& LaneNeuralPanelForecasterClass::definition() {
  static const ClassDefinition definition = define_class<LaneNeuralPanelForecasterClass>(
      constructor<kLaneNeuralPanelSignature>(
          [](VQ_NEURAL_PANEL_PARAMETERS, std::uint64_t embedding_dim) -> std::expected<LaneNeuralPanelValue, PyErr> {
            NeuralPanelConfig config = VQ_TRY(parse_neural_panel_config(VQ_NEURAL_PANEL_ARGUMENTS));
            return LaneNeuralPanelValue{VQ_TRY(to_py_result(lane_neural_panel_new(std::move(config), embedding_dim)))};
          }),
      forecaster_fit_method<LaneNeuralPanelValue>(), forecaster_predict_method<LaneNeuralPanelValue>(),
      predict_with_known_future_method<LaneNeuralPanelValue, &lane_neural_panel_predict_known_future>(),
      method<"predict_for_lanes", "(horizon, series_ids)">(
          [](const LaneNeuralPanelValue& self, std::uint64_t horizon,
             std::vector<std::string> series_ids) -> std::expected<ResultObject, PyErr> {
            auto result = VQ_TRY(unlocked_core_call(
                [&] { return lane_neural_panel_predict_for_lanes(self.model, horizon, series_ids); }));
            return ResultObject{std::move(result)};
          }),
      method<"quantiles_json_for_lanes", "(horizon, series_ids)">(
          [](const LaneNeuralPanelValue& self, std::uint64_t horizon,
             std::vector<std::string> series_ids) -> std::expected<std::string, PyErr> {
            return unlocked_core_call(
                [&] { return lane_neural_panel_quantiles_for_lanes(self.model, horizon, series_ids); });
          }));
  return definition;
}

}  // namespace velquarion::python
