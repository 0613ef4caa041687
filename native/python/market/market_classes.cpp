// The market classes (see market_classes.h). Every native failure is a GeoStError, raised as
// ValueError with its display text; the expert texts' failures carry the reader's position.
#include "python/market/market_classes.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "python/errors_to_pyerr.h"
#include "python/fit_aside.h"
#include "python/file_path.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {

namespace {

using Rows = std::vector<std::vector<double>>;
using ForecasterObject = ClassObject<MarketStructureForecasterClass>;

// Copies each row's numbers by position, in the order the error text gives: a row {1, 2, 3, 4} has
// its origin at (1, 2) and its destination at (3, 4). A row of three or five numbers ends the
// conversion with ValueError. No rows give an empty vector, and the values themselves are not
// examined here.
std::expected<std::vector<LaneCoordinates>, PyErr> coordinate_rows(const Rows& rows) {
  std::vector<LaneCoordinates> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.size() != 4) {
      return std::unexpected(
          value_error_from_text("each coordinate row must contain origin_x, origin_y, destination_x, destination_y"));
    }
    out.push_back({row[0], row[1], row[2], row[3]});
  }
  return out;
}

// Passes a parsed expert value through, or turns the reader's error into a ValueError that names
// the argument at fault. With `what` as "priors" the message starts "invalid expert priors JSON:
// ", which tells the two JSON arguments of the frame apart.
template <class T>
std::expected<T, PyErr> expert_text(std::expected<T, JsonError> read, std::string_view what) {
  if (!read) return std::unexpected(value_error_from_text(fmt::format("invalid expert {} JSON: {}", what, read.error().display())));
  return std::move(*read);
}

// Used by the two constructors, whose native work runs without giving up the interpreter lock
// here; the forecaster's longer operations go through unlocked_core_call or fit_aside instead.
template <class T>
std::expected<T, PyErr> from_geo_st(GeoStResult<T> result) {
  return to_py_result(std::move(result));
}

}  // namespace

const ClassDefinition& MarketPanelFrameClass::definition() {
  static const ClassDefinition definition = define_class<MarketPanelFrameClass>(
      constructor<"(lane_ids, timestamps, target_names, primary, secondary, origin_ids, destination_ids, coordinates, "
                  "calendar, hierarchy_groups=None, mix=None, expert_priors_json=\"[]\", expert_labels_json=\"[]\", "
                  "horizon=1, frequency=\"daily\")">(
          [](std::vector<std::string> lane_ids, std::vector<std::int64_t> timestamps,
             std::vector<std::string> target_names, Rows primary, Rows secondary, std::vector<std::string> origin_ids,
             std::vector<std::string> destination_ids, Rows coordinates, Rows calendar,
             std::optional<std::vector<std::vector<std::string>>> hierarchy_groups, std::optional<MarketMix> mix,
             std::string expert_priors_json, std::string expert_labels_json, std::uint64_t horizon,
             std::string frequency) -> std::expected<MarketPanelFrame, PyErr> {
            // The three conversions run in this order and the first failure returns at once, so a
            // malformed coordinate row is reported even when the expert texts are malformed too.
            auto lanes = VQ_TRY(coordinate_rows(coordinates));
            auto priors = VQ_TRY(expert_text(read_expert_priors(expert_priors_json), "priors"));
            auto labels = VQ_TRY(expert_text(read_expert_labels(expert_labels_json), "labels"));
            // None becomes one empty group list per coordinate row, so three rows give three empty
            // lists; the count comes from the coordinates, not from lane_ids. An explicit empty
            // list is passed on as it is. This has to precede the call below, which moves `lanes`
            // away and would leave no size to read.
            std::vector<std::vector<std::string>> groups =
                hierarchy_groups ? std::move(*hierarchy_groups) : std::vector<std::vector<std::string>>(lanes.size());
            // The arguments are owned copies, so they are moved into the frame's input. Designated
            // initializers must follow the declaration order of the fields, which is why
            // hierarchy_groups comes before coordinates here, unlike in the constructor's
            // signature.
            return from_geo_st(market_panel_frame_new({.lane_ids = std::move(lane_ids),
                                                       .timestamps = std::move(timestamps),
                                                       .target_names = std::move(target_names),
                                                       .primary = std::move(primary),
                                                       .secondary = std::move(secondary),
                                                       .origin_ids = std::move(origin_ids),
                                                       .destination_ids = std::move(destination_ids),
                                                       .hierarchy_groups = std::move(groups),
                                                       .coordinates = std::move(lanes),
                                                       .calendar = std::move(calendar),
                                                       .mix = std::move(mix),
                                                       .expert_priors = std::move(priors),
                                                       .expert_labels = std::move(labels),
                                                       .horizon = horizon,
                                                       .frequency = std::move(frequency)}));
          }),
      getter<"lane_ids">([](const MarketPanelFrame& self) { return self.lane_ids; }),
      getter<"target_names">([](const MarketPanelFrame& self) { return self.target_names; }));
  return definition;
}

// `fit` is the one method that takes a mutable self; the others read a const model. The lambda
// parameters of the constructor stand in the same order as its signature text, and that order must
// be kept on both sides: several neighbours share a type, so a swap would still compile.
const ClassDefinition& MarketStructureForecasterClass::definition() {
  using F = MarketStructureForecaster;
  static const ClassDefinition definition = define_class<MarketStructureForecasterClass>(
      constructor<"(top_k=8, neural_hidden_dim=16, neural_epochs=20, head_epochs=80, head_learning_rate=0.02, "
                  "huber_delta=1.0, quantile_levels=None, graph_strength=0.55, local_strength=0.35, "
                  "correlation_floor=0.10, shift_zscore=2.0, calibrate_intervals=True, backend=\"cpu\")">(
          [](std::uint64_t top_k, std::uint64_t neural_hidden_dim, std::uint64_t neural_epochs,
             std::uint64_t head_epochs, double head_learning_rate, double huber_delta,
             std::optional<std::vector<double>> quantile_levels, double graph_strength, double local_strength,
             double correlation_floor, double shift_zscore, bool calibrate_intervals,
             std::string backend) -> std::expected<F, PyErr> {
            // Naming each field keeps the many doubles and integers from being exchanged silently.
            // Without quantile_levels the model gets 0.1, 0.5 and 0.9; an explicit empty list does
            // not select these defaults and reaches market_forecaster_new unchanged.
            MarketStructureConfig config{.backend = std::move(backend),
                                         .quantile_levels = quantile_levels ? std::move(*quantile_levels)
                                                                            : std::vector<double>{0.1, 0.5, 0.9},
                                         .top_k = top_k,
                                         .neural_hidden_dim = neural_hidden_dim,
                                         .neural_epochs = neural_epochs,
                                         .head_epochs = head_epochs,
                                         .head_learning_rate = head_learning_rate,
                                         .huber_delta = huber_delta,
                                         .graph_strength = graph_strength,
                                         .local_strength = local_strength,
                                         .correlation_floor = correlation_floor,
                                         .shift_zscore = shift_zscore,
                                         .calibrate_intervals = calibrate_intervals};
            return from_geo_st(market_forecaster_new(std::move(config)));
          }),
      method<"fit", "(frame)">([](F& self, Ref<MarketPanelFrameClass> frame) -> std::expected<void, PyErr> {
        // The training works on the `model` that fit_aside hands in, not on `self`. The frame is
        // read through its Ref argument, which lives until the call returns.
        return fit_aside(self, [&](F& model) { return market_fit(model, *frame); });
      }),
      method<"backend">([](const F& self) { return self.config.backend; }),
      method<"predict_json", "(horizon, future_calendar)">(
          [](const F& self, std::uint64_t horizon, std::optional<Rows> future_calendar) -> std::expected<std::string, PyErr> {
            // Forecasting and writing the JSON text share one unlocked call, so neither holds up
            // other Python threads. That is possible because horizon and calendar are already
            // native values; the lambda must not touch Python objects. A failed forecast leaves
            // through VQ_TRY before any text is built.
            return unlocked_core_call([&]() -> GeoStResult<std::string> {
              return market_forecast_rows_json(VQ_TRY(market_predict(self, horizon, future_calendar)));
            });
          }),
      method<"weekly_rollups_json", "(horizon, future_calendar)">(
          [](const F& self, std::uint64_t horizon, std::optional<Rows> future_calendar) -> std::expected<std::string, PyErr> {
            // A future_calendar of None arrives as an empty optional and is handed on in that
            // form, as in predict_json.
            return unlocked_core_call([&]() -> GeoStResult<std::string> {
              return market_weekly_rows_json(VQ_TRY(market_weekly_rollups(self, horizon, future_calendar)));
            });
          }),
      method<"nowcast_json">([](const F& self) -> std::expected<std::string, PyErr> {
        return unlocked_core_call(
            [&]() -> GeoStResult<std::string> { return market_nowcast_rows_json(VQ_TRY(market_nowcast(self))); });
      }),
      method<"relationships_json">(
          [](const F& self) -> std::expected<std::string, PyErr> {
            // There is no separate computing step here: the writer takes the model directly, so
            // its result is returned without VQ_TRY.
            return unlocked_core_call([&] { return market_relationships_json(self); });
          }),
      method<"explorer_json", "(horizon)">([](const F& self, std::uint64_t horizon) -> std::expected<std::string, PyErr> {
        return unlocked_core_call([&]() -> GeoStResult<std::string> {
          return market_explorer_json(VQ_TRY(market_explorer(self, horizon)));
        });
      }),
      method<"save", "(path)">([](const F& self, FilePath path) -> std::expected<void, PyErr> {
        // The path has been converted to a FilePath before the lock is released, so writing the
        // file needs nothing from Python.
        return unlocked_core_call([&] { return market_save(self, path.path); });
      }),
      class_method<"load", "(path)">([](FilePath path) -> std::expected<ForecasterObject, PyErr> {
        // VQ_TRY returns a failure before the wrapper is made, so a ForecasterObject is built from
        // a loaded model and not from a partial one.
        return ForecasterObject{VQ_TRY(unlocked_core_call([&] { return market_load(path.path); }))};
      }),
      method<"to_json">([](const F& self) { return without_gil([&] { return market_to_json(self); }); }),
      class_method<"from_json", "(value)">([](std::string_view value) -> std::expected<ForecasterObject, PyErr> {
        // `value` is a view into the str argument, which the caller keeps alive for the whole
        // call, so it may be read without the lock and needs no copy.
        return ForecasterObject{VQ_TRY(unlocked_core_call([&] { return market_from_json(value); }))};
      }));
  return definition;
}

}  // namespace velquarion::python
