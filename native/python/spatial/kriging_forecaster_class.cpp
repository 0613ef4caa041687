// The class of kriging_forecaster_class.h: the coordinate map (the last pair of a repeated series
// wins), the settings through `build_kriging_config`, and fit / predict with the lock released.
#include "python/spatial/kriging_forecaster_class.h"

#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "python/fit_aside.h"
#include "python/forecasting/frame_classes.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"
#include "python/spatial/kriging_settings.h"

namespace velquarion::python {

// Takes the tuples by value so that each series id can be moved into the map. insert_or_assign
// overwrites the earlier point, where a plain insert would keep it: ("a", 0, 0) followed by ("a",
// 1, 2) leaves "a" at (1, 2), and no error is raised.
KrigingCoordinates coordinate_map(std::vector<CoordinateTuple> coordinates) {
  KrigingCoordinates by_series;
  for (auto& [series, x, y] : coordinates) by_series.insert_or_assign(std::move(series), std::pair{x, y});
  return by_series;
}

const ClassDefinition& KrigingForecasterClass::definition() {
  static const ClassDefinition definition = define_class<KrigingForecasterClass>(
      constructor<"(coordinates, range=1.0, nugget=1.0e-9, sill=1.0, variogram_model=\"exponential\", "
                  "drift=\"ordinary\", anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, max_neighbors=None, "
                  "min_neighbors=1, max_distance=None, backend=\"cpu\")">(
          [](std::vector<CoordinateTuple> coordinates, double range, double nugget, double sill,
             std::string variogram_model, std::string drift, double anisotropy_angle_degrees,
             double anisotropy_scaling, std::optional<std::uint64_t> max_neighbors, std::uint64_t min_neighbors,
             std::optional<double> max_distance, std::string backend) -> std::expected<KrigingForecaster, PyErr> {
            // The settings are filled by position, and in another order than the Python signature:
            // model and drift come first, then range, nugget and sill. The last three are all
            // doubles, so a swap would compile. A refused setting returns here, before the
            // coordinates are used.
            const OrdinaryKrigingConfig config = VQ_TRY(build_kriging_config(
                {std::move(variogram_model), std::move(drift), range, nugget, sill, anisotropy_angle_degrees,
                 anisotropy_scaling, max_neighbors, min_neighbors, max_distance}));
            return to_py_result(kriging_forecaster_new(coordinate_map(std::move(coordinates)), config, backend));
          }),
      method<"fit", "(frame)">([](KrigingForecaster& self, Ref<ForecastFrameClass> frame) -> std::expected<void, PyErr> {
        // The fit has to write to the model handed to the lambda and not to self; fit_aside
        // controls how the two relate.
        return fit_aside(self, [&](KrigingForecaster& model) { return kriging_forecaster_fit(model, *frame); });
      }),
      method<"predict", "(horizon)">(
          [](const KrigingForecaster& self, std::uint64_t horizon) -> std::expected<ClassObject<ForecastResultClass>, PyErr> {
            // Prediction takes self as const, so it leaves the fitted state alone. The native
            // result is wrapped only after the unlocked call has returned.
            auto result = VQ_TRY(unlocked_core_call([&] { return kriging_forecaster_predict(self, horizon); }));
            return ClassObject<ForecastResultClass>{std::move(result)};
          }),
      method<"metadata_json">([](const KrigingForecaster& self) { return write_json(kriging_forecaster_metadata(self)); }));
  return definition;
}

}  // namespace velquarion::python
