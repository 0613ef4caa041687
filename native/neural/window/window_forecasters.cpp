// Construction, fit, step-by-step forecasting and metadata of the two window forecasters; the
// two differ only in the constants of WindowTraits and in pooling.
#include "neural/window/window_forecasters.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "accelerator/size_math.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "json/value_builders.h"

namespace velquarion {
namespace {

// Builds, fits and runs the two window forecasters through one shared set of helpers, with the
// public functions at the end as thin wrappers. A fit cuts the frame into windows, scales them
// with one scaler, trains a fresh network on them and then stores that network with the scaler,
// series tails, last rows and frequency. A forecast reads that stored state without changing it:
// it copies the tails into working windows, runs one network batch per step and feeds each
// forecast back into its window. Construction must succeed before a fit, and a fit before a
// forecast.
struct WindowTraits {
  std::string_view model_name;
  std::string_view class_name;
  double init_scale;
};

// The initial scale feeds the sine and cosine that fill a new network, so the two models start
// from different weights even at equal sizes.
constexpr WindowTraits traits_of(WindowModel model) {
  return model == WindowModel::NBeats ? WindowTraits{"nbeats", "NBeatsForecaster", 0.017}
                                      : WindowTraits{"nhits", "NHiTSForecaster", 0.031};
}

// ceil(input_size / pooling_size), without the overflow of the rounded-up sum.
std::size_t network_width(const WindowForecaster& f) {
  // This must match the number of chunk means that window_network_inputs writes: 7 values pooled
  // by 3 give 7 / 3 = 2 full chunks plus one for the remainder, so 3. With pooling 1 the width is
  // input_size itself.
  return f.input_size / f.pooling_size + (f.input_size % f.pooling_size != 0 ? 1 : 0);
}

// A fit trains a fresh network aside, beside the one the forecaster holds, so that a failed fit
// leaves the held one; a device trains 32-bit copies of it besides (the parameters handed over, the
// device's buffer and the parameters read back). Bytes per parameter of that training.
std::size_t training_bytes_per_parameter(const BackendSelection& backend) {
  // That is 8 bytes on the CPU and 8 + 3 × 4 = 20 on a device.
  return backend.selected == "cpu" ? sizeof(double) : sizeof(double) + 3 * sizeof(float);
}

// A neural failure inside a fit or forecast carries its whole display text.
template <class T>
Result<T, CoreError> as_core(NeuralResult<T> result) {
  if (!result) return std::unexpected(core_invalid("{}", result.error().display()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return *std::move(result);
  }
}

// Both constructors come through here. The settings are checked before any size is derived from
// them, and the memory check comes before the first large allocation.
NeuralResult<WindowForecaster> window_new(WindowModel model, std::uint64_t input_size, std::uint64_t hidden_size,
                                          std::uint64_t epochs, double learning_rate, std::uint64_t pooling_size,
                                          BackendSelection backend) {
  if (input_size == 0) return std::unexpected(neural_invalid("input_size must be positive"));
  if (hidden_size == 0) return std::unexpected(neural_invalid("hidden_size must be positive"));
  if (epochs == 0) return std::unexpected(neural_invalid("epochs must be positive"));
  // The finite test turns away NaN and the infinities, the second test zero and negative rates.
  if (!std::isfinite(learning_rate) || !(learning_rate > 0.0)) {
    return std::unexpected(neural_invalid("learning_rate must be finite and positive"));
  }
  // This has to precede network_width, which divides by pooling_size. The upper bound also keeps
  // at least one full chunk.
  if (pooling_size < 1 || pooling_size > input_size) {
    return std::unexpected(neural_invalid("pooling_size must be between 1 and input_size"));
  }
  WindowForecaster f;
  f.model = model;
  f.input_size = input_size;
  f.hidden_size = hidden_size;
  f.epochs = epochs;
  f.learning_rate = learning_rate;
  f.pooling_size = pooling_size;
  f.backend = std::move(backend);
  // Sizes come from callers as 64-bit counts: the network they imply must be one that can be held,
  // and fitted: the binding fits a copy of the forecaster, whose fit trains a fresh network.
  const auto parameters = window_network_parameter_count(network_width(f), hidden_size);
  // Two held copies and one training are counted together. A width of 3 with 4 hidden units has 21
  // parameters, so the check asks for 21 × 24 = 504 bytes on the CPU and 21 × 36 = 756 on a
  // device.
  if (!parameters ||
      !values_fit_in_memory(*parameters, 2 * sizeof(double) + training_bytes_per_parameter(f.backend))) {
    return std::unexpected(
        neural_invalid("hidden_size {} and input_size {} give a network of {} hidden units over {} inputs, too large "
                       "to hold", hidden_size, input_size, hidden_size, network_width(f)));
  }
  // The scaler and frequency stay empty here, so the forecaster has usable weights but
  // window_predict refuses it until a fit has run.
  f.network = init_forecast_mlp(network_width(f), hidden_size, f.backend, traits_of(model).init_scale);
  return f;
}

// Every early return lies above the assignments to the forecaster, so keep any new step that can
// fail above them too.
Result<void, CoreError> window_fit(WindowForecaster& forecaster, const ForecastFrame& frame) {
  const WindowDataset dataset = VQ_TRY(as_core(forecast_training_windows(frame, forecaster.input_size)));
  // One scaler is fitted over the rows of all series together; the differences in level between
  // series are taken out later, window by window.
  std::vector<double> targets(frame.rows.size());
  std::ranges::transform(frame.rows, targets.begin(), [](const ForecastRow& row) { return row.target; });
  const StandardScaler scaler = VQ_TRY(as_core(fit_standard_scaler(targets)));
  const WindowSamples samples = VQ_TRY(as_core(window_samples(dataset, scaler, forecaster.pooling_size)));

  // What the address space holds now, beside the held networks, is what the training copies may take.
  const auto parameters = window_network_parameter_count(network_width(forecaster), forecaster.hidden_size);
  if (!parameters || !values_fit_in_memory(*parameters, training_bytes_per_parameter(forecaster.backend))) {
    return std::unexpected(core_invalid("hidden_size {} and input_size {} give a network of {} hidden units over {} "
                                        "inputs, too large to train beside the one held",
                                        forecaster.hidden_size, forecaster.input_size, forecaster.hidden_size,
                                        network_width(forecaster)));
  }
  // Training starts from the initial weights and not from the held ones, so a second fit does not
  // continue the first.
  ForecastWindowNetwork network = init_forecast_mlp(network_width(forecaster), forecaster.hidden_size,
                                                    forecaster.backend, traits_of(forecaster.model).init_scale);
  VQ_TRY_VOID(as_core(forecast_mlp_train(network, samples, forecaster.epochs, forecaster.learning_rate)));
  // Training reports success even when a large learning rate has driven the weights to infinity or
  // NaN, so the result is tested here before it replaces the held network.
  if (!window_network_is_finite(network)) {
    return std::unexpected(core_invalid("window network training produced non-finite parameters"));
  }

  std::map<std::string, ForecastRow> last_rows;
  for (const WindowSeries& s : dataset.series) last_rows.try_emplace(s.id);
  // Rows overwrite each other in frame order, so the row that stays is the last one in the frame,
  // whatever its timestamp. The lookup is not tested, which relies on the dataset listing every
  // series id of the frame.
  for (const ForecastRow& row : frame.rows) last_rows.find(row.series_id)->second = row;

  forecaster.network = std::move(network);
  forecaster.scaler = scaler;
  forecaster.target_tails = dataset.tails();
  forecaster.last_rows = std::move(last_rows);
  forecaster.frequency = dataset.frequency;
  return {};
}

// All series advance together, one step at a time, because step n needs the forecasts of step n −
// 1 in its windows. Results go into flat arrays first and become records at the end.
Result<ForecastResult, CoreError> window_predict(const WindowForecaster& forecaster, std::uint64_t horizon) {
  const WindowTraits traits = traits_of(forecaster.model);
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.is_fitted()) return std::unexpected(core_invalid("{} must be fit before predict", traits.class_name));
  if (horizon > kMaxForecastSteps) return std::unexpected(core_invalid("forecast horizon is too large"));
  const std::size_t series = forecaster.target_tails.size();
  // One cell is one series at one step: 3 series over 14 steps make 42.
  const auto cells = checked_count(series, horizon);
  // A cell's prediction record with its series id and model name (the result assembly holds a
  // second copy), its timestamp and its value: a long series id is held once a step.
  std::size_t text_bytes = traits.model_name.size();
  // Every cell is charged for the longest text, be it an id or the model name, so the estimate
  // covers any mix of lengths.
  for (const auto& [id, tail] : forecaster.target_tails) text_bytes = std::max(text_bytes, id.size());
  if (!cells || !forecast_result_bytes(*cells, 0, 0, text_bytes).add(*cells, sizeof(Timestamp) + sizeof(double)).fits()) {
    return std::unexpected(
        core_invalid("a forecast of {} series over {} steps is too large to hold", series, horizon));
  }

  // Each series' window is kept standardised: standardising the fed-back value alone gives the
  // same bits as standardising the whole window again at every step.
  const StandardScaler& scaler = *forecaster.scaler;
  const std::size_t input_size = forecaster.input_size;
  const std::size_t pooling = forecaster.pooling_size;
  const std::size_t width = network_width(forecaster);
  std::vector<double> windows(series * input_size);
  std::vector<const std::string*> ids;
  ids.reserve(series);
  // The map yields ids in ascending order, which fixes row r of every buffer below and the order
  // of the result. The pointers kept in `ids` refer to the map's own keys.
  for (const auto& [id, tail] : forecaster.target_tails) {
    VQ_ASSERT(tail.size() == input_size, "series {} holds {} tail values for windows of {}", id, tail.size(),
              input_size);
    // `ids.size()` is the current row only while the id has not yet been pushed, so the push must
    // follow the copy.
    std::ranges::transform(tail, windows.begin() + ids.size() * input_size,
                           [&](double y) { return scaler.standardise(y); });
    ids.push_back(&id);
  }
  std::vector<double> inputs(series * width);
  std::vector<double> levels(series);
  std::vector<double> outputs(series);
  std::vector<const ForecastRow*> anchors(series, nullptr);
  std::vector<double> means(*cells);
  std::vector<Timestamp> timestamps(*cells);

  for (std::uint64_t step = 1; step <= horizon; ++step) {
    VQ_TRY_VOID(check_interrupt());
    for (std::size_t r = 0; r < series; ++r) {
      // The level is taken afresh at each step, since the window has changed. It is kept because
      // the network's output is relative to it.
      levels[r] = window_network_inputs({windows.data() + r * input_size, input_size}, pooling,
                                        {inputs.data() + r * width, width});
    }
    // One call covers all series, so their combined work decides whether a device is used.
    VQ_TRY_VOID(as_core(forecast_mlp_predict_windows(forecaster.network, inputs, series, width, outputs)));
    for (std::size_t r = 0; r < series; ++r) {
      // The lookup happens in the first step only; later steps reuse the pointer.
      if (anchors[r] == nullptr) {
        const auto last = forecaster.last_rows.find(*ids[r]);
        if (last == forecaster.last_rows.end()) {
          return std::unexpected(core_invalid("missing fitted timestamp tail for series '{}'", *ids[r]));
        }
        anchors[r] = &last->second;
      }
      // Cells lie series by series although they are filled step by step: with a horizon of 14,
      // series row 2 at step 3 is cell 2 × 14 + 2 = 30.
      const std::size_t cell = r * horizon + (step - 1);
      // The step is counted from the last fitted row, not from the timestamp forecast before it.
      timestamps[cell] = VQ_TRY(advance_timestamp(*forecaster.frequency, anchors[r]->timestamp, step));
      // The level must be added before restoring, as both terms are in standardised units. With
      // level 0.5, output 0.2 and a scaler of mean 100 and deviation 10, the forecast is 107.
      means[cell] = scaler.restore(levels[r] + outputs[r]);
      double* window = windows.data() + r * input_size;
      // The oldest value drops out and the last slot is then overwritten: 1, 2, 3 becomes 2, 3 and
      // the new value. For a window of one value the shift does nothing and the overwrite alone
      // replaces it.
      std::shift_left(window, window + input_size, 1);
      // The restored value is standardised again instead of reusing level plus output, whose last
      // bits may differ after the round trip.
      window[input_size - 1] = scaler.standardise(means[cell]);
    }
  }

  std::vector<ForecastPrediction> predictions;
  predictions.reserve(*cells);
  const std::string model(traits.model_name);
  // Walking series first reads the cells in storage order and gives steps 1 to horizon under each
  // id.
  for (std::size_t r = 0; r < series; ++r) {
    for (std::uint64_t step = 1; step <= horizon; ++step) {
      VQ_TRY_VOID(check_interrupt());
      const std::size_t cell = r * horizon + (step - 1);
      predictions.push_back({*ids[r], timestamps[cell], step, model, means[cell]});
    }
  }
  return forecast_result_from_predictions(std::move(predictions));
}

JsonValue window_metadata(const WindowForecaster& forecaster) {
  JsonValue metadata = JsonValue::object();
  metadata.set("backend", serialize_backend_selection(forecaster.backend));
  metadata.set("epochs", forecaster.epochs);
  metadata.set("hidden_size", forecaster.hidden_size);
  metadata.set("input_size", forecaster.input_size);
  metadata.set("learning_rate", json_value_from_f64(forecaster.learning_rate));
  metadata.set("model", traits_of(forecaster.model).model_name);
  // Keys are set in ascending order, so a new one belongs at its alphabetical place. Pooling is
  // left out for N-BEATS, where it is not a setting.
  if (forecaster.model == WindowModel::NHiTS) metadata.set("pooling_size", forecaster.pooling_size);
  return metadata;
}

}  // namespace

NeuralResult<NBeatsForecaster> nbeats_new(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs,
                                          double learning_rate, BackendSelection backend) {
  // The fixed pooling of 1 passes the range check for every positive input_size.
  auto f = VQ_TRY(window_new(WindowModel::NBeats, input_size, hidden_size, epochs, learning_rate, 1, std::move(backend)));
  return NBeatsForecaster{std::move(f)};
}

NeuralResult<NHiTSForecaster> nhits_new(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs,
                                        double learning_rate, std::uint64_t pooling_size, BackendSelection backend) {
  auto f = VQ_TRY(
      window_new(WindowModel::NHiTS, input_size, hidden_size, epochs, learning_rate, pooling_size, std::move(backend)));
  return NHiTSForecaster{std::move(f)};
}

// The wrapper binds to its base by reference, so the fit writes into the caller's own object.
Result<void, CoreError> nbeats_fit(NBeatsForecaster& forecaster, const ForecastFrame& frame) {
  return window_fit(forecaster, frame);
}
Result<void, CoreError> nhits_fit(NHiTSForecaster& forecaster, const ForecastFrame& frame) {
  return window_fit(forecaster, frame);
}

Result<ForecastResult, CoreError> nbeats_predict(const NBeatsForecaster& forecaster, std::uint64_t horizon) {
  return window_predict(forecaster, horizon);
}
Result<ForecastResult, CoreError> nhits_predict(const NHiTSForecaster& forecaster, std::uint64_t horizon) {
  return window_predict(forecaster, horizon);
}

JsonValue nbeats_metadata_json(const NBeatsForecaster& forecaster) { return window_metadata(forecaster); }
JsonValue nhits_metadata_json(const NHiTSForecaster& forecaster) { return window_metadata(forecaster); }

}  // namespace velquarion
